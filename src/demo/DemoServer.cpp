/*
 * Serves HTTP/1.0 and 1.1 on loopback ports from one background thread that multiplexes every
 * socket with poll, optionally over TLS. Listeners and the TLS context are set up before Start;
 * Run then rebuilds the poll set each round, services ready connections, accepts new ones and
 * drops idle ones, while Stop wakes it through a self-pipe and joins it. Each Connection holds its
 * input, output and close state: ReadInput fills In, ProcessInput cuts one request at a time with
 * ParseRequest, calls the handler, and QueueResponse fills Out for Flush. After a closing answer,
 * EndWrites and Drain wind the socket down before removal.
 */
#include "demo/DemoServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>

#include "platform/AsciiText.h"

namespace wb::demo {

namespace {

using Clock = std::chrono::steady_clock;

// Reads are done in slices of this size; the input buffer never holds more
// than one maximal request plus one slice.
constexpr size_t kReadSlice = 16 * 1024;
constexpr int kListenBacklog = 64;
// Caps accepts per poll round, so a burst of new connections cannot starve those already open.
constexpr int kAcceptsPerRound = 16;
// How long a closing connection may keep sending before it is cut off.
constexpr int kDrainMs = 2000;

// Deleter that lets SslPtr release an SSL object with SSL_free.
struct SslFree {
  void operator()(SSL* ASsl) const { SSL_free(ASsl); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

// Owns one descriptor and closes it on destruction when it is not negative; copying is deleted so
// it is closed only once.
class Fd {
 public:
  explicit Fd(int AFd = -1) : FFd(AFd) {}
  ~Fd() {
    if (FFd >= 0) ::close(FFd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

// True when the comma-separated header value contains AToken.
bool HasToken(std::string_view AValue, std::string_view AToken) {
  while (!AValue.empty()) {
    const size_t comma = AValue.find(',');
    const std::string_view item = TrimLeftSpaceTab(AValue.substr(0, comma));
    if (SameAsciiNoCase(TrimRightSpaceTabLineBreak(item), AToken)) return true;
    if (comma == std::string_view::npos) break;
    AValue.remove_prefix(comma + 1);
  }
  return false;
}

// The offset just past the empty line that ends the head, accepting bare LF
// line ends as well as CR LF; npos while the head is incomplete.
size_t FindHeadEnd(const std::string& AData) {
  // Example: "GET / HTTP/1.1\r\n\r\n" has LF at 15 and CR at 16 followed by LF at 17, so 18 is
  // returned; "\n\n" and "\n\r\n" end a head the same way.
  size_t pos = 0;
  while ((pos = AData.find('\n', pos)) != std::string::npos) {
    size_t next = pos + 1;
    if (next < AData.size() && AData[next] == '\r') ++next;
    if (next < AData.size() && AData[next] == '\n') return next + 1;
    pos = next;
  }
  return std::string::npos;
}

std::vector<std::string_view> SplitLines(std::string_view AHead) {
  std::vector<std::string_view> lines;
  while (!AHead.empty()) {
    const size_t lf = AHead.find('\n');
    std::string_view line = AHead.substr(0, lf);
    // A CR is stripped only at the end of a line, so CR LF and bare LF lines read alike.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    AHead.remove_prefix(lf + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::optional<size_t> ParseDecimal(std::string_view AText) {
  // At most 18 digits, so every accepted value is below 10^18 and cannot overflow; from_chars
  // rejects signs and spaces, and the whole text must be digits.
  if (AText.empty() || AText.size() > 18) return std::nullopt;
  size_t value = 0;
  const auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  if (ec != std::errc() || end != AText.data() + AText.size()) return std::nullopt;
  return value;
}

bool IsTokenChar(char c) {
  // Visible ASCII without the separator characters; a space or control character in a method or
  // header name fails here.
  return c > 32 && c < 127 && !std::strchr("()<>@,;:\\\"/[]?={}", c);
}

// Builds the date from fixed English names and UTC fields, so the output does not depend on the
// process locale; gmtime_r needs no shared buffer.
std::string HttpDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

std::string ErrorPage(int AStatus) {
  // Example: 404 gives the title "404 Not Found".
  const std::string title = std::to_string(AStatus) + " " + std::string(ReasonPhrase(AStatus));
  return "<html><head><title>" + title + "</title></head><body><h1>" + title +
         "</h1></body></html>\r\n";
}

// Outcome of trying to cut one request off the front of the input.
struct ParseResult {
  // Incomplete means wait for more bytes; Consumed is the head plus body length, set only on
  // Complete.
  enum Kind { Incomplete, Complete, Error } Outcome = Incomplete;
  int ErrorStatus = 0;
  HttpRequest Request;
  size_t Consumed = 0;
};

ParseResult Fail(int AStatus) {
  ParseResult r;
  r.Outcome = ParseResult::Error;
  r.ErrorStatus = AStatus;
  return r;
}

// Needs exactly two spaces, so "GET /" and "GET / HTTP/1.1 x" both fail; the version is checked by
// the caller.
bool ParseRequestLine(std::string_view ALine, HttpRequest& VRequest) {
  const size_t sp1 = ALine.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : ALine.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || ALine.find(' ', sp2 + 1) != std::string_view::npos) {
    return false;
  }
  VRequest.Method = ALine.substr(0, sp1);
  VRequest.Target = ALine.substr(sp1 + 1, sp2 - sp1 - 1);
  VRequest.Version = ALine.substr(sp2 + 1);
  if (VRequest.Method.empty() || VRequest.Target.empty()) return false;
  if (!std::all_of(VRequest.Method.begin(), VRequest.Method.end(), IsTokenChar)) return false;
  // Example: target "/a?b=1" gives Path "/a" and Query "b=1"; without "?" the query is empty.
  const size_t q = VRequest.Target.find('?');
  VRequest.Path = VRequest.Target.substr(0, q);
  VRequest.Query = q == std::string::npos ? "" : VRequest.Target.substr(q + 1);
  return true;
}

bool ParseHeaderLine(std::string_view ALine, HeaderFields& VFields) {
  const size_t colon = ALine.find(':');
  // A missing name or colon fails; a space before the colon fails the token check, and so does a
  // folded continuation line.
  if (colon == 0 || colon == std::string_view::npos) return false;
  const std::string_view name = ALine.substr(0, colon);
  if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return false;
  const std::string_view value = TrimLeftSpaceTab(ALine.substr(colon + 1));
  // The value is trimmed at both ends; duplicate names are kept as separate fields.
  VFields.emplace_back(std::string(name), std::string(TrimRightSpaceTabLineBreak(value)));
  return true;
}

// Every Content-Length field must hold the same decimal number.
std::optional<size_t> ContentLength(const HeaderFields& AFields, bool& VBad) {
  std::optional<size_t> length;
  for (const auto& [name, value] : AFields) {
    if (!SameAsciiNoCase(name, "Content-Length")) continue;
    const auto parsed = ParseDecimal(value);
    if (!parsed || (length && *length != *parsed)) {
      VBad = true;
      return std::nullopt;
    }
    length = parsed;
  }
  return length;
}

ParseResult ParseRequest(const std::string& AInput, const ServerLimits& ALimits) {
  const size_t headEnd = FindHeadEnd(AInput);
  if (headEnd == std::string::npos) {
    // An unfinished head already over the limit fails now, so a client cannot grow the buffer
    // without end.
    return AInput.size() > ALimits.MaxHeadBytes ? Fail(431) : ParseResult{};
  }
  if (headEnd > ALimits.MaxHeadBytes) return Fail(431);
  ParseResult result;
  HttpRequest& request = result.Request;
  request.Head = AInput.substr(0, headEnd);
  const auto lines = SplitLines(request.Head);
  if (lines.empty() || !ParseRequestLine(lines[0], request)) return Fail(400);
  if (request.Version != "HTTP/1.1" && request.Version != "HTTP/1.0") {
    // An unknown "HTTP/" version such as "HTTP/2.0" gets 505; anything else is malformed and gets
    // 400.
    return Fail(request.Version.rfind("HTTP/", 0) == 0 ? 505 : 400);
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!ParseHeaderLine(lines[i], request.Headers)) return Fail(400);
  }
  // Bodies are framed only by Content-Length; any Transfer-Encoding is refused rather than
  // misread.
  if (!request.Header("Transfer-Encoding").empty()) return Fail(501);
  bool bad = false;
  const size_t length = ContentLength(request.Headers, bad).value_or(0);
  if (bad) return Fail(400);
  // An oversized body is refused from the head alone, before waiting for its bytes.
  if (length > ALimits.MaxBodyBytes) return Fail(413);
  // The head is complete but the body is not; the request is parsed again once more input arrives.
  if (AInput.size() - headEnd < length) return ParseResult{};
  request.Body = AInput.substr(headEnd, length);
  result.Outcome = ParseResult::Complete;
  // Bytes after Consumed belong to the next pipelined request and stay in the input.
  result.Consumed = headEnd + length;
  return result;
}

// HTTP/1.0 closes by default unless keep-alive is named; a close token anywhere wins. Example:
// HTTP/1.0 with "Connection: keep-alive" keeps the connection.
bool WantsClose(const HttpRequest& ARequest) {
  bool close = ARequest.Version == "HTTP/1.0";
  for (const auto& [name, value] : ARequest.Headers) {
    if (!SameAsciiNoCase(name, "Connection")) continue;
    if (HasToken(value, "close")) return true;
    if (HasToken(value, "keep-alive")) close = false;
  }
  return close;
}

}  // namespace

std::string_view ReasonPhrase(int AStatus) {
  switch (AStatus) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      // Codes not listed here, and any the handler invents, get this phrase.
      return "Unknown";
  }
}

// First field of that name, ignoring ASCII case; a missing field and an empty value both return
// empty text.
std::string HttpRequest::Header(std::string_view AName) const {
  for (const auto& [name, value] : Headers) {
    if (SameAsciiNoCase(name, AName)) return value;
  }
  return {};
}

struct DemoServer::Listener {
  explicit Listener(int AFd) : Socket(AFd) {}
  Fd Socket;
  // The port actually bound, which differs from the one asked for when 0 let the kernel choose.
  uint16_t Port = 0;
};

// One accepted socket with its buffers; Closed only marks it, and Run removes it at the end of the
// round.
struct DemoServer::Connection {
  Connection(int AFd, size_t AListener) : Socket(AFd), ListenerIndex(AListener) {}
  Fd Socket;
  size_t ListenerIndex;
  // Set for https; freed before the socket closes.
  SslPtr Tls;
  bool Handshaking = false;
  // What the last TLS call that could not go on waits for (POLLIN or
  // POLLOUT), whichever way the data was to flow; 0 when none waits.
  short TlsWants = 0;
  // Bytes received but not yet parsed into a request.
  std::string In;
  std::string Out;
  // How much of Out has been sent; Out is complete once OutPos reaches its size.
  size_t OutPos = 0;
  // The peer ended its side; input already buffered is still processed.
  bool PeerClosed = false;
  bool CloseAfterWrite = false;
  // After the last answer: the write side is shut and input is read and
  // dropped until the peer closes, so that unread input does not turn the
  // close into a reset that could destroy the answer in flight.
  bool Draining = false;
  bool Closed = false;
  // Refreshed on each byte moved and used for the idle timeout.
  Clock::time_point LastActivity = Clock::now();
  Clock::time_point DrainUntil;

  bool Sending() const { return OutPos < Out.size(); }

  // Like recv and send on a non-blocking socket, through TLS when it runs:
  // the bytes moved, 0 when the peer closed, or -1 with errno (EAGAIN when
  // the call has to wait).
  ssize_t Receive(char* ABuffer, size_t ALength) {
    if (!Tls) return ::recv(Socket.Get(), ABuffer, ALength, 0);
    // SSL_get_error reads the thread's OpenSSL error queue, so the queue is emptied before each
    // call to keep old entries from being taken for this call's error.
    ERR_clear_error();
    return TlsOutcome(SSL_read(Tls.get(), ABuffer, TlsLength(ALength)));
  }
  ssize_t Send(const char* AData, size_t ALength) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a signal.
    if (!Tls) return ::send(Socket.Get(), AData, ALength, MSG_NOSIGNAL | MSG_DONTWAIT);
    ERR_clear_error();
    return TlsOutcome(SSL_write(Tls.get(), AData, TlsLength(ALength)));
  }

  // One step of the server's handshake; a failed one closes the connection.
  void ContinueHandshake() {
    ERR_clear_error();
    const ssize_t result = TlsOutcome(SSL_do_handshake(Tls.get()));
    if (result > 0) {
      Handshaking = false;
    } else if (result == 0 || errno != EAGAIN) {
      Closed = true;
    }
  }

  // Best effort: the close_notify goes out when the socket takes it now.
  void SendCloseNotify() {
    if (!Tls) return;
    ERR_clear_error();
    SSL_shutdown(Tls.get());
    ERR_clear_error();
  }

 private:
  // SSL_read and SSL_write take an int length, so requests are cut to 2^30 bytes.
  static int TlsLength(size_t ALength) {
    return static_cast<int>(std::min(ALength, size_t{1} << 30));
  }

  ssize_t TlsOutcome(int AResult) {
    if (AResult > 0) {
      TlsWants = 0;
      return AResult;
    }
    const int error = SSL_get_error(Tls.get(), AResult);
    ERR_clear_error();
    switch (error) {
      // Wants map to EAGAIN with the poll event to wait for, clean TLS closure to 0 like recv's
      // end of file, and any other error to ECONNRESET, which callers treat as fatal.
      case SSL_ERROR_WANT_READ:
        TlsWants = POLLIN;
        errno = EAGAIN;
        return -1;
      case SSL_ERROR_WANT_WRITE:
        TlsWants = POLLOUT;
        errno = EAGAIN;
        return -1;
      case SSL_ERROR_ZERO_RETURN:
        return 0;
      default:
        errno = ECONNRESET;
        return -1;
    }
  }
};

// The self-pipe is non-blocking and close-on-exec; Stop writes a byte to it to break the thread
// out of poll.
DemoServer::DemoServer(RequestHandler AHandler, ServerLimits ALimits)
    : FHandler(std::move(AHandler)), FLimits(ALimits) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  FWakeRead = fds[0];
  FWakeWrite = fds[1];
}

DemoServer::~DemoServer() {
  // Stops the thread first, so the pipe is never closed while the thread polls it.
  Stop();
  ::close(FWakeRead);
  ::close(FWakeWrite);
}

uint16_t DemoServer::AddListener(uint16_t APort) {
  // The server thread walks FListeners each round, so listeners can only be added before Start.
  if (FThread.joinable()) throw std::logic_error("AddListener after Start");
  auto listener =
      std::make_unique<Listener>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const int fd = listener->Socket.Get();
  // Failure throws with the unique_ptr still owning the socket, so its descriptor is closed.
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(APort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, kListenBacklog) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(APort) + ": " +
                             std::strerror(errno));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  listener->Port = ntohs(addr.sin_port);
  FListeners.push_back(std::move(listener));
  return FListeners.back()->Port;
}

void DemoServer::UseTls(ssl_ctx_st* AContext) {
  if (FThread.joinable()) throw std::logic_error("UseTls after Start");
  // The reference added here is the one FTls holds, so the caller keeps its own.
  SSL_CTX_up_ref(AContext);
  FTls.reset(AContext);
}

void DemoServer::Start() {
  // A second Start while running does nothing.
  if (FThread.joinable()) return;
  FThread = std::thread([this] { Run(); });
}

void DemoServer::Stop() {
  if (!FThread.joinable()) return;
  // The flag ends the loop and the pipe byte wakes a blocked poll; the write result is ignored,
  // since a full pipe already holds a wake byte.
  FStopping = true;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(FWakeWrite, &byte, 1);
  FThread.join();
  // Sockets are closed only after the join, once the thread no longer touches them.
  FConnections.clear();
  FListeners.clear();
}

void DemoServer::Run() {
  // TLS writes to the socket without MSG_NOSIGNAL: a peer gone away must
  // give this thread EPIPE, not end the process.
  sigset_t brokenPipe;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
  // Layout of fds: the wake pipe at 0, then one entry per listener, then one per connection in
  // FConnections order; the indexes below depend on it.
  std::vector<pollfd> fds;
  while (!FStopping) {
    fds.clear();
    fds.push_back({FWakeRead, POLLIN, 0});
    for (const auto& l : FListeners) fds.push_back({l->Socket.Get(), POLLIN, 0});
    bool buffered = false;
    for (const auto& c : FConnections) {
      fds.push_back({c->Socket.Get(), PollEvents(*c), 0});
      buffered = buffered || HasBufferedInput(*c);
    }
    // Input already decrypted by TLS wakes no poll, so when any connection holds some the poll
    // does not wait.
    const int ready = ::poll(fds.data(), fds.size(), buffered ? 0 : PollTimeoutMs());
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    // Connections accepted later this round have no poll entry yet, so only the ones counted here
    // are serviced.
    const size_t connectionCount = FConnections.size();
    for (size_t i = 0; i < connectionCount; ++i) {
      short events = fds[1 + FListeners.size() + i].revents;
      if (HasBufferedInput(*FConnections[i])) events |= POLLIN;
      if (events != 0) Service(*FConnections[i], events);
    }
    for (size_t i = 0; i < FListeners.size(); ++i) {
      if (fds[1 + i].revents & POLLIN) AcceptFrom(i);
    }
    DropIdle();
    // Closed connections go only here, after every index into fds has been used.
    std::erase_if(FConnections, [](const auto& c) { return c->Closed; });
  }
}

short DemoServer::PollEvents(const Connection& AConn) const {
  // A draining connection only reads and discards.
  if (AConn.Draining) return POLLIN;
  // A TLS call that has to wait says for what, also across directions (a
  // read may have to write, and the handshake does both).
  if (AConn.Tls && (AConn.Handshaking || AConn.TlsWants != 0)) return AConn.TlsWants;
  // Plain sockets wait to write while an answer is pending, else to read.
  return AConn.Sending() ? POLLOUT : POLLIN;
}

// Input that TLS has taken off the socket but not handed out yet: poll()
// cannot see it.
bool DemoServer::HasBufferedInput(const Connection& AConn) const {
  // Only for a connection that would read next; SSL_has_pending reports bytes TLS holds that poll
  // cannot see.
  return AConn.Tls && !AConn.Handshaking && !AConn.Draining && !AConn.Closed && !AConn.Sending() &&
         SSL_has_pending(AConn.Tls.get()) == 1;
}

void DemoServer::AcceptFrom(size_t AListener) {
  for (int i = 0; i < kAcceptsPerRound; ++i) {
    const int fd = ::accept4(FListeners[AListener]->Socket.Get(), nullptr, nullptr,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    // An empty accept queue ends the round early.
    if (fd < 0) return;
    auto conn = std::make_unique<Connection>(fd, AListener);
    // Over the cap: the 503 is sent once without waiting, and the connection object is dropped at
    // continue, which closes the socket.
    if (FConnections.size() >= FLimits.MaxConnections) {
      // Over the cap: a best-effort refusal, without waiting for the peer.
      // A TLS peer could not read a plain answer; it is just closed.
      if (FTls) continue;
      QueueError(*conn, 503);
      ::send(fd, conn->Out.data(), conn->Out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      continue;
    }
    if (FTls) {
      ERR_clear_error();
      conn->Tls.reset(SSL_new(FTls.get()));
      if (!conn->Tls || SSL_set_fd(conn->Tls.get(), fd) != 1) {
        ERR_clear_error();
        // A connection whose TLS setup fails is dropped and its socket closed.
        continue;
      }
      SSL_set_accept_state(conn->Tls.get());
      conn->Handshaking = true;
      // The server waits for the client's first handshake message, so it starts by waiting to
      // read.
      conn->TlsWants = POLLIN;
    }
    FConnections.push_back(std::move(conn));
  }
}

void DemoServer::Service(Connection& AConn, short AEvents) {
  // POLLNVAL means the descriptor is not open; nothing more can be done with it.
  if (AEvents & POLLNVAL) {
    AConn.Closed = true;
    return;
  }
  if (AConn.Draining) {
    Drain(AConn);
    return;
  }
  if (AConn.Handshaking) {
    AConn.ContinueHandshake();
    // A finished handshake falls through, since application data may already have arrived with it.
    if (AConn.Handshaking || AConn.Closed) return;
  }
  // A TLS connection is polled for what its pending call waits for, so any
  // event means: try again.
  const bool tls = AConn.Tls != nullptr;
  if (AConn.Sending()) {
    // The pending answer is pushed out, and ProcessInput starts the next request only if it went
    // out in full.
    if (tls || (AEvents & (POLLOUT | POLLERR | POLLHUP))) Flush(AConn);
    ProcessInput(AConn);
    return;
  }
  // A plain socket is read only when poll reported input or an error or hang-up.
  if (!tls && !(AEvents & (POLLIN | POLLERR | POLLHUP))) return;
  ReadInput(AConn);
  ProcessInput(AConn);
}

void DemoServer::ReadInput(Connection& AConn) {
  // Example: with 8192 head and 65536 body bytes the cap is 90112; reading stops there and the
  // rest waits in the socket.
  const size_t cap = FLimits.MaxHeadBytes + FLimits.MaxBodyBytes + kReadSlice;
  char buffer[kReadSlice];
  while (AConn.In.size() < cap) {
    const ssize_t n = AConn.Receive(buffer, sizeof buffer);
    if (n > 0) {
      AConn.In.append(buffer, static_cast<size_t>(n));
      AConn.LastActivity = Clock::now();
      continue;
    }
    if (n == 0) {
      // End of file is noted but input already buffered is kept for parsing.
      AConn.PeerClosed = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      AConn.Closed = true;
      return;
    }
    break;
  }
}

void DemoServer::ProcessInput(Connection& AConn) {
  // One request at a time: the next is parsed only once the previous answer
  // is out, so pipelined input cannot pile up responses.
  while (!AConn.Closed && !AConn.Draining && !AConn.Sending()) {
    ParseResult parsed = ParseRequest(AConn.In, FLimits);
    if (parsed.Outcome == ParseResult::Incomplete) {
      // A peer that closed before finishing its request will never finish it.
      if (AConn.PeerClosed) AConn.Closed = true;
      return;
    }
    if (parsed.Outcome == ParseResult::Error) {
      QueueError(AConn, parsed.ErrorStatus);
    } else {
      // Erasing before the handler runs leaves only the bytes of later requests in the buffer.
      AConn.In.erase(0, parsed.Consumed);
      HttpRequest& request = parsed.Request;
      request.Listener = AConn.ListenerIndex;
      HttpResponse response;
      try {
        response = FHandler(request);
      } catch (const std::exception&) {
        response = HttpResponse{500, {{"Content-Type", "text/html"}}, ErrorPage(500)};
      }
      // HEAD answers carry the full body's Content-Length but no body.
      QueueResponse(AConn, response, request.Method == "HEAD", WantsClose(request));
    }
    // Sent at once; a partial write leaves Sending() true and ends the loop until poll reports
    // room.
    Flush(AConn);
  }
}

void DemoServer::QueueResponse(Connection& AConn, const HttpResponse& AResponse, bool AHeadOnly,
                               bool AClose) {
  std::string& out = AConn.Out;
  // Replaces Out, since it is only called when nothing is left to send.
  out = "HTTP/1.1 " + std::to_string(AResponse.Status) + " " +
        std::string(ReasonPhrase(AResponse.Status)) + "\r\n";
  out += "Date: " + HttpDate() + "\r\nServer: wirebench-demo\r\n";
  for (const auto& [name, value] : AResponse.Headers) out += name + ": " + value + "\r\n";
  // Content-Length and Connection always follow the handler's headers, with the length taken from
  // the body.
  out += "Content-Length: " + std::to_string(AResponse.Body.size()) + "\r\n";
  out += AClose ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
  out += "\r\n";
  if (!AHeadOnly) out += AResponse.Body;
  AConn.OutPos = 0;
  AConn.CloseAfterWrite = AClose;
}

void DemoServer::QueueError(Connection& AConn, int AStatus) {
  QueueResponse(AConn, HttpResponse{AStatus, {{"Content-Type", "text/html"}}, ErrorPage(AStatus)},
                false, true);
  // After an error the rest of the input cannot be framed, so it is dropped and the connection
  // closes after the answer.
  AConn.In.clear();
}

void DemoServer::Flush(Connection& AConn) {
  while (AConn.Sending()) {
    const ssize_t n = AConn.Send(AConn.Out.data() + AConn.OutPos, AConn.Out.size() - AConn.OutPos);
    if (n > 0) {
      AConn.OutPos += static_cast<size_t>(n);
      AConn.LastActivity = Clock::now();
      continue;
    }
    // A wait keeps the rest for the next POLLOUT; a zero or any other error closes the connection.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    AConn.Closed = true;
    return;
  }
  AConn.Out.clear();
  AConn.OutPos = 0;
  // Only a fully sent answer ends the connection when it asked to close.
  if (AConn.CloseAfterWrite) EndWrites(AConn);
}

void DemoServer::EndWrites(Connection& AConn) {
  AConn.SendCloseNotify();
  // A peer already gone has nothing left to drain.
  if (AConn.PeerClosed) {
    AConn.Closed = true;
    return;
  }
  ::shutdown(AConn.Socket.Get(), SHUT_WR);
  AConn.In.clear();
  AConn.Draining = true;
  // Draining is cut off after kDrainMs even if the peer keeps sending.
  AConn.DrainUntil = Clock::now() + std::chrono::milliseconds(kDrainMs);
}

void DemoServer::Drain(Connection& AConn) {
  char buffer[kReadSlice];
  for (;;) {
    // Reads the raw socket and discards the bytes; TLS is no longer consulted.
    const ssize_t n = ::recv(AConn.Socket.Get(), buffer, sizeof buffer, 0);
    if (n > 0) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno == EINTR) continue;
    AConn.Closed = true;
    return;
  }
}

// A draining connection ends at its drain deadline, any other one an idle timeout after its last
// activity.
Clock::time_point DemoServer::CloseTime(const Connection& AConn) const {
  if (AConn.Draining) return AConn.DrainUntil;
  return AConn.LastActivity + std::chrono::milliseconds(FLimits.IdleTimeoutMs);
}

int DemoServer::PollTimeoutMs() const {
  // With no connections nothing can time out, so poll waits for the pipe or a listener.
  if (FConnections.empty()) return -1;
  auto earliest = CloseTime(*FConnections.front());
  for (const auto& c : FConnections) earliest = std::min(earliest, CloseTime(*c));
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(earliest - Clock::now()).count();
  // duration_cast truncates, so the added 1 wakes poll at or after the deadline, not just before
  // it; example: 1499.6 ms left gives 1499, and 1500 is used.
  return static_cast<int>(std::clamp<long long>(left + 1, 0, FLimits.IdleTimeoutMs));
}

void DemoServer::DropIdle() {
  const auto now = Clock::now();
  for (auto& c : FConnections) {
    // Only marks; Run removes marked connections after this call.
    if (CloseTime(*c) <= now) c->Closed = true;
  }
}

}  // namespace wb::demo

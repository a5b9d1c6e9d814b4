/*
 * A scriptable HTTP server on a loopback port, plus a raw client that drives a server byte by
 * byte. FixtureServer's constructor binds a port and creates a stop pipe, then starts an accept
 * thread that runs until Stop or the deadline. Each connection gets its own thread. That thread
 * buffers input, frames requests with ParseRequest, records each one under the mutex and wakes
 * WaitForRequests. It then picks an answer with Choose (the handler, else a script for the target,
 * else the default) and sends it with Deliver in one of several delivery modes. Every blocking
 * wait also polls the stop pipe, so SignalStop releases all threads at once. RawHttpClient keeps
 * unread bytes in FPending and reads one response at a time with the same parsers.
 */
#include "support/FixtureServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace wb::test {

namespace {

using Clock = std::chrono::steady_clock;

// The size of each recv buffer, which lives on the stack of each connection thread and of each
// Fill call. Endless answers are sent in blocks of a quarter of it.
constexpr size_t kReadSlice = 64 * 1024;
// How long a connection closed after an answer waits for the peer to close
// its side, so that unread input does not turn the close into a reset.
constexpr int kLingerMs = 2000;
// A chunk-size line may hold at most 15 hex digits, so a parsed chunk size stays below 2^60.
constexpr size_t kMaxChunkSizeDigits = 15;
// The raw client keeps at most this much unread input, so an endless
// server cannot make a test grow without bound.
constexpr size_t kMaxPending = 64 * 1024 * 1024;

// ASCII only and independent of the locale, as HTTP header names need.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool EqualsIgnoreCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

// Every byte up to 32 is stripped, not only spaces: tabs and the CR of a CR LF line end go too.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

// Splits on commas and compares each trimmed item without case: "keep-alive, Close" holds the
// token "close", and "closed" does not.
bool HasToken(std::string_view AValue, std::string_view AToken) {
  while (!AValue.empty()) {
    const size_t comma = AValue.find(',');
    if (EqualsIgnoreCase(Trim(AValue.substr(0, comma)), AToken)) return true;
    if (comma == std::string_view::npos) break;
    AValue.remove_prefix(comma + 1);
  }
  return false;
}

// Offset just past the empty line ending the head (CR LF or bare LF line
// ends); npos while incomplete.
size_t FindHeadEnd(std::string_view AData) {
  size_t pos = 0;
  while ((pos = AData.find('\n', pos)) != std::string_view::npos) {
    size_t next = pos + 1;
    if (next < AData.size() && AData[next] == '\r') ++next;
    if (next < AData.size() && AData[next] == '\n') return next + 1;
    pos = next;
  }
  return std::string_view::npos;
}

// The value of the first header line named AName in a head; the first line
// (request or status line) is skipped.
std::string HeaderIn(std::string_view AHead, std::string_view AName) {
  size_t lf = AHead.find('\n');
  while (lf != std::string_view::npos) {
    AHead.remove_prefix(lf + 1);
    lf = AHead.find('\n');
    const std::string_view line = AHead.substr(0, lf);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualsIgnoreCase(Trim(line.substr(0, colon)), AName)) {
      return std::string(Trim(line.substr(colon + 1)));
    }
  }
  return {};
}

// Only the last transfer coding counts: "gzip, chunked" is chunked, "chunked, gzip" is not.
bool IsChunked(std::string_view AHead) {
  const std::string te = HeaderIn(AHead, "Transfer-Encoding");
  const size_t comma = te.rfind(',');
  return EqualsIgnoreCase(Trim(comma == std::string::npos ? te : te.substr(comma + 1)), "chunked");
}

// Rejects empty text, text longer than AMaxDigits, and any character that is not a digit (trailing
// spaces and a sign included): "12a" in base 10 gives nullopt. from_chars also refuses values that
// overflow.
std::optional<size_t> ParseSize(std::string_view AText, int ABase, size_t AMaxDigits) {
  if (AText.empty() || AText.size() > AMaxDigits) return std::nullopt;
  size_t value = 0;
  const auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), value, ABase);
  if (ec != std::errc() || end != AText.data() + AText.size()) return std::nullopt;
  return value;
}

enum class Framing { Incomplete, Complete, Bad };

// Decodes a chunked body that starts at AStart; on Complete, VEnd is the
// offset just past the trailers.
Framing DecodeChunked(std::string_view AData, size_t AStart, size_t AMaxBody, std::string& VBody,
                      size_t& VEnd) {
  VBody.clear();
  size_t pos = AStart;
  for (;;) {
    const size_t lf = AData.find('\n', pos);
    if (lf == std::string_view::npos) return Framing::Incomplete;
    std::string_view sizeLine = AData.substr(pos, lf - pos);
    sizeLine = Trim(sizeLine.substr(0, sizeLine.find(';')));
    const auto size = ParseSize(sizeLine, 16, kMaxChunkSizeDigits);
    // The limit is checked on the declared size before the chunk's bytes arrive, so an oversized
    // chunk is refused at once.
    if (!size || VBody.size() + *size > AMaxBody) return Framing::Bad;
    pos = lf + 1;
    if (*size == 0) break;
    if (AData.size() < pos + *size) return Framing::Incomplete;
    VBody.append(AData.substr(pos, *size));
    pos += *size;
    const size_t end = AData.find('\n', pos);
    if (end == std::string_view::npos) return Framing::Incomplete;
    // Only white space may follow a chunk's data on its line; anything else means the stated size
    // was wrong.
    if (!Trim(AData.substr(pos, end - pos)).empty()) return Framing::Bad;
    pos = end + 1;
  }
  // Trailer lines up to an empty line.
  for (;;) {
    const size_t lf = AData.find('\n', pos);
    if (lf == std::string_view::npos) return Framing::Incomplete;
    const bool empty = Trim(AData.substr(pos, lf - pos)).empty();
    pos = lf + 1;
    if (empty) break;
  }
  VEnd = pos;
  return Framing::Complete;
}

// Without a complete head, input longer than AMaxBytes is refused instead of being buffered. The
// request line is split at its first and last space, so "GET /a b HTTP/1.1" gives the target "/a
// b". A line with only one space gives an empty Version.
Framing ParseRequest(std::string_view AData, size_t AMaxBytes, FixtureRequest& VRequest,
                     size_t& VConsumed) {
  const size_t headEnd = FindHeadEnd(AData);
  if (headEnd == std::string_view::npos) {
    return AData.size() > AMaxBytes ? Framing::Bad : Framing::Incomplete;
  }
  const std::string_view head = AData.substr(0, headEnd);
  std::string_view line = head.substr(0, head.find('\n'));
  line = Trim(line);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos) return Framing::Bad;
  VRequest.Method = line.substr(0, sp1);
  VRequest.Target = line.substr(sp1 + 1, sp2 > sp1 ? sp2 - sp1 - 1 : std::string_view::npos);
  VRequest.Version = sp2 > sp1 ? line.substr(sp2 + 1) : std::string_view();
  VRequest.Head = head;
  size_t end = headEnd;
  if (IsChunked(head)) {
    const Framing f = DecodeChunked(AData, headEnd, AMaxBytes, VRequest.Body, end);
    if (f != Framing::Complete) return f;
  } else {
    const std::string lengthText = HeaderIn(head, "Content-Length");
    // With no Content-Length and no chunking the body is empty. A value longer than 18 digits, or
    // one that is not a number, makes the request Bad.
    const auto length =
        lengthText.empty() ? std::optional<size_t>(0) : ParseSize(lengthText, 10, 18);
    if (!length || *length > AMaxBytes) return Framing::Bad;
    if (AData.size() - headEnd < *length) return Framing::Incomplete;
    VRequest.Body = AData.substr(headEnd, *length);
    end = headEnd + *length;
  }
  // Raw and VConsumed cover the head and body only, so pipelined bytes after them are left for the
  // next call.
  VRequest.Raw = AData.substr(0, end);
  VConsumed = end;
  return Framing::Complete;
}

// "HTTP/1.1 404 Not Found" gives 404. A head without a space, or without three digits after it,
// gives 0.
int StatusOf(std::string_view AHead) {
  const size_t sp = AHead.find(' ');
  if (sp == std::string_view::npos) return 0;
  const auto code = ParseSize(AHead.substr(sp + 1, 3), 10, 3);
  return code ? static_cast<int>(*code) : 0;
}

bool HasNoBody(int AStatus) {
  return (AStatus >= 100 && AStatus < 200) || AStatus == 204 || AStatus == 304;
}

// Whether a scripted answer can only end by closing the connection.
bool EndsByClose(const std::string& ABytes, const std::string& AMethod) {
  const size_t headEnd = FindHeadEnd(ABytes);
  if (headEnd == std::string::npos) return true;
  const std::string_view head(ABytes.data(), headEnd);
  const std::string connection = HeaderIn(head, "Connection");
  if (HasToken(connection, "close")) return true;
  if (head.starts_with("HTTP/1.0") && !HasToken(connection, "keep-alive")) return true;
  const int status = StatusOf(head);
  // A 2xx answer to CONNECT turns the connection into the tunnel.
  if (AMethod == "CONNECT" && status >= 200 && status < 300) return false;
  if (AMethod == "HEAD" || HasNoBody(status)) return false;
  return !IsChunked(head) && HeaderIn(head, "Content-Length").empty();
}

// Path of a target: the query is dropped, and so are scheme and authority
// of an absolute target.
std::string PathOf(const std::string& ATarget) {
  std::string path = ATarget.substr(0, ATarget.find('?'));
  const size_t scheme = path.find("://");
  if (scheme != std::string::npos) {
    const size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  return path;
}

enum class Waited { Ready, Stopped, TimedOut };

// The stop descriptor wins: any event on it, even together with readiness on AFd, gives Stopped. A
// failed poll other than EINTR also counts as stopped. A negative time-out waits without limit.
Waited WaitFor(int AFd, short AEvents, int AStopFd, int ATimeoutMs = -1) {
  pollfd fds[2] = {{AFd, AEvents, 0}, {AStopFd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, ATimeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) return Waited::Stopped;
    return n == 0 ? Waited::TimedOut : Waited::Ready;
  }
}

// The sends never block, so a stop can interrupt a full send buffer. MSG_NOSIGNAL makes a closed
// peer an error result instead of SIGPIPE. A send that returns 0 or fails also gives false.
bool SendAllOrStop(int AFd, std::string_view AData, int AStopFd) {
  while (!AData.empty()) {
    const ssize_t n = ::send(AFd, AData.data(), AData.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      AData.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (WaitFor(AFd, POLLOUT, AStopFd) != Waited::Ready) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Reads and drops input until the peer closes, the stop signal or the
// time-out.
void DiscardUntilClosed(int AFd, int AStopFd, int ATimeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
  char buffer[4096];
  for (;;) {
    int left = -1;
    if (ATimeoutMs >= 0) {
      left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0) return;
    }
    if (WaitFor(AFd, POLLIN, AStopFd, left) != Waited::Ready) return;
    const ssize_t n = ::recv(AFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
  }
}

// Sends one scripted answer; false when the connection is to end.
bool Deliver(int AFd, const FixtureResponse& AResponse, const std::string& AMethod, int AStopFd) {
  const std::string& bytes = AResponse.Bytes;
  switch (AResponse.Mode) {
    case Delivery::AllAtOnce:
      if (!SendAllOrStop(AFd, bytes, AStopFd)) return false;
      break;
    // The first SlowFrom bytes go at once, and the rest go in SlowBytes pieces. The pause polls
    // only the stop pipe, so it is a sleep that a stop cuts short. With 10 bytes, SlowFrom 4 and
    // step 3, the answer goes as 4 bytes, a pause, bytes 4 to 6, a pause, then bytes 7 to 9.
    case Delivery::Slow: {
      const size_t step = std::max<size_t>(AResponse.SlowBytes, 1);
      const size_t fast = std::min(AResponse.SlowFrom, bytes.size());
      if (!SendAllOrStop(AFd, std::string_view(bytes).substr(0, fast), AStopFd)) return false;
      for (size_t pos = fast; pos < bytes.size(); pos += step) {
        if (pos > 0 &&
            WaitFor(AStopFd, POLLIN, AStopFd, AResponse.SlowIntervalMs) != Waited::TimedOut) {
          return false;
        }
        if (!SendAllOrStop(AFd, std::string_view(bytes).substr(pos, step), AStopFd)) return false;
      }
      break;
    }
    // A TruncateAt past the end sends the whole answer, since substr clamps. The half-close tells
    // the peer no more is coming, and the linger keeps unread input from turning the close into a
    // reset.
    case Delivery::Truncate:
      SendAllOrStop(AFd, std::string_view(bytes).substr(0, AResponse.TruncateAt), AStopFd);
      ::shutdown(AFd, SHUT_WR);
      DiscardUntilClosed(AFd, AStopFd, kLingerMs);
      return false;
    // SO_LINGER with a zero time-out makes the close that follows send a reset instead of a normal
    // end. A head that never ends sends every byte first.
    case Delivery::ResetAfterHead: {
      const size_t headEnd = FindHeadEnd(bytes);
      SendAllOrStop(AFd, std::string_view(bytes).substr(0, headEnd), AStopFd);
      const linger reset{1, 0};
      ::setsockopt(AFd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      return false;
    }
    // The server never closes on its own here: the connection ends only when the peer closes or on
    // a stop.
    case Delivery::Silent:
      if (SendAllOrStop(AFd, bytes, AStopFd)) DiscardUntilClosed(AFd, AStopFd, -1);
      return false;
    // The prefix is sent once, then the same block of at least 16 KiB over and over until a send
    // fails or a stop. An empty chunk is replaced by "X", which keeps the block loop finite.
    case Delivery::Endless: {
      // The chunk repeated into blocks of some size: one write per chunk
      // would make the stream too slow to flood anything.
      const std::string chunk = AResponse.EndlessChunk.empty() ? "X" : AResponse.EndlessChunk;
      std::string block;
      while (block.size() < kReadSlice / 4) block += chunk;
      if (!SendAllOrStop(AFd, bytes, AStopFd)) return false;
      while (SendAllOrStop(AFd, block, AStopFd)) {
      }
      return false;
    }
  }
  const bool close = AResponse.After == AfterSend::Close ||
                     (AResponse.After == AfterSend::Auto && EndsByClose(bytes, AMethod));
  if (!close) return true;
  ::shutdown(AFd, SHUT_WR);
  DiscardUntilClosed(AFd, AStopFd, kLingerMs);
  return false;
}

// A status not listed still gets a well-formed status line, with the reason "Status".
std::string_view Reason(int AStatus) {
  switch (AStatus) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 407:
      return "Proxy Authentication Required";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// The address is zeroed, so port 0 is bound and the system picks a free port; getsockname then
// reads it back into VPort.
UniqueFd ListenOnLoopback(bool AIpv6, uint16_t& VPort) {
  UniqueFd fd(::socket(AIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) throw std::runtime_error("socket failed");
  sockaddr_storage addr{};
  socklen_t len;
  if (AIpv6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(addr);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    len = sizeof in6;
  } else {
    auto& in = reinterpret_cast<sockaddr_in&>(addr);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof in;
  }
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(fd.Get(), 64) != 0) {
    throw std::runtime_error(std::string("fixture cannot listen: ") + std::strerror(errno));
  }
  len = sizeof addr;
  ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len);
  VPort = ntohs(AIpv6 ? reinterpret_cast<sockaddr_in6&>(addr).sin6_port
                      : reinterpret_cast<sockaddr_in&>(addr).sin_port);
  return fd;
}

}  // namespace

std::string FixtureRequest::Header(std::string_view AName) const {
  return HeaderIn(Head, AName);
}

std::string RawResponse::Header(std::string_view AName) const {
  return HeaderIn(Head, AName);
}

// A FixtureResponse that sends AFastBytes at once, then AChunk bytes every AIntervalMs.
FixtureResponse FixtureResponse::Slowly(std::string ABytes, size_t AChunk, int AIntervalMs,
                                        size_t AFastBytes) {
  FixtureResponse r(std::move(ABytes));
  r.Mode = Delivery::Slow;
  r.SlowFrom = AFastBytes;
  r.SlowBytes = AChunk;
  r.SlowIntervalMs = AIntervalMs;
  return r;
}

FixtureResponse FixtureResponse::Truncated(std::string ABytes, size_t AKeep) {
  FixtureResponse r(std::move(ABytes));
  r.Mode = Delivery::Truncate;
  r.TruncateAt = AKeep;
  return r;
}

FixtureResponse FixtureResponse::ResetAfterHead(std::string ABytes) {
  FixtureResponse r(std::move(ABytes));
  r.Mode = Delivery::ResetAfterHead;
  return r;
}

FixtureResponse FixtureResponse::Silent(std::string ABytes) {
  FixtureResponse r(std::move(ABytes));
  r.Mode = Delivery::Silent;
  return r;
}

FixtureResponse FixtureResponse::Endless(std::string APrefix, std::string AChunk) {
  FixtureResponse r(std::move(APrefix));
  r.Mode = Delivery::Endless;
  r.EndlessChunk = std::move(AChunk);
  return r;
}

FixtureResponse FixtureResponse::Closing(std::string ABytes) {
  FixtureResponse r(std::move(ABytes));
  r.After = AfterSend::Close;
  return r;
}

// Each line in AExtraHeaders must end with CR LF. For example, 404 with "not scripted\n" and a
// Content-Type line gives the status line, that header, "Content-Length: 13" and the body.
std::string HttpResponseBytes(int AStatus, std::string_view ABody, std::string_view AExtraHeaders) {
  std::string out =
      "HTTP/1.1 " + std::to_string(AStatus) + " " + std::string(Reason(AStatus)) + "\r\n";
  out += AExtraHeaders;
  out += "Content-Length: " + std::to_string(ABody.size()) + "\r\n\r\n";
  out += ABody;
  return out;
}

FixtureServer::FixtureServer(FixtureOptions AOptions)
    : FOptions(AOptions),
      FListenFd(ListenOnLoopback(AOptions.Ipv6, FPort)),
      FDefault(HttpResponseBytes(404, "not scripted\n", "Content-Type: text/plain\r\n")) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  FStopRead.Reset(fds[0]);
  FStopWrite.Reset(fds[1]);
  // The deadline is fixed here, once: at that time the acceptor stops and signals every connection
  // thread, however busy the server is.
  const auto deadline = Clock::now() + std::chrono::milliseconds(FOptions.DeadlineMs);
  // The thread is started last, after the stop pipe exists, because AcceptLoop uses it at once.
  FAcceptor = std::thread([this, deadline] { AcceptLoop(deadline); });
}

FixtureServer::~FixtureServer() {
  Stop();
}

std::string FixtureServer::HostPort() const {
  return (FOptions.Ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(FPort);
}

std::string FixtureServer::Url(std::string_view APath) const {
  return "http://" + HostPort() + std::string(APath);
}

void FixtureServer::SetResponse(const std::string& ATarget, FixtureResponse AResponse) {
  SetResponses(ATarget, {std::move(AResponse)});
}

void FixtureServer::SetResponses(const std::string& ATarget,
                                 std::vector<FixtureResponse> AResponses) {
  std::lock_guard lock(FMutex);
  FScripts[ATarget] = Script{std::move(AResponses), 0};
}

void FixtureServer::SetDefaultResponse(FixtureResponse AResponse) {
  std::lock_guard lock(FMutex);
  FDefault = std::move(AResponse);
}

void FixtureServer::SetHandler(FixtureHandler AHandler) {
  std::lock_guard lock(FMutex);
  FHandler = std::move(AHandler);
}

std::vector<FixtureRequest> FixtureServer::Requests() const {
  std::lock_guard lock(FMutex);
  return FRequests;
}

size_t FixtureServer::RequestCount() const {
  std::lock_guard lock(FMutex);
  return FRequests.size();
}

size_t FixtureServer::AcceptedConnections() const {
  std::lock_guard lock(FMutex);
  return FAccepted;
}

bool FixtureServer::WaitForRequests(size_t ACount, int ATimeoutMs) const {
  std::unique_lock lock(FMutex);
  return FRequestArrived.wait_for(lock, std::chrono::milliseconds(ATimeoutMs),
                                  [&] { return FRequests.size() >= ACount; });
}

// The exchange makes sure the pipe is written only once. The byte is never read, so the read end
// stays readable and every present and later wait on it sees the stop.
void FixtureServer::SignalStop() {
  if (FStopped.exchange(true)) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(FStopWrite.Get(), &byte, 1);
}

// The acceptor is joined first because it alone adds to FWorkers. Calling Stop again finds nothing
// left to join.
void FixtureServer::Stop() {
  SignalStop();
  if (FAcceptor.joinable()) FAcceptor.join();
  for (auto& worker : FWorkers) worker.join();
  FWorkers.clear();
}

// FAccepted counts every accepted connection, including those refused over MaxConnections. So each
// connection's index, later stored in FixtureRequest::Connection, matches the order of accepts.
void FixtureServer::AcceptLoop(Clock::time_point ADeadline) {
  while (!FStopped) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - Clock::now()).count();
    if (left <= 0) break;
    const Waited w = WaitFor(FListenFd.Get(), POLLIN, FStopRead.Get(), static_cast<int>(left));
    if (w == Waited::Stopped) break;
    // A time-out goes back to the loop head, which checks the deadline and the stop flag again.
    if (w != Waited::Ready) continue;
    UniqueFd fd(::accept4(FListenFd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd.Valid()) continue;
    size_t index;
    {
      std::lock_guard lock(FMutex);
      index = FAccepted++;
    }
    if (FWorkers.size() >= FOptions.MaxConnections) continue;  // closed at once
    FWorkers.emplace_back(&FixtureServer::ServeConnection, this, std::move(fd), index);
  }
  // The deadline (or Stop): the port is closed first, so that a client which
  // sees its connection end can no longer connect, then every connection
  // thread sees the signal.
  FListenFd.Reset();
  SignalStop();
}

// The exact target is tried before its path alone. A script's index stops at its last entry, so
// with two answers the third and later requests all get the second. A handler is copied under the
// lock and called after it is released, so a slow handler holds up no other connection.
FixtureResponse FixtureServer::Choose(const FixtureRequest& ARequest) {
  FixtureHandler handler;
  {
    std::lock_guard lock(FMutex);
    handler = FHandler;
    if (!handler) {
      auto it = FScripts.find(ARequest.Target);
      if (it == FScripts.end()) it = FScripts.find(PathOf(ARequest.Target));
      if (it == FScripts.end() || it->second.Responses.empty()) return FDefault;
      Script& script = it->second;
      const size_t index = std::min(script.Next, script.Responses.size() - 1);
      ++script.Next;
      return script.Responses[index];
    }
  }
  try {
    return handler(ARequest);
  } catch (const std::exception& e) {
    // A failing handler shows up in the test as this answer, not as a
    // terminated test program.
    return HttpResponseBytes(500, std::string("fixture handler threw: ") + e.what());
  }
}

// Buffered input is parsed before each read, so pipelined requests that are already there get
// answers without waiting for more bytes. A Bad request ends the connection with no answer. The
// request is recorded and waiters woken before delivery, so a test sees it even when the answer
// stalls.
void FixtureServer::ServeConnection(UniqueFd AFd, size_t AIndex) {
  std::string input;
  char buffer[kReadSlice];
  for (;;) {
    FixtureRequest request;
    size_t consumed = 0;
    const Framing framing = ParseRequest(input, FOptions.MaxRequestBytes, request, consumed);
    if (framing == Framing::Bad) return;
    if (framing == Framing::Incomplete) {
      if (WaitFor(AFd.Get(), POLLIN, FStopRead.Get()) != Waited::Ready) return;
      const ssize_t n = ::recv(AFd.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
      if (n > 0) input.append(buffer, static_cast<size_t>(n));
      continue;
    }
    input.erase(0, consumed);
    request.Connection = AIndex;
    {
      std::lock_guard lock(FMutex);
      FRequests.push_back(request);
    }
    FRequestArrived.notify_all();
    if (!Deliver(AFd.Get(), Choose(request), request.Method, FStopRead.Get())) return;
  }
}

// On any failure FFd stays invalid, and Send and the reads then fail. The five-second send
// time-out keeps a blocking send from hanging a test when the server stops reading.
RawHttpClient::RawHttpClient(uint16_t APort, bool AIpv6) {
  UniqueFd fd(::socket(AIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return;
  sockaddr_storage addr{};
  socklen_t len;
  if (AIpv6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(addr);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(APort);
    in6.sin6_addr = in6addr_loopback;
    len = sizeof in6;
  } else {
    auto& in = reinterpret_cast<sockaddr_in&>(addr);
    in.sin_family = AF_INET;
    in.sin_port = htons(APort);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof in;
  }
  const timeval sendLimit{5, 0};
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
  // A loopback connect completes or is refused at once.
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), len) == 0) FFd = std::move(fd);
}

bool RawHttpClient::Send(std::string_view AData) {
  return Connected() && SendAll(FFd.Get(), std::string(AData));
}

// Each Data result adds the bytes of one recv. Failed covers the time-out, a poll error and
// pending input over kMaxPending. Closed covers an orderly end and a reset.
RawHttpClient::FillResult RawHttpClient::Fill(Clock::time_point ADeadline) {
  if (!Connected() || FPending.size() >= kMaxPending) return FillResult::Failed;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - Clock::now()).count();
    if (left <= 0) return FillResult::Failed;
    pollfd p{FFd.Get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return FillResult::Failed;
    char buffer[kReadSlice];
    const ssize_t n = ::recv(FFd.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      FPending.append(buffer, static_cast<size_t>(n));
      return FillResult::Data;
    }
    if (n == 0 || errno == ECONNRESET) return FillResult::Closed;
    if (errno != EAGAIN && errno != EINTR) return FillResult::Failed;
  }
}

// If the head never completes, whatever arrived becomes Head and Complete stays false. ANoBody is
// for answers to HEAD. Bytes past a body with a length stay in FPending for the next Read. A body
// without a length is complete only when the peer closes.
RawResponse RawHttpClient::Read(bool ANoBody, int ATimeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
  RawResponse response;
  size_t headEnd;
  while ((headEnd = FindHeadEnd(FPending)) == std::string::npos) {
    if (Fill(deadline) != FillResult::Data) {
      response.Head = std::move(FPending);
      FPending.clear();
      response.Status = StatusOf(response.Head);
      return response;
    }
  }
  response.Head = FPending.substr(0, headEnd);
  FPending.erase(0, headEnd);
  response.Status = StatusOf(response.Head);
  if (ANoBody || HasNoBody(response.Status)) {
    response.Complete = true;
    return response;
  }
  if (IsChunked(response.Head)) {
    for (;;) {
      size_t end = 0;
      // Decoding starts from the start of FPending on every round, because DecodeChunked clears
      // the body each time.
      const Framing f = DecodeChunked(FPending, 0, SIZE_MAX, response.Body, end);
      if (f == Framing::Complete) {
        FPending.erase(0, end);
        response.Complete = true;
        return response;
      }
      if (f == Framing::Bad || Fill(deadline) != FillResult::Data) return response;
    }
  }
  const std::string lengthText = response.Header("Content-Length");
  if (lengthText.empty()) {
    FillResult r;
    while ((r = Fill(deadline)) == FillResult::Data) {
    }
    response.Body = std::move(FPending);
    FPending.clear();
    response.Complete = r == FillResult::Closed;
    return response;
  }
  const auto length = ParseSize(lengthText, 10, 18);
  if (!length) return response;
  while (FPending.size() < *length && Fill(deadline) == FillResult::Data) {
  }
  const size_t take = std::min(*length, FPending.size());
  response.Body = FPending.substr(0, take);
  FPending.erase(0, take);
  response.Complete = take == *length;
  return response;
}

// The bytes that arrived before the peer closed or the deadline passed. The caller cannot tell
// which of the two happened.
std::string RawHttpClient::ReadUntilClose(int ATimeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (Fill(deadline) == FillResult::Data) {
  }
  std::string all = std::move(FPending);
  FPending.clear();
  return all;
}

// Reads at most once, and only when nothing is pending, so it can return fewer than AMax bytes or
// none.
std::string RawHttpClient::ReadSome(size_t AMax, int ATimeoutMs) {
  if (FPending.empty()) Fill(Clock::now() + std::chrono::milliseconds(ATimeoutMs));
  const size_t take = std::min(AMax, FPending.size());
  std::string some = FPending.substr(0, take);
  FPending.erase(0, take);
  return some;
}

// Data that arrives meanwhile is kept in FPending, not dropped. True only when the peer ends or
// resets the connection before the deadline.
bool RawHttpClient::PeerClosed(int ATimeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
  FillResult r;
  while ((r = Fill(deadline)) == FillResult::Data) {
  }
  return r == FillResult::Closed;
}

}  // namespace wb::test

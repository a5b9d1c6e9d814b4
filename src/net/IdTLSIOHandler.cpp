#include "net/IdTLSIOHandler.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <chrono>

#include "core/IdExceptionCore.h"
#include "core/IdGlobalStrings.h"
#include "net/IdTLSContext.h"
#include "net/IdWinsock2.h"
#include "net/Messages.h"

namespace wb {

using tlsdetail::TakeErrorText;
using tlsdetail::TakeSocketError;

namespace {

using Clock = std::chrono::steady_clock;

// The most plain text one TLS record carries.
constexpr int FullRecord = 16384;

// How long a read in the middle of a long body looks for the next record
// before it sleeps. The sender produces a record every few tens of
// microseconds; sleeping and being woken for each costs more than that on
// a small machine, where it would halve the rate.
constexpr std::chrono::microseconds RecordSpin{60};

// Milliseconds left until ADeadline, or -2 (no limit) without one.
int Remaining(bool ALimited, Clock::time_point ADeadline) {
  if (!ALimited) return IdTimeoutWait;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool IsIPLiteral(const std::string& AHost) {
  unsigned char address[16];
  return inet_pton(AF_INET, AHost.c_str(), address) == 1 ||
         inet_pton(AF_INET6, AHost.c_str(), address) == 1;
}

// Host and port of an absolute URL: scheme "://" [userinfo "@"] host
// [":" port], the host of an IPv6 literal in brackets.
void SplitUrlAuthority(const String& AUrl, String& VHost, String& VPort) {
  VHost.clear();
  VPort.clear();
  const size_t scheme = AUrl.find(u"://");
  if (scheme == String::npos) return;
  const size_t start = scheme + 3;
  const size_t end = AUrl.find_first_of(u"/?#", start);
  String authority = AUrl.substr(start, end == String::npos ? String::npos : end - start);
  const size_t at = authority.rfind(u'@');
  if (at != String::npos) authority.erase(0, at + 1);
  size_t portStart = String::npos;
  if (!authority.empty() && authority[0] == u'[') {
    const size_t close = authority.find(u']');
    VHost = authority.substr(1, close == String::npos ? String::npos : close - 1);
    if (close != String::npos && close + 1 < authority.size() && authority[close + 1] == u':') {
      portStart = close + 2;
    }
  } else {
    const size_t colon = authority.rfind(u':');
    VHost = authority.substr(0, colon);
    if (colon != String::npos) portStart = colon + 1;
  }
  if (portStart != String::npos) VPort = authority.substr(portStart);
}

}  // namespace

const TIdIOHandlerClassInfo TIdTLSIOHandler::ClassInfo{
    u"TIdTLSIOHandler", &TIdSSLIOHandlerSocketBase::ClassInfo,
    [](TComponent* AOwner) -> TIdIOHandler* { return CreateComponent<TIdTLSIOHandler>(AOwner); }};

TIdTLSIOHandler::~TIdTLSIOHandler() = default;

// --- settings ------------------------------------------------------------------------

void TIdTLSIOHandler::InvalidateContext() {
  // A connection still running keeps its context; the next one gets a new
  // context (and so forgets the sessions made under the old settings).
  FContextStale = true;
}

void TIdTLSIOHandler::SetVerifyPeer(bool AValue) {
  FVerifyPeer = AValue;
  InvalidateContext();
}

void TIdTLSIOHandler::SetCAFile(const String& AValue) {
  FCAFile = AValue;
  InvalidateContext();
}

void TIdTLSIOHandler::SetCAPath(const String& AValue) {
  FCAPath = AValue;
  InvalidateContext();
}

void TIdTLSIOHandler::SetCertFile(const String& AValue) {
  FCertFile = AValue;
  InvalidateContext();
}

void TIdTLSIOHandler::SetKeyFile(const String& AValue) {
  FKeyFile = AValue;
  InvalidateContext();
}

void TIdTLSIOHandler::SetMinVersion(TIdTLSVersion AValue) {
  FMinVersion = AValue;
  InvalidateContext();
}

void TIdTLSIOHandler::SetOnGetPassword(TIdTLSPasswordEvent AValue) {
  FOnGetPassword = std::move(AValue);
  InvalidateContext();
}

tlsdetail::ClientContext& TIdTLSIOHandler::Context() {
  if (FContext && !FContextStale) return *FContext;
  tlsdetail::ContextSettings settings;
  settings.VerifyPeer = FVerifyPeer;
  settings.CAFile = ToUtf8(FCAFile);
  settings.CAPath = ToUtf8(FCAPath);
  settings.CertFile = ToUtf8(FCertFile);
  settings.KeyFile = ToUtf8(FKeyFile);
  settings.MinVersion = FMinVersion == tlsv1_3 ? TLS1_3_VERSION : TLS1_2_VERSION;
  settings.KeyPassword = [this] {
    String password;
    if (FOnGetPassword) FOnGetPassword(this, password);
    std::string bytes = ToUtf8(password);
    std::fill(password.begin(), password.end(), u'\0');
    return bytes;
  };
  FContext.reset();
  FContext.reset(std::make_unique<tlsdetail::ClientContext>(settings).release());
  FContextStale = false;
  return *FContext;
}

// --- the peer's identity ---------------------------------------------------------------

// The server name sent must have no final dot; the certificate check and
// the session's origin take the same form.
String TIdTLSIOHandler::VerifyHost() const {
  String host;
  String port;
  SplitUrlAuthority(FURIToCheck, host, port);
  return HostNameForm(host.empty() ? FHost : host);
}

std::string TIdTLSIOHandler::Origin() const {
  String host;
  String port;
  SplitUrlAuthority(FURIToCheck, host, port);
  if (host.empty()) {
    host = FHost;
    port = FromUtf8(std::to_string(FPort));
  }
  if (port.empty()) port = u"443";
  return ToUtf8(HostNameForm(host)) + ":" + ToUtf8(port);
}

// --- connecting --------------------------------------------------------------------------

void TIdTLSIOHandler::ConnectPeer() {
  // Opening closed the socket the old TLS session used: drop it quietly.
  FSSL.reset();
  TIdIOHandlerStack::ConnectPeer();
  if (!FPassThrough) StartTLS();
}

void TIdTLSIOHandler::SetPassThrough(bool AValue) {
  FPassThrough = AValue;
  if (!AValue && !FSSL && FOpened && BindingAllocated()) StartTLS();
}

void TIdTLSIOHandler::StartTLS() {
  FHostName = VerifyHost();
  tlsdetail::ClientContext& context = Context();
  FSSL = context.NewConnection(FBinding->Handle(), Origin());
  FFinalEnd = ReadEnd::None;
  FFinalError.clear();
  FFinalSocketError = 0;
  FReadSinceWrite = false;
  FTruncated = false;
  FStreaming = false;
  FConnectionInfo = TIdTLSConnectionInfo{};
  SSL* ssl = FSSL.get();
  const std::string host = ToUtf8(FHostName);
  const bool literal = IsIPLiteral(host);
  // Server names carry no addresses: an IP literal is sent without one.
  if (!literal && !host.empty()) SSL_set_tlsext_host_name(ssl, host.c_str());
  if (FVerifyPeer) {
    // A name is matched against the certificate's DNS and IP
    // subjectAltName entries only, never its subject's common name.
    SSL_set_hostflags(ssl,
                      X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    const int set = literal ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str())
                            : SSL_set1_host(ssl, host.c_str());
    if (set != 1) {
      FSSL.reset();
      throw EIdOSSLConnectError(FormatInvariant(RSTLSInvalidHostName, {FHostName}));
    }
  }
  // The handshake is part of connecting: it has the connect time-out when
  // one is set, else each wait has the read time-out.
  if (FConnectTimeout > 0) {
    Handshake(FConnectTimeout, true);
  } else {
    Handshake(FReadTimeOut > 0 ? FReadTimeOut : IdTimeoutWait, false);
  }
  FillConnectionInfo();
}

void TIdTLSIOHandler::Handshake(int ATimeout, bool AConnectBound) {
  const bool limited = ATimeout >= 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? ATimeout : 0);
  for (;;) {
    ERR_clear_error();
    TakeSocketError(FSSL.get());
    const int result = SSL_connect(FSSL.get());
    if (result == 1) return;
    const int error = SSL_get_error(FSSL.get(), result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) FailHandshake(FHostName);
    // A connect-bound handshake shares one deadline; otherwise every wait
    // for the peer gets the whole read time-out, as a read does.
    int wait = AConnectBound ? Remaining(limited, deadline) : ATimeout;
    // No wait outlasts the deadline set for the whole call, which raises
    // with its own message.
    bool callLimit = false;
    if (HasDeadline()) {
      const int left = Remaining(true, Deadline());
      callLimit = wait < 0 || left <= wait;
      if (callLimit) wait = left;
    }
    if (wait == 0 || !WaitSocket(error == SSL_ERROR_WANT_WRITE, wait)) {
      Close();
      if (callLimit) throw EIdReadTimeout(DeadlineMessage());
      if (AConnectBound) throw EIdConnectTimeout(RSConnectTimeout);
      throw EIdReadTimeout(RSReadTimeout);
    }
  }
}

void TIdTLSIOHandler::FailHandshake(const String& AHost) {
  const long verify = SSL_get_verify_result(FSSL.get());
  String reason = FromUtf8(TakeErrorText());
  const int socketError = TakeSocketError(FSSL.get());
  // No byte of the request may follow a refused peer: the connection goes.
  Close();
  if (FVerifyPeer && verify != X509_V_OK) {
    throw EIdOSSLCertificateError(
        verify,
        FormatInvariant(RSTLSCertificateRefused, {AHost, tlsdetail::VerifyResultText(verify)}));
  }
  if (reason.empty()) {
    reason = socketError != 0 ? RSTLSHandshakeReset : RSTLSHandshakeClosed;
  }
  throw EIdOSSLConnectError(FormatInvariant(RSTLSHandshakeFailed, {AHost, reason}));
}

void TIdTLSIOHandler::FillConnectionInfo() {
  SSL* ssl = FSSL.get();
  TIdTLSConnectionInfo& info = FConnectionInfo;
  info.Host = FHostName;
  info.Version = FromUtf8(SSL_get_version(ssl));
  info.Cipher = FromUtf8(SSL_get_cipher_name(ssl));
  const unsigned char* alpn = nullptr;
  unsigned int alpnLength = 0;
  SSL_get0_alpn_selected(ssl, &alpn, &alpnLength);
  info.ALPN = FromUtf8(std::string(reinterpret_cast<const char*>(alpn), alpn ? alpnLength : 0));
  if (X509* peer = SSL_get0_peer_certificate(ssl)) {
    info.Subject = FromUtf8(tlsdetail::NameText(X509_get_subject_name(peer)));
    info.Issuer = FromUtf8(tlsdetail::NameText(X509_get_issuer_name(peer)));
    info.NotBefore = FromUtf8(tlsdetail::TimeText(X509_get0_notBefore(peer)));
    info.NotAfter = FromUtf8(tlsdetail::TimeText(X509_get0_notAfter(peer)));
  }
  const long verify = SSL_get_verify_result(ssl);
  if (FVerifyPeer) {
    info.Verification = RSTLSVerified;
  } else if (verify == X509_V_OK) {
    info.Verification = RSTLSNotCheckedWouldPass;
  } else {
    info.Verification = FormatInvariant(RSTLSNotChecked, {tlsdetail::VerifyResultText(verify)});
  }
  info.SessionReused = SSL_session_reused(ssl) == 1;
  ++FHandshakeCount;
}

// --- closing ---------------------------------------------------------------------------

void TIdTLSIOHandler::ShutdownTLS() {
  if (!FSSL) return;
  // One close_notify without waiting for the peer's: the socket closes
  // right after. A connection that failed or was cut off gets none.
  const bool healthy = FFinalEnd == ReadEnd::None || FFinalEnd == ReadEnd::Closed;
  if (healthy && FBinding && FBinding->HandleAllocated() && SSL_is_init_finished(FSSL.get())) {
    SSL_shutdown(FSSL.get());
  }
  ERR_clear_error();
  FSSL.reset();
}

void TIdTLSIOHandler::Close() {
  ShutdownTLS();
  TIdSSLIOHandlerSocketBase::Close();
}

void TIdTLSIOHandler::BeforeDestruction() {
  FSSL.reset();
  TIdSSLIOHandlerSocketBase::BeforeDestruction();
}

void TIdTLSIOHandler::CheckForDisconnect(bool ARaiseExceptionIfDisconnected, bool AIgnoreBuffer) {
  if (FTruncated && ARaiseExceptionIfDisconnected && (InputBufferIsEmpty() || AIgnoreBuffer)) {
    FTruncated = false;
    if (BindingAllocated()) {
      Close();
      ReportStatus(hsDisconnected);
    }
    throw EIdOSSLTruncatedError(FormatInvariant(RSTLSTruncated, {FHostName}));
  }
  TIdSSLIOHandlerSocketBase::CheckForDisconnect(ARaiseExceptionIfDisconnected, AIgnoreBuffer);
}

// --- reading and writing -------------------------------------------------------------

bool TIdTLSIOHandler::WaitSocket(bool AForWrite, int AMSec) {
  pollfd entry{FBinding->Handle(), static_cast<short>(AForWrite ? POLLOUT : POLLIN | POLLRDHUP), 0};
  const bool limited = AMSec >= 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? AMSec : 0);
  for (;;) {
    const int ready = ::poll(&entry, 1, limited ? Remaining(true, deadline) : -1);
    if (ready >= 0) {
      return ready > 0;
    }
    if (errno != EINTR) {
      StackInstance->RaiseSocketError(WSAErrorFromErrno(errno));
    }
  }
}

int TIdTLSIOHandler::TlsRead(uint8_t* ABuffer, int ALength, bool APeek, ReadEnd& VEnd) {
  SSL* ssl = FSSL.get();
  ERR_clear_error();
  TakeSocketError(ssl);
  const int count = APeek ? SSL_peek(ssl, ABuffer, ALength) : SSL_read(ssl, ABuffer, ALength);
  if (count > 0) {
    VEnd = ReadEnd::None;
    return count;
  }
  const int error = SSL_get_error(ssl, count);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    FWantWrite = error == SSL_ERROR_WANT_WRITE;
    VEnd = ReadEnd::WouldBlock;
    return 0;
  }
  const int socketError = TakeSocketError(ssl);
  const unsigned long first = ERR_peek_error();
  if (error == SSL_ERROR_ZERO_RETURN) {
    VEnd = ReadEnd::Closed;
  } else if (socketError == 0 && (error == SSL_ERROR_SYSCALL ||
                                  ERR_GET_REASON(first) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
    VEnd = ReadEnd::Truncated;
  } else {
    VEnd = ReadEnd::Failed;
    FFinalSocketError = socketError;
    FFinalError = FromUtf8(TakeErrorText());
  }
  ERR_clear_error();
  FFinalEnd = VEnd;
  return 0;
}

bool TIdTLSIOHandler::Readable(int AMSec) {
  if (!FSSL || !FBinding) return TIdSSLIOHandlerSocketBase::Readable(AMSec);
  if (FFinalEnd != ReadEnd::None || SSL_pending(FSSL.get()) > 0) return true;
  // Every look asks the socket (see TIdIOHandlerStack::Readable).
  const auto now = Clock::now();
  const bool limited = AMSec >= 0;
  const auto deadline = now + std::chrono::milliseconds(limited ? AMSec : 0);
  // Bytes already taken from the socket may hold a whole record; only
  // without them is the socket itself the thing to wait for.
  FWantWrite = false;
  if (AMSec != 0 && FStreaming && !SSL_has_pending(FSSL.get())) SpinForRecord();
  if (!SSL_has_pending(FSSL.get()) && !WaitSocket(false, Remaining(limited, deadline))) {
    return false;
  }
  for (;;) {
    // A record that carries no data (a session ticket, a key update) makes
    // the socket readable without anything to read.
    uint8_t probe = 0;
    ReadEnd end = ReadEnd::None;
    if (TlsRead(&probe, 1, true, end) > 0 || end != ReadEnd::WouldBlock) return true;
    const int left = Remaining(limited, deadline);
    if (left == 0 || !WaitSocket(FWantWrite, left)) return false;
  }
}

void TIdTLSIOHandler::SpinForRecord() {
  const auto end = Clock::now() + RecordSpin;
  while (!WaitSocket(false, 0) && Clock::now() < end) {
  }
}

int TIdTLSIOHandler::EndToTransportResult(ReadEnd AEnd) {
  switch (AEnd) {
    case ReadEnd::Truncated:
      FTruncated = FReadSinceWrite;
      return 0;
    case ReadEnd::Failed:
      if (FFinalSocketError != 0) {
        WSASetLastError(FFinalSocketError);
        return -1;
      }
      throw EIdOSSLDataError(FormatInvariant(RSTLSDataError, {FHostName, FFinalError}));
    default:
      return 0;
  }
}

TIdIOHandler::TReceiveWait TIdTLSIOHandler::ReceiveWithin(int AMSec, TIdBytes& VBuffer,
                                                          int& VCount) {
  if (FSSL) return TReceiveWait::Unsupported;
  return TIdSSLIOHandlerSocketBase::ReceiveWithin(AMSec, VBuffer, VCount);
}

int TIdTLSIOHandler::ReadFromTransport(TIdBytes& VBuffer) {
  if (!FSSL) return TIdSSLIOHandlerSocketBase::ReadFromTransport(VBuffer);
  if (FFinalEnd != ReadEnd::None) return EndToTransportResult(FFinalEnd);
  const int size = static_cast<int>(VBuffer.size());
  int total = 0;
  while (total < size) {
    ReadEnd end = ReadEnd::None;
    const int count = TlsRead(VBuffer.data() + total, size - total, false, end);
    if (count > 0) {
      total += count;
      // More only while it needs no wait: decrypted bytes or unread records.
      if (SSL_pending(FSSL.get()) > 0 || SSL_has_pending(FSSL.get())) continue;
      break;
    }
    if (total > 0) break;  // the end, if it is one, shows on the next read
    if (end != ReadEnd::WouldBlock) return EndToTransportResult(end);
    const int wait = FReadTimeOut > 0 ? FReadTimeOut : IdTimeoutWait;
    if (!WaitSocket(FWantWrite, wait)) throw EIdReadTimeout(RSReadTimeout);
  }
  FReadSinceWrite = true;
  FStreaming = total >= FullRecord;
  return total;
}

int TIdTLSIOHandler::WriteToTransport(const TIdBytes& ABuffer, int AOffset, int ALength) {
  if (!FSSL) return TIdSSLIOHandlerSocketBase::WriteToTransport(ABuffer, AOffset, ALength);
  if (FFinalEnd == ReadEnd::Failed) return EndToTransportResult(FFinalEnd);
  SSL* ssl = FSSL.get();
  for (;;) {
    ERR_clear_error();
    TakeSocketError(ssl);
    const int count = SSL_write(ssl, ABuffer.data() + AOffset, ALength);
    if (count > 0) {
      // A request went out: the first wait for its answer is a real one.
      FReadSinceWrite = false;
      FStreaming = false;
      return count;
    }
    const int error = SSL_get_error(ssl, count);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      // Like a blocking send, a write waits for the peer without a limit.
      WaitSocket(error == SSL_ERROR_WANT_WRITE, IdTimeoutWait);
      continue;
    }
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    const int socketError = TakeSocketError(ssl);
    const String reason = FromUtf8(TakeErrorText());
    if (socketError != 0 || reason.empty()) {
      WSASetLastError(socketError != 0 ? socketError : WSAECONNRESET);
      return -1;
    }
    throw EIdOSSLDataError(FormatInvariant(RSTLSDataError, {FHostName, reason}));
  }
}

}  // namespace wb

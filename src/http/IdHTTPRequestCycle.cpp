// The request loop: connection choice and reuse, the proxy tunnel,
// redirects and the answers to authentication challenges.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <typeinfo>
#include <utility>

#include "core/IdGlobal.h"
#include "http/IdHTTP.h"
#include "http/IdHTTPInternal.h"
#include "http/Messages.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdIOHandlerStack.h"
#include "net/IdSSLIOHandlerSocketBase.h"
#include "net/Messages.h"
#include "platform/AsciiText.h"
#include "platform/ScopeGuard.h"
#include "platform/TextScan.h"

namespace wb {

using httpdetail::TBodyRule;
using httpdetail::TBodyWait;
using httpdetail::TCallState;

namespace {

// A scheme that keeps asking the program without an answer must not hold
// the call forever.
constexpr int kMaxAuthSteps = 16;

bool HoldsCompleteHead(const TIdIOHandler& AIO) {
  const TIdBuffer* input = AIO.InputBuffer();
  if (!input || input->Size() == 0) return false;
  return input->IndexOf(TIdBytes{'\r', '\n', '\r', '\n'}) >= 0 ||
         input->IndexOf(TIdBytes{'\n', '\n'}) >= 0;
}

// A server may refuse an upload by answering at once and closing or
// resetting the connection. The write then fails, but a whole head that
// arrived first is the server's answer and becomes the call's result; the
// connection is already closed, so it is never reused.
void WriteRequestBody(TIdIOHandler& AIO, TStream& ASource) {
  try {
    AIO.Write(ASource, 0, false);
  } catch (const EIdSocketError&) {
    if (!HoldsCompleteHead(AIO)) throw;
  } catch (const EIdConnClosedGracefully&) {
    if (!HoldsCompleteHead(AIO)) throw;
  }
}

}  // namespace

TIdHTTPProtocol::TIdHTTPProtocol(TIdCustomHTTP* AConnection)
    : FHTTP(AConnection),
      FRequest(std::make_unique<TIdHTTPRequest>(AConnection)),
      FResponse(std::make_unique<TIdHTTPResponse>(AConnection)) {}

TIdHTTPProtocol::~TIdHTTPProtocol() = default;

TIdSSLIOHandlerSocketBase* TIdCustomHTTP::SSLIOHandler() {
  TIdIOHandler* io = IOHandler();
  // The plain socket handler, the usual one, is known at a glance; a cast
  // that fails walks the whole class tree.
  if (!io || typeid(*io) == typeid(TIdIOHandlerStack)) return nullptr;
  return dynamic_cast<TIdSSLIOHandlerSocketBase*>(io);
}

// --- credentials and their origin -----------------------------------------------

namespace {

// Whether AText lower-cases (as LowerCaseText does) to ALower; ASCII text,
// the usual case, is compared in place.
bool LowersTo(StringView AText, StringView ALower) {
  if (!IsAllAscii(AText)) return LowerCaseText(AText) == ALower;
  if (AText.size() != ALower.size()) return false;
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AsciiLower(AText[i]) != ALower[i]) return false;
  }
  return true;
}

}  // namespace

TIdCustomHTTP::TOrigin TIdCustomHTTP::CurrentOrigin() const {
  return TOrigin{LowerCaseText(FURI->Protocol()), HostNameForm(FURI->Host()), FURI->Port()};
}

bool TIdCustomHTTP::IsCurrentOrigin(const TOrigin& AOrigin) const {
  if (FURI->Port() != AOrigin.Port || !LowersTo(FURI->Protocol(), AOrigin.Scheme)) return false;
  const String& host = FURI->Host();
  if (!host.empty() && host.back() == u'.') return HostNameForm(host) == AOrigin.Host;
  return LowersTo(host, AOrigin.Host);
}

// Each call binds the credentials it starts with (from its URL, else the
// client's) to the origin of its URL; redirects to another origin get none.
void TIdCustomHTTP::BindCredentials() {
  ForgetProxyAnswerElsewhere();
  const TIdHTTPRequest& request = FHTTPProto->Request();
  if (FAnswered.Holds(request.Username(), request.Password())) return;
  FAnswered.Active = false;
  if (FCredentialsBound && IsCurrentOrigin(FCredentialOrigin)) return;
  if (FCredentialsBound) {
    // An answer computed for the old origin must not reach the new one.
    FHTTPProto->Request().SetAuthentication(nullptr);
  }
  FCredentialOrigin = CurrentOrigin();
  FCredentialsBound = true;
}

void TIdCustomHTTP::ReleaseAnsweredCredentials() {
  TIdHTTPRequest& request = FHTTPProto->Request();
  request.SetUsername(String());
  request.SetPassword(String());
  request.SetBasicAuthentication(false);
  request.SetAuthentication(nullptr);
  FAnswered.Active = false;
  FCredentialOrigin = CurrentOrigin();
  FCredentialsBound = true;
}

String TIdCustomHTTP::ProxyKey() const {
  return FormatInvariant(
      u"%s:%d", {LowerCaseText(FProxyParameters->ProxyServer()), FProxyParameters->ProxyPort()});
}

// What a handler gave one proxy is not sent to another.
void TIdCustomHTTP::ForgetProxyAnswerElsewhere() {
  TIdProxyConnectionInfo& proxy = *FProxyParameters;
  if (!FProxyAnswered.Holds(proxy.ProxyUsername(), proxy.ProxyPassword())) {
    FProxyAnswered.Active = false;
    return;
  }
  if (ProxyKey() == FProxyAnswerFor) return;
  proxy.SetProxyUsername(String());
  proxy.SetProxyPassword(String());
  proxy.SetAuthentication(nullptr);
  FProxyAnswered.Active = false;
}

bool TIdCustomHTTP::CredentialsAllowed() const {
  return FCredentialsBound && IsCurrentOrigin(FCredentialOrigin);
}

// --- the loop ----------------------------------------------------------------------

void TIdCustomHTTP::PerformRequest(const String& AMethod, const String& AURL, TStream* ASource,
                                   TStream* AResponseContent,
                                   const TIdIgnoredCodes& AIgnoredCodes) {
  TCallState call;
  FRedirectCount = 0;
  FAuthRetries = 0;
  FAuthProxyRetries = 0;
  const int64_t start = AResponseContent ? AResponseContent->Position() : 0;
  TIdHTTPRequest& request = FHTTPProto->Request();
  TIdHTTPResponse& response = FHTTPProto->Response();
  request.SetURL(AURL);
  request.SetMethod(AMethod);
  request.SetSource(ASource);
  response.SetContentStream(AResponseContent);
  if (FCallTimeout > 0) {
    call.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FCallTimeout);
  }
  ApplyCallLimits(call);
  TScopeGuard closeAtEnd([&] {
    ClearCallLimits();
    CloseUnlessReusable(call);
  });
  for (;;) {
    ResolveRequestUrl(request, call);
    if (call.FirstPass) BindCredentials();
    call.FirstPass = false;
    if (auto* ssl = SSLIOHandler()) ssl->SetURIToCheck(FURI->GetURI());
    SendAndReadHead(call);
    switch (FHTTPProto->ProcessResponse(AIgnoredCodes, call)) {
      case nsFollowLocation:
        if (AResponseContent) {
          AResponseContent->SetPosition(start);
          AResponseContent->SetSize(start);
        }
        FAuthRetries = 0;
        FAuthProxyRetries = 0;
        break;
      case nsRetryAuthorization:
        request.SetURL(AURL);
        call.FirstPass = true;
        break;
      case nsDone:
        return;
    }
  }
}

// The one place that decides whether the connection outlives the call: it
// stays only when the last response allows it, was read to its end, and
// the program did not stop the call in the middle. The socket itself is
// looked at before the next request goes out on it (KeepConnection).
void TIdCustomHTTP::CloseUnlessReusable(const TCallState& ACall) {
  const bool keep = FHTTPProto->Response().AllowsKeepAlive();
  if (!keep || !ACall.ResponseComplete || ACall.StoppedByHeaders) Disconnect();
}

namespace {

// Methods whose request may be sent twice to the same effect (RFC 9110,
// 9.2.2).
bool IsIdempotent(const String& AMethod) {
  for (const Char* name : {u"GET", u"HEAD", u"OPTIONS", u"TRACE", u"PUT", u"DELETE"}) {
    if (AMethod == name) return true;
  }
  return false;
}

}  // namespace

// A kept connection that the server dropped after our check can fail the
// request before any answer arrives; that pass is sent once more on a new
// connection, when its method allows. Once a byte of an answer has come,
// the server was answering: the call fails with what arrived.
bool TIdCustomHTTP::MayResend(const TCallState& ACall) {
  const TIdIOHandler* io = IOHandler();
  return ACall.ReusedConnection && (!io || io->InputBufferIsEmpty()) &&
         IsIdempotent(FHTTPProto->Request().Method());
}

void TIdCustomHTTP::SendAndReadHead(TCallState& ACall) {
  TIdHTTPRequest& request = FHTTPProto->Request();
  TIdHTTPResponse& response = FHTTPProto->Response();
  for (bool retried = false;; retried = true) {
    try {
      ConnectAndSend(request, response, ACall);
      ACall.HeadBytes = 0;
      ReadStatusLine(ACall, FStatusLine);
      break;
    } catch (const EIdConnClosedGracefully&) {
      if (retried || !MayResend(ACall)) throw;
    } catch (const EIdSocketError&) {
      if (retried || !MayResend(ACall)) throw;
    }
    Disconnect();
    ACall.ResponseComplete = true;
  }
  for (;;) {
    response.SetResponseText(FStatusLine);
    FHTTPProto->ReadHeaderLines(FMaxHeaderLines, ACall);
    // The typed fields and the cookies read the same, unchanged lines: their
    // names are filed once for both.
    const TIdHeaderNames names(response.RawHeaders());
    response.ParseRawHeaders(names);
    StoreResponseCookies(names);
    const int code = response.ResponseCode();
    // Interim answers (100 Continue, 103 Early Hints...) precede the real
    // one; 101 switches protocols and is not skipped.
    if (code / 100 != 1 || code == 101) break;
    ReadStatusLine(ACall, FStatusLine);
    // Interim heads without header lines count against the head limit too,
    // or a server could send them for ever.
    CheckHeadLimits(0, FMaxHeaderLines, ACall);
  }
}

// A blank line where the status line belongs is no answer to read on.
void TIdCustomHTTP::ReadStatusLine(TCallState& ACall, String& VStatus) {
  ReadProtocolLine(ACall, VStatus);
  if (TrimControlsAndSpace(VStatus).empty()) {
    Disconnect();
    throw EIdHTTPProtocolException(-1, RSNoStatusLine, String());
  }
}

void TIdCustomHTTP::ConnectAndSend(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse,
                                   TCallState& ACall) {
  ARequest.SetUseProxy(ChooseConnectionTarget());
  if (ARequest.UseProxy() == ctProxy) {
    ARequest.SetURL(httpdetail::EncodeRequestTarget(FURI->GetURI()));
  }
  AdjustRequestHeaders(ARequest);
  if (ARequest.UseProxy() == ctSSLProxy) {
    ACall.ReusedConnection = !FTunnelOrigin.empty() && KeepConnection(AResponse, ACall);
    if (!ACall.ReusedConnection) {
      FTunnelOrigin.clear();
      OpenProxyTunnel(ACall);
      ACall.ReusedConnection = false;
    }
  } else {
    EnsureConnected(AResponse, ACall);
  }
  ACall.ResponseComplete = false;
  FHTTPProto->BuildAndSendRequest(FURI.get());
  FAuthAnswerPending = false;
  if (ARequest.Source()) WriteRequestBody(*IOHandler(), *ARequest.Source());
}

TIdHTTPConnectionType TIdCustomHTTP::ChooseConnectionTarget() {
  TIdSSLIOHandlerSocketBase* ssl = SSLIOHandler();
  const bool https = SameTextNoCase(FURI->Protocol(), u"https");
  // The host to connect to, named where it is kept (proxy or URL).
  const String* host = nullptr;
  int port = 0;
  TIdHTTPConnectionType result;
  const TIdProxyConnectionInfo& proxy = *FProxyParameters;
  if (!proxy.ProxyServer().empty()) {
    if (proxy.ProxyPort() < 1 || proxy.ProxyPort() > 65535) {
      throw EIdException(FormatInvariant(RSInvalidProxyPort, {proxy.ProxyPort()}));
    }
    if (!SameTextNoCase(Host(), proxy.ProxyServer()) || Port() != proxy.ProxyPort()) Disconnect();
    host = &proxy.ProxyServer();
    port = proxy.ProxyPort();
    // Without a TLS handler an https URL would go out in clear.
    if (https && !ssl) throw EIdIOHandlerPropInvalid(RSIOHandlerPropInvalid);
    result = https ? ctSSLProxy : ctProxy;
  } else {
    TIdIOHandlerSocket* socket = Socket();
    if (socket && socket->Binding() && socket->Binding()->HandleAllocated() &&
        socket->Binding()->IPVersion() != FURI->IPVersion()) {
      Disconnect();
    }
    host = &FURI->Host();
    port = httpdetail::ParsePortText(TrimControlsAndSpace(FURI->Port()));
    if (port < 0) port = 80;
    if (!SameTextNoCase(Host(), *host) || Port() != port) Disconnect();
    if (https && !ssl) throw EIdIOHandlerPropInvalid(RSIOHandlerPropInvalid);
    result = https ? ctSSL : ctNormal;
  }
  // A tunnel belongs to one origin: another origin, or a request that is
  // not tunnelled, needs a new connection.
  const String tunnel =
      result == ctSSLProxy ? FURI->Protocol() + u"://" + TunnelTarget() : String();
  // Whether the connection is there to be kept is for KeepConnection to
  // find out from the socket; here only what is known already counts.
  const TIdIOHandler* io = IOHandler();
  bool open = io && io->Opened() && !io->ClosedGracefully();
  if (!open) FTunnelOrigin.clear();
  if (tunnel != FTunnelOrigin) {
    Disconnect();
    FTunnelOrigin.clear();
    open = false;
  }
  if (ssl) {
    // A direct connection keeps the scheme it was opened for: TLS is not
    // started on a plain one for an https URL, nor is an http request sent
    // inside a TLS session. The other scheme gets a connection of its own.
    if (open && result != ctSSLProxy && ssl->PassThrough() != (result != ctSSL)) Disconnect();
    if (result == ctSSL) {
      ssl->SetPassThrough(false);
    } else if (result != ctSSLProxy || FTunnelOrigin.empty()) {
      ssl->SetPassThrough(true);
    }
  }
  SetHost(*host);
  SetPort(static_cast<uint16_t>(port));
  return result;
}

String TIdCustomHTTP::TunnelTarget() const {
  return HostText(FURI->Host()) + u":" + FURI->Port();
}

// Closes a connection that the last response does not let us keep, or that
// went bad while idle; true when the connection is still there to reuse.
// The decision rests on one look at the socket itself, made now.
bool TIdCustomHTTP::KeepConnection(TIdHTTPResponse& AResponse, const TCallState& ACall) {
  TIdIOHandler* io = IOHandler();
  if (!io) return false;
  // Bytes the server sent after the end of the last response, or a close or
  // reset that arrived while the connection was idle, mean the connection
  // is out of step or gone: anything to read now is one of them.
  bool keep = io->Opened() && !io->ClosedGracefully() && AResponse.AllowsKeepAlive() &&
              ACall.ResponseComplete && io->InputBufferIsEmpty();
  if (keep) {
    try {
      keep = !io->Readable(0);
    } catch (const EIdException&) {
      keep = false;
    }
  }
  if (!keep) {
    // Gone is gone: the peer is not told, nor looked at again.
    Disconnect(false);
    io = IOHandler();
  }
  if (io) io->InputBuffer()->Clear();
  return keep;
}

void TIdCustomHTTP::EnsureConnected(TIdHTTPResponse& AResponse, TCallState& ACall) {
  ACall.ReusedConnection = KeepConnection(AResponse, ACall);
  if (ACall.ReusedConnection) return;
  SetIPVersion(FURI->IPVersion());
  try {
    ConnectWithinLimit(ACall);
  } catch (const EIdSSLProtocolReplyError&) {
    Disconnect();
    throw;
  }
  // A new connection may come with a new I/O handler; its speed is
  // measured from here.
  ApplyCallLimits(ACall);
}

// --- limits of one call ---------------------------------------------------------------

void TIdCustomHTTP::ApplyCallLimits(const TCallState& ACall) {
  TIdIOHandler* io = IOHandler();
  if (!io) return;
  if (ACall.Deadline) {
    io->SetDeadline(*ACall.Deadline, FormatInvariant(RSCallTimeLimit, {FCallTimeout}));
  } else {
    io->ClearDeadline();
  }
  // The message is only ever shown when the limit is on.
  const bool speedLimited = FLowSpeedLimit > 0 && FLowSpeedTime > 0;
  io->SetLowSpeedLimit(
      FLowSpeedLimit, FLowSpeedTime,
      speedLimited ? FormatInvariant(RSLowSpeedLimit, {FLowSpeedLimit, FLowSpeedTime}) : String());
}

void TIdCustomHTTP::ClearCallLimits() {
  if (TIdIOHandler* io = IOHandler()) {
    io->ClearDeadline();
    io->SetLowSpeedLimit(0, 0, String());
  }
}

// The connect time-out shrinks to what is left of the call's time; a
// connect that runs out of it fails with the call's limit.
void TIdCustomHTTP::ConnectWithinLimit(const TCallState& ACall) {
  if (!ACall.Deadline) {
    Connect();
    return;
  }
  const String limitMessage = FormatInvariant(RSCallTimeLimit, {FCallTimeout});
  const int64_t left = std::chrono::ceil<std::chrono::milliseconds>(
                           *ACall.Deadline - std::chrono::steady_clock::now())
                           .count();
  if (left <= 0) throw EIdReadTimeout(limitMessage);
  const int own = ConnectTimeout();
  const int bounded = own > 0 ? static_cast<int>(std::min<int64_t>(own, left))
                              : static_cast<int>(std::min<int64_t>(left, INT32_MAX));
  SetConnectTimeout(bounded);
  TScopeGuard restore([&] { SetConnectTimeout(own); });
  try {
    Connect();
  } catch (const EIdConnectTimeout&) {
    if (std::chrono::steady_clock::now() >= *ACall.Deadline) throw EIdReadTimeout(limitMessage);
    throw;
  }
}

// --- the tunnel ----------------------------------------------------------------------

// The proxy's answers to CONNECT are not pages of the origin: their cookies
// are not stored and their bodies are not scanned for META tags.
void TIdCustomHTTP::OpenProxyTunnel(TCallState& ACall) {
  TIdHTTPRequest& request = FHTTPProto->Request();
  TIdHTTPProtocol tunnel(this);
  TIdHTTPRequest& connectRequest = tunnel.Request();
  connectRequest.SetUserAgent(request.UserAgent());
  connectRequest.SetHost(request.Host());
  connectRequest.SetPragma(u"no-cache");
  connectRequest.SetURL(TunnelTarget());
  connectRequest.SetMethod(u"CONNECT");
  connectRequest.SetProxyConnection(u"keep-alive");
  TMemoryStream body;
  tunnel.Response().SetContentStream(&body);
  ACall.InTunnel = true;
  TScopeGuard leaveTunnel([&] { ACall.InTunnel = false; });
  if (auto* ssl = SSLIOHandler()) ssl->SetPassThrough(true);
  // Each pass either opens the tunnel, answers a 407 or raises; the 407
  // rule itself gives up after MaxAuthRetries answers.
  for (int pass = 0; pass <= std::max(FMaxAuthRetries, 0); ++pass) {
    EnsureConnected(tunnel.Response(), ACall);
    ACall.ResponseComplete = false;
    tunnel.BuildAndSendRequest(nullptr);
    ACall.HeadBytes = 0;
    String status;
    ReadProtocolLine(ACall, status);
    if (status.empty()) {
      Disconnect();
      throw EIdHTTPProtocolException(-1, RSProxyClosedWithoutAnswer, String());
    }
    tunnel.Response().SetResponseText(status);
    tunnel.RetrieveHeaders(FMaxHeaderLines, ACall);
    const int code = tunnel.Response().ResponseCode();
    if (code == 200) {
      ACall.ResponseComplete = true;
      if (auto* ssl = SSLIOHandler()) ssl->SetPassThrough(false);
      FTunnelOrigin = FURI->Protocol() + u"://" + TunnelTarget();
      return;
    }
    if (code != 407) {
      tunnel.RaiseProtocolErrorUnlessIgnored(code, {}, TBodyWait::Certain, TBodyRule::AsFramed,
                                             ACall);
      break;
    }
    // The proxy's 407 is answered here whatever hoInProcessAuth says: no
    // page of the origin has come yet that the call could end with.
    if (AuthorizationRule(tunnel, true, {}, ACall, true) != nsRetryAuthorization) break;
  }
  throw EIdHTTPProtocolException(tunnel.Response().ResponseCode(), tunnel.Response().ResponseText(),
                                 String());
}

// --- redirects ----------------------------------------------------------------------

bool TIdCustomHTTP::HandleRedirect(String& VLocation, String& VMethod, int ARedirectCount) {
  bool handled = FHandleRedirects;
  if (FOnRedirect) {
    int count = ARedirectCount;
    FOnRedirect(this, VLocation, count, handled, VMethod);
  }
  return handled;
}

TIdHTTPNextStep TIdCustomHTTP::FollowRedirectRule(TIdHTTPProtocol& AProtocol, int ACode,
                                                  const TIdIgnoredCodes& AIgnoredCodes,
                                                  TCallState& ACall) {
  ++FRedirectCount;
  String location = httpdetail::LocationFromHeadText(AProtocol.Response().Location());
  String method = AProtocol.Request().Method();
  if (!HandleRedirect(location, method, FRedirectCount)) {
    AProtocol.RaiseProtocolErrorUnlessIgnored(ACode, AIgnoredCodes, TBodyWait::Certain,
                                              TBodyRule::AsFramed, ACall);
    return nsDone;
  }
  TIdHTTPNextStep next = nsDone;
  if (FHandleRedirects && FRedirectCount < FRedirectMax) {
    AProtocol.Request().SetURL(location);
    AProtocol.Request().SetMethod(method);
    AProtocol.Request().SetMethodOverride(String());
    next = nsFollowLocation;
  } else {
    AProtocol.Response().SetLocation(location);
  }
  if (Connected()) {
    AProtocol.DiscardResponseBody(TBodyWait::RedirectDrain, TBodyRule::AsFramed, ACall);
  } else {
    ACall.ResponseComplete = true;
  }
  return next;
}

// --- authorization ------------------------------------------------------------------

TIdHTTPNextStep TIdCustomHTTP::AuthorizationRule(TIdHTTPProtocol& AProtocol, bool AProxy,
                                                 const TIdIgnoredCodes& AIgnoredCodes,
                                                 TCallState& ACall, bool ARetryAtOnce) {
  const int code = AProtocol.Response().ResponseCode();
  const int retries = AProxy ? FAuthProxyRetries : FAuthRetries;
  const bool ready = retries < FMaxAuthRetries &&
                     (AProxy ? HandleProxyAuthorization(AProtocol.Request(), AProtocol.Response())
                             : HandleAuthorization(AProtocol.Request(), AProtocol.Response()));
  if (!ready) {
    TIdAuthentication* auth =
        AProxy ? FProxyParameters->Authentication() : AProtocol.Request().Authentication();
    if (auth) auth->Reset();
    AProtocol.RaiseProtocolErrorUnlessIgnored(code, AIgnoredCodes, TBodyWait::Certain,
                                              TBodyRule::AsFramed, ACall);
    return nsDone;
  }
  // A server that closes with its challenge gets the answer on a new
  // connection.
  if (!AProxy) FAuthAnswerPending = true;
  if (ARetryAtOnce || FOptions.Contains(hoInProcessAuth)) {
    AProtocol.DiscardResponseBody(TBodyWait::Certain, TBodyRule::AsFramed, ACall);
    return nsRetryAuthorization;
  }
  return AProtocol.ReadSuccessBody(ACall);
}

namespace {

// The first registered scheme among the challenge lines.
TIdAuthenticationClass FindSchemeClass(const TIdHeaderList& AChallenges) {
  for (int i = 0; i < AChallenges.Count(); ++i) {
    const String line = AChallenges.Get(i);
    const String scheme = line.substr(0, line.find(u' '));
    if (TIdAuthenticationClass found = FindAuthClass(scheme)) return found;
  }
  return nullptr;
}

}  // namespace

// What sets the answer to a 401 apart from the answer to a 407: where the
// authentication object and the credentials live, which challenge lines
// and which events apply, and whether a stored password is answer enough.
struct TIdCustomHTTP::TChallengeSide {
  TIdHeaderList& Challenges;
  const TIdOnSelectAuthorization& OnSelect;
  const TIdOnAuthorization& OnAuthorization;
  // The object answering this kind of challenge, and where a new one goes.
  std::function<TIdAuthentication*()> Object;
  std::function<void(std::unique_ptr<TIdAuthentication>)> SetObject;
  // The user name and password the side holds now.
  std::function<std::pair<String, String>()> Credentials;
  // Stores the user name and password the program answered with.
  std::function<void(const TIdAuthentication&)> TakeAnswer;
  // A stored password lets the scheme answer without asking the program.
  bool PasswordSuffices;
  // The object's own "Authorization" text goes into its Params first.
  bool SeedAuthorizationParam;
};

bool TIdCustomHTTP::AnswerChallenge(const TChallengeSide& ASide) {
  if (!ASide.Object()) {
    TIdAuthenticationClass authClass = FindSchemeClass(ASide.Challenges);
    if (ASide.OnSelect) {
      ASide.OnSelect(this, authClass, &ASide.Challenges);
    }
    if (!authClass) return false;
    ASide.SetObject(authClass());
  }
  const auto [username, password] = ASide.Credentials();
  const bool canAnswer =
      ASide.OnAuthorization || (ASide.PasswordSuffices && !TrimControlsAndSpace(password).empty());
  if (!canAnswer) return false;
  TIdAuthentication* auth = ASide.Object();
  auth->SetUsername(username);
  auth->SetPassword(password);
  if (ASide.SeedAuthorizationParam) {
    auth->Params().SetValue(u"Authorization", auth->Authentication());
  }
  auth->SetAuthParams(ASide.Challenges);
  for (int step = 0; step < kMaxAuthSteps; ++step) {
    switch (auth->Next()) {
      case wnDoRequest:
        return true;
      case wnFail:
        return false;
      case wnAskTheProgram: {
        if (!ASide.OnAuthorization) break;
        const auto [currentUser, currentPassword] = ASide.Credentials();
        auth->SetUsername(currentUser);
        auth->SetPassword(currentPassword);
        bool handled = false;
        ASide.OnAuthorization(this, auth, handled);
        if (!handled) return false;
        ASide.TakeAnswer(*auth);
        break;
      }
    }
  }
  return false;
}

bool TIdCustomHTTP::HandleAuthorization(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  ++FAuthRetries;
  // Credentials belong to their origin; a challenge from elsewhere gets none.
  // What a handler gave another origin is dropped instead, and the handler
  // asked for this one.
  if (!CredentialsAllowed()) {
    if (!FAnswered.Holds(ARequest.Username(), ARequest.Password())) return false;
    ReleaseAnsweredCredentials();
  }
  return AnswerChallenge(TChallengeSide{
      AResponse.WWWAuthenticate(),
      FOnSelectAuthorization,
      FOnAuthorization,
      [&] { return ARequest.Authentication(); },
      [&](std::unique_ptr<TIdAuthentication> AObject) {
        ARequest.SetAuthentication(std::move(AObject));
      },
      [&] { return std::pair(ARequest.Username(), ARequest.Password()); },
      [&](const TIdAuthentication& AAnswer) {
        ARequest.SetBasicAuthentication(true);
        ARequest.SetUsername(AAnswer.Username());
        ARequest.SetPassword(AAnswer.Password());
        FAnswered = TAnswered{true, AAnswer.Username(), AAnswer.Password()};
        FCredentialOrigin = CurrentOrigin();
        FCredentialsBound = true;
      },
      /*PasswordSuffices=*/true,
      /*SeedAuthorizationParam=*/true,
  });
}

bool TIdCustomHTTP::HandleProxyAuthorization(TIdHTTPRequest& /*ARequest*/,
                                             TIdHTTPResponse& AResponse) {
  ++FAuthProxyRetries;
  TIdProxyConnectionInfo& proxy = *FProxyParameters;
  return AnswerChallenge(TChallengeSide{
      AResponse.ProxyAuthenticate(),
      FOnSelectProxyAuthorization,
      FOnProxyAuthorization,
      [&] { return proxy.Authentication(); },
      [&](std::unique_ptr<TIdAuthentication> AObject) {
        proxy.SetAuthentication(std::move(AObject));
      },
      [&] { return std::pair(proxy.ProxyUsername(), proxy.ProxyPassword()); },
      [&](const TIdAuthentication& AAnswer) {
        proxy.SetProxyUsername(AAnswer.Username());
        proxy.SetProxyPassword(AAnswer.Password());
        FProxyAnswered = TAnswered{true, AAnswer.Username(), AAnswer.Password()};
        FProxyAnswerFor = ProxyKey();
      },
      /*PasswordSuffices=*/false,
      /*SeedAuthorizationParam=*/false,
  });
}

}  // namespace wb

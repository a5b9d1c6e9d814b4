// The request loop: connection choice and reuse, the proxy tunnel,
// redirects and the answers to authentication challenges.
#include "core/IdGlobal.h"
#include "http/IdHTTP.h"
#include "http/IdHTTPInternal.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdSSLIOHandlerSocketBase.h"

namespace wb {

using httpdetail::TrimText;

namespace {

constexpr Char kIOHandlerInvalid[] = u"IOHandler value is not valid";
constexpr Char kProxyEmptyStatus[] = u"The proxy closed the connection without an answer";
// A scheme that keeps asking the program without an answer must not hold
// the call forever.
constexpr int kMaxAuthSteps = 16;

}  // namespace

TIdHTTPProtocol::TIdHTTPProtocol(TIdCustomHTTP* AConnection)
    : FHTTP(AConnection),
      FRequest(std::make_unique<TIdHTTPRequest>(AConnection)),
      FResponse(std::make_unique<TIdHTTPResponse>(AConnection)) {}

TIdHTTPProtocol::~TIdHTTPProtocol() = default;

TIdSSLIOHandlerSocketBase* TIdCustomHTTP::SSLIOHandler() {
  return dynamic_cast<TIdSSLIOHandlerSocketBase*>(IOHandler());
}

// --- credentials and their origin -----------------------------------------------

TIdCustomHTTP::TOrigin TIdCustomHTTP::CurrentOrigin() const {
  return TOrigin{LowerCaseText(FURI->Protocol()), LowerCaseText(FURI->Host()), FURI->Port()};
}

// Credentials the program (or the call's URL) set since the last binding
// belong to the origin of this call; credentials bound before stay bound to
// their own origin.
void TIdCustomHTTP::BindCredentials() {
  TIdHTTPRequest& request = FHTTPProto->Request();
  // Empty credentials with no answer object have nothing to protect.
  const bool nothingBound =
      FBoundUsername.empty() && FBoundPassword.empty() && !request.Authentication();
  const bool changed = !FCredentialsBound || nothingBound || request.Username() != FBoundUsername ||
                       request.Password() != FBoundPassword;
  if (!changed) return;
  const TOrigin origin = CurrentOrigin();
  if (FCredentialsBound && !(origin == FCredentialOrigin)) {
    // An answer computed for the old origin must not reach the new one.
    request.SetAuthentication(nullptr);
  }
  FCredentialOrigin = origin;
  FCredentialsBound = true;
  FBoundUsername = request.Username();
  FBoundPassword = request.Password();
}

bool TIdCustomHTTP::CredentialsAllowed() const {
  return FCredentialsBound && CurrentOrigin() == FCredentialOrigin;
}

// --- the loop ----------------------------------------------------------------------

void TIdCustomHTTP::PerformRequest(const String& AMethod, const String& AURL, TStream* ASource,
                                   TStream* AResponseContent,
                                   const TIdIgnoredCodes& AIgnoredCodes) {
  FRedirectCount = 0;
  FAuthRetries = 0;
  FAuthProxyRetries = 0;
  FStoppedByHeaders = false;
  const int64_t start = AResponseContent ? AResponseContent->Position() : 0;
  TIdHTTPRequest& request = FHTTPProto->Request();
  TIdHTTPResponse& response = FHTTPProto->Response();
  request.SetURL(AURL);
  request.SetMethod(AMethod);
  request.SetSource(ASource);
  response.SetContentStream(AResponseContent);
  FFirstPass = true;
  try {
    bool done = false;
    while (!done) {
      ResolveRequestUrl(request);
      if (FFirstPass) BindCredentials();
      FFirstPass = false;
      if (auto* ssl = SSLIOHandler()) ssl->SetURIToCheck(FURI->GetURI());
      SendAndReadHead();
      switch (FHTTPProto->ProcessResponse(AIgnoredCodes)) {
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
          FFirstPass = true;
          break;
        case nsDone:
          done = true;
          break;
      }
    }
  } catch (...) {
    try {
      CloseUnlessReusable();
    } catch (...) {
      // The call's own failure is the one to report.
    }
    throw;
  }
  CloseUnlessReusable();
}

// The connection stays only when the last response allows it, was read to
// its end, and the program did not stop the call in the middle.
void TIdCustomHTTP::CloseUnlessReusable() {
  const bool keep = FHTTPProto->Response().KeepAlive();
  if (!keep || !FResponseComplete || FStoppedByHeaders) Disconnect();
}

// A kept connection that the server dropped after our check can fail the
// request before any answer arrives; that pass is sent once more on a new
// connection.
void TIdCustomHTTP::SendAndReadHead() {
  TIdHTTPRequest& request = FHTTPProto->Request();
  TIdHTTPResponse& response = FHTTPProto->Response();
  String status;
  for (bool retried = false;; retried = true) {
    try {
      ConnectAndSend(request, response);
      FHeadBytes = 0;
      status = ReadProtocolLine();
      break;
    } catch (const EIdConnClosedGracefully&) {
      if (retried || !FReusedConnection) throw;
    } catch (const EIdSocketError&) {
      if (retried || !FReusedConnection) throw;
    }
    Disconnect();
    FResponseComplete = true;
  }
  for (;;) {
    response.SetResponseText(status);
    FHTTPProto->RetrieveHeaders(FMaxHeaderLines);
    StoreResponseCookies(request, response);
    const int code = response.ResponseCode();
    // Interim answers (100 Continue, 103 Early Hints...) precede the real
    // one; 101 switches protocols and is not skipped.
    if (code / 100 != 1 || code == 101) break;
    status = ReadProtocolLine();
    // Interim heads without header lines count against the head limit too,
    // or a server could send them for ever.
    CheckHeadLimits(0, FMaxHeaderLines);
  }
}

void TIdCustomHTTP::ConnectAndSend(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  ARequest.SetUseProxy(ChooseConnectionTarget());
  if (ARequest.UseProxy() == ctProxy) {
    ARequest.SetURL(httpdetail::EncodeRequestTarget(FURI->GetURI()));
  }
  AdjustRequestHeaders(ARequest);
  if (ARequest.UseProxy() == ctSSLProxy) {
    FReusedConnection = !FTunnelOrigin.empty() && KeepConnection(AResponse);
    if (!FReusedConnection) {
      FTunnelOrigin.clear();
      OpenProxyTunnel();
      FReusedConnection = false;
    }
  } else {
    EnsureConnected(AResponse);
  }
  FResponseComplete = false;
  FHTTPProto->BuildAndSendRequest(FURI.get());
  if (ARequest.Source()) IOHandler()->Write(*ARequest.Source(), 0, false);
}

TIdHTTPConnectionType TIdCustomHTTP::ChooseConnectionTarget() {
  TIdSSLIOHandlerSocketBase* ssl = SSLIOHandler();
  const bool https = SameTextNoCase(FURI->Protocol(), u"https");
  String host;
  int port = 0;
  TIdHTTPConnectionType result;
  const TIdProxyConnectionInfo& proxy = *FProxyParameters;
  if (!proxy.ProxyServer().empty()) {
    if (!SameTextNoCase(Host(), proxy.ProxyServer()) || Port() != proxy.ProxyPort()) Disconnect();
    host = proxy.ProxyServer();
    port = proxy.ProxyPort();
    // Without a TLS handler an https URL would go out in clear.
    if (https && !ssl) throw EIdIOHandlerPropInvalid(kIOHandlerInvalid);
    result = https ? ctSSLProxy : ctProxy;
  } else {
    TIdIOHandlerSocket* socket = Socket();
    if (socket && socket->Binding() && socket->Binding()->HandleAllocated() &&
        socket->Binding()->IPVersion() != FURI->IPVersion()) {
      Disconnect();
    }
    host = FURI->Host();
    port = httpdetail::ParsePortText(TrimText(FURI->Port()));
    if (port < 0) port = 80;
    if (!SameTextNoCase(Host(), host) || Port() != port) Disconnect();
    if (https && !ssl) throw EIdIOHandlerPropInvalid(kIOHandlerInvalid);
    result = https ? ctSSL : ctNormal;
  }
  // A tunnel belongs to one origin: another origin, or a request that is
  // not tunnelled, needs a new connection.
  const String tunnel =
      result == ctSSLProxy ? FURI->Protocol() + u"://" + TunnelTarget() : String();
  // Looking at a connection that the server reset while it was idle
  // raises; it counts as closed here, and KeepConnection replaces it.
  bool open = false;
  try {
    open = Connected();
  } catch (const EIdSocketError&) {
    open = false;
  }
  if (!open) FTunnelOrigin.clear();
  if (tunnel != FTunnelOrigin) {
    Disconnect();
    FTunnelOrigin.clear();
  }
  if (ssl) {
    if (result == ctSSL) {
      ssl->SetPassThrough(false);
    } else if (result != ctSSLProxy || FTunnelOrigin.empty()) {
      ssl->SetPassThrough(true);
    }
  }
  SetHost(host);
  SetPort(static_cast<uint16_t>(port));
  return result;
}

String TIdCustomHTTP::TunnelTarget() const {
  return HostText(FURI->Host()) + u":" + FURI->Port();
}

// Closes a connection that the last response does not let us keep, or that
// went bad while idle; true when the connection is still there to reuse.
bool TIdCustomHTTP::KeepConnection(TIdHTTPResponse& AResponse) {
  if (!AResponse.KeepAlive() || !FResponseComplete) Disconnect();
  TIdIOHandler* io = IOHandler();
  if (!io) return false;
  // Bytes the server sent after the end of the last response, or a close or
  // reset that arrived while the connection was idle, mean the connection
  // is out of step or gone.
  bool stale = !io->InputBufferIsEmpty();
  io->InputBuffer()->Clear();
  try {
    if (!stale && io->Opened() && io->Readable(0)) stale = true;
    if (!stale) CheckForGracefulDisconnect(false);
  } catch (const EIdException&) {
    stale = true;
  }
  if (stale) {
    Disconnect();
    io = IOHandler();
    if (io) io->InputBuffer()->Clear();
  }
  return Connected();
}

void TIdCustomHTTP::EnsureConnected(TIdHTTPResponse& AResponse) {
  FReusedConnection = KeepConnection(AResponse);
  if (FReusedConnection) return;
  SetIPVersion(FURI->IPVersion());
  try {
    Connect();
  } catch (const EIdSSLProtocolReplyError&) {
    Disconnect();
    throw;
  }
}

// --- the tunnel ----------------------------------------------------------------------

void TIdCustomHTTP::OpenProxyTunnel() {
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
  struct InTunnel {
    bool& flag;
    explicit InTunnel(bool& AFlag) : flag(AFlag) { flag = true; }
    ~InTunnel() { flag = false; }
  } inTunnel(FInTunnel);
  if (auto* ssl = SSLIOHandler()) ssl->SetPassThrough(true);
  // Each pass either opens the tunnel, answers a 407 or raises; the 407
  // rule itself gives up after MaxAuthRetries answers.
  for (int pass = 0; pass <= std::max(FMaxAuthRetries, 0); ++pass) {
    EnsureConnected(tunnel.Response());
    FResponseComplete = false;
    tunnel.BuildAndSendRequest(nullptr);
    FHeadBytes = 0;
    const String status = ReadProtocolLine();
    if (status.empty()) {
      Disconnect();
      throw EIdHTTPProtocolException(-1, kProxyEmptyStatus, String());
    }
    tunnel.Response().SetResponseText(status);
    tunnel.RetrieveHeaders(FMaxHeaderLines);
    const int code = tunnel.Response().ResponseCode();
    if (code == 200) {
      FResponseComplete = true;
      if (auto* ssl = SSLIOHandler()) ssl->SetPassThrough(false);
      FTunnelOrigin = FURI->Protocol() + u"://" + TunnelTarget();
      return;
    }
    if (code != 407) {
      tunnel.RaiseProtocolError(code, {}, -1);
      break;
    }
    if (AuthorizationRule(tunnel, true, {}) != nsRetryAuthorization) break;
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
                                                  const TIdIgnoredCodes& AIgnoredCodes) {
  ++FRedirectCount;
  String location = AProtocol.Response().Location();
  String method = AProtocol.Request().Method();
  if (!HandleRedirect(location, method, FRedirectCount)) {
    AProtocol.RaiseProtocolError(ACode, AIgnoredCodes, -1);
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
    AProtocol.DiscardResponseBody(5000);
  } else {
    FResponseComplete = true;
  }
  return next;
}

// --- authorization ------------------------------------------------------------------

TIdHTTPNextStep TIdCustomHTTP::AuthorizationRule(TIdHTTPProtocol& AProtocol, bool AProxy,
                                                 const TIdIgnoredCodes& AIgnoredCodes) {
  const int code = AProtocol.Response().ResponseCode();
  const int retries = AProxy ? FAuthProxyRetries : FAuthRetries;
  const bool ready = retries < FMaxAuthRetries &&
                     (AProxy ? HandleProxyAuthorization(AProtocol.Request(), AProtocol.Response())
                             : HandleAuthorization(AProtocol.Request(), AProtocol.Response()));
  if (!ready) {
    TIdAuthentication* auth =
        AProxy ? FProxyParameters->Authentication() : AProtocol.Request().Authentication();
    if (auth) auth->Reset();
    AProtocol.RaiseProtocolError(code, AIgnoredCodes, -1);
    return nsDone;
  }
  if (FOptions.Contains(hoInProcessAuth)) {
    AProtocol.DiscardResponseBody(-1);
    return nsRetryAuthorization;
  }
  return AProtocol.ReadSuccessBody();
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

bool TIdCustomHTTP::HandleAuthorization(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  ++FAuthRetries;
  // Credentials belong to their origin; a challenge from elsewhere gets none.
  if (!CredentialsAllowed()) return false;
  if (!ARequest.Authentication()) {
    TIdAuthenticationClass authClass = FindSchemeClass(AResponse.WWWAuthenticate());
    if (FOnSelectAuthorization) {
      FOnSelectAuthorization(this, authClass, &AResponse.WWWAuthenticate());
    }
    if (!authClass) return false;
    ARequest.SetAuthentication(authClass());
  }
  if (!FOnAuthorization && TrimText(ARequest.Password()).empty()) return false;
  TIdAuthentication* auth = ARequest.Authentication();
  auth->SetUsername(ARequest.Username());
  auth->SetPassword(ARequest.Password());
  auth->Params().SetValue(u"Authorization", auth->Authentication());
  auth->SetAuthParams(AResponse.WWWAuthenticate());
  for (int step = 0; step < kMaxAuthSteps; ++step) {
    switch (auth->Next()) {
      case wnDoRequest:
        return true;
      case wnFail:
        return false;
      case wnAskTheProgram:
        if (!FOnAuthorization) break;
        auth->SetUsername(ARequest.Username());
        auth->SetPassword(ARequest.Password());
        {
          bool handled = false;
          FOnAuthorization(this, auth, handled);
          if (!handled) return false;
        }
        ARequest.SetBasicAuthentication(true);
        ARequest.SetUsername(auth->Username());
        ARequest.SetPassword(auth->Password());
        // What the program answered is for this origin.
        FBoundUsername = ARequest.Username();
        FBoundPassword = ARequest.Password();
        break;
    }
  }
  return false;
}

bool TIdCustomHTTP::HandleProxyAuthorization(TIdHTTPRequest& /*ARequest*/,
                                             TIdHTTPResponse& AResponse) {
  ++FAuthProxyRetries;
  TIdProxyConnectionInfo& proxy = *FProxyParameters;
  if (!proxy.Authentication()) {
    TIdAuthenticationClass authClass = FindSchemeClass(AResponse.ProxyAuthenticate());
    if (FOnSelectProxyAuthorization) {
      FOnSelectProxyAuthorization(this, authClass, &AResponse.ProxyAuthenticate());
    }
    if (!authClass) return false;
    proxy.SetAuthentication(authClass());
  }
  if (!FOnProxyAuthorization) return false;
  TIdAuthentication* auth = proxy.Authentication();
  auth->SetUsername(proxy.ProxyUsername());
  auth->SetPassword(proxy.ProxyPassword());
  auth->SetAuthParams(AResponse.ProxyAuthenticate());
  for (int step = 0; step < kMaxAuthSteps; ++step) {
    switch (auth->Next()) {
      case wnDoRequest:
        return true;
      case wnFail:
        return false;
      case wnAskTheProgram: {
        auth->SetUsername(proxy.ProxyUsername());
        auth->SetPassword(proxy.ProxyPassword());
        bool handled = false;
        FOnProxyAuthorization(this, auth, handled);
        if (!handled) return false;
        proxy.SetProxyUsername(auth->Username());
        proxy.SetProxyPassword(auth->Password());
        break;
      }
    }
  }
  return false;
}

}  // namespace wb

// Writing a request: the URL of each pass resolved against the current one,
// the "Connection" and "Accept-Encoding" adjustments, and the head in one
// buffered write.
#include "core/IdGlobal.h"
#include "http/IdCookieManager.h"
#include "http/IdGlobalProtocolsHeaders.h"
#include "http/IdHTTP.h"
#include "http/IdHTTPInternal.h"
#include "http/Messages.h"
#include "net/IdZLibCompressorBase.h"
#include "net/Messages.h"
#include "platform/ScopeGuard.h"

namespace wb {

using httpdetail::ParsePortText;

namespace {

bool IsHttpScheme(const String& AProtocol) {
  return SameTextNoCase(AProtocol, u"http") || SameTextNoCase(AProtocol, u"https");
}

bool MethodIs(const TIdHTTPRequest& R, std::initializer_list<StringView> AMethods) {
  for (StringView method : AMethods) {
    if (SameTextNoCase(R.Method(), method) || SameTextNoCase(R.MethodOverride(), method)) {
      return true;
    }
  }
  return false;
}

// "deflate" becomes "x, deflate" or "deflate" when the value lacks it
// (a case-sensitive test: a server's tokens are lower case).
void AppendEncoding(TIdHTTPRequest& R, const String& AToken) {
  const String& value = R.AcceptEncoding();
  if (value.find(AToken) != String::npos) return;
  R.SetAcceptEncoding(value.empty() ? AToken : value + u", " + AToken);
}

}  // namespace

String TIdCustomHTTP::HostText(const String& AHost) {
  return AHost.find(u':') != String::npos ? u"[" + AHost + u"]" : AHost;
}

void TIdCustomHTTP::ResolveRequestUrl(TIdHTTPRequest& R, const TCallState& ACall) {
  TIdURI U(R.URL());
  // User information counts only in the URL given to the call: a Location
  // must not be able to set credentials.
  if (ACall.FirstPass && !U.Username().empty()) {
    R.SetUsername(U.Username());
    R.SetPassword(U.Password());
  }
  FURI->SetUsername(R.Username());
  FURI->SetPassword(R.Password());
  FURI->SetPath(ResolvePath(FURI->Path(), U.Path(), u"/"));
  FURI->SetDocument(U.Document());
  FURI->SetParams(U.Params());
  if (!U.Host().empty()) FURI->SetHost(U.Host());
  if (!U.Protocol().empty()) {
    FURI->SetProtocol(U.Protocol());
  } else {
    FURI->SetProtocol(SameTextNoCase(FURI->Protocol(), u"https") ? u"https" : u"http");
  }
  if (!IsHttpScheme(FURI->Protocol())) throw EIdUnknownProtocol(RSUnknownProtocol);
  if (!U.Port().empty()) {
    FURI->SetPort(U.Port());
  } else if (SameTextNoCase(U.Protocol(), u"http")) {
    FURI->SetPort(u"80");
  } else if (SameTextNoCase(U.Protocol(), u"https")) {
    FURI->SetPort(u"443");
  } else if (!U.Host().empty()) {
    // "//host/path" keeps the scheme and takes the new host on that
    // scheme's port, not the old host's.
    FURI->SetPort(SameTextNoCase(FURI->Protocol(), u"https") ? u"443" : u"80");
  }
  if (FURI->Port().empty() || ParsePortText(FURI->Port()) < 0) {
    throw EIdUnknownProtocol(RSUnknownProtocol);
  }
  if (FURI->Host().empty() || httpdetail::HasUnsafeHostChar(FURI->Host())) {
    throw EIdException(RSInvalidHostName);
  }
  if (MethodIs(R, {u"OPTIONS"}) && U.Document() == u"*") {
    R.SetURL(u"*");
  } else {
    R.SetURL(httpdetail::EncodeRequestTarget(FURI->GetPathAndParams()));
  }
  // A relative reference names no host, so it cannot change the family.
  if (!U.Host().empty()) FURI->SetIPVersion(U.IPVersion());
  R.SetIPVersion(FURI->IPVersion());
  if (MethodIs(R, {u"TRACE", u"PUT", u"OPTIONS", u"DELETE"}) && FProtocolVersion != pv1_1) {
    throw EIdException(RSMethodRequiresHTTP11);
  }
  R.SetContentLength(R.Source() ? R.Source()->Size() : -1);
  const String& port = FURI->Port();
  const bool defaultPort = (SameTextNoCase(FURI->Protocol(), u"http") && port == u"80") ||
                           (SameTextNoCase(FURI->Protocol(), u"https") && port == u"443");
  R.SetHost(defaultPort ? HostText(FURI->Host()) : HostText(FURI->Host()) + u":" + port);
}

void TIdCustomHTTP::AdjustRequestHeaders(TIdHTTPRequest& R) {
  switch (R.UseProxy()) {
    case ctNormal:
      if (FProtocolVersion == pv1_0 && R.Connection().empty()) R.SetConnection(u"keep-alive");
      break;
    case ctSSL:
    case ctSSLProxy:
      R.SetConnection(String());
      break;
    case ctProxy:
      if (FProtocolVersion == pv1_0 && R.Connection().empty()) {
        R.SetProxyConnection(u"keep-alive");
      }
      break;
  }
  if (FCompressor && FCompressor->IsReady()) {
    AppendEncoding(R, u"deflate");
    AppendEncoding(R, u"gzip");
  }
  if (FDecodeBrotliAndZstd) {
    AppendEncoding(R, u"br");
    AppendEncoding(R, u"zstd");
  }
  AppendEncoding(R, u"identity");
}

void TIdCustomHTTP::AddRequestCookies(TIdURI& AURI, TIdHTTPRequest& R) {
  if (!FCookieManager) return;
  FCookieManager->GenerateClientCookies(AURI, SameTextNoCase(AURI.Protocol(), u"HTTPS"),
                                        R.RawHeaders());
}

void TIdHTTPProtocol::BuildAndSendRequest(TIdURI* AURI) {
  TIdHTTPRequest& R = *FRequest;
  for (Char c : R.Method()) {
    if (c <= u' ' || c >= 0x7F) throw EIdException(RSInvalidMethodName);
  }
  R.SetHeaders();
  // Credentials stay with the origin they were given for.
  if (AURI && !FHTTP->CredentialsAllowed()) {
    for (int i = R.RawHeaders().IndexOfName(u"Authorization"); i >= 0;
         i = R.RawHeaders().IndexOfName(u"Authorization")) {
      R.RawHeaders().Delete(i);
    }
  }
  // The proxy's credentials go only to the proxy: plainly proxied requests
  // and the CONNECT that opens a tunnel, never into the tunnel.
  const bool goesToProxy = !AURI || R.UseProxy() == ctProxy;
  FHTTP->ProxyParams().SetHeaders(R.RawHeaders(), goesToProxy);
  if (AURI) FHTTP->AddRequestCookies(*AURI, R);

  TIdIOHandler* io = FHTTP->IOHandler();
  if (!io) throw EIdNotConnected(RSNotConnected);
  // The head leaves in one piece; a failed write leaves nothing half sent
  // in the buffer.
  const bool opened = !io->WriteBufferingActive();
  if (opened) io->WriteBufferOpen(-1);
  TScopeGuard cancelUnsent([&] {
    if (opened) io->WriteBufferCancel();
  });
  io->WriteLn(R.Method() + u" " + R.URL() + u" HTTP/" +
              ProtocolVersionText(FHTTP->ProtocolVersion()));
  const TIdHeaderList& headers = R.RawHeaders();
  for (int i = 0; i < headers.Count(); ++i) {
    const String line = headers.Get(i);
    if (!line.empty()) io->WriteLn(line);
  }
  io->WriteLn(String());
  if (opened) io->WriteBufferClose();
  cancelUnsent.Dismiss();
}

bool TIdCustomHTTP::IsHtmlContent(const TIdEntityHeaderInfo& AHeaders) {
  return HeaderMediaTypeIs(AHeaders.ContentType(), u"text/html");
}

}  // namespace wb

// The client component: set-up and teardown, linked components, properties
// and the operations, which all end in PerformRequest.
#include "http/IdHTTP.h"

#include "core/IdGlobal.h"
#include "http/IdAuthenticationManager.h"
#include "http/IdCookieManager.h"
#include "http/IdHTTPInternal.h"
#include "http/IdMultipartFormData.h"
#include "net/IdZLibCompressorBase.h"
#include "platform/AsciiText.h"
#include "platform/ScopeGuard.h"

namespace wb {

// Any value other than pv1_0 gives "1.1", so only pv1_0 selects the older version text.
String ProtocolVersionText(TIdHTTPProtocolVersion AValue) {
  return AValue == pv1_0 ? u"1.0" : u"1.1";
}

// --- set-up and teardown ------------------------------------------------------

void TIdCustomHTTP::SetUpComponent() {
  // The base class is set up first; the values below then reset this client to the same defaults
  // the header's member initialisers give, so a component set up again starts clean.
  TIdTCPClientCustom::SetUpComponent();
  FURI = std::make_unique<TIdURI>();
  FUrlMemo = std::make_unique<httpdetail::TUrlMemo>();
  FAuthRetries = 0;
  FAuthProxyRetries = 0;
  FAllowCookies = true;
  FFreeCookieManager = false;
  FOptions = TIdHTTPOptions{hoForceEncodeParams};
  FRedirectMax = 15;
  FHandleRedirects = false;
  FProtocolVersion = pv1_1;
  // The worker gets this client so that the request and response records it owns can refer back to
  // it; every call then runs through this one worker.
  FHTTPProto = std::make_unique<TIdHTTPProtocol>(this);
  FProxyParameters = std::make_unique<TIdProxyConnectionInfo>();
  FProxyParameters->Clear();
  FMetaHTTPEquiv = std::make_unique<TIdMetaHTTPEquiv>();
  FMaxAuthRetries = 3;
  FMaxHeaderLines = IdHTTPDefaultMaxHeaderLines;
}

TIdCustomHTTP::TIdCustomHTTP(TComponent* AOwner) : TIdTCPClientCustom(AOwner) {}

TIdCustomHTTP::~TIdCustomHTTP() = default;

// The protocol worker goes first, taking the request record and any Authentication attached to it.
// The three setters with nullptr undo the free-notification links, and free a cookie manager this
// client owns. The base teardown runs last, and FireDisconnected checks FHTTPProto, FURI and
// FProxyParameters for null because it can run once they are gone.
void TIdCustomHTTP::BeforeDestruction() {
  FHTTPProto.reset();
  FURI.reset();
  FUrlMemo.reset();
  FProxyParameters.reset();
  SetCookieManager(nullptr);
  SetAuthenticationManager(nullptr);
  SetCompressor(nullptr);
  FMetaHTTPEquiv.reset();
  TIdTCPClientCustom::BeforeDestruction();
}

void TIdCustomHTTP::Notification(TComponent* AComponent, TOperation AOperation) {
  TIdTCPClientCustom::Notification(AComponent, AOperation);
  // Only removals matter: clearing the pointer stops the client from using a component that no
  // longer exists.
  if (AOperation != opRemove) return;
  if (AComponent == FCookieManager) {
    FCookieManager = nullptr;
    // The owned flag is dropped as well, so SetCookieManager will not free this manager a second
    // time.
    FFreeCookieManager = false;
  }
  if (AComponent == FAuthenticationManager) FAuthenticationManager = nullptr;
  if (AComponent == FCompressor) FCompressor = nullptr;
}

// A finished authentication is reported and dropped once the connection it
// ran on is gone; a proxy's one starts over.
void TIdCustomHTTP::FireDisconnected() {
  // Once the connection is closed it no longer tunnels anywhere, so its origin is forgotten before
  // the authentications are looked at.
  TIdTCPClientCustom::FireDisconnected();
  FTunnelOrigin.clear();
  if (FHTTPProto) {
    TIdHTTPRequest& request = FHTTPProto->Request();
    TIdAuthentication* auth = request.Authentication();
    // An authentication counts as finished when its current step equals its step count. While an
    // answer is still pending it stays on the request, so the answer is not lost when the
    // connection closes before it is sent.
    if (auth && auth->Steps() == auth->CurrentStep() && !FAuthAnswerPending) {
      if (FAuthenticationManager && FURI) FAuthenticationManager->AddAuthentication(*auth, *FURI);
      request.SetAuthentication(nullptr);
    }
  }
  if (FProxyParameters) {
    TIdAuthentication* auth = FProxyParameters->Authentication();
    // A finished proxy authentication is reset rather than dropped, so the next connection starts
    // the proxy's challenge over with the same object.
    if (auth && auth->Steps() == auth->CurrentStep()) auth->Reset();
  }
}

// --- linked components --------------------------------------------------------

void TIdCustomHTTP::SetCookieManager(TIdCookieManager* AValue) {
  // Returning on the same pointer matters: without it an owned manager would be freed and then
  // registered again.
  if (AValue == FCookieManager) return;
  if (FCookieManager) {
    TIdCookieManager* old = FCookieManager;
    // The field is cleared before Free, so any notification that arrives while the old manager is
    // being freed finds nothing to clear.
    FCookieManager = nullptr;
    if (FFreeCookieManager) {
      FFreeCookieManager = false;
      old->Free();
    } else {
      old->RemoveFreeNotification(this);
    }
  }
  FCookieManager = AValue;
  // A manager set from outside is never owned; only FFreeCookieManager marks one this client
  // frees.
  FFreeCookieManager = false;
  if (AValue) AValue->FreeNotification(this);
}

void TIdCustomHTTP::SetAuthenticationManager(TIdAuthenticationManager* AValue) {
  if (AValue == FAuthenticationManager) return;
  // Same pattern as the cookie manager, but this client never frees the authentication manager or
  // the compressor; it only tracks their removal.
  if (FAuthenticationManager) FAuthenticationManager->RemoveFreeNotification(this);
  FAuthenticationManager = AValue;
  if (AValue) AValue->FreeNotification(this);
}

void TIdCustomHTTP::SetCompressor(TIdZLibCompressorBase* AValue) {
  if (AValue == FCompressor) return;
  if (FCompressor) FCompressor->RemoveFreeNotification(this);
  FCompressor = AValue;
  if (AValue) AValue->FreeNotification(this);
}

// --- records --------------------------------------------------------------------

int TIdCustomHTTP::ResponseCode() {
  // These accessors dereference FHTTPProto without a check, so they are valid only between
  // SetUpComponent and BeforeDestruction.
  return FHTTPProto->Response().ResponseCode();
}

String TIdCustomHTTP::ResponseText() {
  return FHTTPProto->Response().ResponseText();
}

TIdHTTPResponse& TIdCustomHTTP::Response() {
  return FHTTPProto->Response();
}

TIdHTTPRequest& TIdCustomHTTP::Request() {
  return FHTTPProto->Request();
}

void TIdCustomHTTP::SetRequest(const TIdHTTPRequest& AValue) {
  FHTTPProto->Request().Assign(AValue);
}

// --- operations -------------------------------------------------------------------

template <class F>
String TIdCustomHTTP::TextResult(F&& AStreamOperation) {
  // The body is buffered whole in memory, then rewound so that decoding reads it from its first
  // byte. If the operation raises, no text is produced.
  TMemoryStream body;
  AStreamOperation(&body);
  body.SetPosition(0);
  return ReadTextInCharset(body, ResponseTextCharset());
}

String TIdCustomHTTP::ResponseTextCharset() {
  const String& charset = FHTTPProto->Response().CharSet();
  // A charset named by the response headers wins; the one the page declared in META tags is used
  // only when that is empty.
  return charset.empty() ? FMetaHTTPEquiv->CharSet() : charset;
}

void TIdCustomHTTP::Get(const String& AURL, TStream* AResponseContent) {
  // Overloads without ignored codes pass an empty list, so every error status raises.
  Get(AURL, AResponseContent, TIdIgnoredCodes{});
}

void TIdCustomHTTP::Get(const String& AURL, TStream* AResponseContent,
                        const TIdIgnoredCodes& AIgnoredCodes) {
  PerformRequest(u"GET", AURL, nullptr, AResponseContent, AIgnoredCodes);
}

String TIdCustomHTTP::Get(const String& AURL) {
  return Get(AURL, TIdIgnoredCodes{});
}

String TIdCustomHTTP::Get(const String& AURL, const TIdIgnoredCodes& AIgnoredCodes) {
  return TextResult([&](TStream* AStream) { Get(AURL, AStream, AIgnoredCodes); });
}

void TIdCustomHTTP::Head(const String& AURL) {
  // A null response stream means the body, if any, is dropped rather than kept.
  PerformRequest(u"HEAD", AURL, nullptr, nullptr, {});
}

void TIdCustomHTTP::Delete(const String& AURL) {
  PerformRequest(u"DELETE", AURL, nullptr, nullptr, {});
}

void TIdCustomHTTP::Options(const String& AURL) {
  PerformRequest(u"OPTIONS", AURL, nullptr, nullptr, {});
}

void TIdCustomHTTP::Trace(const String& AURL, TStream* AResponseContent) {
  PerformRequest(u"TRACE", AURL, nullptr, AResponseContent, {});
}

String TIdCustomHTTP::Trace(const String& AURL) {
  return TextResult([&](TStream* AStream) { Trace(AURL, AStream); });
}

void TIdCustomHTTP::Put(const String& AURL, TStream* ASource, TStream* AResponseContent) {
  PerformRequest(u"PUT", AURL, ASource, AResponseContent, {});
}

String TIdCustomHTTP::Put(const String& AURL, TStream* ASource) {
  return TextResult([&](TStream* AStream) { Put(AURL, ASource, AStream); });
}

// Every Post starts on a fresh connection and, unless told otherwise, speaks
// HTTP/1.0; the program's version comes back on every path.
void TIdCustomHTTP::PostStream(const String& AURL, TStream* ASource, TStream* AResponseContent) {
  const TIdHTTPProtocolVersion remembered = FProtocolVersion;
  // The guard puts the caller's version back even when PerformRequest raises, so the HTTP/1.0
  // switch never outlives a single Post.
  TScopeGuard restore([&] { FProtocolVersion = remembered; });
  // Disconnecting first means a Post never goes out on a reused kept-alive connection.
  if (Connected()) Disconnect();
  if (!FOptions.Contains(hoKeepOrigProtocol)) FProtocolVersion = pv1_0;
  PerformRequest(u"POST", AURL, ASource, AResponseContent, {});
}

void TIdCustomHTTP::Post(const String& AURL, TStream* ASource, TStream* AResponseContent) {
  PostStream(AURL, ASource, AResponseContent);
}

void TIdCustomHTTP::Post(const String& AURL, TStrings* ASource, TStream* AResponseContent) {
  TIdHTTPRequest& request = Request();
  // An empty or HTML content type is replaced even when ASource is null, so a bodiless form Post
  // still names the form type.
  if (request.ContentType().empty() || IsHtmlContent(request)) {
    request.SetContentType(u"application/x-www-form-urlencoded");
  }
  if (!ASource) {
    PostStream(AURL, nullptr, AResponseContent);
    return;
  }
  TMemoryStream body;
  // A value left unencoded still keeps its characters: the form's charset
  // is UTF-8, so its text goes out as UTF-8 rather than as "?".
  WriteTextToStream(body, JoinFormFields(ASource), StandardTextEncoding(tekUTF8));
  body.SetPosition(0);
  PostStream(AURL, &body, AResponseContent);
}

void TIdCustomHTTP::Post(const String& AURL, const String& ASourceFile, TStream* AResponseContent) {
  // The file stays open for the whole request and is closed when this method returns, including
  // when it raises.
  TIdReadFileExclusiveStream file(ASourceFile);
  PostStream(AURL, &file, AResponseContent);
}

void TIdCustomHTTP::Post(const String& AURL, TIdMultiPartFormDataStream* ASource,
                         TStream* AResponseContent) {
  // The request's content type is taken from the multipart stream itself, so the header matches
  // the body that is sent.
  if (ASource) Request().SetContentType(ASource->RequestContentType());
  PostStream(AURL, ASource, AResponseContent);
}

String TIdCustomHTTP::Post(const String& AURL, TStream* ASource) {
  return TextResult([&](TStream* AStream) { Post(AURL, ASource, AStream); });
}

String TIdCustomHTTP::Post(const String& AURL, TStrings* ASource) {
  return TextResult([&](TStream* AStream) { Post(AURL, ASource, AStream); });
}

String TIdCustomHTTP::Post(const String& AURL, const String& ASourceFile) {
  return TextResult([&](TStream* AStream) { Post(AURL, ASourceFile, AStream); });
}

String TIdCustomHTTP::Post(const String& AURL, TIdMultiPartFormDataStream* ASource) {
  return TextResult([&](TStream* AStream) { Post(AURL, ASource, AStream); });
}

// --- form bodies ----------------------------------------------------------------

String TIdCustomHTTP::JoinFormFields(TStrings* AList) {
  if (!AList) return String();
  // Encoding happens in place, so after this call the caller's list holds the encoded lines.
  if (FOptions.Contains(hoForceEncodeParams)) EncodeFormValues(AList);
  const String lines = AList->Text();
  // Trimming removes the trailing line break and surrounding spaces, so the result never ends in
  // "&".
  const StringView text = TrimControlsAndSpace(lines);
  // With fewer than two lines there is nothing to join, so the trimmed text is returned unchanged.
  if (AList->Count() < 2) return String(text);
  String joined;
  joined.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Each CR LF pair becomes one "&", and a lone CR or LF is copied as it is. For example, a=1 CR
    // LF b=2 gives a=1&b=2.
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      joined += u'&';
      ++i;
    } else {
      joined += text[i];
    }
  }
  return joined;
}

void TIdCustomHTTP::EncodeFormValues(TStrings* AList) {
  if (!AList) return;
  for (int i = 0; i < AList->Count(); ++i) {
    const String line = AList->Get(i);
    // Only the first "=" splits a line: the name and that "=" are kept unchanged, and the rest,
    // including any later "=", is encoded. Lines without "=" are left as they are.
    const size_t eq = line.find(u'=');
    if (eq == String::npos) continue;
    AList->Put(i, line.substr(0, eq + 1) + TIdURI::ParamsEncode(line.substr(eq + 1)));
  }
}

}  // namespace wb

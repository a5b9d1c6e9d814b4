// Writing a request: the URL of each pass resolved against the current one,
// the "Connection" and "Accept-Encoding" adjustments, and the head in one
// buffered write.
#include "core/IdGlobal.h"
#include "http/IdCookieManager.h"
#include "http/IdGlobalProtocolsHeaders.h"
#include "http/IdHTTP.h"
#include "http/IdHTTPHeaderInfoInternal.h"
#include "http/IdHTTPInternal.h"
#include "http/Messages.h"
#include "net/IdZLibCompressorBase.h"
#include "net/Messages.h"
#include "platform/AsciiText.h"
#include "platform/TextScan.h"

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
void AppendEncoding(TIdHTTPRequest& R, StringView AToken) {
  const String& value = R.AcceptEncoding();
  if (value.find(AToken) != String::npos) return;
  String appended = value;
  if (!appended.empty()) appended += u", ";
  appended += AToken;
  R.SetAcceptEncoding(appended);
}

// The "Host" value: the host as it appears in a URL, with its port unless
// that is the scheme's default. A client that asks the same host again
// keeps the value it has, and makes no new text.
void SetHostValue(TIdHTTPRequest& R, StringView AHost, StringView APort) {
  const bool bracketed = AHost.find(u':') != StringView::npos;
  const std::initializer_list<StringView> parts = {
      bracketed ? u"[" : u"", AHost, bracketed ? u"]" : u"", APort.empty() ? u"" : u":", APort};
  if (IsJoinedText(R.Host(), parts)) return;
  String value;
  for (StringView part : parts) value += part;
  R.SetHost(value);
}

// The name of the header a line belongs to: its own, or for a folded
// continuation the one of the line it continues.
String HeaderNameOf(const TIdHeaderList& AHeaders, int AIndex) {
  for (int i = AIndex; i >= 0; --i) {
    const String& line = AHeaders.LineRef(i);
    if (!line.empty() && !IsSpaceOrTab(line[0])) return line.substr(0, line.find(u':'));
  }
  return String();
}

// A line that 8-bit text carries as it is, on one line of the wire.
bool IsPlainWireLine(StringView ALine) {
  for (Char c : ALine) {
    if (c > 0xFF || c == u'\r' || c == u'\n' || c == 0) return false;
  }
  return true;
}

// Every line, those the cookie store and the proxy record added included,
// stays one line on the wire and holds only what 8-bit text can carry; a
// line that does not is refused before any byte of the head is written.
// The name a refusal shows is looked up only then: a line above a refused
// one was plain, so its name passes the check too.
void CheckHeadLines(const TIdHeaderList& AHeaders) {
  const int count = AHeaders.Count();
  for (int i = 0; i < count; ++i) {
    const String& line = AHeaders.LineRef(i);
    if (!IsPlainWireLine(line)) headerinfo::CheckHeaderWireText(HeaderNameOf(AHeaders, i), line);
  }
}

void DeleteLinesNamed(TIdHeaderList& AHeaders, StringView AName) {
  for (int i = AHeaders.IndexOfNameIn(AName, 0, AHeaders.Count()); i >= 0;
       i = AHeaders.IndexOfNameIn(AName, i, AHeaders.Count())) {
    AHeaders.Delete(i);
  }
}

// The request line, the header lines and the empty line that ends the
// head, as the bytes that go on the wire, written into AHead. Lines that
// would break the head or cannot be 8-bit text are refused first.
void BuildHeadBytes(const TIdHTTPRequest& R, TIdHTTPProtocolVersion AVersion, TIdBytes& AHead) {
  static constexpr StringView kHttp = u" HTTP/";
  static constexpr StringView kBreak = u"\r\n";
  const String version = ProtocolVersionText(AVersion);
  const TIdHeaderList& headers = R.RawHeaders();
  const int count = headers.Count();
  size_t size =
      R.Method().size() + 1 + R.URL().size() + kHttp.size() + version.size() + 2 * kBreak.size();
  for (int i = 0; i < count; ++i) {
    const size_t length = headers.LineRef(i).size();
    if (length > 0) size += length + kBreak.size();
  }
  AHead.resize(size);
  uint8_t* out = AHead.data();
  out = PutNarrow(out, R.Method());
  out = PutNarrow(out, u" ");
  out = PutNarrow(out, R.URL());
  out = PutNarrow(out, kHttp);
  out = PutNarrow(out, version);
  out = PutNarrow(out, kBreak);
  bool suspect = false;
  for (int i = 0; i < count; ++i) {
    const String& line = headers.LineRef(i);
    if (line.empty()) continue;
    out = PutHeaderLine(out, line, suspect);
    out = PutNarrow(out, kBreak);
  }
  PutNarrow(out, kBreak);
  // A tab or another control character is only suspect; the check tells.
  if (suspect) CheckHeadLines(headers);
}

// Schemes that sign each request (Digest) learn which request it is.
void PrepareAuthentication(TIdAuthentication* AAuth, const TIdHTTPRequest& R) {
  if (AAuth) AAuth->PrepareRequest(R.Method(), R.URL(), R.Source());
}

}  // namespace

String TIdCustomHTTP::HostText(const String& AHost) {
  return AHost.find(u':') != String::npos ? u"[" + AHost + u"]" : AHost;
}

// The URL of each pass is a reference resolved against the current URL as
// RFC 3986 (5.2, 5.3) resolves it: a reference with an authority is split by
// TIdURI and replaces scheme, host and port; a path-only one is merged with
// the current path (a lone query keeps the path, an empty reference keeps
// path and query); dot segments are removed; the fragment is never sent.
void TIdCustomHTTP::ResolveRequestUrl(TIdHTTPRequest& R, const TCallState& ACall) {
  const httpdetail::TUriReference& ref = FUrlMemo->Split(R.URL());
  StringView document;
  if (ref.HasAuthority) {
    document = MergeAbsoluteReference(R, ref, ACall);
  } else {
    // "http:g" names the current scheme and reads as "g"; another scheme
    // without an authority is nothing this client can fetch.
    if (!ref.Scheme.empty() &&
        !(IsHttpScheme(ref.Scheme) && SameTextNoCase(ref.Scheme, FURI->Protocol()))) {
      throw EIdUnknownProtocol(RSUnknownProtocol);
    }
    document = StringView(ref.Text).substr(ref.Text.rfind(u'/') + 1);
    String path = ref.Text.empty()
                      ? FURI->Path() + FURI->Document()
                      : httpdetail::MergeReferencePath(FURI->Path() + FURI->Document(), ref.Text);
    if (!ref.Text.empty() || ref.HasQuery) FURI->SetParams(ref.Query);
    SetTargetPath(path);
    FURI->SetProtocol(SameTextNoCase(FURI->Protocol(), u"https") ? u"https" : u"http");
  }
  FURI->SetUsername(R.Username());
  FURI->SetPassword(R.Password());
  if (FURI->Port().empty()) throw EIdUnknownProtocol(RSUnknownProtocol);
  if (httpdetail::ParsePortText(FURI->Port()) < 0) {
    // An authority that reads more than one way keeps its whole text in
    // Port; the message names the part after its last colon.
    const String& port = FURI->Port();
    const size_t colon = port.rfind(u':');
    const String shown = colon == String::npos ? port : port.substr(colon + 1);
    throw EIdUnknownProtocol(FormatInvariant(RSInvalidPort, {shown}));
  }
  if (FURI->Host().empty() || httpdetail::HasUnsafeHostChar(FURI->Host())) {
    throw EIdException(RSInvalidHostName);
  }
  if (document == u"*" && MethodIs(R, {u"OPTIONS"})) {
    R.SetURL(u"*");
  } else {
    R.SetURL(FUrlMemo->RequestTarget(*FURI));
  }
  R.SetIPVersion(FURI->IPVersion());
  if (FProtocolVersion != pv1_1 && MethodIs(R, {u"TRACE", u"PUT", u"OPTIONS", u"DELETE"})) {
    throw EIdException(RSMethodRequiresHTTP11);
  }
  R.SetContentLength(R.Source() ? R.Source()->Size() : -1);
  const String& port = FURI->Port();
  const bool defaultPort = (SameTextNoCase(FURI->Protocol(), u"http") && port == u"80") ||
                           (SameTextNoCase(FURI->Protocol(), u"https") && port == u"443");
  SetHostValue(R, FURI->Host(), defaultPort ? StringView() : StringView(port));
}

// A reference with an authority ("http://h/p", or "//h/p" on the current
// scheme); returns its document, which the URL memo holds.
StringView TIdCustomHTTP::MergeAbsoluteReference(TIdHTTPRequest& R,
                                                 const httpdetail::TUriReference& ARef,
                                                 const TCallState& ACall) {
  // A reference that names its scheme is parsed as it stands, not copied.
  String onCurrentScheme;
  if (ARef.Scheme.empty()) {
    onCurrentScheme = SameTextNoCase(FURI->Protocol(), u"https") ? u"https:" : u"http:";
    onCurrentScheme += ARef.Text;
  }
  const httpdetail::TUrlMemo::TParsed& parsed =
      FUrlMemo->Parse(ARef.Scheme.empty() ? onCurrentScheme : ARef.Text);
  const TIdURI& U = parsed.Parts;
  // User information counts only in the URL given to the call: a Location
  // must not be able to set credentials.
  if (ACall.FirstPass && !U.Username().empty()) {
    R.SetUsername(U.Username());
    R.SetPassword(U.Password());
  }
  if (!IsHttpScheme(U.Protocol())) throw EIdUnknownProtocol(RSUnknownProtocol);
  FURI->SetProtocol(U.Protocol());
  FURI->SetHost(U.Host());
  if (!U.Port().empty()) {
    FURI->SetPort(U.Port());
  } else {
    FURI->SetPort(SameTextNoCase(U.Protocol(), u"https") ? u"443" : u"80");
  }
  FURI->SetIPVersion(U.IPVersion());
  FURI->SetParams(U.Params());
  SetTargetPath(parsed.Path);
  return U.Document();
}

// Stores a resolved path as TIdURI holds one: the directory with its
// final "/", and the document after it.
void TIdCustomHTTP::SetTargetPath(StringView APath) {
  const StringView path = APath.empty() ? StringView(u"/") : APath;
  const size_t slash = path.rfind(u'/');
  FURI->SetPath(slash == StringView::npos ? StringView(u"/") : path.substr(0, slash + 1));
  FURI->SetDocument(slash == StringView::npos ? path : path.substr(slash + 1));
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
  // The proxy's credentials go only to the proxy: plainly proxied requests
  // and the CONNECT that opens a tunnel, never into the tunnel, where not
  // even a line the program added under that name goes.
  const bool goesToProxy = !AURI || R.UseProxy() == ctProxy;
  PrepareAuthentication(R.Authentication(), R);
  if (goesToProxy) PrepareAuthentication(FHTTP->ProxyParams().Authentication(), R);
  R.SetHeaders();
  TIdHeaderList& headers = R.RawHeaders();
  // Credentials stay with the origin they were given for.
  // (The origin comparison is the dearer test, so it waits for a line to
  // remove.)
  if (AURI && headers.IndexOfNameIn(u"Authorization", 0, headers.Count()) >= 0 &&
      !FHTTP->CredentialsAllowed()) {
    DeleteLinesNamed(headers, u"Authorization");
  }
  if (AURI && R.UseProxy() == ctSSLProxy) DeleteLinesNamed(headers, u"Proxy-Authorization");
  FHTTP->ProxyParams().SetHeaders(headers, goesToProxy);
  if (AURI) FHTTP->AddRequestCookies(*AURI, R);
  // Head lines go out as 8-bit text: what came in as bytes (a cookie, say)
  // goes back as the same bytes.
  BuildHeadBytes(R, FHTTP->ProtocolVersion(), FHead);

  TIdIOHandler* io = FHTTP->IOHandler();
  if (!io) throw EIdNotConnected(RSNotConnected);
  // The head leaves in one write: into the caller's write buffer when one
  // is open, else straight to the transport, with nothing left behind when
  // the write fails.
  io->Write(FHead);
}

bool TIdCustomHTTP::IsHtmlContent(const TIdEntityHeaderInfo& AHeaders) {
  return HeaderMediaTypeIs(AHeaders.ContentType(), u"text/html");
}

}  // namespace wb

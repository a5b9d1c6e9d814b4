// Reading a response: the status line, header blocks, cookies, the decision
// by status code and the body in whichever framing the response uses.
#include <algorithm>
#include <limits>
#include <optional>

#include "core/IdGlobal.h"
#include "http/IdCookie.h"
#include "http/IdCookieManager.h"
#include "http/IdGlobalProtocolsHeaders.h"
#include "http/IdHTTP.h"
#include "http/IdHTTPInternal.h"
#include "http/Messages.h"
#include "net/IdZLibCompressorBase.h"
#include "net/Messages.h"
#include "platform/AsciiText.h"
#include "platform/ScopeGuard.h"

namespace wb {

using httpdetail::TBodyRule;
using httpdetail::TBodyWait;
using httpdetail::TCallState;
using httpdetail::TContentStreamSwap;

namespace {

constexpr int64_t kMaxErrorBodyBytes = 1024 * 1024;

// Keeps the first ALimit bytes written to it and drops the rest while
// acting as if they were stored, so that a large error body is read to its
// end (the connection stays in step) without being held in memory.
class TCappedMemoryStream : public TMemoryStream {
 public:
  explicit TCappedMemoryStream(int64_t ALimit) : FLimit(ALimit) {}
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t room = std::max<int64_t>(0, FLimit - Position());
    const int64_t kept = std::min(room, count);
    if (kept > 0) TMemoryStream::Write(buffer, kept);
    return count;
  }
  void SetSize(int64_t size) override { TMemoryStream::SetSize(std::min(size, FLimit)); }

 private:
  int64_t FLimit;
};

// Every value of AName in AHeaders, split into single cookies.
void CollectCookies(const TIdHeaderList& AHeaders, const String& AName,
                    std::vector<String>& VCookies) {
  TStringList values;
  AHeaders.Extract(AName, &values);
  for (int i = 0; i < values.Count(); ++i) {
    String rest = values.Get(i);
    String cookie;
    while (FetchNextCookie(rest, cookie, true)) VCookies.push_back(cookie);
  }
}

String CookieName(const String& ACookie) {
  const size_t eq = ACookie.find(u'=');
  return String(TrimControlsAndSpace(eq == String::npos ? StringView(ACookie)
                                                        : StringView(ACookie).substr(0, eq)));
}

// A "Set-Cookie2" cookie replaces a "Set-Cookie" one of the same name.
void DropShadowedCookies(std::vector<String>& VCookies, const std::vector<String>& ACookies2) {
  for (const String& cookie2 : ACookies2) {
    const String name = CookieName(cookie2);
    auto it = std::find_if(VCookies.begin(), VCookies.end(),
                           [&](const String& c) { return SameTextNoCase(CookieName(c), name); });
    if (it != VCookies.end()) VCookies.erase(it);
  }
}

bool IsIgnored(int ACode, const TIdIgnoredCodes& AIgnoredCodes) {
  return std::any_of(AIgnoredCodes.begin(), AIgnoredCodes.end(),
                     [&](int16_t c) { return c == ACode; });
}

// The codings a compressor can undo; anything else is delivered as sent.
enum class TContentCoding { Identity, Deflate, Gzip };

TContentCoding CodingToUndo(const TIdHTTPResponse& P, TIdZLibCompressorBase* ACompressor) {
  if (!P.ContentStream() || !ACompressor || !ACompressor->IsReady()) {
    return TContentCoding::Identity;
  }
  if (SameTextNoCase(P.ContentEncoding(), u"deflate")) return TContentCoding::Deflate;
  if (SameTextNoCase(P.ContentEncoding(), u"gzip")) return TContentCoding::Gzip;
  return TContentCoding::Identity;
}

}  // namespace

// --- records ------------------------------------------------------------------

TIdHTTPRequest::TIdHTTPRequest(TIdCustomHTTP* AHTTP) : FHTTP(AHTTP) {}

TIdHTTPResponse::TIdHTTPResponse(TIdCustomHTTP* AParent) : FHTTP(AParent) {}

// status-line = HTTP-version SP status-code SP [ reason-phrase ]
// HTTP-version = "HTTP/" DIGIT "." DIGIT                  (RFC 9112, 4 and 2.3)
// status-code = 3DIGIT                                    (RFC 9110, 15)
//
// Read leniently: the code is the word after the first space, any number of
// up to nine digits (-1 when there is none); the version is taken from the
// fixed place after "HTTP/" and left as it was when it is neither 1.0 nor
// 1.1.
void TIdHTTPResponse::SetResponseText(const String& AValue) {
  FResponseText = AValue;
  StringView rest = FResponseText;
  const size_t space = rest.find(u' ');
  rest = space == StringView::npos ? StringView() : rest.substr(space + 1);
  StringView code = TrimControlsAndSpace(rest);
  code = code.substr(0, code.find(u' '));
  FResponseCode = -1;
  if (!code.empty() && code.size() <= 9 &&
      std::all_of(code.begin(), code.end(), IsAsciiDigit<Char>)) {
    FResponseCode = 0;
    for (Char c : code) FResponseCode = FResponseCode * 10 + (c - u'0');
  }
  if (FResponseText.size() >= 8) {
    const StringView version = StringView(FResponseText).substr(5, 3);
    if (version == u"1.0") FResponseVersion = pv1_0;
    if (version == u"1.1") FResponseVersion = pv1_1;
  }
}

bool TIdHTTPResponse::CheckKeepAlive() {
  FKeepAlive = false;
  if (!FHTTP) return false;
  try {
    if (FHTTP->IOHandler() && FHTTP->IOHandler()->Opened()) {
      FHTTP->IOHandler()->CheckForDisconnect(false, false);
    }
    FKeepAlive = FHTTP->Connected();
  } catch (const EIdException&) {
    // A connection that fails its check (a reset, say) cannot be kept.
    FKeepAlive = false;
  }
  if (!FKeepAlive) return false;
  // A body whose length could not be read ran until the server closed, or
  // was not read at all; a chunked body that also announced a length may
  // have been framed differently by a proxy on the way (RFC 9112, 6.3).
  // Either way the connection is out of step.
  const bool chunked = LowerCaseText(TransferEncoding()).find(u"chunked") != String::npos;
  if (ContentLengthIgnored() || (chunked && (HasContentLength() || ContentLengthInvalid()))) {
    FKeepAlive = false;
    return false;
  }
  const StringView connection = TrimControlsAndSpace(Connection());
  const StringView proxyConnection = TrimControlsAndSpace(ProxyConnection());
  if (FHTTP->ProtocolVersion() == pv1_0) {
    FKeepAlive = SameAsciiNoCase(connection, u"KEEP-ALIVE") ||
                 SameAsciiNoCase(proxyConnection, u"KEEP-ALIVE");
  } else {
    FKeepAlive =
        !SameAsciiNoCase(connection, u"CLOSE") && !SameAsciiNoCase(proxyConnection, u"CLOSE");
  }
  return FKeepAlive;
}

// --- lines and heads --------------------------------------------------------------

// A read time-out the program set governs every line; without one, the
// connect time-out does (0: no limit).
String TIdCustomHTTP::ReadProtocolLine(TCallState& ACall) {
  TIdIOHandler* io = IOHandler();
  if (!io) throw EIdNotConnected(RSNotConnected);
  const int programTimeout = FReadTimeout;
  io->SetReadTimeout(programTimeout > 0 ? programTimeout : ConnectTimeout());
  // Read as 8-bit text, every byte a character of its own, so that a
  // header's bytes (a cookie's UTF-8, say) go back out exactly as they came.
  String line = io->ReadLn(u"\n", IdTimeoutDefault, -1, Get8BitEncoding());
  if (io->ReadLnTimedout()) throw EIdReadTimeout(RSReadTimeout);
  ACall.HeadBytes += static_cast<int64_t>(line.size()) + 1;
  // Two readers could split such a line differently (a proxy on the way, a
  // later parser); it is refused rather than guessed at.
  if (line.find(u'\0') != String::npos) {
    Disconnect();
    throw EIdException(RSHeadLineHasNul);
  }
  if (line.find(u'\r') != String::npos) {
    Disconnect();
    throw EIdException(RSHeadLineHasBareCR);
  }
  return line;
}

void TIdCustomHTTP::CheckHeadLimits(int ALineCount, int AMaxLines, const TCallState& ACall) {
  const int limit = AMaxLines > 0 ? AMaxLines : IdHTTPDefaultMaxHeaderLines;
  if (ALineCount > limit) {
    Disconnect();
    throw EIdException(FormatInvariant(RSHeadTooManyLines, {limit}));
  }
  if (ACall.HeadBytes > IdHTTPMaxHeadBytes) {
    Disconnect();
    throw EIdException(FormatInvariant(RSHeadTooLarge, {IdHTTPMaxHeadBytes}));
  }
}

// field-line = field-name ":" OWS field-value OWS        (RFC 9112, 5)
// field-value = *field-content                            (RFC 9110, 5.5)
// obs-fold = OWS CRLF RWS                                 (RFC 9112, 5.2)
//
// The block ends at the first empty line. The lines are kept as they came
// (a folded line stays a line of its own, joined by the header list) and
// split into name and value when the record parses them.
void TIdHTTPProtocol::RetrieveHeaders(int AMaxHeaderCount, TCallState& ACall) {
  TIdHeaderList& headers = FResponse->RawHeaders();
  headers.Clear();
  int count = 0;
  for (;;) {
    String line;
    try {
      line = FHTTP->ReadProtocolLine(ACall);
    } catch (const EIdConnClosedGracefully&) {
      FHTTP->Disconnect();
      break;
    }
    if (line.empty()) break;
    FHTTP->CheckHeadLimits(++count, AMaxHeaderCount, ACall);
    headers.Add(line);
  }
  FResponse->ParseRawHeaders();
}

void TIdCustomHTTP::StoreResponseCookies(TIdHTTPRequest& /*R*/, TIdHTTPResponse& P) {
  std::vector<String> cookies;
  std::vector<String> cookies2;
  CollectCookies(P.RawHeaders(), u"Set-Cookie", cookies);
  CollectCookies(P.RawHeaders(), u"Set-Cookie2", cookies2);
  HandCookiesToStore(cookies, cookies2);
}

void TIdCustomHTTP::HandCookiesToStore(std::vector<String>& ACookies,
                                       const std::vector<String>& ACookies2) {
  if (!FCookieManager && FAllowCookies) {
    SetCookieManager(CreateComponent<TIdCookieManager>());
    FFreeCookieManager = true;
  }
  if (!FCookieManager) return;
  DropShadowedCookies(ACookies, ACookies2);
  for (const String& cookie : ACookies) FCookieManager->AddServerCookie(cookie, *FURI);
  for (const String& cookie : ACookies2) FCookieManager->AddServerCookie2(cookie, *FURI);
}

// The cookies of the page just scanned (the meta record keeps the lines of
// earlier pages too; only the new ones are this page's).
void TIdCustomHTTP::StoreMetaCookies(int AFirstNewLine) {
  TIdHeaderList& all = FMetaHTTPEquiv->RawHeaders();
  if (all.Count() <= AFirstNewLine) return;
  TIdHeaderList page(all.QuoteType());
  for (int i = AFirstNewLine; i < all.Count(); ++i) page.Add(all.Get(i));
  std::vector<String> cookies;
  std::vector<String> cookies2;
  CollectCookies(page, u"Set-Cookie", cookies);
  CollectCookies(page, u"Set-Cookie2", cookies2);
  if (cookies.empty() && cookies2.empty()) return;
  HandCookiesToStore(cookies, cookies2);
}

// --- the decision by status ------------------------------------------------------

TIdHTTPNextStep TIdHTTPProtocol::ProcessResponse(const TIdIgnoredCodes& AIgnoredCodes,
                                                 TCallState& ACall) {
  const int code = FResponse->ResponseCode();
  if (const auto& onHeaders = FHTTP->OnHeadersAvailable()) {
    bool proceed = true;
    onHeaders(FHTTP, &FResponse->RawHeaders(), proceed);
    if (!proceed) {
      ACall.StoppedByHeaders = true;
      return nsDone;
    }
  }
  const int statusClass = code / 100;
  if ((statusClass == 3 && code != 304) || (!FResponse->Location().empty() && code != 201)) {
    return FHTTP->FollowRedirectRule(*this, code, AIgnoredCodes, ACall);
  }
  if (code == 401 || code == 407) {
    return FHTTP->AuthorizationRule(*this, code == 407, AIgnoredCodes, ACall);
  }
  if (statusClass == 1 || code == 304) {
    RaiseProtocolErrorUnlessIgnored(code, AIgnoredCodes, TBodyWait::Bodiless, TBodyRule::NoBody,
                                    ACall);
    return nsDone;
  }
  if (statusClass != 2) {
    RaiseProtocolErrorUnlessIgnored(code, AIgnoredCodes, TBodyWait::Certain, TBodyRule::AsFramed,
                                    ACall);
    return nsDone;
  }
  return ReadSuccessBody(ACall);
}

TIdHTTPNextStep TIdHTTPProtocol::ReadSuccessBody(TCallState& ACall) {
  const int code = FResponse->ResponseCode();
  if (SameTextNoCase(FRequest->Method(), u"HEAD") ||
      SameTextNoCase(FRequest->MethodOverride(), u"HEAD") || code == 204) {
    DiscardResponseBody(TBodyWait::Bodiless, TBodyRule::NoBody, ACall);
  } else {
    ReadResponseBody(*FResponse, TBodyWait::Certain, TBodyRule::AsFramed, ACall);
  }
  return nsDone;
}

void TIdHTTPProtocol::RaiseProtocolErrorUnlessIgnored(int ACode,
                                                      const TIdIgnoredCodes& AIgnoredCodes,
                                                      TBodyWait AWait, TBodyRule ARule,
                                                      TCallState& ACall) {
  TCappedMemoryStream errorBody(kMaxErrorBodyBytes);
  if (FResponse->ContentLengthInvalid()) {
    // Where its body ends is unknown: the connection goes, and the status
    // stays what the call reports (or ignores).
    FHTTP->Disconnect();
  } else {
    TContentStreamSwap swap(*FResponse, &errorBody);
    ReadResponseBody(*FResponse, AWait, ARule, ACall);
  }
  if (IsIgnored(ACode, AIgnoredCodes)) return;
  errorBody.SetPosition(0);
  const String text = ReadTextInCharset(errorBody, FResponse->CharSet());
  throw EIdHTTPProtocolException(ACode, FResponse->ResponseText(), text);
}

void TIdHTTPProtocol::DiscardResponseBody(TBodyWait AWait, TBodyRule ARule, TCallState& ACall) {
  TContentStreamSwap swap(*FResponse, nullptr);
  ReadResponseBody(*FResponse, AWait, ARule, ACall);
}

// --- bodies -------------------------------------------------------------------------

namespace httpdetail {

TContentStreamSwap::TContentStreamSwap(TIdHTTPResponse& AResponse, TStream* AReplacement)
    : FResponse(AResponse), FOriginal(AResponse.ContentStream()) {
  AResponse.SetContentStream(AReplacement);
}

TContentStreamSwap::~TContentStreamSwap() {
  FResponse.SetContentStream(FOriginal);
}

}  // namespace httpdetail

// An HTML page is scanned for META tags, which needs the whole body in
// memory: a destination that is not a memory stream gets the body through a
// memory copy, handed over also when the read failed half way. A
// compressed body is read raw and inflated into the destination.
void TIdHTTPProtocol::ReadResponseBody(TIdHTTPResponse& P, TBodyWait AWait, TBodyRule ARule,
                                       TCallState& ACall) {
  TStream* destination = P.ContentStream();
  // A proxy's page is not the origin's: its META tags set nothing.
  const bool html = destination && !ACall.InTunnel && FHTTP->IsHtmlContent(P);
  const bool viaMemory = html && !dynamic_cast<TCustomMemoryStream*>(destination);
  const TContentCoding coding = CodingToUndo(P, FHTTP->Compressor());

  std::optional<TMemoryStream> memoryCopy;
  std::optional<TContentStreamSwap> swap;
  if (viaMemory) {
    memoryCopy.emplace();
    swap.emplace(P, &*memoryCopy);
  }
  TScopeGuard handOver([&] {
    if (memoryCopy) destination->CopyFrom(*memoryCopy, 0);
  });

  std::optional<TMemoryStream> raw;
  if (coding != TContentCoding::Identity) raw.emplace();
  ReadBodyFraming(P, raw ? &*raw : P.ContentStream(), AWait, ARule, ACall);
  if (raw) {
    raw->SetPosition(0);
    TIdZLibCompressorBase* compressor = FHTTP->Compressor();
    if (coding == TContentCoding::Deflate) {
      compressor->DecompressDeflateStream(*raw, *P.ContentStream());
    } else {
      compressor->DecompressGZipStream(*raw, *P.ContentStream());
    }
  }
  if (html) {
    TIdMetaHTTPEquiv& meta = FHTTP->MetaHTTPEquiv();
    const int firstNew = meta.RawHeaders().Count();
    meta.ProcessMetaHTTPEquiv(*P.ContentStream());
    FHTTP->StoreMetaCookies(firstNew);
  }
}

// The caller has a body only when data arrive within AWait ms.
bool TIdHTTPProtocol::WaitForBody(TBodyWait AWait) {
  TIdIOHandler* io = FHTTP->IOHandler();
  if (!io) return false;
  if (!io->InputBufferIsEmpty()) return true;
  io->CheckForDataOnSource(static_cast<int>(AWait));
  return !io->InputBufferIsEmpty();
}

void TIdHTTPProtocol::ReadBodyFraming(TIdHTTPResponse& P, TStream* ATarget, TBodyWait AWait,
                                      TBodyRule ARule, TCallState& ACall) {
  TIdIOHandler* io = FHTTP->IOHandler();
  if (!io) throw EIdNotConnected(RSNotConnected);
  const bool noBody = ARule == TBodyRule::NoBody;
  const bool mayNotCome = AWait != TBodyWait::Certain;
  // A chunked answer that cannot have a body would wait for chunks that
  // never come.
  if (LowerCaseText(P.TransferEncoding()).find(u"chunked") != String::npos) {
    if (!noBody) ReadChunkedBody(P, ATarget, ACall);
    ACall.ResponseComplete = true;
    return;
  }
  if (P.ContentLengthInvalid() && !noBody) {
    FHTTP->Disconnect();
    throw EIdException(RSInvalidContentLength);
  }
  if (P.ContentLength() > 0) {
    if (mayNotCome && !WaitForBody(AWait)) {
      ACall.ResponseComplete = noBody;
      return;
    }
    try {
      if (ATarget) {
        io->ReadStream(*ATarget, P.ContentLength(), false);
      } else {
        io->Discard(P.ContentLength());
      }
    } catch (const EIdConnClosedGracefully&) {
      // A short body is accepted as it arrived; the connection is gone.
      FHTTP->Disconnect();
    }
  } else if (!P.HasContentLength()) {
    if (mayNotCome && !WaitForBody(AWait)) {
      ACall.ResponseComplete = noBody;
      return;
    }
    if (ATarget) {
      io->ReadStream(*ATarget, -1, true);
    } else {
      io->DiscardAll();
    }
  }
  ACall.ResponseComplete = true;
}

// chunked-body = *chunk last-chunk trailer-section CRLF
// chunk = chunk-size [ chunk-ext ] CRLF chunk-data CRLF
// last-chunk = 1*("0") [ chunk-ext ] CRLF
// trailer-section = *( field-line CRLF )                 (RFC 9112, 7.1)
//
// The trailer lines are added to the response's raw headers as they come,
// unparsed, and count against the same limits as a head.
void TIdHTTPProtocol::ReadChunkedBody(TIdHTTPResponse& P, TStream* ATarget, TCallState& ACall) {
  TIdIOHandler* io = FHTTP->IOHandler();
  FHTTP->ReportStatus(hsStatusText, {String(RSChunkStarted)});
  FHTTP->BeginWork(wmRead, 0);
  TScopeGuard endWork([&] { FHTTP->EndWork(wmRead); });
  int64_t size = ReadChunkSize(ACall);
  while (size != 0) {
    if (ATarget) {
      io->ReadStream(*ATarget, size, false);
    } else {
      io->Discard(size);
    }
    FHTTP->ReadProtocolLine(ACall);
    size = ReadChunkSize(ACall);
  }
  ACall.HeadBytes = 0;
  int count = 0;
  for (;;) {
    const String line = FHTTP->ReadProtocolLine(ACall);
    if (line.empty()) break;
    FHTTP->CheckHeadLimits(++count, FHTTP->MaxHeaderLines(), ACall);
    P.RawHeaders().Add(line);
  }
}

// chunk-size = 1*HEXDIG
// chunk-ext = *( BWS ";" BWS chunk-ext-name [ BWS "=" BWS chunk-ext-val ] )
//                                                         (RFC 9112, 7.1, 7.1.1)
//
// Extensions after ";" are ignored; a line that is not hexadecimal ends the
// data, while a size beyond 2^63-1 is an error.
int64_t TIdHTTPProtocol::ReadChunkSize(TCallState& ACall) {
  const String line = FHTTP->ReadProtocolLine(ACall);
  ACall.HeadBytes = 0;
  StringView text = line;
  text = text.substr(0, text.find(u';'));
  const StringView trimmed = TrimControlsAndSpace(text);
  if (trimmed.empty()) return 0;
  uint64_t value = 0;
  for (Char c : trimmed) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return 0;
    if (value > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) >> 4)) {
      FHTTP->Disconnect();
      throw EIdException(RSChunkSizeOutOfRange);
    }
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    FHTTP->Disconnect();
    throw EIdException(RSChunkSizeOutOfRange);
  }
  return static_cast<int64_t>(value);
}

}  // namespace wb

// Reading a response: the status line, header blocks, cookies, the decision
// by status code and the body in whichever framing the response uses.
#include <algorithm>
#include <chrono>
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
#include "platform/TextScan.h"

namespace wb {

using httpdetail::TBodyBounds;
using httpdetail::TBodyRule;
using httpdetail::TBodyWait;
using httpdetail::TCallState;
using httpdetail::TContentStreamSwap;
using httpdetail::TLinePlace;

namespace {

// What an error body may keep, what a body nobody reads may cost before
// its connection is given up, and how much of a page the META scan sees.
constexpr int64_t kMaxErrorBodyBytes = 1024 * 1024;
constexpr int64_t kMaxDrainBytes = 1024 * 1024;
constexpr int64_t kMaxMetaPrefixBytes = 1024 * 1024;
// How long a body that is certainly there but not wanted may take to drain.
constexpr int kCertainDrainMs = 5000;

// Raised by a sink whose allowance is spent: the rest of the body is not
// wanted, and its connection cannot be kept.
struct TAllowanceSpent {};

// The one place every received block of a body goes: into the destination
// (none: dropped), and its first bytes into the META scanner's prefix. Seen
// from the I/O handler it is the destination stream itself.
class TBodySink : public TStream {
 public:
  TBodySink(TStream* ADest, int64_t AAllowance, TMemoryStream* AMetaPrefix)
      : FDest(ADest), FAllowance(AAllowance), FMetaPrefix(AMetaPrefix) {}

  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t taken = FAllowance < 0 ? count : std::min(count, FAllowance - FDelivered);
    Deliver(buffer, taken);
    if (taken < count) throw TAllowanceSpent{};
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    return FDest ? FDest->Seek(offset, origin) : FDelivered;
  }
  int64_t Size() override { return FDest ? FDest->Size() : FDelivered; }
  void SetSize(int64_t size) override {
    if (FDest) FDest->SetSize(size);
  }
  int64_t Delivered() const { return FDelivered; }

 private:
  void Deliver(const void* AData, int64_t ACount) {
    if (ACount <= 0) return;
    if (FDest) FDest->WriteBuffer(AData, ACount);
    if (FMetaPrefix && FMetaPrefix->Size() < kMaxMetaPrefixBytes) {
      FMetaPrefix->WriteBuffer(AData, std::min(ACount, kMaxMetaPrefixBytes - FMetaPrefix->Size()));
    }
    FDelivered += ACount;
  }

  TStream* FDest;
  int64_t FAllowance;
  TMemoryStream* FMetaPrefix;
  int64_t FDelivered = 0;
};

// Narrows the I/O handler's deadline to AEnd for one scope (a wider one
// is left alone) and puts the caller's back on every path.
class TDeadlineNarrowing {
 public:
  TDeadlineNarrowing(TIdIOHandler& AIO, TIdIOHandler::TClock::time_point AEnd)
      : FIO(AIO),
        FHad(AIO.HasDeadline()),
        FOuter(AIO.Deadline()),
        FOuterMessage(AIO.DeadlineMessage()) {
    if (!FHad || AEnd < FOuter) {
      FIO.SetDeadline(AEnd, RSReadTimeout);
      FNarrowed = true;
    }
  }
  ~TDeadlineNarrowing() {
    if (!FNarrowed) return;
    if (FHad) {
      FIO.SetDeadline(FOuter, FOuterMessage);
    } else {
      FIO.ClearDeadline();
    }
  }
  TDeadlineNarrowing(const TDeadlineNarrowing&) = delete;
  TDeadlineNarrowing& operator=(const TDeadlineNarrowing&) = delete;

  // Whether the caller's own deadline (the call's limit) has passed.
  bool OuterPassed() const { return FHad && TIdIOHandler::TClock::now() >= FOuter; }

 private:
  TIdIOHandler& FIO;
  bool FHad;
  TIdIOHandler::TClock::time_point FOuter;
  String FOuterMessage;
  bool FNarrowed = false;
};

// Every value of AField in AHeaders, split into single cookies.
void CollectCookies(const TIdHeaderNames& AHeaders, THeaderField AField,
                    std::vector<String>& VCookies) {
  AHeaders.ForEachValue(AField, [&](StringView AValue) {
    String rest(AValue);
    String cookie;
    while (FetchNextCookie(rest, cookie, true)) VCookies.push_back(cookie);
  });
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

// A stream that hands each received block of a compressed body to its
// decoder. The compressed bytes count against the allowance too: a coding
// can carry any number of bytes that decode to nothing.
class TDecodingSink : public TStream {
 public:
  TDecodingSink(TIdContentDecoder& ADecoder, int64_t AAllowance)
      : FDecoder(ADecoder), FAllowance(AAllowance) {}

  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    if (FAllowance >= 0 && count > FAllowance - FReceived) throw TAllowanceSpent{};
    FDecoder.Write(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count));
    FReceived += count;
    return count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return FReceived; }
  int64_t Size() override { return FReceived; }
  void SetSize(int64_t) override {}

 private:
  TIdContentDecoder& FDecoder;
  int64_t FAllowance;
  int64_t FReceived = 0;
};

// The coding of P's body that the client undoes; false when the body is
// delivered as sent. deflate and gzip need a ready compressor, br and zstd
// the client's own switch.
bool CodingToUndo(const TIdHTTPResponse& P, const TIdCustomHTTP& AHTTP, TIdContentCoding& VCoding) {
  if (!P.ContentStream()) return false;
  const String& name = P.ContentEncoding();
  if (SameTextNoCase(name, u"deflate") || SameTextNoCase(name, u"gzip")) {
    VCoding = SameTextNoCase(name, u"gzip") ? ccGZip : ccDeflate;
    TIdZLibCompressorBase* compressor = AHTTP.Compressor();
    return compressor && compressor->IsReady();
  }
  if (!AHTTP.DecodeBrotliAndZstd()) return false;
  if (SameTextNoCase(name, u"br")) {
    VCoding = ccBrotli;
    return true;
  }
  if (SameTextNoCase(name, u"zstd")) {
    VCoding = ccZstd;
    return true;
  }
  return false;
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
  FKeepAlive = AllowsKeepAlive();
  return FKeepAlive;
}

bool TIdHTTPResponse::AllowsKeepAlive() const {
  if (!FHTTP) return false;
  // A body whose length could not be read ran until the server closed, or
  // was not read at all; a chunked body that also announced a length may
  // have been framed differently by a proxy on the way (RFC 9112, 6.3).
  // Either way the connection is out of step.
  const bool chunked = LowerCaseText(TransferEncoding()).find(u"chunked") != String::npos;
  if (ContentLengthIgnored() || (chunked && (HasContentLength() || ContentLengthInvalid()))) {
    return false;
  }
  const StringView connection = TrimControlsAndSpace(Connection());
  const StringView proxyConnection = TrimControlsAndSpace(ProxyConnection());
  if (FHTTP->ProtocolVersion() == pv1_0) {
    return SameAsciiNoCase(connection, u"KEEP-ALIVE") ||
           SameAsciiNoCase(proxyConnection, u"KEEP-ALIVE");
  }
  return !SameAsciiNoCase(connection, u"CLOSE") && !SameAsciiNoCase(proxyConnection, u"CLOSE");
}

// --- lines and heads --------------------------------------------------------------

// A read time-out the program set governs every line; without one, the
// connect time-out does (0: no limit).
void TIdCustomHTTP::ReadProtocolLine(TCallState& ACall, String& VLine, TLinePlace APlace) {
  TIdIOHandler* io = IOHandler();
  if (!io) throw EIdNotConnected(RSNotConnected);
  const int programTimeout = FReadTimeout;
  io->SetReadTimeout(programTimeout > 0 ? programTimeout : ConnectTimeout());
  const bool framing = APlace == TLinePlace::ChunkFraming;
  // Read as 8-bit text, every byte a character of its own, so that a
  // header's bytes (a cookie's UTF-8, say) go back out exactly as they came.
  // A line that is already whole in the buffer (all of a head after its
  // first line, mostly) is taken without the general reader's setup.
  // A line taken whole says whether it holds a NUL or a CR; one from the
  // general reader is looked through.
  bool suspect = true;
  if (!io->TakeBuffered8BitLine(VLine, suspect)) {
    try {
      io->ReadLnInto(VLine, u"\n", IdTimeoutDefault, -1, Get8BitEncoding());
    } catch (const EIdReadLnMaxLineLengthExceeded&) {
      if (!framing) throw;
      Disconnect();
      throw EIdHTTPMalformedBody(FormatInvariant(RSChunkLineTooLong, {io->MaxLineLength()}));
    }
    if (io->ReadLnTimedout()) throw EIdReadTimeout(RSReadTimeout);
  }
  ACall.HeadBytes += static_cast<int64_t>(VLine.size()) + 1;
  if (!suspect) return;
  // Two readers could split such a line differently (a proxy on the way, a
  // later parser); it is refused rather than guessed at.
  // One scan finds either; a NUL anywhere is the one reported.
  const size_t bad = FindEitherChar(VLine, u'\0', u'\r');
  if (bad != String::npos) {
    Disconnect();
    const bool nul = ContainsChar(StringView(VLine).substr(bad), u'\0');
    if (framing) throw EIdHTTPMalformedBody(nul ? RSChunkLineHasNul : RSChunkLineHasBareCR);
    throw EIdException(nul ? RSHeadLineHasNul : RSHeadLineHasBareCR);
  }
}

void TIdCustomHTTP::CheckHeadLimits(int ALineCount, int AMaxLines, const TCallState& ACall) {
  CheckHeadLimits(ALineCount, AMaxLines, ACall, TLinePlace::Head);
}

void TIdCustomHTTP::CheckHeadLimits(int ALineCount, int AMaxLines, const TCallState& ACall,
                                    TLinePlace APlace) {
  const int limit = AMaxLines > 0 ? AMaxLines : IdHTTPDefaultMaxHeaderLines;
  const bool tooMany = ALineCount > limit;
  if (!tooMany && ACall.HeadBytes <= IdHTTPMaxHeadBytes) return;
  Disconnect();
  if (APlace == TLinePlace::ChunkFraming) {
    throw EIdHTTPMalformedBody(tooMany ? FormatInvariant(RSTrailerTooManyLines, {limit})
                                       : FormatInvariant(RSTrailerTooLarge, {IdHTTPMaxHeadBytes}));
  }
  throw EIdException(tooMany ? FormatInvariant(RSHeadTooManyLines, {limit})
                             : FormatInvariant(RSHeadTooLarge, {IdHTTPMaxHeadBytes}));
}

// field-line = field-name ":" OWS field-value OWS        (RFC 9112, 5)
// field-value = *field-content                            (RFC 9110, 5.5)
// obs-fold = OWS CRLF RWS                                 (RFC 9112, 5.2)
//
// The block ends at the first empty line. The lines are kept as they came
// (a folded line stays a line of its own, joined by the header list) and
// split into name and value when the record parses them.
void TIdHTTPProtocol::RetrieveHeaders(int AMaxHeaderCount, TCallState& ACall) {
  ReadHeaderLines(AMaxHeaderCount, ACall);
  FResponse->ParseRawHeaders();
}

void TIdHTTPProtocol::ReadHeaderLines(int AMaxHeaderCount, TCallState& ACall) {
  TIdHeaderList& headers = FResponse->RawHeaders();
  // Each line is read over the one the list held at its place, reusing its
  // storage; whatever way this ends, the list holds the lines read and no
  // others.
  int stored = 0;
  TScopeGuard dropRest([&] { headers.DeleteFrom(stored); });
  for (;;) {
    String& line = headers.LineForRewrite(stored);
    try {
      FHTTP->ReadProtocolLine(ACall, line);
    } catch (const EIdConnClosedGracefully&) {
      // The lines read so far stay; a line the close cut in the middle is
      // no header, and its bytes must not pass for the start of the body.
      const TIdIOHandler* io = FHTTP->IOHandler();
      const bool cutLine = io && !io->InputBufferIsEmpty();
      FHTTP->Disconnect();
      if (cutLine) throw EIdConnClosedGracefully(RSHeadTruncated);
      break;
    }
    if (line.empty()) break;
    FHTTP->CheckHeadLimits(stored + 1, AMaxHeaderCount, ACall);
    ++stored;
  }
}

void TIdCustomHTTP::StoreResponseCookies(const TIdHeaderNames& AResponseHeaders) {
  std::vector<String> cookies;
  std::vector<String> cookies2;
  CollectCookies(AResponseHeaders, THeaderField::SetCookie, cookies);
  CollectCookies(AResponseHeaders, THeaderField::SetCookie2, cookies2);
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
  const TIdHeaderNames names(page);
  CollectCookies(names, THeaderField::SetCookie, cookies);
  CollectCookies(names, THeaderField::SetCookie2, cookies2);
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

// A response to HEAD, and a 1xx, 204 or 304, ends with its head, whatever
// its "Content-Length" or "Transfer-Encoding" says (RFC 9110, 6.4.1).
bool TIdHTTPProtocol::AnswerHasNoBody() const {
  const int code = FResponse->ResponseCode();
  return code / 100 == 1 || code == 204 || code == 304 ||
         SameTextNoCase(FRequest->Method(), u"HEAD") ||
         SameTextNoCase(FRequest->MethodOverride(), u"HEAD");
}

TIdHTTPNextStep TIdHTTPProtocol::ReadSuccessBody(TCallState& ACall) {
  if (AnswerHasNoBody()) {
    DiscardResponseBody(TBodyWait::Bodiless, TBodyRule::NoBody, ACall);
  } else {
    ReadResponseBody(*FResponse, TBodyWait::Certain, TBodyRule::AsFramed, ACall);
  }
  return nsDone;
}

// An error body is kept up to a bound; past it, or when the server stops
// or closes in the middle, the error is raised with what was kept.
void TIdHTTPProtocol::RaiseProtocolErrorUnlessIgnored(int ACode,
                                                      const TIdIgnoredCodes& AIgnoredCodes,
                                                      TBodyWait AWait, TBodyRule ARule,
                                                      TCallState& ACall) {
  TMemoryStream errorBody;
  if (FResponse->ContentLengthInvalid() && !AnswerHasNoBody()) {
    // Where its body ends is unknown: the connection goes, and the status
    // stays what the call reports (or ignores).
    FHTTP->Disconnect();
  } else {
    TContentStreamSwap swap(*FResponse, &errorBody);
    const int drainMs = AWait == TBodyWait::Certain ? -1 : static_cast<int>(AWait);
    ReadBodyWithinBounds({AWait, ARule, {kMaxErrorBodyBytes, drainMs}}, ACall);
  }
  if (IsIgnored(ACode, AIgnoredCodes)) return;
  errorBody.SetPosition(0);
  const String text = ReadTextInCharset(errorBody, FResponse->CharSet());
  throw EIdHTTPProtocolException(ACode, FResponse->ResponseText(), text);
}

void TIdHTTPProtocol::DiscardResponseBody(TBodyWait AWait, TBodyRule ARule, TCallState& ACall) {
  TContentStreamSwap swap(*FResponse, nullptr);
  const int drainMs = AWait == TBodyWait::Certain ? kCertainDrainMs : static_cast<int>(AWait);
  ReadBodyWithinBounds({AWait, ARule, {kMaxDrainBytes, drainMs}}, ACall);
}

// A body that nobody gets must not hold the call: once its bound is spent,
// or its server stalls or goes away, the connection is given up (it is out
// of step and never reused) and the call goes on. Only the call's own time
// limit still raises.
void TIdHTTPProtocol::ReadBodyWithinBounds(const TBodyRead& ARead, TCallState& ACall) {
  try {
    ReadBody(*FResponse, ARead, ACall);
    return;
  } catch (const TAllowanceSpent&) {
  } catch (const EIdReadTimeout&) {
    TIdIOHandler* io = FHTTP->IOHandler();
    if (ARead.Bounds.DrainMs < 0 || (io && io->DeadlinePassed())) throw;
  } catch (const EIdConnClosedGracefully&) {
  } catch (const EIdSocketError&) {
  }
  FHTTP->Disconnect();
  ACall.ResponseComplete = false;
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

void TIdHTTPProtocol::ReadResponseBody(TIdHTTPResponse& P, TBodyWait AWait, TBodyRule ARule,
                                       TCallState& ACall) {
  ReadBody(P, {AWait, ARule, {}}, ACall);
}

// The body goes block by block through one sink straight into the
// destination: nothing of it is held beyond what the caller keeps. An HTML
// page is scanned for META tags in a bounded prefix taken on the way. A
// compressed body is decoded on its way into the sink.
void TIdHTTPProtocol::ReadBody(TIdHTTPResponse& P, const TBodyRead& ARead, TCallState& ACall) {
  TStream* destination = P.ContentStream();
  // A proxy's page is not the origin's: its META tags set nothing.
  const bool html = destination && !ACall.InTunnel && FHTTP->IsHtmlContent(P);

  std::optional<TMemoryStream> metaPrefix;
  if (html) metaPrefix.emplace();
  TBodySink sink(destination, ARead.Bounds.Allowance, metaPrefix ? &*metaPrefix : nullptr);
  P.SetBodySizes(-1, -1);
  TIdContentCoding coding = ccDeflate;
  if (CodingToUndo(P, *FHTTP, coding)) {
    ReadDecodedBody(P, coding, sink, ARead, ACall);
  } else {
    ReadBodyFraming(P, sink, ARead, ACall);
  }
  if (metaPrefix) {
    TIdMetaHTTPEquiv& meta = FHTTP->MetaHTTPEquiv();
    const int firstNew = meta.RawHeaders().Count();
    meta.ProcessMetaHTTPEquiv(*metaPrefix);
    FHTTP->StoreMetaCookies(firstNew);
  }
}

// The body is decoded block by block as it arrives. A decoder that fails
// leaves the rest of the body unread, so the connection goes with it. A
// compressor that only works on whole streams gets the body collected.
void TIdHTTPProtocol::ReadDecodedBody(TIdHTTPResponse& P, TIdContentCoding ACoding, TStream& ASink,
                                      const TBodyRead& ARead, TCallState& ACall) {
  std::unique_ptr<TIdContentDecoder> decoder;
  if (ACoding == ccBrotli || ACoding == ccZstd) {
    decoder = TIdContentDecoder::Create(ACoding, ASink, FHTTP->MaxDecodedSize());
  } else {
    decoder = FHTTP->Compressor()->CreateStreamDecoder(ACoding, ASink, FHTTP->MaxDecodedSize());
  }
  if (!decoder) {
    ReadWholeAndDecompress(P, ACoding, ASink, ARead, ACall);
    return;
  }
  TDecodingSink raw(*decoder, ARead.Bounds.Allowance);
  try {
    ReadBodyFraming(P, raw, ARead, ACall);
  } catch (const EIdDecompressorError&) {
    FHTTP->Disconnect();
    ACall.ResponseComplete = false;
    throw;
  }
  decoder->Finish();
  P.SetBodySizes(decoder->EncodedSize(), decoder->DecodedSize());
}

void TIdHTTPProtocol::ReadWholeAndDecompress(TIdHTTPResponse& P, TIdContentCoding ACoding,
                                             TStream& ASink, const TBodyRead& ARead,
                                             TCallState& ACall) {
  TMemoryStream raw;
  TBodySink rawSink(&raw, ARead.Bounds.Allowance, nullptr);
  ReadBodyFraming(P, rawSink, ARead, ACall);
  raw.SetPosition(0);
  const int64_t before = ASink.Position();
  TIdZLibCompressorBase* compressor = FHTTP->Compressor();
  if (ACoding == ccDeflate) {
    compressor->DecompressDeflateStream(raw, ASink);
  } else {
    compressor->DecompressGZipStream(raw, ASink);
  }
  P.SetBodySizes(raw.Size(), ASink.Position() - before);
}

// Whether anything (bytes, or the peer's close) is there to read now.
bool TIdHTTPProtocol::BytesFollow(TIdIOHandler& AIO) {
  if (!AIO.InputBufferIsEmpty()) return true;
  try {
    return AIO.Opened() && AIO.Readable(0);
  } catch (const EIdException&) {
    return true;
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

void TIdHTTPProtocol::ReadBodyFraming(TIdHTTPResponse& P, TStream& ATarget, const TBodyRead& ARead,
                                      TCallState& ACall) {
  TIdIOHandler* io = FHTTP->IOHandler();
  if (!io) throw EIdNotConnected(RSNotConnected);
  // Whatever the path (success, error, redirect, challenge, tunnel), a
  // response that cannot have a body is over: waiting for one would hang on
  // a kept-alive connection. Bytes that already follow it are no part of
  // it, and leave the connection out of step.
  if (ARead.Rule == TBodyRule::NoBody || AnswerHasNoBody()) {
    ACall.ResponseComplete = !BytesFollow(*io);
    return;
  }
  const bool mayNotCome = ARead.Wait != TBodyWait::Certain;
  // Once a body that is only drained has begun, it has its own time.
  std::optional<TDeadlineNarrowing> drainTime;
  const auto startDrainTime = [&] {
    if (ARead.Bounds.DrainMs >= 0) {
      drainTime.emplace(
          *io, TIdIOHandler::TClock::now() + std::chrono::milliseconds(ARead.Bounds.DrainMs));
    }
  };
  // A chunked answer that cannot have a body would wait for chunks that
  // never come.
  if (LowerCaseText(P.TransferEncoding()).find(u"chunked") != String::npos) {
    startDrainTime();
    ReadChunkedBody(P, ATarget, ACall);
    ACall.ResponseComplete = true;
    return;
  }
  if (P.ContentLengthInvalid()) {
    FHTTP->Disconnect();
    throw EIdException(RSInvalidContentLength);
  }
  if (P.ContentLength() > 0) {
    if (mayNotCome && !WaitForBody(ARead.Wait)) {
      ACall.ResponseComplete = false;
      return;
    }
    startDrainTime();
    ReadByLength(P.ContentLength(), ATarget);
  } else if (!P.HasContentLength()) {
    if (mayNotCome && !WaitForBody(ARead.Wait)) {
      ACall.ResponseComplete = false;
      return;
    }
    startDrainTime();
    io->ReadStream(ATarget, -1, true);
  }
  ACall.ResponseComplete = true;
}

// A body that ends before its length is no success: what arrived stays in
// the destination, the connection is closed and the shortfall is raised.
void TIdHTTPProtocol::ReadByLength(int64_t ALength, TStream& ATarget) {
  TIdIOHandler* io = FHTTP->IOHandler();
  const int64_t before = ATarget.Position();
  try {
    io->ReadStream(ATarget, ALength, false);
  } catch (const EIdConnClosedGracefully&) {
    const int64_t arrived = ATarget.Position() - before;
    FHTTP->Disconnect();
    throw EIdConnClosedGracefully(FormatInvariant(RSBodyTruncated, {arrived, ALength}));
  }
}

// chunked-body = *chunk last-chunk trailer-section CRLF
// chunk = chunk-size [ chunk-ext ] CRLF chunk-data CRLF
// last-chunk = 1*("0") [ chunk-ext ] CRLF
// trailer-section = *( field-line CRLF )                 (RFC 9112, 7.1)
//
// The trailer lines are added to the response's raw headers as they come,
// unparsed, and count against the same limits as a head. A close before
// the end of the trailer section leaves the message unfinished.
void TIdHTTPProtocol::ReadChunkedBody(TIdHTTPResponse& P, TStream& ATarget, TCallState& ACall) {
  FHTTP->ReportStatus(hsStatusText, {String(RSChunkStarted)});
  FHTTP->BeginWork(wmRead, 0);
  TScopeGuard endWork([&] { FHTTP->EndWork(wmRead); });
  const int64_t before = ATarget.Position();
  try {
    ReadChunks(ATarget, ACall);
    ACall.HeadBytes = 0;
    int count = 0;
    for (;;) {
      FHTTP->ReadProtocolLine(ACall, FLine, TLinePlace::ChunkFraming);
      if (FLine.empty()) break;
      FHTTP->CheckHeadLimits(++count, FHTTP->MaxHeaderLines(), ACall, TLinePlace::ChunkFraming);
      P.RawHeaders().Add(FLine);
    }
  } catch (const EIdConnClosedGracefully&) {
    const int64_t arrived = ATarget.Position() - before;
    FHTTP->Disconnect();
    throw EIdConnClosedGracefully(FormatInvariant(RSChunkedBodyTruncated, {arrived}));
  }
}

void TIdHTTPProtocol::ReadChunks(TStream& ATarget, TCallState& ACall) {
  TIdIOHandler* io = FHTTP->IOHandler();
  for (int64_t size = ReadChunkSize(ACall); size != 0; size = ReadChunkSize(ACall)) {
    io->ReadStream(ATarget, size, false);
    // Data that runs on past its size means the sizes cannot be trusted.
    FHTTP->ReadProtocolLine(ACall, FLine, TLinePlace::ChunkFraming);
    if (!FLine.empty()) {
      FHTTP->Disconnect();
      throw EIdHTTPMalformedBody(RSChunkDataNotTerminated);
    }
  }
}

// chunk-size = 1*HEXDIG
// chunk-ext = *( BWS ";" BWS chunk-ext-name [ BWS "=" BWS chunk-ext-val ] )
//                                                         (RFC 9112, 7.1, 7.1.1)
//
// Extensions after ";" are ignored, and so is white space around the size.
// Anything else that is not a hexadecimal number, an empty line included,
// is an error (reading it as the last chunk would pass a cut body off as
// whole), and so is a size beyond 2^63-1.
int64_t TIdHTTPProtocol::ReadChunkSize(TCallState& ACall) {
  FHTTP->ReadProtocolLine(ACall, FLine, TLinePlace::ChunkFraming);
  ACall.HeadBytes = 0;
  StringView text = FLine;
  text = text.substr(0, text.find(u';'));
  const StringView trimmed = TrimControlsAndSpace(text);
  const auto malformed = [&](const Char* AMessage) {
    FHTTP->Disconnect();
    throw EIdHTTPMalformedBody(AMessage);
  };
  if (trimmed.empty()) malformed(RSChunkSizeInvalid);
  uint64_t value = 0;
  for (Char c : trimmed) {
    const int digit = HexDigitValue(c);
    if (digit < 0) malformed(RSChunkSizeInvalid);
    if (value > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) >> 4)) {
      malformed(RSChunkSizeOutOfRange);
    }
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    malformed(RSChunkSizeOutOfRange);
  }
  return static_cast<int64_t>(value);
}

}  // namespace wb

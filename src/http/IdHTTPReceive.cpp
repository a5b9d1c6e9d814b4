// Reading a response: the status line, header blocks, cookies, the decision
// by status code and the body in whichever framing the response uses.
#include <algorithm>
#include <limits>

#include "core/IdGlobal.h"
#include "http/IdCookie.h"
#include "http/IdCookieManager.h"
#include "http/IdGlobalProtocolsHeaders.h"
#include "http/IdHTTP.h"
#include "http/IdHTTPInternal.h"
#include "net/IdZLibCompressorBase.h"

namespace wb {

using httpdetail::TrimText;

namespace {

constexpr Char kHeadTooManyLines[] = u"Response head has more than %d header lines";
constexpr Char kHeadTooLarge[] = u"Response head is larger than %d bytes";
constexpr Char kChunkSizeTooLarge[] = u"Chunk size out of range";
constexpr Char kContentLengthInvalid[] = u"Response has an invalid Content-Length";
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
  return TrimText(eq == String::npos ? StringView(ACookie) : StringView(ACookie).substr(0, eq));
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

int HexDigit(Char c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// --- records ------------------------------------------------------------------

TIdHTTPRequest::TIdHTTPRequest(TIdCustomHTTP* AHTTP) : FHTTP(AHTTP) {}

TIdHTTPResponse::TIdHTTPResponse(TIdCustomHTTP* AParent) : FHTTP(AParent) {}

int TIdHTTPResponse::ResponseCode() {
  StringView rest = FResponseText;
  const size_t space = rest.find(u' ');
  rest = space == StringView::npos ? StringView() : rest.substr(space + 1);
  const String trimmed = TrimText(rest);
  StringView code = trimmed;
  code = code.substr(0, code.find(u' '));
  int value = -1;
  if (!code.empty() && code.size() <= 9 &&
      std::all_of(code.begin(), code.end(), [](Char c) { return c >= u'0' && c <= u'9'; })) {
    value = 0;
    for (Char c : code) value = value * 10 + (c - u'0');
  }
  FResponseCode = value;
  return value;
}

bool TIdHTTPResponse::KeepAlive() {
  if (FResponseText.size() >= 8) {
    const StringView version = StringView(FResponseText).substr(5, 3);
    if (version == u"1.0") FResponseVersion = pv1_0;
    if (version == u"1.1") FResponseVersion = pv1_1;
  }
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
  const String connection = httpdetail::UpperAscii(TrimText(Connection()));
  const String proxyConnection = httpdetail::UpperAscii(TrimText(ProxyConnection()));
  if (FHTTP->ProtocolVersion() == pv1_0) {
    FKeepAlive = connection == u"KEEP-ALIVE" || proxyConnection == u"KEEP-ALIVE";
  } else {
    FKeepAlive = connection != u"CLOSE" && proxyConnection != u"CLOSE";
  }
  return FKeepAlive;
}

// --- lines and heads --------------------------------------------------------------

// A read time-out the program set governs every line; without one, the
// connect time-out does (0: no limit).
String TIdCustomHTTP::ReadProtocolLine() {
  TIdIOHandler* io = IOHandler();
  if (!io) throw EIdNotConnected(u"Not Connected");
  const int programTimeout = FReadTimeout;
  io->SetReadTimeout(programTimeout > 0 ? programTimeout : ConnectTimeout());
  String line = io->ReadLn(u"\n", IdTimeoutDefault, -1, nullptr);
  if (io->ReadLnTimedout()) throw EIdReadTimeout(u"Read timed out.");
  FHeadBytes += static_cast<int64_t>(line.size()) + 1;
  return line;
}

void TIdCustomHTTP::CheckHeadLimits(int ALineCount, int AMaxLines) {
  const int limit = AMaxLines > 0 ? AMaxLines : IdHTTPDefaultMaxHeaderLines;
  if (ALineCount > limit) {
    Disconnect();
    throw EIdException(FormatInvariant(kHeadTooManyLines, {limit}));
  }
  if (FHeadBytes > IdHTTPMaxHeadBytes) {
    Disconnect();
    throw EIdException(FormatInvariant(kHeadTooLarge, {IdHTTPMaxHeadBytes}));
  }
}

void TIdHTTPProtocol::RetrieveHeaders(int AMaxHeaderCount) {
  TIdHeaderList& headers = FResponse->RawHeaders();
  headers.Clear();
  int count = 0;
  for (;;) {
    String line;
    try {
      line = FHTTP->ReadProtocolLine();
    } catch (const EIdConnClosedGracefully&) {
      FHTTP->Disconnect();
      break;
    }
    if (line.empty()) break;
    FHTTP->CheckHeadLimits(++count, AMaxHeaderCount);
    headers.Add(line);
  }
  FResponse->ParseRawHeaders();
}

void TIdCustomHTTP::StoreResponseCookies(TIdHTTPRequest& /*R*/, TIdHTTPResponse& P) {
  if (FInTunnel) return;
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
void TIdHTTPProtocol::StoreMetaCookies(int AFirstNewLine) {
  TIdHeaderList& all = FHTTP->FMetaHTTPEquiv->RawHeaders();
  if (all.Count() <= AFirstNewLine) return;
  TIdHeaderList page(all.QuoteType());
  for (int i = AFirstNewLine; i < all.Count(); ++i) page.Add(all.Get(i));
  std::vector<String> cookies;
  std::vector<String> cookies2;
  CollectCookies(page, u"Set-Cookie", cookies);
  CollectCookies(page, u"Set-Cookie2", cookies2);
  if (cookies.empty() && cookies2.empty()) return;
  FHTTP->HandCookiesToStore(cookies, cookies2);
}

// --- the decision by status ------------------------------------------------------

TIdHTTPNextStep TIdHTTPProtocol::ProcessResponse(const TIdIgnoredCodes& AIgnoredCodes) {
  const int code = FResponse->ResponseCode();
  if (FHTTP->FOnHeadersAvailable) {
    bool proceed = true;
    FHTTP->FOnHeadersAvailable(FHTTP, &FResponse->RawHeaders(), proceed);
    if (!proceed) {
      FHTTP->FStoppedByHeaders = true;
      return nsDone;
    }
  }
  const int statusClass = code / 100;
  if ((statusClass == 3 && code != 304) || (!FResponse->Location().empty() && code != 201)) {
    return FHTTP->FollowRedirectRule(*this, code, AIgnoredCodes);
  }
  if (code == 401 || code == 407) {
    return FHTTP->AuthorizationRule(*this, code == 407, AIgnoredCodes);
  }
  if (statusClass == 1 || code == 304) {
    RaiseProtocolError(code, AIgnoredCodes, 100, true);
    return nsDone;
  }
  if (statusClass != 2) {
    RaiseProtocolError(code, AIgnoredCodes, -1);
    return nsDone;
  }
  return ReadSuccessBody();
}

TIdHTTPNextStep TIdHTTPProtocol::ReadSuccessBody() {
  const int code = FResponse->ResponseCode();
  if (SameTextNoCase(FRequest->Method(), u"HEAD") ||
      SameTextNoCase(FRequest->MethodOverride(), u"HEAD") || code == 204) {
    DiscardResponseBody(100, true);
  } else {
    ReadResponseBody(*FResponse, -1);
  }
  return nsDone;
}

void TIdHTTPProtocol::RaiseProtocolError(int ACode, const TIdIgnoredCodes& AIgnoredCodes, int AWait,
                                         bool ANoBody) {
  TCappedMemoryStream scratch(kMaxErrorBodyBytes);
  struct Restore {
    TIdHTTPResponse& response;
    TStream* destination;
    ~Restore() { response.SetContentStream(destination); }
  } restore{*FResponse, FResponse->ContentStream()};
  FResponse->SetContentStream(&scratch);
  ReadResponseBody(*FResponse, AWait, ANoBody);
  if (IsIgnored(ACode, AIgnoredCodes)) return;
  scratch.SetPosition(0);
  const String text = ReadTextInCharset(scratch, FResponse->CharSet());
  throw EIdHTTPProtocolException(ACode, FResponse->ResponseText(), text);
}

void TIdHTTPProtocol::DiscardResponseBody(int AWait, bool ANoBody) {
  struct Restore {
    TIdHTTPResponse& response;
    TStream* destination;
    ~Restore() { response.SetContentStream(destination); }
  } restore{*FResponse, FResponse->ContentStream()};
  FResponse->SetContentStream(nullptr);
  ReadResponseBody(*FResponse, AWait, ANoBody);
}

// --- bodies -------------------------------------------------------------------------

void TIdHTTPProtocol::ReadResponseBody(TIdHTTPResponse& P, int AWait, bool ANoBody) {
  TStream* destination = P.ContentStream();
  const bool html = destination && FHTTP->IsHtmlContent(P);
  const bool scratch = html && !dynamic_cast<TCustomMemoryStream*>(destination);
  int method = 0;
  TIdZLibCompressorBase* compressor = FHTTP->FCompressor;
  if (destination && compressor && compressor->IsReady()) {
    if (SameTextNoCase(P.ContentEncoding(), u"deflate")) method = 1;
    if (SameTextNoCase(P.ContentEncoding(), u"gzip")) method = 2;
  }
  std::unique_ptr<TMemoryStream> scratchStream;
  if (scratch) {
    scratchStream = std::make_unique<TMemoryStream>();
    P.SetContentStream(scratchStream.get());
  }
  auto giveBack = [&] {
    if (!scratch) return;
    P.SetContentStream(destination);
    destination->CopyFrom(*scratchStream, 0);
  };
  try {
    std::unique_ptr<TMemoryStream> raw;
    TStream* target = P.ContentStream();
    if (method != 0) {
      raw = std::make_unique<TMemoryStream>();
      target = raw.get();
    }
    ReadBodyFraming(P, target, AWait, ANoBody);
    if (method != 0) {
      raw->SetPosition(0);
      if (method == 1) {
        compressor->DecompressDeflateStream(*raw, *P.ContentStream());
      } else {
        compressor->DecompressGZipStream(*raw, *P.ContentStream());
      }
    }
    if (html) {
      const int firstNew = FHTTP->FMetaHTTPEquiv->RawHeaders().Count();
      FHTTP->FMetaHTTPEquiv->ProcessMetaHTTPEquiv(*P.ContentStream());
      StoreMetaCookies(firstNew);
    }
  } catch (...) {
    try {
      giveBack();
    } catch (...) {
      P.SetContentStream(destination);
    }
    throw;
  }
  giveBack();
}

// The caller has a body only when data arrive within AWait ms.
bool TIdHTTPProtocol::WaitForBody(int AWait) {
  TIdIOHandler* io = FHTTP->IOHandler();
  if (!io) return false;
  if (!io->InputBufferIsEmpty()) return true;
  io->CheckForDataOnSource(AWait);
  return !io->InputBufferIsEmpty();
}

void TIdHTTPProtocol::ReadBodyFraming(TIdHTTPResponse& P, TStream* ATarget, int AWait,
                                      bool ANoBody) {
  TIdIOHandler* io = FHTTP->IOHandler();
  if (!io) throw EIdNotConnected(u"Not Connected");
  // HEAD, 1xx, 204 and 304 responses have no body, whatever their headers
  // say: a chunked one would wait for chunks that never come.
  if (LowerCaseText(P.TransferEncoding()).find(u"chunked") != String::npos) {
    if (!ANoBody) ReadChunkedBody(P, ATarget);
    FHTTP->FResponseComplete = true;
    return;
  }
  if (P.ContentLengthInvalid() && !ANoBody) {
    FHTTP->Disconnect();
    throw EIdException(kContentLengthInvalid);
  }
  if (P.ContentLength() > 0) {
    if (AWait >= 1 && !WaitForBody(AWait)) {
      FHTTP->FResponseComplete = ANoBody;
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
    if (AWait >= 1 && !WaitForBody(AWait)) {
      FHTTP->FResponseComplete = ANoBody;
      return;
    }
    if (ATarget) {
      io->ReadStream(*ATarget, -1, true);
    } else {
      io->DiscardAll();
    }
  }
  FHTTP->FResponseComplete = true;
}

void TIdHTTPProtocol::ReadChunkedBody(TIdHTTPResponse& P, TStream* ATarget) {
  TIdIOHandler* io = FHTTP->IOHandler();
  FHTTP->ReportStatus(hsStatusText, {String(u"Chunk Started")});
  FHTTP->BeginWork(wmRead, 0);
  struct EndWork {
    TIdCustomHTTP* http;
    ~EndWork() {
      try {
        http->EndWork(wmRead);
      } catch (...) {
        // The read's own outcome is what matters.
      }
    }
  } endWork{FHTTP};
  int64_t size = ReadChunkSize();
  while (size != 0) {
    if (ATarget) {
      io->ReadStream(*ATarget, size, false);
    } else {
      io->Discard(size);
    }
    FHTTP->ReadProtocolLine();
    size = ReadChunkSize();
  }
  FHTTP->FHeadBytes = 0;
  int count = 0;
  for (;;) {
    const String line = FHTTP->ReadProtocolLine();
    if (line.empty()) break;
    FHTTP->CheckHeadLimits(++count, FHTTP->FMaxHeaderLines);
    P.RawHeaders().Add(line);
  }
}

// Extensions after ";" are ignored; a line that is not hexadecimal ends the
// data, while a size beyond 2^63-1 is an error.
int64_t TIdHTTPProtocol::ReadChunkSize() {
  const String line = FHTTP->ReadProtocolLine();
  FHTTP->FHeadBytes = 0;
  StringView text = line;
  text = text.substr(0, text.find(u';'));
  const String trimmed = TrimText(text);
  if (trimmed.empty()) return 0;
  uint64_t value = 0;
  for (Char c : trimmed) {
    const int digit = HexDigit(c);
    if (digit < 0) return 0;
    if (value > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) >> 4)) {
      FHTTP->Disconnect();
      throw EIdException(kChunkSizeTooLarge);
    }
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    FHTTP->Disconnect();
    throw EIdException(kChunkSizeTooLarge);
  }
  return static_cast<int64_t>(value);
}

}  // namespace wb

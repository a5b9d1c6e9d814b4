/*
 * Builds and reads the request side of HTTP headers: byte ranges, the request's own fields, and
 * proxy credentials. TIdEntityRange holds one range as start, end and suffix length, with -1
 * meaning unset, and converts to and from its text. TIdEntityRanges owns a list of ranges with a
 * unit and joins them into one Range value. TIdRequestHeaderInfo writes its fields after the
 * entity headers and reads them back in ParseFields. TIdProxyConnectionInfo holds proxy server,
 * port and credentials, and adds Proxy-Authorization only to requests sent to the proxy.
 */
#include "core/IdException.h"
#include "core/IdGlobalStrings.h"
#include "http/IdGlobalProtocolsDates.h"
#include "http/IdHTTPHeaderInfo.h"
#include "http/IdHTTPHeaderInfoInternal.h"
#include "http/Messages.h"
#include "platform/AsciiText.h"

namespace wb {

using headerinfo::DecimalText;

// --- Ranges -----------------------------------------------------------------

String TIdEntityRange::Text() const {
  // A start or an end makes a byte range: 500 and 999 give "500-999", and 500 with no end gives
  // "500-".
  if (FStartPos >= 0 || FEndPos >= 0) {
    if (FEndPos >= 0) return DecimalText(FStartPos) + u"-" + DecimalText(FEndPos);
    return DecimalText(FStartPos) + u"-";
  }
  // Only a suffix is set: 500 gives "-500", the last 500 units; with none of the three set the
  // text is empty.
  if (FSuffixLength >= 0) return u"-" + DecimalText(FSuffixLength);
  return String();
}

void TIdEntityRange::SetText(const String& AValue) {
  String rest(TrimControlsAndSpace(AValue));
  // All three fields are reset first, so a short or empty text keeps nothing from an earlier
  // range. For "500-999" the part before "-" is the start and the rest the end; for "-500" the
  // start part is empty, so the number is read as the suffix length.
  FStartPos = -1;
  FEndPos = -1;
  FSuffixLength = -1;
  if (rest.empty()) return;
  const String start = TakeToken(rest, u"-");
  const String number = TakeToken(rest, u" ");
  if (!start.empty()) {
    FStartPos = TrimmedToIntDef(start, -1);
    FEndPos = TrimmedToIntDef(number, -1);
  } else {
    FSuffixLength = TrimmedToIntDef(number, -1);
  }
}

// The list owns each range; the returned reference stays valid until that range is deleted or the
// list cleared.
TIdEntityRange& TIdEntityRanges::Add() {
  FItems.push_back(std::make_unique<TIdEntityRange>());
  return *FItems.back();
}

void TIdEntityRanges::Delete(int AIndex) {
  if (AIndex < 0 || AIndex >= Count()) throw EIdException(RSRangeIndexOutOfBounds);
  FItems.erase(FItems.begin() + AIndex);
}

// Values are copied into new range objects, so the two lists share nothing afterwards;
// self-assignment returns early because clearing FItems would otherwise empty the source.
void TIdEntityRanges::Assign(const TIdEntityRanges& ASource) {
  if (&ASource == this) return;
  FUnits = ASource.FUnits;
  FItems.clear();
  for (const auto& item : ASource.FItems) {
    TIdEntityRange& copy = Add();
    copy.SetStartPos(item->StartPos());
    copy.SetEndPos(item->EndPos());
    copy.SetSuffixLength(item->SuffixLength());
  }
}

void TIdEntityRanges::SetUnits(const String& AValue) {
  FUnits = String(TrimControlsAndSpace(AValue));
  // An empty unit falls back to "bytes", so Text never yields a value that starts with "=".
  if (FUnits.empty()) FUnits = u"bytes";
}

String TIdEntityRanges::Text() const {
  String ranges;
  for (const auto& item : FItems) {
    const String text = item->Text();
    // Ranges with no values are skipped: ranges 0-499 and -500 give "bytes=0-499,-500", and with
    // none usable the result is empty rather than a bare unit.
    if (text.empty()) continue;
    if (!ranges.empty()) ranges += u",";
    ranges += text;
  }
  return ranges.empty() ? ranges : FUnits + u"=" + ranges;
}

void TIdEntityRanges::SetText(const String& AValue) {
  String rest(TrimControlsAndSpace(AValue));
  FItems.clear();
  // The text before "=" is the unit; each comma-separated piece after it becomes one range, so
  // "bytes=0-499, 600-" gives unit "bytes" and ranges 0-499 and 600-.
  SetUnits(TakeToken(rest, u"="));
  while (!rest.empty()) {
    const String piece = TrimControlsAndSpace(TakeToken(rest, u","));
    if (!piece.empty()) Add().SetText(piece);
  }
}

// --- Request ----------------------------------------------------------------

TIdRequestHeaderInfo::TIdRequestHeaderInfo() : FRanges(std::make_unique<TIdEntityRanges>()) {
  FRawHeaders->SetFoldLines(false);
  // FRanges is created in the initializer list because Clear uses it.
  TIdRequestHeaderInfo::Clear();
}

TIdRequestHeaderInfo::~TIdRequestHeaderInfo() = default;

void TIdRequestHeaderInfo::Clear() {
  FAccept = u"text/html, */*";
  FAcceptCharSet.clear();
  FUserAgent = u"Mozilla/3.0 (compatible; Wirebench Library)";
  FRanges->Clear();
  FRanges->SetUnits(u"bytes");
  FBasicByDefault = false;
  FMethodOverride.clear();
  TIdEntityHeaderInfo::Clear();
}

void TIdRequestHeaderInfo::AssignTo(TIdEntityHeaderInfo& ADest) const {
  auto* dest = dynamic_cast<TIdRequestHeaderInfo*>(&ADest);
  // A destination of another type gets only what the base class copies; assigning to itself does
  // nothing.
  if (dest == nullptr) {
    TIdEntityHeaderInfo::AssignTo(ADest);
    return;
  }
  if (dest == this) return;
  dest->FAccept = FAccept;
  dest->FAcceptCharSet = FAcceptCharSet;
  dest->FAcceptEncoding = FAcceptEncoding;
  dest->FAcceptLanguage = FAcceptLanguage;
  dest->FFrom = FFrom;
  dest->FUserName = FUserName;
  dest->FPassword = FPassword;
  dest->FReferer = FReferer;
  dest->FUserAgent = FUserAgent;
  dest->FBasicByDefault = FBasicByDefault;
  dest->FRanges->Assign(*FRanges);
  dest->FMethodOverride = FMethodOverride;
}

void TIdRequestHeaderInfo::WriteHeaderLines() {
  WriteEntityHeaders();
  SetRequestHeaders();
}

void TIdRequestHeaderInfo::SetRequestHeaders() {
  WriteHeader(u"Proxy-Connection", FProxyConnection);
  WriteHeader(u"Host", FHost);
  WriteHeader(u"Accept", FAccept);
  WriteHeader(u"Accept-Charset", FAcceptCharSet);
  WriteHeader(u"Accept-Encoding", FAcceptEncoding);
  WriteHeader(u"Accept-Language", FAcceptLanguage);
  WriteHeader(u"From", FFrom);
  WriteHeader(u"Referer", FReferer);
  WriteHeader(u"User-Agent", FUserAgent);
  WriteHeader(u"Range", FRanges->Text());
  // If-Modified-Since is sent only when a modification time greater than 0 is set, converted from
  // local time to an HTTP date.
  if (FLastModified > 0) WriteHeader(u"If-Modified-Since", LocalToHttpDate(FLastModified));
  WriteAuthorization();
  WriteHeader(u"X-HTTP-Method-Override", FMethodOverride);
}

// The Basic object made here stays stored and answers later requests too.
void TIdRequestHeaderInfo::WriteAuthorization() {
  // A stored authentication is used even when FBasicByDefault is off; with none stored and the
  // flag off, no Authorization line is written.
  if (!FAuthentication) {
    if (!FBasicByDefault) return;
    auto basic = std::make_unique<TIdBasicAuthentication>();
    basic->Params().SetValue(u"Username", FUserName);
    basic->Params().SetValue(u"Password", FPassword);
    FAuthentication = std::move(basic);
  }
  WriteHeader(u"Authorization", FAuthentication->Authentication());
}

void TIdRequestHeaderInfo::ParseFields(const TIdHeaderNames& raw) {
  // The entity fields are parsed first; then each request field takes the value received under its
  // name, and the Range text is parsed back into range objects.
  TIdEntityHeaderInfo::ParseFields(raw);
  FAccept = raw.Values(u"Accept");
  FAcceptCharSet = raw.Values(u"Accept-Charset");
  FAcceptEncoding = raw.Values(u"Accept-Encoding");
  FAcceptLanguage = raw.Values(u"Accept-Language");
  FHost = raw.Values(u"Host");
  FFrom = raw.Values(u"From");
  FReferer = raw.Values(u"Referer");
  FUserAgent = raw.Values(u"User-Agent");
  FRanges->SetText(raw.Values(u"Range"));
  FMethodOverride = raw.Values(u"X-HTTP-Method-Override");
}

// --- Proxy ------------------------------------------------------------------

TIdProxyConnectionInfo::TIdProxyConnectionInfo() {
  Clear();
}

TIdProxyConnectionInfo::~TIdProxyConnectionInfo() = default;

void TIdProxyConnectionInfo::Clear() {
  FServer.clear();
  FUsername.clear();
  FPassword.clear();
  FPort = 0;
}

void TIdProxyConnectionInfo::Assign(const TIdProxyConnectionInfo& ASource) {
  if (&ASource == this) return;
  SetProxyPassword(ASource.FPassword);
  SetProxyPort(ASource.FPort);
  SetProxyServer(ASource.FServer);
  SetProxyUsername(ASource.FUsername);
  SetBasicAuthentication(ASource.FBasicByDefault);
}

void TIdProxyConnectionInfo::SetProxyPort(int32_t AValue) {
  // A change of port or server drops the stored authentication, so credentials built for one proxy
  // are not sent to another; the server name is compared ignoring case.
  if (AValue != FPort) FAuthentication.reset();
  FPort = AValue;
}

void TIdProxyConnectionInfo::SetProxyServer(const String& AValue) {
  if (!SameTextNoCase(AValue, FServer)) FAuthentication.reset();
  FServer = AValue;
}

void TIdProxyConnectionInfo::SetHeaders(TIdHeaderList& AHeaders, bool ARequestGoesToProxy) {
  // Proxy-Authorization goes only on requests sent to a configured proxy; a Basic object is built
  // from the proxy username and password when none is stored and FBasicByDefault is on.
  if (!ARequestGoesToProxy || FServer.empty()) return;
  if (!FAuthentication) {
    if (!FBasicByDefault) return;
    auto basic = std::make_unique<TIdBasicAuthentication>();
    basic->Params().SetValue(u"Username", FUsername);
    basic->Params().SetValue(u"Password", FPassword);
    FAuthentication = std::move(basic);
  }
  // The guard keeps the value on one line and restores the list's fold length when it leaves
  // scope.
  headerinfo::UnfoldedWrites unfolded(AHeaders);
  headerinfo::WriteCheckedValue(AHeaders, u"Proxy-Authorization",
                                FAuthentication->Authentication());
}

}  // namespace wb

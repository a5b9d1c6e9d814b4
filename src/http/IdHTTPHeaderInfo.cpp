#include "http/IdHTTPHeaderInfo.h"

#include <string>
#include <vector>

#include "core/IdException.h"
#include "core/IdGlobalStrings.h"
#include "http/IdGlobalProtocolsDates.h"
#include "http/IdGlobalProtocolsHeaders.h"
#include "http/IdGlobalProtocolsMeta.h"
#include "http/IdHTTPHeaderInfoInternal.h"
#include "http/Messages.h"
#include "platform/AsciiText.h"
#include "platform/TextScan.h"
#include "platform/TimeZone.h"

namespace wb {

namespace headerinfo {

namespace {

bool HasLineBreakOrNul(StringView AText) {
  // Most values hold no control character at all: one pass tells.
  const size_t first = FindCharAtOrBelow(AText, u'\r');
  if (first == StringView::npos) return false;
  const StringView rest = AText.substr(first);
  return FindEitherChar(rest, u'\r', u'\n') != StringView::npos || ContainsChar(rest, 0);
}

// The header name as it may appear in a message: control characters shown
// as "?" so that the message itself stays on one line.
String PrintableName(StringView AName) {
  String result(AName.substr(0, 64));
  for (Char& c : result) {
    if (c < 32) c = u'?';
  }
  return result;
}

}  // namespace

void CheckHeaderText(const String& AName, const String& AValue) {
  if (HasLineBreakOrNul(AName) || HasLineBreakOrNul(AValue)) {
    throw EIdException(FormatInvariant(RSHeaderHasLineBreak, {PrintableName(AName)}));
  }
}

void CheckHeaderWireText(const String& AName, const String& AValue) {
  CheckHeaderText(AName, AValue);
  for (Char c : AValue) {
    if (c > 0xFF) throw EIdException(FormatInvariant(RSHeaderNot8Bit, {PrintableName(AName)}));
  }
}

String DecimalText(int64_t AValue) {
  const std::string digits = std::to_string(AValue);
  return String(digits.begin(), digits.end());
}

void WriteCheckedValue(TIdHeaderList& AList, const String& AName, const String& AValue) {
  if (AValue.empty()) return;
  CheckHeaderText(AName, AValue);
  AList.SetValue(AName, AValue);
}

}  // namespace headerinfo

using headerinfo::DecimalText;

namespace {

// A "Content-Length" value: decimal digits only, at most 2^63-1; -1 for
// anything else (signs, hexadecimal, spaces inside, overflow).
int64_t StrictLength(StringView AText) {
  const StringView text = TrimControlsAndSpace(AText);
  if (text.empty()) return -1;
  int64_t value = 0;
  for (Char c : text) {
    if (!IsAsciiDigit(c)) return -1;
    const int digit = c - u'0';
    if (value > (INT64_MAX - digit) / 10) return -1;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

TIdEntityHeaderInfo::TIdEntityHeaderInfo()
    : FRawHeaders(std::make_unique<TIdHeaderList>(QuoteHTTP)),
      FCustomHeaders(std::make_unique<TIdHeaderList>(QuoteHTTP)) {
  FRawHeaders->SetFoldLength(1024);
  TIdEntityHeaderInfo::Clear();
}

TIdEntityHeaderInfo::~TIdEntityHeaderInfo() = default;

void TIdEntityHeaderInfo::Clear() {
  FCacheControl.clear();
  FRawHeaders->Clear();
  FCharSet.clear();
  FConnection.clear();
  FContentDisposition.clear();
  FContentEncoding.clear();
  FContentLanguage.clear();
  FContentLength = -1;
  FContentLengthInvalid = false;
  FContentLengthIgnored = false;
  FContentRangeEnd = -1;
  FContentRangeStart = -1;
  FContentRangeInstanceLength = -1;
  FContentRangeUnits.clear();
  FContentType.clear();
  FContentVersion.clear();
  FDate = 0;
  FExpires = 0;
  FETag.clear();
  FLastModified = 0;
}

void TIdEntityHeaderInfo::AssignTo(TIdEntityHeaderInfo& ADest) const {
  if (&ADest == this) return;
  ADest.FRawHeaders->Assign(*FRawHeaders);
  ADest.FCacheControl = FCacheControl;
  ADest.FCharSet = FCharSet;
  ADest.FContentDisposition = FContentDisposition;
  ADest.FContentEncoding = FContentEncoding;
  ADest.FContentLanguage = FContentLanguage;
  ADest.FContentType = FContentType;
  ADest.FContentVersion = FContentVersion;
  ADest.FContentLength = FContentLength;
  ADest.FContentRangeEnd = FContentRangeEnd;
  ADest.FContentRangeStart = FContentRangeStart;
  ADest.FContentRangeInstanceLength = FContentRangeInstanceLength;
  ADest.FContentRangeUnits = FContentRangeUnits;
  ADest.FDate = FDate;
  ADest.FETag = FETag;
  ADest.FExpires = FExpires;
  ADest.FLastModified = FLastModified;
}

void TIdEntityHeaderInfo::SetContentLength(int64_t AValue) {
  FContentLength = AValue;
  FHasContentLength = AValue >= 0;
  FContentLengthInvalid = false;
  FContentLengthIgnored = false;
}

void TIdEntityHeaderInfo::SetContentType(const String& AValue) {
  SetContentTypeText(AValue);
}

void TIdEntityHeaderInfo::SetContentTypeText(StringView AValue) {
  if (AValue.empty()) {
    FContentType.clear();
    FCharSet.clear();
    return;
  }
  String charset;
  StringView main;
  StringView plainCharset;
  if (SplitPlainCharset(AValue, main, plainCharset)) {
    FContentType.assign(main);
    FCharSet.assign(plainCharset);
    return;
  }
  if (ContainsChar(AValue, u';')) {
    FContentType = RemoveHeaderParam(String(AValue), u"charset", charset, QuoteHTTP);
  } else {
    // Without parameters the type is the main value alone: the value,
    // trimmed. Assigning keeps the storage of the previous type.
    FContentType.assign(TrimControlsAndSpace(AValue));
  }
  if (!charset.empty()) {
    FCharSet = std::move(charset);
  } else if (HeaderMediaTypeIs(FContentType, u"text")) {
    FCharSet.assign(u"ISO-8859-1");
  }
}

void TIdEntityHeaderInfo::WriteHeader(StringView AName, const String& AValue) {
  // Most fields are empty: their names are not made into text at all.
  if (AValue.empty()) return;
  headerinfo::WriteCheckedValue(*FRawHeaders, String(AName), AValue);
}

void TIdEntityHeaderInfo::SetHeaders() {
  FRawHeaders->Clear();
  WriteHeaderLines();
}

void TIdEntityHeaderInfo::WriteHeaderLines() {
  WriteEntityHeaders();
}

void TIdEntityHeaderInfo::WriteEntityHeaders() {
  WriteHeader(u"Connection", FConnection);
  WriteHeader(u"Content-Version", FContentVersion);
  WriteHeader(u"Content-Disposition", FContentDisposition);
  WriteHeader(u"Content-Encoding", FContentEncoding);
  WriteHeader(u"Content-Language", FContentLanguage);
  if (!FContentType.empty()) {
    WriteHeader(u"Content-Type", FContentType);
    if (!FCharSet.empty()) {
      headerinfo::CheckHeaderText(u"Content-Type", FCharSet);
      FRawHeaders->SetHeaderParam(u"Content-Type", u"charset", FCharSet);
    }
  }
  if (FContentLength >= 0) WriteHeader(u"Content-Length", DecimalText(FContentLength));
  WriteHeader(u"Cache-control", FCacheControl);
  if (FDate > 0) WriteHeader(u"Date", LocalToHttpDate(FDate));
  WriteHeader(u"ETag", FETag);
  if (FExpires > 0) WriteHeader(u"Expires", LocalToHttpDate(FExpires));
  WriteHeader(u"Pragma", FPragma);
  WriteHeader(u"Transfer-Encoding", FTransferEncoding);
  // Custom lines go out exactly as they are: neither folded nor merged
  // with the typed lines above.
  if (FCustomHeaders->Count() > 0) FRawHeaders->SetText(FRawHeaders->Text() + CustomHeaderText());
}

// The custom lines, checked; when RawHeaders does not fold, a custom header
// that its own list folded is joined back into one line (as a reader would
// unfold it), so that it too goes out on one line.
String TIdEntityHeaderInfo::CustomHeaderText() const {
  const bool unfold = !FRawHeaders->FoldLines();
  String text;
  for (int i = 0; i < FCustomHeaders->Count(); ++i) {
    const String line = FCustomHeaders->Get(i);
    headerinfo::CheckHeaderText(FCustomHeaders->LineName(i), line);
    const bool continuation = !line.empty() && IsSpaceOrTab(line[0]);
    if (unfold && continuation && !text.empty()) {
      text.resize(text.size() - 2);  // the CR LF of the line it continues
      text.resize(TrimRightControlsAndSpace(text).size());
      text += u' ';
      text += TrimControlsAndSpace(line);
    } else {
      text += line;
    }
    text += u"\r\n";
  }
  return text;
}

void TIdEntityHeaderInfo::ParseRawHeaders() {
  ParseFields(TIdHeaderNames(*FRawHeaders));
}

// The text fields take the values into the storage they already have, so a
// client reading similar responses makes no new strings for them.
void TIdEntityHeaderInfo::ParseFields(const TIdHeaderNames& raw) {
  using F = THeaderField;
  raw.AssignValue(F::CacheControl, FCacheControl);
  raw.AssignValue(F::Connection, FConnection);
  raw.AssignValue(F::ContentVersion, FContentVersion);
  raw.AssignValue(F::ContentDisposition, FContentDisposition);
  raw.AssignValue(F::ContentEncoding, FContentEncoding);
  raw.AssignValue(F::ContentLanguage, FContentLanguage);
  String scratch;
  SetContentTypeText(raw.Value(F::ContentType, scratch));
  ParseContentLength(raw);
  ParseContentRange(raw);
  const StringView date = raw.Value(F::Date, scratch);
  FDate = date.empty() ? Now() : InternetDateToLocal(date);
  FLastModified = InternetDateToLocal(raw.Value(F::LastModified, scratch));
  ParseExpires(raw);
  raw.AssignValue(F::ETag, FETag);
  raw.AssignValue(F::Pragma, FPragma);
  raw.AssignValue(F::TransferEncoding, FTransferEncoding);
}

// Every "Content-Length" line and every item of a comma list must give the
// same strict decimal value; otherwise the length is unknown and marked as
// invalid, so that the body reader never works from a length an attacker
// could make ambiguous, negative or wrapped.
void TIdEntityHeaderInfo::ParseContentLength(const TIdHeaderNames& ANames) {
  FContentLength = -1;
  FHasContentLength = false;
  FContentLengthInvalid = false;
  FContentLengthIgnored = false;
  int items = 0;
  int64_t first = -1;
  bool bad = false;
  bool disagree = false;
  ANames.ForEachValue(THeaderField::ContentLength, [&](StringView AValue) {
    for (StringView rest = AValue;;) {
      const size_t comma = FindChar(rest, u',');
      const int64_t item = StrictLength(rest.substr(0, comma));
      if (items++ == 0) first = item;
      bad = bad || item < 0;
      disagree = disagree || item != first;
      if (comma == StringView::npos) break;
      rest = rest.substr(comma + 1);
    }
  });
  if (items == 0) return;
  // One value that is no length says nothing about the body; several that
  // disagree (or a bad one among them) say two things at once.
  if (items == 1 && bad) {
    FContentLengthIgnored = true;
    return;
  }
  if (bad || disagree) {
    FContentLengthInvalid = true;
    return;
  }
  FContentLength = first;
  FHasContentLength = true;
}

// 'bytes 0-499/1234', 'bytes */1234', 'bytes 500-999/*'.
void TIdEntityHeaderInfo::ParseContentRange(const TIdHeaderNames& ANames) {
  FContentRangeStart = -1;
  FContentRangeEnd = -1;
  FContentRangeInstanceLength = -1;
  FContentRangeUnits.clear();
  String scratch;
  const StringView value = ANames.Value(THeaderField::ContentRange, scratch);
  if (value.empty()) return;
  String rest(value);
  const String units = TakeToken(rest, u" ");
  String range = TakeToken(rest, u"/");
  const String length = TakeToken(rest, u" ");
  const String start = TakeToken(range, u"-");
  FContentRangeUnits = units;
  FContentRangeStart = TrimmedToInt64Def(start, -1);
  FContentRangeEnd = TrimmedToInt64Def(range, -1);
  FContentRangeInstanceLength = TrimmedToInt64Def(length, -1);
}

// A number is a count of seconds from now; anything else an Internet date.
void TIdEntityHeaderInfo::ParseExpires(const TIdHeaderNames& ANames) {
  String scratch;
  const StringView value = ANames.Value(THeaderField::Expires, scratch);
  if (IsIntegerText(value)) {
    const int64_t seconds = TrimmedToInt64Def(value, 0);
    FExpires = seconds < 0 ? 0 : Now() + static_cast<double>(seconds) / 86400.0;
    return;
  }
  try {
    FExpires = InternetDateToLocal(value);
  } catch (const Exception&) {
    FExpires = Now() - 1.0 / 86400.0;
  }
}

void TIdMetaHTTPEquiv::ProcessMetaHTTPEquiv(TStream& AStream) {
  ScanMetaHttpEquiv(AStream, *FRawHeaders);
  if (FRawHeaders->Count() > 0) ParseRawHeaders();
}

}  // namespace wb

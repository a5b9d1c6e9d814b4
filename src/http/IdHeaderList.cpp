#include "http/IdHeaderList.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "core/IdGlobal.h"
#include "platform/AsciiText.h"
#include "platform/TextScan.h"

namespace wb {

namespace {

bool IsContinuation(const String& line) {
  return !line.empty() && IsSpaceOrTab(line[0]);
}

// The separator as it is searched for in a line: without its trailing white
// space, so that 'Name:value' and 'Name: value' both split at the colon.
StringView SearchSeparator(const String& separator) {
  return TrimRightControlsAndSpace(StringView(separator));
}

StringView NameOfLine(StringView line, StringView sep) {
  if (sep.empty()) return {};
  size_t p = sep.size() == 1 ? FindChar(line, sep[0]) : line.find(sep);
  if (p == StringView::npos) return {};
  return line.substr(0, p);
}

// Keeps a list's update bracket balanced when an operation inside it throws.
class UpdateScope {
 public:
  explicit UpdateScope(TStrings& list) : FList(list) { FList.BeginUpdate(); }
  ~UpdateScope() { FList.EndUpdate(); }
  UpdateScope(const UpdateScope&) = delete;
  UpdateScope& operator=(const UpdateScope&) = delete;

 private:
  TStrings& FList;
};

// Headers whose parameters follow MIME quoting rather than RFC 822's.
bool IsMimeHeaderName(StringView AName) {
  return SameTextNoCase(AName, u"Content-Type") || SameTextNoCase(AName, u"Content-Disposition");
}

// State of one WrapHeaderText run. Positions and columns are 1-based, which
// keeps the column arithmetic simple; At and Append convert to indices.
class HeaderWrapper {
 public:
  HeaderWrapper(const String& text, const String& breakStr, const String& breakChars, int maxCol)
      : FText(text), FBreakStr(breakStr), FBreakChars(breakChars), FMaxCol(maxCol) {}

  String Run() {
    const int len = Length();
    while (FPos <= len) {
      Char c = At(FPos);
      Classify(c);
      ++FPos;
      ++FCol;
      if (!FInQuote && (FExistingBreak || (FCol > FMaxCol && FBreakPos > FSegStart))) {
        BreakHere(c);
      }
    }
    Append(FSegStart, len);
    return std::move(FResult);
  }

 private:
  int Length() const { return static_cast<int>(FText.size()); }
  Char At(int pos) const { return FText[static_cast<size_t>(pos) - 1]; }
  bool IsBreakChar(Char c) const { return FBreakChars.find(c) != String::npos; }

  void Append(int from, int to) {
    if (to < from) return;
    FResult.append(FText, static_cast<size_t>(from) - 1, static_cast<size_t>(to - from) + 1);
  }

  bool BreakStrAt(int pos) const {
    StringView rest = StringView(FText).substr(static_cast<size_t>(pos) - 1);
    if (rest.size() < FBreakStr.size()) return false;
    return SameTextNoCase(rest.substr(0, FBreakStr.size()), FBreakStr);
  }

  void Classify(Char c) {
    if (!FBreakStr.empty() && c == FBreakStr[0]) {
      if (!FInQuote) {
        FExistingBreak = BreakStrAt(FPos);
        if (FExistingBreak) {
          FPos += static_cast<int>(FBreakStr.size()) - 1;
          FBreakPos = FPos;
        }
      }
    } else if (IsBreakChar(c)) {
      if (!FInQuote) FBreakPos = FPos;
    } else if (c == u'"') {
      FInQuote = !FInQuote;
    }
  }

  void BreakHere(Char c) {
    const int len = Length();
    FCol = FPos - FBreakPos;
    Append(FSegStart, FBreakPos);
    // After a closing quote nothing is skipped and no break is written.
    if (c != u'"') {
      while (FPos <= len && (IsBreakChar(At(FPos)) || At(FPos) == u'\r' || At(FPos) == u'\n')) {
        ++FPos;
      }
      if (!FExistingBreak && FPos < len) FResult += FBreakStr;
    }
    ++FBreakPos;
    FSegStart = FBreakPos;
    FExistingBreak = false;
  }

  const String& FText;
  const String& FBreakStr;
  const String& FBreakChars;
  const int FMaxCol;
  int FPos = 1;
  int FCol = 1;
  int FSegStart = 1;
  int FBreakPos = 0;
  bool FInQuote = false;
  bool FExistingBreak = false;
  String FResult;
};

}  // namespace

String WrapHeaderText(const String& AText, const String& ABreakStr, const String& ABreakChars,
                      int AMaxCol) {
  return HeaderWrapper(AText, ABreakStr, ABreakChars, AMaxCol).Run();
}

TIdHeaderList::TIdHeaderList(TIdHeaderQuotingType AQuoteType) : FQuoteType(AQuoteType) {}

int TIdHeaderList::IndexOfName(const String& AName) const {
  return IndexOfNameIn(AName, 0, Count());
}

int TIdHeaderList::IndexOfNameIn(StringView AName, int AFrom, int ATo) const {
  const int count = std::min(ATo, Count());
  if (std::max(AFrom, 0) >= count) return -1;
  StringView sep = SearchSeparator(FNameValueSeparator);
  const bool asciiName = IsAllAscii(AName);
  // An ASCII name equals only an ASCII name of its length, and a line's
  // name ends at the first separator. With a one-character separator that
  // no letter case maps onto, and a name without it, the line must hold
  // the name followed by the separator: no name is cut out of the line.
  if (asciiName && !AName.empty() && sep.size() == 1 && AsciiUpper(sep[0]) == AsciiLower(sep[0]) &&
      AName.find(sep[0]) == StringView::npos) {
    const size_t n = AName.size();
    for (int i = std::max(AFrom, 0); i < count; ++i) {
      const String& line = LineRef(i);
      if (line.size() > n && line[n] == sep[0] &&
          SameAsciiNoCase(StringView(line).substr(0, n), AName)) {
        return i;
      }
    }
    return -1;
  }
  for (int i = std::max(AFrom, 0); i < count; ++i) {
    StringView name = NameOfLine(LineRef(i), sep);
    // Two ASCII names of different lengths are different names; any other
    // pair takes the full comparison.
    if (asciiName && name.size() != AName.size() && IsAllAscii(name)) continue;
    if (SameTextNoCase(name, AName)) return i;
  }
  return -1;
}

String TIdHeaderList::LineName(int i) const {
  return String(NameOfLine(LineRef(i), SearchSeparator(FNameValueSeparator)));
}

String TIdHeaderList::Values(const String& AName) const {
  int i = IndexOfName(AName);
  return ReadFoldedValue(i);
}

String TIdHeaderList::ReadFoldedValue(int& i) const {
  const int count = Count();
  if (i < 0 || i >= count) return {};
  const String& line = LineRef(i);
  ++i;
  StringView sep = SearchSeparator(FNameValueSeparator);
  size_t p = sep.empty() ? String::npos : line.find(sep);
  size_t start = p == String::npos ? 0 : p + sep.size();
  String value(TrimControlsAndSpace(StringView(line).substr(start)));
  if (FUnfoldLines) {
    // Appending in place keeps a header with many continuation lines linear.
    while (i < count) {
      const String& next = LineRef(i);
      if (!IsContinuation(next)) break;
      value = TrimControlsAndSpace(std::move(value));
      value += u' ';
      value += TrimControlsAndSpace(next);
      ++i;
    }
  }
  return TrimControlsAndSpace(std::move(value));
}

void TIdHeaderList::SkipFoldedValue(int& i) const {
  const int count = Count();
  if (i < 0 || i >= count) return;
  ++i;
  if (!FUnfoldLines) return;
  while (i < count && IsContinuation(LineRef(i))) ++i;
}

void TIdHeaderList::SetValue(const String& AName, const String& AValue) {
  int i = IndexOfName(AName);
  if (!AValue.empty()) {
    String line;
    line.reserve(AName.size() + FNameValueSeparator.size() + AValue.size());
    line += AName;
    line += FNameValueSeparator;
    line += AValue;
    if (FFoldLines) {
      if (i < 0) i = Add(String());
      DeleteContinuationLines(i);
      ReplaceWithFolded(line, i);
    } else if (i < 0) {
      Add(std::move(line));
    } else {
      Put(i, line);
    }
  } else if (i >= 0) {
    if (FFoldLines) DeleteContinuationLines(i);
    Delete(i);
  }
}

void TIdHeaderList::Extract(const String& AName, TStrings* ADest) const {
  if (ADest == nullptr) return;
  UpdateScope update(*ADest);
  StringView sep = SearchSeparator(FNameValueSeparator);
  int i = 0;
  while (i < Count()) {
    StringView name = NameOfLine(LineRef(i), sep);
    if (SameTextNoCase(name, AName)) {
      ADest->Add(ReadFoldedValue(i));
    } else {
      SkipFoldedValue(i);
    }
  }
}

void TIdHeaderList::ConvertToStdValues(TStrings* ADest) const {
  if (ADest == nullptr) return;
  int i = 0;
  while (i < Count()) {
    String name = LineName(i);
    String value = ReadFoldedValue(i);
    ADest->Add(name + u'=' + value);
  }
}

void TIdHeaderList::AddValue(const String& AName, const String& AValue) {
  if (AName.empty() || AValue.empty()) return;
  String line = AName + FNameValueSeparator + AValue;
  int i = Add(String());
  if (FFoldLines) {
    ReplaceWithFolded(line, i);
  } else {
    Put(i, line);
  }
}

void TIdHeaderList::AddStdValues(const TStrings& ASrc) {
  UpdateScope update(*this);
  const int count = ASrc.Count();
  for (int i = 0; i < count; ++i) {
    String line = ASrc.Get(i);
    size_t eq = line.find(u'=');
    if (eq != String::npos) line.replace(eq, 1, FNameValueSeparator);
    Add(line);
  }
}

void TIdHeaderList::AddStrings(const TStrings& Strings) {
  if (dynamic_cast<const TIdHeaderList*>(&Strings) != nullptr) {
    TStringList::AddStrings(Strings);
  } else {
    AddStdValues(Strings);
  }
}

void TIdHeaderList::Assign(const TStrings& source) {
  if (&source == this) return;
  UpdateScope update(*this);
  Clear();
  AddStrings(source);
}

void TIdHeaderList::SetHeaderParam(const String& AName, const String& AParam,
                                   const String& AValue) {
  String updated = ReplaceHeaderParam(Values(AName), AParam, AValue, ParamQuoting(AName));
  SetValue(AName, updated);
}

TIdHeaderQuotingType TIdHeaderList::ParamQuoting(StringView AName) const {
  const bool mimeHeader = IsMimeHeaderName(AName);
  if (FQuoteType == QuoteRFC822 && mimeHeader) return QuoteMIME;
  if (FQuoteType == QuoteMIME && !mimeHeader) return QuoteRFC822;
  return FQuoteType;
}

void TIdHeaderList::DeleteFrom(int AIndex) {
  for (int i = Count() - 1; i >= AIndex; --i) Delete(i);
}

std::vector<String> TIdHeaderList::FoldHeaderLine(const String& AText) const {
  String wrapped = WrapHeaderText(AText, u"\r\n ", u"\t ,", FFoldLinesLength);
  std::vector<String> pieces;
  size_t start = 0;
  while (true) {
    size_t p = wrapped.find(u"\r\n", start);
    String piece = wrapped.substr(start, p == String::npos ? String::npos : p - start);
    piece.resize(TrimRightControlsAndSpace(piece).size());
    pieces.push_back(std::move(piece));
    if (p == String::npos) break;
    start = p + 2;
  }
  return pieces;
}

// Both edits below move the lines after the affected run once and add or
// delete only at the end of the list, so a header with thousands of
// continuation lines (or pieces) costs linear time rather than one shift of
// the whole tail per line. Header lists carry no objects, so moving the text
// is enough.
void TIdHeaderList::DeleteContinuationLines(int i) {
  const int first = i + 1;
  int end = first;
  while (end < Count() && IsContinuation(Get(end))) ++end;
  const int removed = end - first;
  if (removed == 0) return;
  const int count = Count();
  for (int j = end; j < count; ++j) Put(j - removed, Get(j));
  for (int j = count - 1; j >= count - removed; --j) Delete(j);
}

void TIdHeaderList::ReplaceWithFolded(const String& AText, int i) {
  std::vector<String> pieces = FoldHeaderLine(AText);
  const int extra = static_cast<int>(pieces.size()) - 1;
  if (extra > 0) {
    const int count = Count();
    for (int k = 0; k < extra; ++k) Add(String());
    for (int j = count - 1; j > i; --j) Put(j + extra, Get(j));
  }
  for (int k = 0; k <= extra; ++k) Put(i + k, pieces[static_cast<size_t>(k)]);
}

namespace {

constexpr size_t kLongestKnownName = 22;

constexpr bool IsAsciiLetter(Char c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// A known name, kept ready for comparing without regard to letter case: a
// letter matches itself in either case (the two differ only in bit 5), any
// other character only itself.
struct KnownName {
  constexpr KnownName(StringView AText, THeaderField AField) : Text(AText), Field(AField) {
    for (size_t i = 0; i < AText.size() && i < kLongestKnownName; ++i) {
      CaseBit[i] = IsAsciiLetter(AText[i]) ? 0x20 : 0;
      Lower[i] = static_cast<Char>(AText[i] | CaseBit[i]);
    }
  }

  // Whether the first Text.size() characters of AText spell this name.
  bool StartsText(const Char* AText) const {
    for (size_t i = 0; i < Text.size(); ++i) {
      if ((AText[i] | CaseBit[i]) != Lower[i]) return false;
    }
    return true;
  }
  bool IsText(StringView AText) const {
    return AText.size() == Text.size() && StartsText(AText.data());
  }

  StringView Text;
  THeaderField Field;
  std::array<Char, kLongestKnownName> Lower{};
  std::array<Char, kLongestKnownName> CaseBit{};
};

// In the order of THeaderField.
constexpr KnownName kKnownNames[] = {
    {u"Content-Type", THeaderField::ContentType},
    {u"Content-Length", THeaderField::ContentLength},
    {u"Date", THeaderField::Date},
    {u"Server", THeaderField::Server},
    {u"Connection", THeaderField::Connection},
    {u"Transfer-Encoding", THeaderField::TransferEncoding},
    {u"Content-Encoding", THeaderField::ContentEncoding},
    {u"Cache-control", THeaderField::CacheControl},
    {u"Set-Cookie", THeaderField::SetCookie},
    {u"Location", THeaderField::Location},
    {u"Last-Modified", THeaderField::LastModified},
    {u"ETag", THeaderField::ETag},
    {u"Expires", THeaderField::Expires},
    {u"Accept-Ranges", THeaderField::AcceptRanges},
    {u"Content-Range", THeaderField::ContentRange},
    {u"Content-Language", THeaderField::ContentLanguage},
    {u"Content-Disposition", THeaderField::ContentDisposition},
    {u"Content-Version", THeaderField::ContentVersion},
    {u"Pragma", THeaderField::Pragma},
    {u"Proxy-Connection", THeaderField::ProxyConnection},
    {u"WWW-Authenticate", THeaderField::WWWAuthenticate},
    {u"Proxy-Authenticate", THeaderField::ProxyAuthenticate},
    {u"Set-Cookie2", THeaderField::SetCookie2},
    {u"Accept", THeaderField::Accept},
    {u"Accept-Charset", THeaderField::AcceptCharSet},
    {u"Accept-Encoding", THeaderField::AcceptEncoding},
    {u"Accept-Language", THeaderField::AcceptLanguage},
    {u"Host", THeaderField::Host},
    {u"From", THeaderField::From},
    {u"Referer", THeaderField::Referer},
    {u"User-Agent", THeaderField::UserAgent},
    {u"Range", THeaderField::Range},
    {u"X-HTTP-Method-Override", THeaderField::MethodOverride},
};
static_assert(std::size(kKnownNames) == kHeaderFieldCount);

constexpr bool NamesFollowTheFields() {
  for (size_t k = 0; k < std::size(kKnownNames); ++k) {
    if (static_cast<size_t>(kKnownNames[k].Field) != k) return false;
  }
  return true;
}
static_assert(NamesFollowTheFields());

constexpr size_t kNamesPerLetter = 9;

// The known names by their first letter (a to z, either case), as indices
// into kKnownNames (-1: no more), the most common first. Most lines of other
// names are told apart by that letter and one more character, without a
// look at the rest.
using NamesByLetter = std::array<std::array<int8_t, kNamesPerLetter>, 26>;

constexpr size_t LetterIndex(Char c) {
  return static_cast<size_t>((c | 0x20) - u'a');
}

// Every known name begins with a letter and holds only letters, digits and
// dashes (so never a colon), and each letter begins few enough of them.
constexpr bool KnownNamesFit() {
  size_t perLetter[26] = {};
  for (const KnownName& name : kKnownNames) {
    if (name.Text.empty() || name.Text.size() > kLongestKnownName) return false;
    if (LetterIndex(name.Text[0]) >= 26) return false;
    for (Char c : name.Text) {
      if (!IsAsciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'-') return false;
    }
    if (++perLetter[LetterIndex(name.Text[0])] > kNamesPerLetter) return false;
  }
  return true;
}
static_assert(KnownNamesFit());

constexpr NamesByLetter MakeNamesByLetter() {
  NamesByLetter table{};
  for (auto& names : table) names.fill(-1);
  for (size_t k = 0; k < std::size(kKnownNames); ++k) {
    auto& names = table[LetterIndex(kKnownNames[k].Text[0])];
    size_t n = 0;
    while (names[n] >= 0) ++n;
    names[n] = static_cast<int8_t>(k);
  }
  return table;
}

constexpr NamesByLetter kNamesByLetter = MakeNamesByLetter();

// The candidates for a text that begins with c; an empty list for a
// character that begins no known name.
const std::array<int8_t, kNamesPerLetter>& CandidatesFor(Char c) {
  static constexpr std::array<int8_t, kNamesPerLetter> kNone = [] {
    std::array<int8_t, kNamesPerLetter> none{};
    none.fill(-1);
    return none;
  }();
  const size_t letter = LetterIndex(c);
  return letter < 26 ? kNamesByLetter[letter] : kNone;
}

const KnownName& KnownNameOf(THeaderField AField) {
  return kKnownNames[static_cast<size_t>(AField)];
}

// The field of a line when the list splits lines at a colon (the usual
// separator): the line begins with a known name, letter case aside, and the
// colon follows it at once. No known name holds a colon, so that colon is
// the line's first and the name is the line's name; a line whose colon comes
// anywhere else is not the field. This needs no search for the colon.
THeaderField FieldOfColonLine(StringView line) {
  if (line.empty()) return THeaderField::None;
  for (int8_t k : CandidatesFor(line[0])) {
    if (k < 0) break;
    const KnownName& known = kKnownNames[static_cast<size_t>(k)];
    const size_t n = known.Text.size();
    if (line.size() > n && line[n] == u':' && known.StartsText(line.data())) {
      return known.Field;
    }
  }
  return THeaderField::None;
}

// The value part of a line split at sep (the whole line when sep is not in
// it), trimmed, as the list's ReadFoldedValue reads it.
StringView ValueOfLine(StringView line, StringView sep) {
  size_t p = StringView::npos;
  if (!sep.empty()) p = sep.size() == 1 ? FindChar(line, sep[0]) : line.find(sep);
  return TrimControlsAndSpace(line.substr(p == StringView::npos ? 0 : p + sep.size()));
}

}  // namespace

// A name that differs from a known one only in letter case is that field;
// names with characters above U+007F never match one (the list's
// comparison refuses to fold them onto ASCII letters).
THeaderField TIdHeaderNames::FieldOfName(StringView AName) {
  if (AName.empty()) return THeaderField::None;
  for (int8_t k : CandidatesFor(AName[0])) {
    if (k < 0) break;
    const KnownName& known = kKnownNames[static_cast<size_t>(k)];
    if (known.IsText(AName)) return known.Field;
  }
  return THeaderField::None;
}

StringView TIdHeaderNames::NameOfField(THeaderField AField) {
  return AField == THeaderField::None ? StringView() : KnownNameOf(AField).Text;
}

// Continuation lines need no test of their own: their names begin with a
// space or a tab, which no known name does.
TIdHeaderNames::TIdHeaderNames(const TIdHeaderList& AList)
    : FList(AList), FSeparator(SearchSeparator(AList.NameValueSeparator())) {
  const bool colon = FSeparator.size() == 1 && FSeparator[0] == u':';
  const int count = AList.Count();
  for (int i = 0; i < count; ++i) {
    const StringView line = AList.LineRef(i);
    const THeaderField field =
        colon ? FieldOfColonLine(line) : FieldOfName(NameOfLine(line, FSeparator));
    if (field == THeaderField::None) continue;
    FieldLines& lines = FSlots[Slot(field)];
    if (lines.First < 0) lines.First = i;
    lines.Last = i;
  }
}

bool TIdHeaderNames::IsLineOf(int i, THeaderField AField) const {
  return KnownNameOf(AField).IsText(NameOfLine(FList.LineRef(i), FSeparator));
}

StringView TIdHeaderNames::ValueAt(int i, String& AScratch) const {
  if (FList.UnfoldLines() && i + 1 < FList.Count() && IsContinuation(FList.LineRef(i + 1))) {
    AScratch = FList.ReadFoldedValue(i);
    return AScratch;
  }
  return ValueOfLine(FList.LineRef(i), FSeparator);
}

StringView TIdHeaderNames::Value(THeaderField AField, String& AScratch) const {
  const int i = IndexOf(AField);
  if (i < 0) return {};
  return ValueAt(i, AScratch);
}

void TIdHeaderNames::AssignValue(THeaderField AField, String& ADest) const {
  const int i = IndexOf(AField);
  if (i < 0) {
    ADest.clear();
    return;
  }
  String scratch;
  const StringView value = ValueAt(i, scratch);
  if (value.data() == scratch.data()) {
    ADest = std::move(scratch);
  } else {
    ADest.assign(value);
  }
}

int TIdHeaderNames::IndexOfName(StringView AName) const {
  const THeaderField field = FieldOfName(AName);
  if (field == THeaderField::None) return FList.IndexOfName(String(AName));
  return IndexOf(field);
}

String TIdHeaderNames::Values(StringView AName) const {
  const THeaderField field = FieldOfName(AName);
  if (field == THeaderField::None) return FList.Values(String(AName));
  String value;
  AssignValue(field, value);
  return value;
}

void TIdHeaderNames::Extract(StringView AName, TStrings* ADest) const {
  if (ADest == nullptr) return;
  const THeaderField field = FieldOfName(AName);
  if (field == THeaderField::None) {
    FList.Extract(String(AName), ADest);
    return;
  }
  Extract(field, ADest);
}

void TIdHeaderNames::Extract(THeaderField AField, TStrings* ADest) const {
  if (ADest == nullptr) return;
  UpdateScope update(*ADest);
  ForEachValue(AField, [&](StringView AValue) { ADest->Add(String(AValue)); });
}

}  // namespace wb

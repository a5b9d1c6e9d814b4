#include "http/IdHeaderList.h"

#include <algorithm>
#include <cstring>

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

// Whether ALine is the pieces of AParts joined.
bool HoldsJoined(StringView ALine, std::initializer_list<StringView> AParts) {
  size_t at = 0;
  for (StringView part : AParts) {
    if (part.empty()) continue;
    // Equality alone is asked, which comparing the bytes answers faster.
    if (ALine.size() - at < part.size() ||
        std::memcmp(ALine.data() + at, part.data(), part.size() * sizeof(Char)) != 0) {
      return false;
    }
    at += part.size();
  }
  return at == ALine.size();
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

void TIdHeaderList::PutLine(int AIndex, std::initializer_list<StringView> AParts) {
  if (AIndex < Count()) {
    if (GetObject(AIndex) != nullptr) PutObject(AIndex, nullptr);
    // A head sent again mostly rewrites lines with what they hold.
    if (HoldsJoined(LineRef(AIndex), AParts)) return;
  }
  // The pieces may be views into the line being replaced: they are joined
  // apart from it first.
  FPutLine.clear();
  for (StringView part : AParts) FPutLine += part;
  if (AIndex == Count()) {
    Add(FPutLine);
    return;
  }
  Put(AIndex, FPutLine);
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

TIdHeaderNames::TIdHeaderNames(const TIdHeaderList& AList) : FList(AList) {
  const StringView sep = SearchSeparator(AList.NameValueSeparator());
  const int count = AList.Count();
  FLines.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const String& line = AList.LineRef(i);
    const StringView name = NameOfLine(line, sep);
    FLines.push_back({name, -1, IsAllAscii(name), IsContinuation(line)});
  }
  size_t buckets = 8;
  while (buckets < FLines.size() * 2) buckets *= 2;
  FBuckets.assign(buckets, -1);
  // Filed from the last line up, so that each bucket lists its lines in
  // order and the first match found is the first in the list.
  for (int i = count - 1; i >= 0; --i) {
    Line& line = FLines[static_cast<size_t>(i)];
    if (!line.AsciiName) continue;
    int& first = FBuckets[HashOfAsciiName(line.Name) & (buckets - 1)];
    line.NextInBucket = first;
    first = i;
  }
}

// The length and four characters spread over the name tell most header
// names apart, and cost the same for a long name as for a short one; names
// that share a bucket are told apart by comparing them. Setting bit 5 makes
// the two cases of a letter hash alike (other characters that it pairs up
// only share a bucket).
uint32_t TIdHeaderNames::HashOfAsciiName(StringView AName) {
  const size_t n = AName.size();
  if (n == 0) return 0;
  auto at = [&](size_t i) { return static_cast<uint32_t>(AName[i] | 0x20); };
  uint32_t hash = static_cast<uint32_t>(n);
  hash = hash * 31 + at(0);
  hash = hash * 31 + at(n / 2);
  hash = hash * 31 + at(n >= 2 ? n - 2 : 0);
  hash = hash * 31 + at(n - 1);
  return hash ^ (hash >> 7);
}

int TIdHeaderNames::FirstInBucket(StringView AName) const {
  return FBuckets[HashOfAsciiName(AName) & (FBuckets.size() - 1)];
}

bool TIdHeaderNames::Matches(const Line& ALine, StringView AName, bool AAsciiName) const {
  if (AAsciiName) return ALine.AsciiName && SameAsciiNoCase(ALine.Name, AName);
  return SameTextNoCase(ALine.Name, AName);
}

// The first line after i (i = -1: from the top) whose name is AName; -1 when
// there is none.
int TIdHeaderNames::NextMatch(int i, StringView AName, bool AAsciiName) const {
  const int count = static_cast<int>(FLines.size());
  if (AAsciiName) {
    int j = i < 0 ? FirstInBucket(AName) : FLines[static_cast<size_t>(i)].NextInBucket;
    while (j >= 0 && !Matches(FLines[static_cast<size_t>(j)], AName, true)) {
      j = FLines[static_cast<size_t>(j)].NextInBucket;
    }
    return j;
  }
  for (int j = i + 1; j < count; ++j) {
    if (Matches(FLines[static_cast<size_t>(j)], AName, false)) return j;
  }
  return -1;
}

bool TIdHeaderNames::StartsAHeader(int i) const {
  return i == 0 || !FList.UnfoldLines() || !FLines[static_cast<size_t>(i)].Continuation;
}

int TIdHeaderNames::IndexOfName(StringView AName) const {
  return NextMatch(-1, AName, IsAllAscii(AName));
}

String TIdHeaderNames::Values(StringView AName) const {
  int i = IndexOfName(AName);
  return FList.ReadFoldedValue(i);
}

void TIdHeaderNames::Extract(StringView AName, TStrings* ADest) const {
  if (ADest == nullptr) return;
  UpdateScope update(*ADest);
  const bool ascii = IsAllAscii(AName);
  for (int i = NextMatch(-1, AName, ascii); i >= 0; i = NextMatch(i, AName, ascii)) {
    if (!StartsAHeader(i)) continue;
    int at = i;
    ADest->Add(FList.ReadFoldedValue(at));
  }
}

}  // namespace wb

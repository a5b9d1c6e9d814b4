#include "core/IdGlobalStrings.h"

#include <locale.h>
#include <time.h>
#include <wctype.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/IdException.h"
#include "core/IdExceptionCore.h"
#include "core/Messages.h"
#include "platform/AsciiText.h"
#include "platform/ClassesStrings.h"
#include "platform/SysUtils.h"

namespace wb {
namespace {

// --- Case mapping -------------------------------------------------------------

// The Unicode case tables of glibc's built-in C.UTF-8 locale, opened once
// and only ever passed to the *_l functions, so the process locale (and a
// Turkish user's dotted/dotless i) never takes part.
class CaseLocale {
 public:
  CaseLocale() : FLocale(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {}
  ~CaseLocale() {
    if (FLocale) freelocale(FLocale);
  }
  CaseLocale(const CaseLocale&) = delete;
  CaseLocale& operator=(const CaseLocale&) = delete;
  locale_t Get() const { return FLocale; }

 private:
  locale_t FLocale;
};

locale_t UnicodeCaseLocale() {
  static const CaseLocale instance;
  return instance.Get();
}

// Maps one non-ASCII code point; a mapping that would land on an ASCII
// character (dotless i, long s, Kelvin sign...) is refused so that such
// text never matches an ASCII name.
char32_t MapNonAscii(char32_t c, bool toUpper) {
  locale_t loc = UnicodeCaseLocale();
  if (loc == locale_t{}) return c;
  wint_t mapped =
      toUpper ? towupper_l(static_cast<wint_t>(c), loc) : towlower_l(static_cast<wint_t>(c), loc);
  if (mapped < 0x80 || mapped > 0x10FFFF) return c;
  return static_cast<char32_t>(mapped);
}

char32_t FoldCodePoint(char32_t c) {
  if (c < 0x80) return AsciiUpper(static_cast<Char>(c));
  return MapNonAscii(c, true);
}

bool IsHighSurrogate(Char c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(Char c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// The code point at i (an unpaired surrogate stands for itself); advances i.
char32_t NextCodePoint(StringView s, size_t& i) {
  Char c = s[i++];
  if (IsHighSurrogate(c) && i < s.size() && IsLowSurrogate(s[i])) {
    char32_t low = s[i++];
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (low - 0xDC00);
  }
  return c;
}

void AppendCodePoint(String& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<Char>(c);
    return;
  }
  c -= 0x10000;
  out += static_cast<Char>(0xD800 + (c >> 10));
  out += static_cast<Char>(0xDC00 + (c & 0x3FF));
}

// --- Integer literals -----------------------------------------------------------

// Accumulates digits of the given base from all of s into value; false for
// an empty run, a non-digit, or a value above maxValue.
bool ReadDigits(StringView s, int base, uint64_t maxValue, uint64_t& value) {
  if (s.empty()) return false;
  value = 0;
  for (Char c : s) {
    int digit = HexDigitValue(c);
    if (digit < 0 || digit >= base) return false;
    if (value > (maxValue - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
      return false;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return true;
}

// One integer literal of `bits` width: leading spaces, a sign, then decimal
// digits or hexadecimal after "$", "x", "X", "0x", "0X". Hexadecimal may
// fill all the bits (and wraps to a negative value); decimal must fit the
// signed range.
bool ParseIntegerLiteral(StringView s, int bits, int64_t& result) {
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  StringView rest = s.substr(i);
  bool hex = false;
  if (!rest.empty() && (rest[0] == u'$' || rest[0] == u'x' || rest[0] == u'X')) {
    hex = true;
    rest.remove_prefix(1);
  } else if (rest.size() >= 2 && rest[0] == u'0' && (rest[1] == u'x' || rest[1] == u'X')) {
    hex = true;
    rest.remove_prefix(2);
  }
  const uint64_t unsignedMax = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  const uint64_t signedMax = unsignedMax >> 1;
  uint64_t magnitude = 0;
  if (hex) {
    if (!ReadDigits(rest, 16, unsignedMax, magnitude)) return false;
    // Reinterpret the full-width bit pattern as signed, like a hex literal.
    int64_t value = static_cast<int64_t>(magnitude);
    if (bits < 64 && magnitude > signedMax) value -= static_cast<int64_t>(unsignedMax) + 1;
    result = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(value)) : value;
    if (bits < 64) result = static_cast<int32_t>(static_cast<uint32_t>(result));
    return true;
  }
  if (!ReadDigits(rest, 10, negative ? signedMax + 1 : signedMax, magnitude)) return false;
  result = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

String InvalidIntegerMessage(StringView text) {
  return FormatInvariant(u"'%s' is not a valid integer value", {text});
}

// --- IPv4 -------------------------------------------------------------------------

bool IsOctalText(StringView s) {
  return !s.empty() && s[0] == u'0' &&
         std::all_of(s.begin(), s.end(), [](Char c) { return c >= u'0' && c <= u'7'; });
}

// The value of one dotted part: "0x" hexadecimal, a leading-zero octal
// number, or any integer literal.
bool IPv4PartValue(StringView part, uint64_t& value) {
  if (part.size() >= 2 && part[0] == u'0' && (part[1] == u'x' || part[1] == u'X')) {
    return ReadDigits(part.substr(2), 16, ~uint64_t{0}, value);
  }
  int64_t literal = 0;
  if (!ParseIntegerLiteral(part, 64, literal)) return false;
  if (IsOctalText(part)) return ReadDigits(part, 8, ~uint64_t{0}, value);
  value = static_cast<uint64_t>(literal);
  return true;
}

// --- IPv6 -------------------------------------------------------------------------

bool AppendHexGroup(String& out, StringView group) {
  uint64_t value = 0;
  if (!ReadDigits(group, 16, 0xFFFF, value)) return false;
  out += Format(u"%x:", {static_cast<unsigned>(value)});
  return true;
}

bool ReadOctet(StringView text, uint64_t& value) {
  return ReadDigits(text, 10, 255, value);
}

// Writes the dotted IPv4 tail a.b.c.d as the two groups "AABB:CCDD:".
bool AppendIPv4Tail(String& out, StringView s, size_t lastColon, const size_t* dots) {
  uint64_t octets[4];
  size_t bounds[5] = {lastColon, dots[0], dots[1], dots[2], s.size()};
  for (int k = 0; k < 4; ++k) {
    StringView piece = s.substr(bounds[k] + 1, bounds[k + 1] - bounds[k] - 1);
    // The last octet must end the text: trailing characters are not
    // dropped, they make the address invalid.
    if (k == 3 && piece.size() > 3) return false;
    if (!ReadOctet(piece, octets[k])) return false;
  }
  out += Format(u"%.2x%.2x:%.2x%.2x:",
                {static_cast<unsigned>(octets[0]), static_cast<unsigned>(octets[1]),
                 static_cast<unsigned>(octets[2]), static_cast<unsigned>(octets[3])});
  return true;
}

}  // namespace

// --- Comparison and search ----------------------------------------------------

bool SameTextNoCase(StringView a, StringView b) {
  // ASCII characters fold the same way on both paths, and each is one unit:
  // the common prefix of ASCII pairs is compared in place, and the first
  // other character (at the same index in both texts) starts the full
  // comparison.
  // The same text twice, the usual answer to "is it still that host", is
  // equal under any folding.
  // (An empty view may hold no pointer at all, which memcmp must not see.)
  if (a.size() == b.size() &&
      (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Char)) == 0)) {
    return true;
  }
  const size_t common = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i < common; ++i) {
    const Char ca = a[i];
    const Char cb = b[i];
    if ((ca | cb) >= 0x80) break;
    if (AsciiUpper(ca) != AsciiUpper(cb)) return false;
  }
  if (i == common) return a.size() == b.size();
  size_t j = i;
  while (i < a.size() && j < b.size()) {
    if (FoldCodePoint(NextCodePoint(a, i)) != FoldCodePoint(NextCodePoint(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

bool StartsWithNoCase(StringView AText, StringView APrefix) {
  if (AText.size() < APrefix.size()) return false;
  return SameTextNoCase(AText.substr(0, APrefix.size()), APrefix);
}

bool EndsWithNoCase(StringView AText, StringView ASuffix) {
  if (AText.size() < ASuffix.size()) return false;
  return SameTextNoCase(AText.substr(AText.size() - ASuffix.size()), ASuffix);
}

int IndexInTextList(StringView AText, std::span<const String> AList, bool ACaseSensitive) {
  for (size_t i = 0; i < AList.size(); ++i) {
    if (ACaseSensitive ? StringView(AList[i]) == AText : SameTextNoCase(AList[i], AText)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int IndexInTextList(StringView AText, std::initializer_list<StringView> AList,
                    bool ACaseSensitive) {
  int index = 0;
  for (StringView entry : AList) {
    if (ACaseSensitive ? entry == AText : SameTextNoCase(entry, AText)) return index;
    ++index;
  }
  return -1;
}

int FindText(StringView ASub, StringView AText) {
  return FindTextFrom(ASub, AText, 1);
}

int FindTextFrom(StringView ASub, StringView AText, int AStart) {
  if (AStart < 1) AStart = 1;
  if (ASub.empty() || AText.empty()) return 0;
  const size_t start = static_cast<size_t>(AStart) - 1;
  if (start >= AText.size() || AText.size() - start < ASub.size()) return 0;
  size_t found = AText.find(ASub, start);
  return found == StringView::npos ? 0 : static_cast<int>(found) + 1;
}

int FindTextBackward(StringView ASub, StringView AText, int AStart) {
  if (ASub.empty() || ASub.size() > AText.size()) return 0;
  const int lastStart = static_cast<int>(AText.size() - ASub.size()) + 1;
  if (AStart < 0) AStart = static_cast<int>(AText.size());
  if (AStart > lastStart) AStart = lastStart;
  for (int pos = AStart; pos >= 1; --pos) {
    if (SameTextNoCase(AText.substr(static_cast<size_t>(pos) - 1, ASub.size()), ASub)) {
      return pos;
    }
  }
  return 0;
}

bool CharAtEquals(StringView AText, int APos, Char AChar) {
  if (APos < 1) EIdException::Toss(RSInvalidCharPos);
  if (static_cast<size_t>(APos) > AText.size()) return false;
  return AText[static_cast<size_t>(APos) - 1] == AChar;
}

bool CharAtInSet(StringView AText, int APos, StringView ASet) {
  if (APos < 1) EIdException::Toss(RSInvalidCharPos);
  if (static_cast<size_t>(APos) > AText.size()) return false;
  return CharInSet(ASet, AText[static_cast<size_t>(APos) - 1]);
}

bool CharInSet(StringView ASet, Char AChar) {
  return ASet.find(AChar) != StringView::npos;
}

int CodeUnitsAt(StringView AText, int APos) {
  if (APos < 1 || static_cast<size_t>(APos) > AText.size()) {
    throw EArgumentException(FormatInvariant(RSCharIndexOutOfBounds, {APos}));
  }
  const size_t i = static_cast<size_t>(APos) - 1;
  const Char c = AText[i];
  if (IsHighSurrogate(c) && i + 1 < AText.size() && IsLowSurrogate(AText[i + 1])) return 2;
  if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
    throw EArgumentException(FormatInvariant(RSUnpairedSurrogate, {APos}));
  }
  return 1;
}

int AvailableChars(StringView AText, int ACount, int AIndex) {
  const int64_t available = std::max<int64_t>(static_cast<int64_t>(AText.size()) - AIndex + 1, 0);
  if (ACount >= 0 && ACount < available) return ACount;
  return static_cast<int>(std::min<int64_t>(available, std::numeric_limits<int>::max()));
}

// --- Manipulation -------------------------------------------------------------

String TakeToken(String& AInput, StringView ADelim, bool ARemove, bool ACaseSensitive) {
  size_t found = String::npos;
  const size_t delimLength = ADelim.size();
  if (!ADelim.empty()) {
    found =
        ACaseSensitive ? AInput.find(ADelim) : AsciiUpperText(AInput).find(AsciiUpperText(ADelim));
  }
  if (found == String::npos) {
    if (!ARemove) return AInput;
    String token = std::move(AInput);
    AInput.clear();
    return token;
  }
  String token = AInput.substr(0, found);
  if (ARemove) AInput.erase(0, found + delimLength);
  return token;
}

String ReplaceFirstOccurrence(StringView AText, StringView AOld, StringView ANew) {
  String result(AText);
  if (AOld.empty()) return result;
  const size_t found = result.find(AOld);
  if (found != String::npos) result.replace(found, AOld.size(), ANew);
  return result;
}

String LowerCaseText(StringView AText) {
  String out;
  out.reserve(AText.size());
  size_t i = 0;
  while (i < AText.size()) {
    char32_t c = NextCodePoint(AText, i);
    AppendCodePoint(out, c < 0x80 ? AsciiLower(static_cast<Char>(c)) : MapNonAscii(c, false));
  }
  return out;
}

void DeleteChars(String& AText, int AIndex, int ACount) {
  if (AIndex < 1 || ACount <= 0 || static_cast<size_t>(AIndex) > AText.size()) return;
  AText.erase(static_cast<size_t>(AIndex) - 1, static_cast<size_t>(ACount));
}

// A column's tag rides in the item's object slot as a plain number, never
// dereferenced (the list does not own its objects).
void SplitIntoColumns(StringView AData, TStrings& AStrings, StringView ADelim) {
  AStrings.Clear();
  size_t lead = 0;
  while (lead < AData.size() && IsControlOrSpace(AData[lead])) ++lead;
  const StringView trimmed = TrimControlsAndSpace(AData);
  auto addPiece = [&](size_t start, size_t end) {
    if (end <= start) return;
    const intptr_t tag = static_cast<intptr_t>(lead + start + 1);
    AStrings.AddObject(String(TrimControlsAndSpace(trimmed.substr(start, end - start))),
                       reinterpret_cast<TObject*>(tag));
  };
  size_t start = 0;
  if (!ADelim.empty()) {
    for (size_t found = trimmed.find(ADelim); found != StringView::npos;
         found = trimmed.find(ADelim, start)) {
      addPiece(start, found);
      start = found + ADelim.size();
    }
  }
  addPiece(start, trimmed.size());
}

int columnTagOf(const TStrings& AStrings, int AIndex) {
  return static_cast<int>(reinterpret_cast<intptr_t>(AStrings.Objects(AIndex)));
}

String FormatInvariant(StringView AFormat, const FormatArgs& AArgs) {
  return Format(AFormat, AArgs);
}

String FormatInvariant(StringView AFormat, std::initializer_list<FormatArg> AArgs) {
  return Format(AFormat, AArgs);
}

// --- Numbers --------------------------------------------------------------------

bool IsIntegerText(StringView AText) {
  int64_t value = 0;
  return ParseIntegerLiteral(AText, 64, value);
}

bool IsDecimalDigit(Char AChar) {
  return IsAsciiDigit(AChar);
}

int32_t TrimmedToInt(StringView AText) {
  int64_t value = 0;
  if (!ParseIntegerLiteral(TrimControlsAndSpace(AText), 32, value)) {
    throw EConvertError(InvalidIntegerMessage(AText));
  }
  return static_cast<int32_t>(value);
}

int64_t TrimmedToInt64(StringView AText) {
  int64_t value = 0;
  if (!ParseIntegerLiteral(TrimControlsAndSpace(AText), 64, value)) {
    throw EConvertError(InvalidIntegerMessage(AText));
  }
  return value;
}

int32_t TrimmedToIntDef(StringView AText, int32_t ADefault) {
  int64_t value = 0;
  return ParseIntegerLiteral(TrimControlsAndSpace(AText), 32, value) ? static_cast<int32_t>(value)
                                                                     : ADefault;
}

int64_t TrimmedToInt64Def(StringView AText, int64_t ADefault) {
  int64_t value = 0;
  return ParseIntegerLiteral(TrimControlsAndSpace(AText), 64, value) ? value : ADefault;
}

uint32_t CurrentTicks() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

uint32_t TicksElapsed(uint32_t AOld, uint32_t ANew) {
  return ANew >= AOld ? ANew - AOld : 0xFFFFFFFFu - AOld + ANew;
}

// --- Address text -------------------------------------------------------------

uint32_t IPv4TextToUInt32(StringView AText, bool& AError) {
  AError = true;
  uint32_t result = 0;
  int partsLeft = 4;
  StringView rest = AText;
  for (;;) {
    // Cut at the first "." without copying, so long input stays linear.
    const size_t dot = rest.find(u'.');
    const StringView part = rest.substr(0, dot);
    rest = dot == StringView::npos ? StringView() : rest.substr(dot + 1);
    if (part.empty()) {
      AError = false;
      return result;
    }
    uint64_t mask = 0xFF;
    if (rest.empty() && partsLeft > 1) {
      // The last part fills every byte still free: 1.2 is 1.0.0.2.
      const int shift = 8 * partsLeft;
      if (shift < 32) result <<= shift;
      mask = shift >= 64 ? ~uint64_t{0} : (uint64_t{1} << shift) - 1;
    } else {
      result <<= 8;
    }
    uint64_t value = 0;
    if (!IPv4PartValue(part, value)) return 0;
    result += static_cast<uint32_t>(value & mask);
    --partsLeft;
  }
}

String CanonicalIPv6Text(StringView AText) {
  if (AText.empty()) return String();
  String s(AText);
  if (s.front() == u':') s.insert(0, u"0");
  if (s.back() == u':') s += u'0';

  size_t colons[7];
  size_t dots[3];
  int colonCount = 0;
  int dotCount = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const Char c = s[i];
    if (c == u':') {
      if (colonCount == 7) return String();
      colons[colonCount++] = i;
    } else if (c == u'.') {
      if (dotCount == 3) return String();
      dots[dotCount++] = i;
    } else if (!IsDecimalDigit(c) && (dotCount > 0 || HexDigitValue(c) < 0)) {
      return String();
    }
  }
  const bool hasTail = dotCount == 3;
  if (dotCount != 0 && !hasTail) return String();
  if (colonCount < 2 || colonCount > (hasTail ? 6 : 7)) return String();
  if (hasTail && colons[colonCount - 1] > dots[0]) return String();

  String out;
  if (!AppendHexGroup(out, StringView(s).substr(0, colons[0]))) return String();
  bool zeroRun = false;
  for (int k = 0; k + 1 < colonCount; ++k) {
    const size_t start = colons[k] + 1;
    const size_t end = colons[k + 1];
    if (start == end) {
      if (zeroRun) return String();
      zeroRun = true;
      for (int n = (hasTail ? 7 : 8) - colonCount; n > 0; --n) out += u"0:";
    } else if (!AppendHexGroup(out, StringView(s).substr(start, end - start))) {
      return String();
    }
  }
  // Without a "::" the groups must already number eight; otherwise the text
  // is a fragment such as 1:2:3, not an address.
  if (!zeroRun && colonCount != (hasTail ? 6 : 7)) return String();

  const size_t lastColon = colons[colonCount - 1];
  if (hasTail) {
    if (!AppendIPv4Tail(out, s, lastColon, dots)) return String();
  } else if (!AppendHexGroup(out, StringView(s).substr(lastColon + 1))) {
    return String();
  }
  out.pop_back();
  return out;
}

void IPv6TextToWords(StringView AText, TIdIPv6Address& VAddress, bool& VError) {
  const String canonical = CanonicalIPv6Text(AText);
  VError = canonical.empty();
  if (VError) return;
  StringView rest = canonical;
  for (uint16_t& word : VAddress) {
    const size_t colon = rest.find(u':');
    uint64_t value = 0;
    ReadDigits(rest.substr(0, colon), 16, 0xFFFF, value);
    word = static_cast<uint16_t>(value);
    rest = colon == StringView::npos ? StringView() : rest.substr(colon + 1);
  }
}

void IPv6TextToWords(StringView AText, TIdIPv6Address& VAddress) {
  bool error = false;
  IPv6TextToWords(AText, VAddress, error);
  if (error) EIdInvalidIPv6Address::Toss(FormatInvariant(RSInvalidIPv6Address, {AText}));
}

}  // namespace wb

// Text helpers the parsers rely on, integer and address text parsers, the
// millisecond tick counter, and locale-independent formatting.
//
// Positions are 1-based code-unit positions and 0 means "not found"; a
// count of -1 means "everything from the start position on".
//
// Comparisons "without regard to case" never depend on the user's locale:
// ASCII letters fold by ASCII rules, other characters by a fixed Unicode
// simple case mapping, and no non-ASCII character ever matches an ASCII one
// (so a dotless i or a long s cannot pass for a letter of a header name).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "platform/Format.h"
#include "platform/Types.h"

namespace wb {

class TStrings;

// Eight 16-bit words, the first holding the first group of the textual
// address, each in host order.
using TIdIPv6Address = std::array<uint16_t, 8>;

// --- Comparison and search ---------------------------------------------------

WIREBENCH_EXPORT bool SameTextNoCase(StringView a, StringView b);
WIREBENCH_EXPORT bool StartsWithNoCase(StringView AText, StringView APrefix);
WIREBENCH_EXPORT bool EndsWithNoCase(StringView AText, StringView ASuffix);

// 0-based index of the first entry equal to AText, or -1.
WIREBENCH_EXPORT int IndexInTextList(StringView AText, std::span<const String> AList,
                                     bool ACaseSensitive = false);
WIREBENCH_EXPORT int IndexInTextList(StringView AText, std::initializer_list<StringView> AList,
                                     bool ACaseSensitive = false);

// Exact search; an empty ASub is never found.
WIREBENCH_EXPORT int FindText(StringView ASub, StringView AText);
// As FindText, the match beginning at or after AStart (0 counts as 1).
WIREBENCH_EXPORT int FindTextFrom(StringView ASub, StringView AText, int AStart);
// Last match beginning at or before AStart (below 0: the end), without
// regard to case.
WIREBENCH_EXPORT int FindTextBackward(StringView ASub, StringView AText, int AStart = -1);

// Raise EIdException "Invalid ACharPos" for APos < 1; false past the end.
WIREBENCH_EXPORT bool CharAtEquals(StringView AText, int APos, Char AChar);
WIREBENCH_EXPORT bool CharAtInSet(StringView AText, int APos, StringView ASet);
WIREBENCH_EXPORT bool CharInSet(StringView ASet, Char AChar);

// 2 at a valid surrogate pair, else 1; EArgumentException for a position
// outside the text or an unpaired surrogate.
WIREBENCH_EXPORT int CodeUnitsAt(StringView AText, int APos);

// How many characters a read of ACount from AIndex can get (ACount < 0:
// all that remain).
WIREBENCH_EXPORT int AvailableChars(StringView AText, int ACount, int AIndex);

// --- Manipulation -------------------------------------------------------------

// Cuts the text up to the first ADelim off AInput. Without a match (or with
// an empty delimiter) the token is the whole input. When not case-sensitive,
// only ASCII letters are folded.
WIREBENCH_EXPORT String TakeToken(String& AInput, StringView ADelim = u" ", bool ARemove = true,
                                  bool ACaseSensitive = true);

WIREBENCH_EXPORT String ReplaceFirstOccurrence(StringView AText, StringView AOld, StringView ANew);
WIREBENCH_EXPORT String LowerCaseText(StringView AText);
// Removes ACount characters from the 1-based AIndex; out-of-range parts are
// ignored.
WIREBENCH_EXPORT void DeleteChars(String& AText, int AIndex, int ACount);

// Fills AStrings with the non-empty trimmed pieces of AData between
// delimiters; each item's tag is the piece's 1-based position in AData.
WIREBENCH_EXPORT void SplitIntoColumns(StringView AData, TStrings& AStrings,
                                       StringView ADelim = u" ");
// The tag SplitIntoColumns attached to the item at AIndex.
WIREBENCH_EXPORT int columnTagOf(const TStrings& AStrings, int AIndex);

// Format with fixed US-English conventions, whatever the user's locale.
WIREBENCH_EXPORT String FormatInvariant(StringView AFormat, const FormatArgs& AArgs);
WIREBENCH_EXPORT String FormatInvariant(StringView AFormat, std::initializer_list<FormatArg> AArgs);

// --- Numbers --------------------------------------------------------------------

// One integer literal: optional leading spaces, optional sign, decimal
// digits or hexadecimal after "$", "x", "X", "0x" or "0X"; within 64 bits.
WIREBENCH_EXPORT bool IsIntegerText(StringView AText);
WIREBENCH_EXPORT bool IsDecimalDigit(Char AChar);

// Trim characters up to U+0020 at both ends, then convert with the syntax of
// IsIntegerText; EConvertError when the text does not convert.
WIREBENCH_EXPORT int32_t TrimmedToInt(StringView AText);
WIREBENCH_EXPORT int64_t TrimmedToInt64(StringView AText);
WIREBENCH_EXPORT int32_t TrimmedToIntDef(StringView AText, int32_t ADefault);
WIREBENCH_EXPORT int64_t TrimmedToInt64Def(StringView AText, int64_t ADefault);

inline int32_t MinOf(int32_t a, int32_t b) {
  return a < b ? a : b;
}
inline int64_t MinOf(int64_t a, int64_t b) {
  return a < b ? a : b;
}
inline int32_t MaxOf(int32_t a, int32_t b) {
  return a > b ? a : b;
}

inline int32_t PickValue(bool ATest, int32_t a, int32_t b) {
  return ATest ? a : b;
}
inline int64_t PickValue(bool ATest, int64_t a, int64_t b) {
  return ATest ? a : b;
}
inline String PickValue(bool ATest, const String& a, const String& b) {
  return ATest ? a : b;
}

// Milliseconds of a monotonic clock, cut to 32 bits (wraps every ~49.7 days).
WIREBENCH_EXPORT uint32_t CurrentTicks();
// Ticks from AOld to ANew across at most one wrap.
WIREBENCH_EXPORT uint32_t TicksElapsed(uint32_t AOld, uint32_t ANew);

// --- Address text -------------------------------------------------------------

// Dotted IPv4 text (with the short, octal and hexadecimal forms) to its
// value, the first part in the most significant byte. Never raises:
// AError reports text that does not parse.
WIREBENCH_EXPORT uint32_t IPv4TextToUInt32(StringView AText, bool& AError);

// The full eight-group form of an IPv6 address, or empty text.
WIREBENCH_EXPORT String CanonicalIPv6Text(StringView AText);
WIREBENCH_EXPORT void IPv6TextToWords(StringView AText, TIdIPv6Address& VAddress, bool& VError);
// As above; raises EIdInvalidIPv6Address for text that is not an address.
WIREBENCH_EXPORT void IPv6TextToWords(StringView AText, TIdIPv6Address& VAddress);

}  // namespace wb

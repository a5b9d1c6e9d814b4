// ASCII character classes, trims, hexadecimal digits and case folding for
// protocol text: header names, tokens, charset names, numbers on the wire.
//
// None of these depend on the user's locale and none touches a character
// above U+007F, so a non-ASCII character never passes for an ASCII one.
// Every operation exists for UTF-16 text (String, StringView) and for byte
// text (std::string, std::string_view).
//
// The trims of a view return a view into it; the trims of a temporary string
// return a string.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/Types.h"

namespace wb {

// --- Character classes ---------------------------------------------------------

// The character's code: a byte counts from 0 to 255, whatever char's sign.
template <class C>
constexpr char32_t CodeOf(C c) {
  return static_cast<char32_t>(static_cast<std::make_unsigned_t<C>>(c));
}

// U+0000 to U+0020: the C0 controls and the space (DEL stays). This is the
// set that the system's trimming removes.
template <class C>
constexpr bool IsControlOrSpace(C c) {
  return CodeOf(c) <= 0x20;
}

// Space and horizontal tab: HTTP's optional white space (OWS).
template <class C>
constexpr bool IsSpaceOrTab(C c) {
  return c == C(' ') || c == C('\t');
}

// Space, tab, CR and LF.
template <class C>
constexpr bool IsSpaceTabOrLineBreak(C c) {
  return IsSpaceOrTab(c) || c == C('\r') || c == C('\n');
}

template <class C>
constexpr bool IsAsciiDigit(C c) {
  return c >= C('0') && c <= C('9');
}

// --- Hexadecimal digits ----------------------------------------------------------

// 0 to 15 for 0-9, a-f and A-F; -1 for anything else.
template <class C>
constexpr int HexDigitValue(C c) {
  if (c >= C('0') && c <= C('9')) return static_cast<int>(c - C('0'));
  if (c >= C('a') && c <= C('f')) return static_cast<int>(c - C('a')) + 10;
  if (c >= C('A') && c <= C('F')) return static_cast<int>(c - C('A')) + 10;
  return -1;
}

// --- Case ------------------------------------------------------------------------

template <class C>
constexpr C AsciiUpper(C c) {
  return (c >= C('a') && c <= C('z')) ? static_cast<C>(c - C('a') + C('A')) : c;
}

template <class C>
constexpr C AsciiLower(C c) {
  return (c >= C('A') && c <= C('Z')) ? static_cast<C>(c - C('A') + C('a')) : c;
}

inline String AsciiUpperText(StringView s) {
  String out(s);
  for (Char& c : out) c = AsciiUpper(c);
  return out;
}
inline std::string AsciiUpperText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

inline String AsciiLowerText(StringView s) {
  String out(s);
  for (Char& c : out) c = AsciiLower(c);
  return out;
}
inline std::string AsciiLowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

namespace asciitext {

template <class A, class B>
constexpr bool SameNoCase(std::basic_string_view<A> a, std::basic_string_view<B> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (CodeOf(AsciiUpper(a[i])) != CodeOf(AsciiUpper(b[i]))) return false;
  }
  return true;
}

}  // namespace asciitext

// Equal when only the letter case of ASCII letters differs. UTF-16 text may
// be compared with byte text: each character stands for its code.
inline bool SameAsciiNoCase(StringView a, StringView b) {
  return asciitext::SameNoCase(a, b);
}
inline bool SameAsciiNoCase(std::string_view a, std::string_view b) {
  return asciitext::SameNoCase(a, b);
}
inline bool SameAsciiNoCase(StringView a, std::string_view b) {
  return asciitext::SameNoCase(a, b);
}

// --- Trims -----------------------------------------------------------------------

namespace asciitext {

template <class C, class Pred>
constexpr std::basic_string_view<C> TrimLeft(std::basic_string_view<C> s, Pred trimmed) {
  size_t first = 0;
  while (first < s.size() && trimmed(s[first])) ++first;
  return s.substr(first);
}

template <class C, class Pred>
constexpr std::basic_string_view<C> TrimRight(std::basic_string_view<C> s, Pred trimmed) {
  size_t last = s.size();
  while (last > 0 && trimmed(s[last - 1])) --last;
  return s.substr(0, last);
}

template <class C, class Pred>
constexpr std::basic_string_view<C> Trim(std::basic_string_view<C> s, Pred trimmed) {
  return TrimRight(TrimLeft(s, trimmed), trimmed);
}

// Cuts s down to `part`, a view into s.
template <class C>
std::basic_string<C> KeepOnly(std::basic_string<C>&& s, std::basic_string_view<C> part) {
  const auto first = static_cast<size_t>(part.data() - s.data());
  s.erase(first + part.size());
  s.erase(0, first);
  return std::move(s);
}

}  // namespace asciitext

// Defines one trim for both kinds of text. A view gives a view into it; a
// temporary string is trimmed in place and returned, so that no view into it
// outlives it.
#define WB_ASCII_TRIM(Name, Side, Pred)                                  \
  inline StringView Name(StringView s) {                                 \
    return asciitext::Side(s, Pred<Char>);                               \
  }                                                                      \
  inline std::string_view Name(std::string_view s) {                     \
    return asciitext::Side(s, Pred<char>);                               \
  }                                                                      \
  inline String Name(String&& s) {                                       \
    return asciitext::KeepOnly(std::move(s), Name(StringView(s)));       \
  }                                                                      \
  inline std::string Name(std::string&& s) {                             \
    return asciitext::KeepOnly(std::move(s), Name(std::string_view(s))); \
  }

// Every character up to U+0020 (IsControlOrSpace): the system's Trim.
WB_ASCII_TRIM(TrimControlsAndSpace, Trim, IsControlOrSpace)
WB_ASCII_TRIM(TrimLeftControlsAndSpace, TrimLeft, IsControlOrSpace)
WB_ASCII_TRIM(TrimRightControlsAndSpace, TrimRight, IsControlOrSpace)
// Space and tab only (IsSpaceOrTab): HTTP's OWS around a field value.
WB_ASCII_TRIM(TrimSpaceTab, Trim, IsSpaceOrTab)
WB_ASCII_TRIM(TrimLeftSpaceTab, TrimLeft, IsSpaceOrTab)
WB_ASCII_TRIM(TrimRightSpaceTab, TrimRight, IsSpaceOrTab)
// Space, tab, CR and LF (IsSpaceTabOrLineBreak).
WB_ASCII_TRIM(TrimSpaceTabLineBreak, Trim, IsSpaceTabOrLineBreak)
WB_ASCII_TRIM(TrimLeftSpaceTabLineBreak, TrimLeft, IsSpaceTabOrLineBreak)
WB_ASCII_TRIM(TrimRightSpaceTabLineBreak, TrimRight, IsSpaceTabOrLineBreak)

#undef WB_ASCII_TRIM

}  // namespace wb

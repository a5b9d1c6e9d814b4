// ASCII character classes, trims, hexadecimal digits and case folding for
// protocol text: header names, tokens, charset names, numbers on the wire.
//
// None of these depend on the user's locale and none touches a character
// above U+007F, so a non-ASCII character never passes for an ASCII one.
// Every operation exists for UTF-16 text (String, StringView) and for byte
// text (std::string, std::string_view).
//
// The trims return views into their argument; they refuse temporaries, whose
// view would dangle.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "platform/Types.h"

namespace wb {

// --- Character classes ---------------------------------------------------------

// U+0000 to U+0020: the C0 controls and the space (DEL stays). This is the
// set that the system's trimming removes.
template <class C>
constexpr bool IsControlOrSpace(C c) {
  return static_cast<char32_t>(static_cast<std::make_unsigned_t<C>>(c)) <= 0x20;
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
    if (static_cast<char32_t>(AsciiUpper(a[i])) != static_cast<char32_t>(AsciiUpper(b[i]))) {
      return false;
    }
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

}  // namespace asciitext

// Defines the trims of one character set for both kinds of text: Trim<Set>
// (both ends), TrimLeft<Set> and TrimRight<Set>.
#define WB_ASCII_TRIMS(Set, Pred)                              \
  inline StringView Trim##Set(StringView s) {                  \
    return asciitext::Trim(s, Pred<Char>);                     \
  }                                                            \
  inline std::string_view Trim##Set(std::string_view s) {      \
    return asciitext::Trim(s, Pred<char>);                     \
  }                                                            \
  inline StringView TrimLeft##Set(StringView s) {              \
    return asciitext::TrimLeft(s, Pred<Char>);                 \
  }                                                            \
  inline std::string_view TrimLeft##Set(std::string_view s) {  \
    return asciitext::TrimLeft(s, Pred<char>);                 \
  }                                                            \
  inline StringView TrimRight##Set(StringView s) {             \
    return asciitext::TrimRight(s, Pred<Char>);                \
  }                                                            \
  inline std::string_view TrimRight##Set(std::string_view s) { \
    return asciitext::TrimRight(s, Pred<char>);                \
  }                                                            \
  StringView Trim##Set(String&&) = delete;                     \
  std::string_view Trim##Set(std::string&&) = delete;          \
  StringView TrimLeft##Set(String&&) = delete;                 \
  std::string_view TrimLeft##Set(std::string&&) = delete;      \
  StringView TrimRight##Set(String&&) = delete;                \
  std::string_view TrimRight##Set(std::string&&) = delete;

// Every character up to U+0020 (IsControlOrSpace): the system's Trim.
WB_ASCII_TRIMS(ControlsAndSpace, IsControlOrSpace)
// Space and tab only (IsSpaceOrTab): HTTP's OWS around a field value.
WB_ASCII_TRIMS(SpaceTab, IsSpaceOrTab)
// Space, tab, CR and LF (IsSpaceTabOrLineBreak).
WB_ASCII_TRIMS(SpaceTabLineBreak, IsSpaceTabOrLineBreak)

#undef WB_ASCII_TRIMS

}  // namespace wb

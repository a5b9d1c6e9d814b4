/*
 * Tests the string helpers used for protocol text. They cover cutting tokens, comparison that
 * ignores case, searching, position checks, editing, splitting into tagged columns, integer
 * parsing, tick arithmetic, and IPv4 and IPv6 address text. Character positions are 1-based, with
 * 0 meaning not found, and a position of 0 or below raises where a character must be named. Case
 * folding lowers non-ASCII letters among themselves but never lets one stand in for an ASCII
 * letter.
 */
#include "core/IdGlobalStrings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/IdException.h"
#include "core/IdExceptionCore.h"
#include "platform/ClassesStrings.h"
#include "platform/SysUtils.h"

namespace wb {
namespace {

// UTF-8 copies make failure messages readable in gtest output.
std::string U8(StringView s) {
  return ToUtf8(s);
}

// --- TakeToken ------------------------------------------------------------------

struct TakeTokenCase {
  const char16_t* input;
  const char16_t* delim;
  // When false, input is left as it was and only the token is returned.
  bool remove;
  bool caseSensitive;
  const char16_t* token;
  const char16_t* rest;
};

TEST(TakeToken, CutsAtFirstDelimiter) {
  // Without the delimiter the whole input is the token, and input is emptied when removing. An
  // empty delimiter also gives the whole input. A multi-character delimiter is matched as one
  // unit, so ": " cuts only where a colon and a space meet.
  const TakeTokenCase cases[] = {
      {u"GET /index.html HTTP/1.1", u" ", true, true, u"GET", u"/index.html HTTP/1.1"},
      {u"GET /index.html HTTP/1.1", u" ", false, true, u"GET", u"GET /index.html HTTP/1.1"},
      {u"no comma here", u",", true, true, u"no comma here", u""},
      {u"no comma here", u",", false, true, u"no comma here", u"no comma here"},
      {u"Name: value: more", u": ", true, true, u"Name", u"value: more"},
      {u",leading", u",", true, true, u"", u"leading"},
      {u"trailing,", u",", true, true, u"trailing", u""},
      {u"a,b", u"", true, true, u"a,b", u""},
      {u"", u",", true, true, u"", u""},
      // Not case-sensitive: ASCII letters fold, in both input and delimiter.
      {u"fooXbar", u"x", true, false, u"foo", u"bar"},
      {u"foo; CHARSET=utf-8", u"charset=", true, false, u"foo; ", u"utf-8"},
      {u"fooXbar", u"x", true, true, u"fooXbar", u""},
      // Only ASCII folds: a dotted capital I is not an "i".
      {u"a\u0130b", u"i", true, false, u"a\u0130b", u""},
  };
  for (const auto& c : cases) {
    String input = c.input;
    // input is a mutable copy because TakeToken cuts the token from it.
    const String token = TakeToken(input, c.delim, c.remove, c.caseSensitive);
    EXPECT_EQ(U8(token), U8(c.token)) << U8(c.input) << " / " << U8(c.delim);
    EXPECT_EQ(U8(input), U8(c.rest)) << U8(c.input) << " / " << U8(c.delim);
  }
}

TEST(TakeToken, DefaultsCutAtSpaceAndRemove) {
  String line = u"HTTP/1.1 200 OK";
  // Each call cuts one space-separated word and removes it, until the line is empty.
  EXPECT_EQ(TakeToken(line), u"HTTP/1.1");
  EXPECT_EQ(TakeToken(line), u"200");
  EXPECT_EQ(TakeToken(line), u"OK");
  EXPECT_EQ(line, u"");
}

// --- Case-insensitive comparison ------------------------------------------------

TEST(SameTextNoCase, FoldsAsciiAndUnicodeButNeverCrossesIntoAscii) {
  // Each case says whether a and b are the same text ignoring case. é matches É, and the Greek and
  // Deseret pairs match. None of the lookalikes may equal an ASCII letter.
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool same;
  } cases[] = {
      {u"Content-Type", u"content-TYPE", true},
      {u"", u"", true},
      {u"abc", u"abd", false},
      {u"abc", u"ab", false},
      {u"ab", u"abc", false},
      {u"[", u"{", false},  // differ by 0x20 but are not letters
      {u"\u00E9cole", u"\u00C9COLE", true},
      {u"caf\u00E9", u"CAF\u00C9", true},  // ASCII first, the rest folded
      {u"caf\u00E9s", u"CAF\u00C9", false},
      {u"cbf\u00E9", u"CAF\u00C9", false},
      {u"\u03A3\u03B9\u03B3\u03BC\u03B1", u"\u03C3\u0399\u0393\u039C\u0391", true},
      {u"\U00010428", u"\U00010400", true},  // Deseret, outside the BMP
      // Turkish dotless/dotted i, long s and the Kelvin sign must not pass
      // for ASCII letters (a header name spelled with them is another name).
      {u"\u0131", u"I", false},
      {u"\u0131", u"i", false},
      {u"\u0130", u"i", false},
      {u"\u0130", u"I", false},
      {u"\u017F", u"S", false},
      {u"\u212A", u"k", false},
      {u"transfer-encod\u0131ng", u"Transfer-Encoding", false},
  };
  // Checked in both orders, so the comparison must be symmetric.
  for (const auto& c : cases) {
    EXPECT_EQ(SameTextNoCase(c.a, c.b), c.same) << U8(c.a) << " vs " << U8(c.b);
    EXPECT_EQ(SameTextNoCase(c.b, c.a), c.same) << U8(c.b) << " vs " << U8(c.a);
  }
}

// An empty prefix or suffix always matches; a pattern longer than the text never does.
TEST(SameTextNoCase, PrefixAndSuffix) {
  EXPECT_TRUE(StartsWithNoCase(u"text/HTML; charset=x", u"TEXT/html"));
  EXPECT_TRUE(StartsWithNoCase(u"abc", u""));
  EXPECT_FALSE(StartsWithNoCase(u"te", u"text"));
  EXPECT_FALSE(StartsWithNoCase(u"tex", u"tey"));
  EXPECT_TRUE(EndsWithNoCase(u"index.HTML", u".html"));
  EXPECT_TRUE(EndsWithNoCase(u"abc", u""));
  EXPECT_FALSE(EndsWithNoCase(u"l", u"html"));
  EXPECT_FALSE(EndsWithNoCase(u"index.htm", u".html"));
}

TEST(IndexInTextList, CaseSensitiveAndNot) {
  // The result is a 0-based index into the list, or -1. The default comparison ignores case, and
  // the case-sensitive one takes the exact entry even when an earlier entry differs only in case.
  EXPECT_EQ(IndexInTextList(u"b", {u"A", u"B"}, false), 1);
  EXPECT_EQ(IndexInTextList(u"b", {u"A", u"B"}, true), -1);
  EXPECT_EQ(IndexInTextList(u"B", {u"A", u"B", u"b"}, true), 1);
  EXPECT_EQ(IndexInTextList(u"c", {u"A", u"B"}), -1);
  EXPECT_EQ(IndexInTextList(u"", {}), -1);
  const std::vector<String> methods = {u"GET", u"HEAD", u"head"};
  EXPECT_EQ(IndexInTextList(u"head", methods), 1);
  EXPECT_EQ(IndexInTextList(u"head", methods, true), 2);
}

TEST(LowerCaseText, LowersAsciiAndUnicode) {
  EXPECT_EQ(LowerCaseText(u"HeLLo-World 42"), u"hello-world 42");
  EXPECT_EQ(LowerCaseText(u"\u00C9COLE"), u"\u00E9cole");
  // Characters outside the BMP, written as surrogate pairs, are lowered too.
  EXPECT_EQ(LowerCaseText(u"\U00010400"), u"\U00010428");
  // Lowering never turns a non-ASCII character into an ASCII one.
  EXPECT_EQ(LowerCaseText(u"\u0130\u212A"), u"\u0130\u212A");
  EXPECT_EQ(LowerCaseText(u""), u"");
}

// --- Searching ------------------------------------------------------------------

TEST(FindText, ForwardSearch) {
  // Positions are 1-based and 0 means not found. A start at or below 1 searches from the first
  // character, and a start past the text finds nothing. The search is case-sensitive, and an empty
  // pattern never matches.
  struct Case {
    const char16_t* sub;
    const char16_t* text;
    int start;
    int expected;
  } cases[] = {
      {u"b", u"abcb", 1, 2},   {u"b", u"abcb", 0, 2},  {u"b", u"abcb", -3, 2},
      {u"b", u"abcb", 3, 4},   {u"b", u"abcb", 4, 4},  {u"b", u"abcb", 5, 0},
      {u"cb", u"abcb", 3, 3},  {u"cb", u"abcb", 4, 0}, {u"B", u"abcb", 1, 0},
      {u"", u"abc", 1, 0},     {u"a", u"", 1, 0},      {u"abcd", u"abc", 1, 0},
      {u"aab", u"aaab", 1, 2},  // a partial match must not hide the next one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindTextFrom(c.sub, c.text, c.start), c.expected)
        << U8(c.sub) << " in " << U8(c.text) << " from " << c.start;
    // FindText is the same search from position 1.
    if (c.start == 1) {
      EXPECT_EQ(FindText(c.sub, c.text), c.expected);
    }
  }
}

// Start -1 searches back from the end, and a start past the end is clamped, so 99 in "abc" still
// finds the c at 3. Letters match regardless of case, and an empty or longer pattern gives 0.
TEST(FindText, BackwardSearchIgnoresCase) {
  struct Case {
    const char16_t* sub;
    const char16_t* text;
    int start;
    int expected;
  } cases[] = {
      {u"/", u"/a/b/c", -1, 5}, {u"ABC", u"xabc", -1, 2}, {u"/", u"/a/b/c", 4, 3},
      {u"/", u"/a/b/c", 1, 1},  {u"/", u"/a/b/c", 0, 0},  {u"c", u"abc", 99, 3},
      {u"bc", u"abc", 3, 2},    {u"x", u"abc", -1, 0},    {u"", u"abc", -1, 0},
      {u"abcd", u"abc", -1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindTextBackward(c.sub, c.text, c.start), c.expected)
        << U8(c.sub) << " in " << U8(c.text) << " from " << c.start;
  }
}

TEST(CharAt, PositionChecks) {
  // CharAtEquals and CharAtInSet take a 1-based position; past the end they return false, but 0 or
  // a negative position raises.
  EXPECT_TRUE(CharAtEquals(u"abc", 3, u'c'));
  EXPECT_FALSE(CharAtEquals(u"abc", 2, u'c'));
  EXPECT_FALSE(CharAtEquals(u"abc", 4, u'c'));
  EXPECT_TRUE(CharAtInSet(u"a;b", 2, u";,"));
  EXPECT_FALSE(CharAtInSet(u"a;b", 1, u";,"));
  EXPECT_FALSE(CharAtInSet(u"a;b", 9, u";,"));
  EXPECT_TRUE(CharInSet(u"\t ", u' '));
  EXPECT_FALSE(CharInSet(u"", u' '));
  for (int bad : {0, -1}) {
    try {
      CharAtEquals(u"abc", bad, u'a');
      ADD_FAILURE() << "no exception for position " << bad;
    } catch (const EIdException& e) {
      EXPECT_EQ(e.Message(), u"Invalid ACharPos");
    }
    EXPECT_THROW(CharAtInSet(u"abc", bad, u"a"), EIdException);
  }
}

// CodeUnitsAt gives the code units the character at a 1-based position takes: 2 at a high
// surrogate followed by a low one, 1 for a plain character. A low half on its own, an unpaired
// high half and positions outside the text raise.
TEST(CodeUnitsAt, SurrogatePairs) {
  const String text = u"a\U0001F600b";  // a, high, low, b
  EXPECT_EQ(CodeUnitsAt(text, 1), 1);
  EXPECT_EQ(CodeUnitsAt(text, 2), 2);
  EXPECT_EQ(CodeUnitsAt(text, 4), 1);
  EXPECT_THROW(CodeUnitsAt(text, 3), EArgumentException);  // low half alone
  EXPECT_THROW(CodeUnitsAt(text, 0), EArgumentException);
  EXPECT_THROW(CodeUnitsAt(text, 5), EArgumentException);
  EXPECT_THROW(CodeUnitsAt(u"x\xD83D", 2), EArgumentException);  // high at the end
  EXPECT_THROW(CodeUnitsAt(u"\xD83Dx", 1), EArgumentException);  // high then no low
}

// From a 1-based index, a count of -1 or one past the end gives what remains: from 2 in "abcde"
// that is 4. An index past the end gives 0.
TEST(AvailableChars, ClampsToWhatRemains) {
  struct Case {
    int count;
    int index;
    int expected;
  } cases[] = {{-1, 2, 4}, {2, 2, 2}, {4, 2, 4}, {10, 2, 4},
               {0, 1, 0},  {3, 6, 0}, {3, 9, 0}, {-1, 1, 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(AvailableChars(u"abcde", c.count, c.index), c.expected)
        << c.count << " from " << c.index;
  }
}

// --- Editing --------------------------------------------------------------------

TEST(ReplaceFirstOccurrence, OnlyTheFirst) {
  // Only the first match is replaced, and an empty search text changes nothing.
  EXPECT_EQ(ReplaceFirstOccurrence(u"Host=a=b", u"=", u": "), u"Host: a=b");
  EXPECT_EQ(ReplaceFirstOccurrence(u"abc", u"x", u"y"), u"abc");
  EXPECT_EQ(ReplaceFirstOccurrence(u"abc", u"", u"y"), u"abc");
  EXPECT_EQ(ReplaceFirstOccurrence(u"aXbX", u"X", u""), u"abX");
}

// Index is 1-based: {2, 3} removes "bcd", and a count running past the end stops there. Index 0,
// an index past the end, or a count of 0 or less changes nothing.
TEST(DeleteChars, IgnoresOutOfRangeParts) {
  struct Case {
    int index;
    int count;
    const char16_t* expected;
  } cases[] = {{2, 3, u"aef"},    {5, 10, u"abcd"},  {1, 6, u""},       {0, 2, u"abcdef"},
               {7, 1, u"abcdef"}, {3, 0, u"abcdef"}, {3, -1, u"abcdef"}};
  for (const auto& c : cases) {
    String text = u"abcdef";
    DeleteChars(text, c.index, c.count);
    EXPECT_EQ(U8(text), U8(c.expected)) << c.index << "," << c.count;
  }
}

TEST(SplitIntoColumns, PiecesWithTheirPositions) {
  TStringList list;
  // The stale entry shows the list is cleared before splitting.
  list.Add(u"stale");
  // Empty pieces between repeated delimiters are dropped, and each tag is a 1-based position in
  // the source: a, b and c stand at 3, 6 and 10.
  SplitIntoColumns(u"  a  b   c ", list, u" ");
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], u"a");
  EXPECT_EQ(list[1], u"b");
  EXPECT_EQ(list[2], u"c");
  EXPECT_EQ(columnTagOf(list, 0), 3);
  EXPECT_EQ(columnTagOf(list, 1), 6);
  EXPECT_EQ(columnTagOf(list, 2), 10);

  // Spaces around each piece are trimmed from its text, and the empty piece between the two commas
  // is dropped.
  SplitIntoColumns(u" x , y,,z", list, u",");
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], u"x");
  EXPECT_EQ(list[1], u"y");
  EXPECT_EQ(list[2], u"z");
  EXPECT_EQ(columnTagOf(list, 0), 2);
  EXPECT_EQ(columnTagOf(list, 1), 5);
  EXPECT_EQ(columnTagOf(list, 2), 9);

  // Text made only of delimiters and spaces gives no pieces, and an empty delimiter leaves the
  // text whole.
  SplitIntoColumns(u" \t ", list, u" ");
  EXPECT_EQ(list.Count(), 0);
  SplitIntoColumns(u"one piece", list, u"");
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], u"one piece");
}

// --- Numbers --------------------------------------------------------------------

TEST(IsIntegerText, Syntax) {
  // Accepted: leading spaces, one sign, hex after $, 0x or x, a sign before the hex prefix, and
  // leading zeros. Values may reach the signed 64-bit limits in decimal, or all 64 bits in hex.
  const char16_t* accepted[] = {u"0",
                                u"  12",
                                u"-5",
                                u"+7",
                                u"$1F",
                                u"0x1f",
                                u"0X1F",
                                u"x1f",
                                u"X1F",
                                u"-$10",
                                u"007",
                                u"9223372036854775807",
                                u"-9223372036854775808",
                                u"$FFFFFFFFFFFFFFFF"};
  for (const char16_t* text : accepted) EXPECT_TRUE(IsIntegerText(text)) << U8(text);
  // Rejected: a trailing space, fractions, bare prefixes or signs, two signs, a sign after $,
  // stray letters, and one past either limit.
  const char16_t* rejected[] = {u"",
                                u" ",
                                u"12 ",
                                u"1.5",
                                u"0x",
                                u"$",
                                u"-",
                                u"+-1",
                                u"1 2",
                                u"12a",
                                u"0xg",
                                u"$-1",
                                u"9223372036854775808",
                                u"-9223372036854775809",
                                u"$10000000000000000"};
  for (const char16_t* text : rejected) EXPECT_FALSE(IsIntegerText(text)) << U8(text);
  EXPECT_TRUE(IsDecimalDigit(u'0'));
  EXPECT_TRUE(IsDecimalDigit(u'9'));
  EXPECT_FALSE(IsDecimalDigit(u'a'));
  EXPECT_FALSE(IsDecimalDigit(u'\u0663'));  // Arabic-Indic three
}

TEST(TrimmedToInt, ConvertsOrRaises) {
  // Whitespace is trimmed at both ends, tab and CR LF included.
  EXPECT_EQ(TrimmedToInt(u" \t42\r\n"), 42);
  EXPECT_EQ(TrimmedToInt(u"-2147483648"), INT32_MIN);
  EXPECT_EQ(TrimmedToInt(u"$7FFFFFFF"), INT32_MAX);
  EXPECT_EQ(TrimmedToInt(u"0xFFFFFFFF"), -1);  // hexadecimal fills all 32 bits
  EXPECT_EQ(TrimmedToInt64(u" 9223372036854775807 "), INT64_MAX);
  EXPECT_EQ(TrimmedToInt64(u"4294967296"), 4294967296LL);
  // Each value outside 32 bits, or not an integer, raises EConvertError, and the Def form returns
  // the given default instead.
  for (const char16_t* bad : {u"", u"abc", u"2147483648", u"-2147483649", u"$100000000", u"1.0"}) {
    EXPECT_THROW(TrimmedToInt(bad), EConvertError) << U8(bad);
    EXPECT_EQ(TrimmedToIntDef(bad, -7), -7) << U8(bad);
  }
  try {
    TrimmedToInt(u"abc");
  } catch (const EConvertError& e) {
    // The message quotes the input text.
    EXPECT_EQ(e.Message(), u"'abc' is not a valid integer value");
  }
  EXPECT_THROW(TrimmedToInt64(u"9223372036854775808"), EConvertError);
  // The 64-bit form treats one past INT64_MAX the same way.
  EXPECT_EQ(TrimmedToInt64Def(u"9223372036854775808", -1), -1);
  EXPECT_EQ(TrimmedToInt64Def(u" 12 ", -1), 12);
  EXPECT_EQ(TrimmedToIntDef(u"255", -1), 255);
}

TEST(MinMaxPick, Basics) {
  EXPECT_EQ(MinOf(3, -4), -4);
  EXPECT_EQ(MinOf(int64_t{1} << 40, int64_t{5}), 5);
  EXPECT_EQ(MaxOf(3, -4), 3);
  EXPECT_EQ(PickValue(true, 1, 2), 1);
  EXPECT_EQ(PickValue(false, String(u"a"), String(u"b")), u"b");
}

TEST(Ticks, ElapsedAcrossWrap) {
  // Across the wrap the result is 0xFFFFFFFF - start + end, here 15 + 16 = 31; without a wrap it
  // is end - start.
  EXPECT_EQ(TicksElapsed(4294967280u, 16u), 31u);
  EXPECT_EQ(TicksElapsed(5u, 10u), 5u);
  EXPECT_EQ(TicksElapsed(10u, 10u), 0u);
  EXPECT_EQ(TicksElapsed(0u, 0xFFFFFFFFu), 0xFFFFFFFFu);

  const uint32_t before = CurrentTicks();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const uint32_t elapsed = TicksElapsed(before, CurrentTicks());
  // The bounds leave room for timer granularity and a slow scheduler while still catching a
  // garbage value.
  EXPECT_GE(elapsed, 29u);
  EXPECT_LT(elapsed, 60000u);
}

TEST(FormatInvariant, NumbersCarryNoGrouping) {
  EXPECT_EQ(FormatInvariant(u"Invalid Port Range (%d - %d)", {1024, 65535}),
            u"Invalid Port Range (1024 - 65535)");
  const FormatArgs args = {u"example.com", 1234567};
  // 1234567 is printed with no separators.
  EXPECT_EQ(FormatInvariant(u"%s:%d", args), u"example.com:1234567");
}

// --- Address text ---------------------------------------------------------------

TEST(IPv4TextToUInt32, ShortOctalAndHexForms) {
  // The last part fills the remaining bytes, so "1.2" is 0x01000002 and "127.1" is 0x7F000001. A
  // leading 0 means octal, and 0x means hex.
  struct Case {
    const char16_t* text;
    uint32_t value;
    bool error;
  } cases[] = {
      {u"1.2.3.4", 0x01020304, false},
      {u"1.2", 0x01000002, false},
      {u"1.2.3", 0x01020003, false},
      {u"10", 10, false},
      {u"4294967295", 0xFFFFFFFF, false},
      {u"127.1", 0x7F000001, false},
      {u"010.0.0.1", 0x08000001, false},
      {u"08.0.0.1", 0x08000001, false},  // not octal: 8 is no octal digit
      {u"0x7f.1", 0x7F000001, false},
      {u"0X7F.0.0.1", 0x7F000001, false},
      {u"", 0, false},
      {u"256.1.1.1", 0x00010101, false},
      {u"1.2.3.256", 0x01020300, false},
      {u"1.2.3.4.5", 0x02030405, false},
      {u"1.2.3.4.", 0x01020304, false},
      {u"1.", 1, false},
      {u"1..x", 1, false},  // stops at the empty part
      {u"0x", 0, true},
      {u"0xg.1", 0, true},
      {u"a.b.c.d", 0, true},
      {u"1.2.3.x", 0, true},
      {u"1.2 .3.4", 0, true},
      {u"18446744073709551616", 0, true},
      {u"0x10000000000000000", 0, true},
  };
  // Out-of-range and extra parts give a value, not an error: 256 in the first part leaves that
  // byte 0, and five parts keep the last four. An empty text, a trailing dot or an empty part also
  // pass. Errors come from bare or bad prefixes, letters, spaces and numbers too large for 64
  // bits.
  for (const auto& c : cases) {
    // error starts at the opposite of the expected flag, so the call must set it either way.
    bool error = !c.error;
    const uint32_t value = IPv4TextToUInt32(c.text, error);
    EXPECT_EQ(error, c.error) << U8(c.text);
    if (!c.error) {
      EXPECT_EQ(value, c.value) << U8(c.text);
    }
  }
}

// The canonical form expands "::" to zero groups and writes hex in upper case without leading
// zeros. A dotted IPv4 tail becomes two four-digit groups. Anything invalid, brackets and extra
// groups included, gives empty text.
TEST(CanonicalIPv6Text, FullForm) {
  struct Case {
    const char16_t* text;
    const char16_t* canonical;
  } cases[] = {
      {u"::1", u"0:0:0:0:0:0:0:1"},
      {u"fe80::2aa:ff:fe9a:4ca2", u"FE80:0:0:0:2AA:FF:FE9A:4CA2"},
      {u"::ffff:1.2.3.4", u"0:0:0:0:0:FFFF:0102:0304"},
      {u"::", u"0:0:0:0:0:0:0:0"},
      {u"1::", u"1:0:0:0:0:0:0:0"},
      {u"1:2:3:4:5:6:7:8", u"1:2:3:4:5:6:7:8"},
      {u"1:2:3:4:5:6::8", u"1:2:3:4:5:6:0:8"},
      {u"0001:0db8::FFFF", u"1:DB8:0:0:0:0:0:FFFF"},
      {u"1:2:3:4:5:6:10.0.0.255", u"1:2:3:4:5:6:0A00:00FF"},
      {u"::255.255.255.255", u"0:0:0:0:0:0:FFFF:FFFF"},
      {u"1::9.8.7.6", u"1:0:0:0:0:0:0908:0706"},
      // Not addresses.
      {u"", u""},
      {u"1::2::3", u""},
      {u"1:2", u""},
      {u"12345::1", u""},
      {u"1.2.3.4", u""},
      {u"1:::2", u""},
      {u"g::1", u""},
      {u"1:2:3:4:5:6:7:8:9", u""},
      {u"::1.2.3", u""},
      {u"::1.2.3.4.5", u""},
      {u"::1.2.3.256", u""},
      {u"::1.2.3.a", u""},
      {u"::a.2.3.4", u""},
      {u"::1..3.4", u""},
      {u"1:2.3.4.5:6", u""},  // a colon after the dotted part
      {u"1:2:3:4:5:6:7:1.2.3.4", u""},
      {u"[::1]", u""},
      // Fragments without "::" are not eight groups.
      {u"1:2:3", u""},
      {u"1:2:3:4:5:6:7", u""},
      {u"1:2:3:4:5:1.2.3.4", u""},
      // Characters after a valid last octet are not silently dropped.
      {u"::1.2.3.1234", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(U8(CanonicalIPv6Text(c.text)), U8(c.canonical)) << U8(c.text);
  }
}

// The flag form reports failure through error; the form without it raises EIdInvalidIPv6Address
// naming the text.
TEST(IPv6TextToWords, WordsOrError) {
  TIdIPv6Address words{};
  bool error = true;
  IPv6TextToWords(u"fe80::1:2aa", words, error);
  EXPECT_FALSE(error);
  // "::" fills the zero words between fe80 and the last two groups.
  EXPECT_EQ(words, (TIdIPv6Address{0xFE80, 0, 0, 0, 0, 0, 1, 0x2AA}));

  IPv6TextToWords(u"::ffff:192.168.0.1", words, error);
  EXPECT_FALSE(error);
  // The IPv4 tail fills the last two words, 192.168 as 0xC0A8.
  EXPECT_EQ(words, (TIdIPv6Address{0, 0, 0, 0, 0, 0xFFFF, 0xC0A8, 0x0001}));

  IPv6TextToWords(u"1:2", words, error);
  EXPECT_TRUE(error);

  try {
    IPv6TextToWords(u"zz::1", words);
    ADD_FAILURE() << "no exception";
  } catch (const EIdInvalidIPv6Address& e) {
    EXPECT_EQ(e.Message(), u"zz::1 is not a valid IPv6 address");
  }
  IPv6TextToWords(u"::2", words);
  EXPECT_EQ(words[7], 2);
}

}  // namespace
}  // namespace wb

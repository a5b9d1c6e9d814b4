/*
 * Checks the header-value helpers through table-driven cases. The cases cover taking the main
 * value, splitting and re-quoting parameters under each quoting dialect, replacing or removing one
 * parameter, matching media types, searching by character set, classifying address text and
 * building character ranges. Two small helpers turn a TStrings into a std::vector, so a whole
 * result compares and prints in one EXPECT_EQ. A last test runs every parser over malformed input
 * in all four dialects and only requires that nothing throws.
 */
#include <gtest/gtest.h>

#include <vector>

#include "http/IdGlobalProtocolsHeaders.h"
#include "platform/Classes.h"

namespace wb {
namespace {

// Copies the list in index order so gtest can compare and print it as one value; an empty list
// gives an empty vector.
std::vector<String> Lines(const TStrings& list) {
  std::vector<String> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Get(i));
  return out;
}

// Parses into a fresh list, so the result holds only this value's parameters. As the table shows,
// the main value before the first ';' is never one of them.
std::vector<String> Split(const String& value, TIdHeaderQuotingType quoting) {
  TStringList items;
  SplitHeaderParams(value, &items, quoting);
  return Lines(items);
}

// The main value is the text before the first ';', with spaces and tabs trimmed at both ends. A
// line that starts with ';', or an empty line, gives an empty main value.
TEST(HeaderMainValueTest, TakesTrimmedTextBeforeFirstSemicolon) {
  struct Case {
    String line, expected;
  } cases[] = {
      {u" text/html ; charset=x", u"text/html"},
      {u"text/plain", u"text/plain"},
      {u"\t a/b;c;d", u"a/b"},
      {u";charset=x", u""},
      {u"", u""},
  };
  // Each input is printed as UTF-8 on failure so the failing row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(HeaderMainValue(c.line), c.expected) << ToUtf8(c.line);
}

// Parameters come back as name=value with quotes removed and escapes resolved. The dialect decides
// which characters end an unquoted value, and unmatched text is dropped rather than raised.
TEST(SplitHeaderParamsTest, Table) {
  struct Case {
    String line;
    TIdHeaderQuotingType quoting;
    std::vector<String> items;
  } cases[] = {
      {u"text/html; charset=\"utf-8\"; q=0.5", QuoteHTTP, {u"charset=utf-8", u"q=0.5"}},
      {u"text/html;charset=utf-8", QuoteHTTP, {u"charset=utf-8"}},
      {u"text/html", QuoteHTTP, {}},
      // A parameter without "=" runs into the name of the next one.
      {u"x; a; b; c=1", QuoteHTTP, {u"a; b; c=1"}},
      {u"x; a=1; b", QuoteHTTP, {u"a=1"}},
      // Empty names and empty values are dropped.
      {u"x; =1; a=; b=2", QuoteHTTP, {u"b=2"}},
      // Escapes inside quotes are taken literally.
      {u"x; a=\"q\\\"uo\\\\te\"; b=2", QuoteHTTP, {u"a=q\"uo\\te", u"b=2"}},
      {u"x; a=\"semi;colon\"", QuoteHTTP, {u"a=semi;colon"}},
      // Text between the closing quote and the next ";" is ignored.
      {u"x; a=\"v\" junk; b=2", QuoteHTTP, {u"a=v", u"b=2"}},
      // An unterminated quoted string gives no value; parsing goes on after
      // the next ";" of the unescaped rest.
      {u"x; a=\"abc; b=2", QuoteHTTP, {u"b=2"}},
      {u"x; a=\"abc", QuoteHTTP, {}},
      // The separator set depends on the dialect.
      {u"x; a=b/c", QuoteHTTP, {u"a=b"}},
      {u"x; a=b/c", QuotePlain, {u"a=b/c"}},
      {u"x; a=b.c", QuoteRFC822, {u"a=b"}},
      {u"x; a=b.c", QuoteMIME, {u"a=b.c"}},
      {u"x; a=b c=d", QuoteHTTP, {u"a=b", u"c=d"}},
      // A separator other than ";" is not consumed: it starts the next name.
      {u"x;  A = 1 ;B=2", QuoteHTTP, {u"A=1", u";B=2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Split(c.line, c.quoting), c.items) << ToUtf8(c.line);
  }
}

// Parsed parameters are appended after entries already in the list instead of replacing them. A
// null list must not throw.
TEST(SplitHeaderParamsTest, AppendsAndToleratesAbsentList) {
  TStringList items;
  items.Add(u"keep=me");
  SplitHeaderParams(u"x; a=1", &items, QuoteHTTP);
  EXPECT_EQ(Lines(items), (std::vector<String>{u"keep=me", u"a=1"}));
  EXPECT_NO_THROW(SplitHeaderParams(u"x; a=1", nullptr, QuoteHTTP));
}

// FetchQuotedValue takes text that starts with a quote, returns the unescaped quoted part and cuts
// its argument to what follows the next ';'. For example, '"abc" ignored ; next' gives 'abc' and
// leaves ' next'. Without a closing quote the value is empty; the row '"a\;b;c' unescapes to
// 'a;b;c' and cuts after its first ';', leaving 'b;c'.
TEST(FetchQuotedValueTest, Table) {
  struct Case {
    String input, value, rest;
  } cases[] = {
      {u"\"abc\"; rest", u"abc", u" rest"},
      {u"\"a\\\"b\"", u"a\"b", u""},
      {u"\"a\\\\\"tail", u"a\\", u""},
      {u"\"abc\" ignored ; next", u"abc", u" next"},
      {u"\"abc", u"", u""},
      // Unterminated: the escape is dropped before the rest is cut at ";".
      {u"\"a\\;b;c", u"", u"b;c"},
      // A backslash at the very end escapes nothing.
      {u"\"ab\\", u"", u""},
      {u"\"\"", u"", u""},
  };
  for (const auto& c : cases) {
    // Copied because FetchQuotedValue rewrites its argument; the copy is then checked against the
    // expected rest.
    String s = c.input;
    EXPECT_EQ(FetchQuotedValue(s), c.value) << ToUtf8(c.input);
    EXPECT_EQ(s, c.rest) << ToUtf8(c.input);
  }
}

// A value stays bare unless it holds one of the dialect's specials, or a character such as space,
// CR or DEL. Quoting wraps it in '"' and escapes '"' and '\' with a backslash. An empty value
// stays empty, not "".
TEST(QuoteParamValueTest, Table) {
  struct Case {
    String value;
    TIdHeaderQuotingType quoting;
    String expected;
  } cases[] = {
      {u"utf-8", QuoteHTTP, u"utf-8"},
      {u"a b", QuoteHTTP, u"\"a b\""},
      {u"a\"b", QuoteHTTP, u"\"a\\\"b\""},
      {u"a\\b", QuoteHTTP, u"\"a\\\\b\""},
      {u"a=b", QuoteHTTP, u"\"a=b\""},
      {u"a/b", QuoteHTTP, u"\"a/b\""},
      {u"a.b", QuoteRFC822, u"\"a.b\""},
      {u"a=b", QuoteRFC822, u"a=b"},
      {u"a.b", QuoteMIME, u"a.b"},
      // CR is escaped only in the mail dialects; elsewhere it just forces quotes.
      {u"a\rb", QuoteMIME, u"\"a\\\rb\""},
      {u"a\rb", QuoteHTTP, u"\"a\rb\""},
      {u"a/b", QuotePlain, u"a/b"},
      {u"a b", QuotePlain, u"\"a b\""},
      {u"a\"b", QuotePlain, u"\"a\\\"b\""},
      {u"\x7f", QuotePlain, u"\"\x7f\""},
      {u"", QuoteHTTP, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteParamValue(c.value, c.quoting), c.expected) << ToUtf8(c.value);
  }
}

// The separator set's size is tied to the listed specials, so adding or dropping a special in a
// dialect fails here. Each special placed between two letters must make the result open with a
// quote.
TEST(QuoteParamValueTest, EverySpecialOfADialectForcesQuotes) {
  struct Case {
    TIdHeaderQuotingType quoting;
    String specials;
  } cases[] = {
      {QuoteRFC822, u"()<>@,;:\\\"./"},
      {QuoteMIME, u"()<>@,;:\\\"/[]?="},
      {QuoteHTTP, u"()<>@,;:\\\"/[]?={} \t"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HeaderSeparators(c.quoting).size(), 33 + c.specials.size() + 1);
    for (Char special : c.specials) {
      String quoted = QuoteParamValue(String(u"a") + special + u"b", c.quoting);
      EXPECT_EQ(quoted.front(), u'"') << static_cast<int>(c.quoting) << " " << char(special);
    }
    // Letters, digits and this punctuation are separators in none of the three dialects, so the
    // value passes through unquoted.
    EXPECT_EQ(QuoteParamValue(u"Az09-_+~!#$%&'*^`|", c.quoting), u"Az09-_+~!#$%&'*^`|");
  }
}

// Names match without regard to case and are written back in the caller's spelling. An empty or
// all-blank value removes the parameter, and values are trimmed. The previous value comes back
// through the out-argument, or empty when the parameter was absent. An empty main value gives an
// empty line, even when a parameter is set.
TEST(ReplaceHeaderParamTest, Table) {
  struct Case {
    String line, param, value, expected, old;
  } cases[] = {
      {u"text/html", u"charset", u"utf-8", u"text/html; charset=utf-8", u""},
      {u"text/html;charset=a", u"charset", u"b", u"text/html; charset=b", u"a"},
      {u"text/html; CHARSET=a", u"charset", u"b", u"text/html; charset=b", u"a"},
      {u"text/html; charset=UTF-8", u"charset", u"", u"text/html", u"UTF-8"},
      {u"text/html", u"charset", u"", u"text/html", u""},
      {u"", u"charset", u"x", u"", u""},
      {u"; charset=a", u"charset", u"x", u"", u"a"},
      {u"text/html", u"charset", u"  y  ", u"text/html; charset=y", u""},
      {u"text/html; charset=a", u"charset", u"   ", u"text/html", u"a"},
      // Every surviving parameter is rewritten in canonical form.
      {u"multipart/form-data;boundary=\"a=b\";  x=1 ;y", u"x", u"2",
       u"multipart/form-data; boundary=\"a=b\"; x=2", u"1"},
      {u"a/b; p=1; q=2", u"p", u"", u"a/b; q=2", u"1"},
      {u"text/plain", u"name", u"a\"b\\c", u"text/plain; name=\"a\\\"b\\\\c\"", u""},
  };
  for (const auto& c : cases) {
    // Seeded with a non-empty value, so rows that expect an empty old value prove the call clears
    // it rather than leaving it alone.
    String old = u"stale";
    EXPECT_EQ(ReplaceHeaderParam(c.line, c.param, c.value, old, QuoteHTTP), c.expected)
        << ToUtf8(c.line);
    EXPECT_EQ(old, c.old) << ToUtf8(c.line);
  }
}

// The same out-variable serves both calls; the second must reset it to empty because the parameter
// is missing.
TEST(ReplaceHeaderParamTest, RemoveReportsOldValue) {
  String old;
  EXPECT_EQ(RemoveHeaderParam(u"text/html; charset=UTF-8", u"charset", old, QuoteHTTP),
            u"text/html");
  EXPECT_EQ(old, u"UTF-8");
  EXPECT_EQ(RemoveHeaderParam(u"text/html", u"charset", old, QuoteHTTP), u"text/html");
  EXPECT_EQ(old, u"");
}

// Whatever ReplaceHeaderParam quotes, SplitHeaderParams must read back as exactly name=value. This
// includes values with quotes, backslashes, ';', '=' and '/'.
TEST(ReplaceHeaderParamTest, EscapedValuesRoundTrip) {
  const String values[] = {u"plain",      u"with space", u"q\"uote", u"back\\slash",
                           u"semi;colon", u"a=b/c",      u"\\\"\\"};
  for (const auto& v : values) {
    String line = ReplaceHeaderParam(u"text/plain", u"name", v, QuoteHTTP);
    EXPECT_EQ(Split(line, QuoteHTTP), (std::vector<String>{u"name=" + v})) << ToUtf8(line);
  }
}

// A type without '/' matches only the part before the slash; a full type must match the whole
// value. Case is ignored, also for non-ASCII letters such as É against é, but a look-alike letter
// from another script does not match. A value with no slash matches nothing, and parameters are
// not stripped here.
TEST(MediaTypeTest, Table) {
  struct Case {
    String value, type;
    bool expected;
  } cases[] = {
      {u"TEXT/plain", u"text", true},
      {u"text/plain", u"text/html", false},
      {u"textual/x", u"text", false},
      {u"Text/HTML", u"text/html", true},
      {u"text", u"text", false},
      {u"text/html", u"", false},
      {u"text/html;x", u"text/html", false},
      {u"text/", u"text", true},
      {u"tex", u"text", false},
      {u"/plain", u"", true},
      {u"T\u0435xt/plain", u"text", false},
      {u"\u00C9/x", u"\u00E9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MediaTypeIs(c.value, c.type), c.expected) << ToUtf8(c.value + u" " + c.type);
  }
  // HeaderMediaTypeIs first reduces the header to its trimmed main value. Spaces and parameters
  // are ignored, but 'htmlx' still differs from 'html'.
  EXPECT_TRUE(HeaderMediaTypeIs(u" Text/Html ; charset=utf-8", u"text/html"));
  EXPECT_FALSE(HeaderMediaTypeIs(u"text/htmlx; charset=utf-8", u"text/html"));
}

// Indices are 1-based, with 0 for no match. A length of -1 means to the end of the text, a longer
// length is clamped, and a start past the end gives 0. For example, ';,' in 'ab,c;d' from 1 finds
// ',' at 3; with length 2 it finds nothing. FirstIndexNotOfAny gives the first position from start
// whose character is not in the set.
TEST(FirstIndexOfAnyTest, Table) {
  struct Case {
    String find, text;
    int length, start, any, notAny;
  } cases[] = {
      {u";,", u"ab,c;d", -1, 1, 3, 1}, {u";,", u"ab,c;d", -1, 4, 5, 4},
      {u";,", u"ab,c;d", 2, 1, 0, 1},  {u";,", u"ab,c;d", 100, 4, 5, 4},
      {u"ab", u"ab,c", -1, 1, 1, 3},   {u"abc,", u"ab,c", -1, 1, 1, 0},
      {u"", u"abc", -1, 2, 0, 2},      {u";", u"", -1, 1, 0, 0},
      {u";", u"a;", -1, 3, 0, 0},      {u";", u"a;", 0, 1, 0, 0},
      {u"", u"abc", -1, 4, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstIndexOfAny(c.find, c.text, c.length, c.start), c.any)
        << ToUtf8(c.find + u"|" + c.text) << " " << c.length << " " << c.start;
    EXPECT_EQ(FirstIndexNotOfAny(c.find, c.text, c.length, c.start), c.notAny)
        << ToUtf8(c.find + u"|" + c.text) << " " << c.length << " " << c.start;
  }
}

// In every row the two predicates are opposites. Dotted numbers and IPv6 text count as address
// text, and so do empty text, '1.' and text starting with '.'; names with letters are host names.
TEST(AddressTextTest, Table) {
  struct Case {
    String text;
    bool address, hostName;
  } cases[] = {
      {u".example", true, false},  // the IPv4 parse stops at the empty first part
      {u"127.0.0.1", true, false},
      {u"localhost", false, true},
      {u"www.example.com", false, true},
      {u"::1", true, false},
      {u"fe80::2aa:ff:fe9a:4ca2", true, false},
      {u"1.", true, false},
      {u"", true, false},
      {u".1.2.3.4", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsIPAddressText(c.text), c.address) << ToUtf8(c.text);
    EXPECT_EQ(IsHostNameText(c.text), c.hostName) << ToUtf8(c.text);
  }
}

// Every character from the first to the last, both ends included; a reversed range is empty.
// Ranges at both ends of the 16-bit span, NUL and 0xFFFF, are produced too.
TEST(CharRangeTextTest, Table) {
  EXPECT_EQ(CharRangeText(u'A', u'F'), u"ABCDEF");
  EXPECT_EQ(CharRangeText(u'B', u'A'), u"");
  EXPECT_EQ(CharRangeText(0, 0), String(1, u'\0'));
  EXPECT_EQ(CharRangeText(0xFFFE, 0xFFFF), u"\xFFFE\xFFFF");
}

// Hostile or broken values go through every parser without an exception.
TEST(HeaderValueParsingTest, MalformedInputNeverRaises) {
  // Lone quotes and backslashes, an unpaired surrogate in name and value, control characters and
  // 1000-character runs. These push each parser toward the end of its text in every state.
  const String inputs[] = {
      u"",
      u";",
      u";;;;",
      u"=",
      u"\"",
      u"\\",
      u"a;\"",
      u"a;=\"",
      u"a; b=\"\\",
      u"a; b=\"\\\"",
      u"a; b=c\"d;",
      u";=;=;=",
      u"a;b=\x7f\x01\x1f",
      u"a; \xD800=\xDC00",
      String(1000, u';'),
      String(1000, u'"'),
      String(1000, u'\\'),
      u"a; b=" + String(1000, u'='),
  };
  const TIdHeaderQuotingType dialects[] = {QuotePlain, QuoteRFC822, QuoteMIME, QuoteHTTP};
  for (const auto& in : inputs) {
    for (auto q : dialects) {
      String old;
      // The same text also serves as parameter name and media type. The index searches get
      // negative lengths and starts, and a start far past the end.
      EXPECT_NO_THROW({
        TStringList items;
        SplitHeaderParams(in, &items, q);
        ReplaceHeaderParam(in, u"b", u"x", old, q);
        RemoveHeaderParam(in, in, old, q);
        QuoteParamValue(in, q);
        String s = in;
        FetchQuotedValue(s);
        HeaderMediaTypeIs(in, in);
        IsHostNameText(in);
        FirstIndexOfAny(in, in, -5, -5);
        FirstIndexNotOfAny(in, in, 3, 1000);
      }) << ToUtf8(in);
    }
  }
}

}  // namespace
}  // namespace wb

/*
 * Tests for TIdHeaderList and TIdHeaderNames. Each test fills a list with raw header lines through
 * Fill, then checks lookups, edits, conversions, folding or text round trips, often comparing
 * whole lists through LinesOf. The fixture's block mixes a folded header, a space before the
 * colon, an empty value and a line without a separator, and several tests depend on its fixed
 * indexes. The TIdHeaderNames tests use the list's own lookups as the expected answer for each
 * name, known field, separator and unfolding setting.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <utility>
#include <vector>

#include "http/IdHeaderList.h"
#include "platform/AsciiText.h"

namespace wb {
namespace {

using Lines = std::vector<String>;

// Copies a TStrings into a vector by index, from 0 to Count() - 1, so EXPECT_EQ can compare whole
// lists and print both sides when they differ.
Lines LinesOf(const TStrings& list) {
  Lines out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Get(i));
  return out;
}

// Clears first, so a second call replaces the content instead of appending to it; the lookup test
// relies on this after changing the separator.
void Fill(TStrings& list, const Lines& lines) {
  list.Clear();
  for (const auto& line : lines) list.Add(line);
}

// A block with a folded header, a name with a space before the colon, an
// empty value and a line without a separator.
class HeaderListTest : public ::testing::Test {
 protected:
  // The constructor body runs after kBlock and list are both initialized, so every TEST_F starts
  // from a freshly filled copy of the block.
  HeaderListTest() : list(QuoteHTTP) { Fill(list, kBlock); }

  // Indexes the tests rely on: 0 Content-Type, 1 "Host ", 2 Empty, 3 X-A, 4 and 5 its continuation
  // lines, 6 the line without a separator, 7 X-B.
  const Lines kBlock = {u"Content-Type: text/html",
                        u"Host : example",
                        u"Empty:",
                        u"X-A: one",
                        u" two",
                        u"\tthree",
                        u"NoSep",
                        u"X-B:tight"};
  TIdHeaderList list;
};

// Each case gives the expected IndexOfName result, with -1 when no line's name matches, and the
// expected Values result, which is empty for a missing name.
TEST_F(HeaderListTest, ReadsValuesByNameWithoutRegardToCase) {
  struct Case {
    String name, value;
    int index;
  } cases[] = {
      {u"content-type", u"text/html", 0},
      {u"CONTENT-TYPE", u"text/html", 0},
      {u"Host", u"", -1},  // the name is "Host " with its space
      {u"Host ", u"example", 1},
      {u"Empty", u"", 2},
      {u"X-A", u"one two three", 3},
      {u"x-b", u"tight", 7},
      {u"Missing", u"", -1},
      {u"", u"two three", 4},  // continuation lines carry the empty name
  };
  // The name is streamed with each check, so a failure shows which case broke.
  for (const auto& c : cases) {
    EXPECT_EQ(list.IndexOfName(c.name), c.index) << ToUtf8(c.name);
    EXPECT_EQ(list.Values(c.name), c.value) << ToUtf8(c.name);
  }
  EXPECT_EQ(list.LineName(1), u"Host ");
  EXPECT_EQ(list.LineName(4), u"");
  EXPECT_EQ(list.LineName(6), u"");
}

// A name is the text before the first separator, whatever follows it and
// whichever separator the list uses; a lookup can be kept to some lines.
TEST(HeaderListLookupTest, NameEndsAtTheFirstSeparator) {
  TIdHeaderList list(QuoteHTTP);
  Fill(list, {u"Host", u"Hostname: x", u"X@: 1", u"\u0126ost: y", u"A:b: c", u"host: z"});
  struct Case {
    String Name;
    int Index;
  } cases[] = {{u"Host", 5}, {u"HOST", 5}, {u"Host:", -1}, {u"Hos", -1},     {u"X`", -1},
               {u"x@", 2},   {u"A", 4},    {u"A:b", -1},   {u"\u0126OST", 3}};
  for (const Case& c : cases) EXPECT_EQ(list.IndexOfName(c.Name), c.Index) << ToUtf8(c.Name);
  EXPECT_EQ(list.IndexOfNameIn(u"host", 0, 5), -1);
  EXPECT_EQ(list.IndexOfNameIn(u"host", 5, 99), 5);
  EXPECT_EQ(list.IndexOfNameIn(u"x@", 3, 6), -1);

  // With "=" as the separator the name ends at the first "=", so the colon in "a:b=1" becomes part
  // of the name "a:b".
  list.SetNameValueSeparator(u"=");
  Fill(list, {u"a:b=1", u"A=2"});
  EXPECT_EQ(list.IndexOfName(u"A"), 1);
  EXPECT_EQ(list.IndexOfName(u"a:B"), 0);
}

// DeleteFrom drops the lines from an index to the end; past the end it
// drops nothing.
TEST(HeaderListLookupTest, DeleteFromDropsTheLinesToTheEnd) {
  TIdHeaderList list(QuoteHTTP);
  Fill(list, {u"X: a", u"Y: 1", u" 2"});
  // The list has 3 lines, so DeleteFrom(3) starts at Count() and removes nothing; DeleteFrom(1)
  // then removes the Y header together with its continuation line.
  list.DeleteFrom(3);
  EXPECT_EQ(LinesOf(list), (Lines{u"X: a", u"Y: 1", u" 2"}));
  list.DeleteFrom(1);
  EXPECT_EQ(LinesOf(list), (Lines{u"X: a"}));
}

TEST_F(HeaderListTest, UnfoldingOffTreatsContinuationLinesAsHeaders) {
  // With unfolding off, " two" and "\tthree" are read as lines of their own with empty names.
  // X-A's value stops at "one", and each of those lines converts to an "=" entry. The line without
  // a separator also gives an empty name and keeps its whole text as the value.
  list.SetUnfoldLines(false);
  EXPECT_EQ(list.Values(u"X-A"), u"one");
  TStringList std;
  list.ConvertToStdValues(&std);
  EXPECT_EQ(LinesOf(std), (Lines{u"Content-Type=text/html", u"Host =example", u"Empty=", u"X-A=one",
                                 u"=two", u"=three", u"=NoSep", u"X-B=tight"}));
}

TEST_F(HeaderListTest, ReadFoldedValueAdvancesPastContinuationLines) {
  int i = 3;
  EXPECT_EQ(list.ReadFoldedValue(i), u"one two three");
  EXPECT_EQ(i, 6);
  int j = 3;
  list.SkipFoldedValue(j);
  EXPECT_EQ(j, 6);
  // For indexes before the start, at Count() and past it, both calls return or do nothing and
  // leave the index unchanged.
  for (int out : {-1, list.Count(), list.Count() + 5}) {
    int k = out;
    EXPECT_EQ(list.ReadFoldedValue(k), u"");
    EXPECT_EQ(k, out);
    list.SkipFoldedValue(k);
    EXPECT_EQ(k, out);
  }
}

// The converted entries are appended after "kept". The continuation lines are joined into X-A's
// value with single spaces and give no entries of their own, unlike the unfolding-off case above.
TEST_F(HeaderListTest, ConvertToStdValuesUnfoldsAndAppends) {
  TStringList std;
  std.Add(u"kept");
  list.ConvertToStdValues(&std);
  EXPECT_EQ(LinesOf(std), (Lines{u"kept", u"Content-Type=text/html", u"Host =example", u"Empty=",
                                 u"X-A=one two three", u"=NoSep", u"X-B=tight"}));
  list.SetNameValueSeparator(u" = ");
  TIdHeaderList other(QuoteHTTP);
  // The separator "=> " is removed whole, trailing space included, so "A=> 1" converts to name "A"
  // and value "1".
  other.SetNameValueSeparator(u"=> ");
  other.Add(u"A=> 1");
  TStringList std2;
  other.ConvertToStdValues(&std2);
  EXPECT_EQ(LinesOf(std2), (Lines{u"A=1"}));
}

TEST_F(HeaderListTest, WritingReplacesInPlaceAndDropsContinuationLines) {
  // The lookup ignores case, the new line takes the caller's spelling "x-a" and stays at index 3,
  // and with folding on the old continuation lines are removed.
  list.SetValue(u"x-a", u"new");
  EXPECT_EQ(LinesOf(list), (Lines{u"Content-Type: text/html", u"Host : example", u"Empty:",
                                  u"x-a: new", u"NoSep", u"X-B:tight"}));
}

TEST_F(HeaderListTest, WritingWithoutFoldingKeepsContinuationLines) {
  // With folding off only the header line itself is rewritten. The two continuation lines that
  // follow it are left in place.
  list.SetFoldLines(false);
  list.SetValue(u"X-A", u"new");
  EXPECT_EQ(LinesOf(list), (Lines{u"Content-Type: text/html", u"Host : example", u"Empty:",
                                  u"X-A: new", u" two", u"\tthree", u"NoSep", u"X-B:tight"}));
  // The old continuation lines now continue the new value.
  EXPECT_EQ(list.Values(u"X-A"), u"new two three");
}

TEST_F(HeaderListTest, EmptyValueDeletesHeaderAndItsContinuationLines) {
  // An empty value removes the header line and both of its continuation lines, leaving 5 lines. An
  // empty value for an absent name changes nothing. A new name is appended at the end with the
  // default ": " separator.
  list.SetValue(u"X-A", u"");
  EXPECT_EQ(LinesOf(list), (Lines{u"Content-Type: text/html", u"Host : example", u"Empty:",
                                  u"NoSep", u"X-B:tight"}));
  list.SetValue(u"Absent", u"");
  EXPECT_EQ(list.Count(), 5);
  list.SetValue(u"New", u"v");
  EXPECT_EQ(list.Get(list.Count() - 1), u"New: v");
}

TEST(HeaderListValuesTest, AddValueAppendsAndExtractCollectsEveryOccurrence) {
  TIdHeaderList list(QuoteHTTP);
  list.AddValue(u"Set-Cookie", u"a=1");
  list.Add(u"Other: x");
  list.Add(u" folded");
  list.AddValue(u"set-cookie", u"b=2");
  list.Add(u" more");
  list.AddValue(u"", u"x");
  list.AddValue(u"X", u"");
  EXPECT_EQ(LinesOf(list),
            (Lines{u"Set-Cookie: a=1", u"Other: x", u" folded", u"set-cookie: b=2", u" more"}));
  // Values answers with the first occurrence only, while Extract below collects each occurrence.
  EXPECT_EQ(list.Values(u"Set-Cookie"), u"a=1");

  TStringList dest;
  dest.Add(u"earlier");
  // Extract appends to dest after "earlier", joins the folded " more" into the second value and
  // leaves the list's 5 lines as they were. dest's update count must be back at zero afterwards,
  // and a null dest must not raise.
  list.Extract(u"SET-COOKIE", &dest);
  EXPECT_EQ(LinesOf(dest), (Lines{u"earlier", u"a=1", u"b=2 more"}));
  EXPECT_EQ(dest.UpdateCount(), 0);
  EXPECT_EQ(list.Count(), 5);
  EXPECT_NO_THROW(list.Extract(u"Set-Cookie", nullptr));
}

// The names found once answer every lookup as the list itself does, with
// unfolding on and off: repeated and folded headers, a continuation line
// that looks like a header, a space before the colon, a line without a
// separator, case and non-ASCII differences, names of equal length, and
// names that differ only where a lookup does not sample them or only in a
// character that folds like a letter ('@' and '`').
TEST(HeaderNamesTest, AnswersAsTheListDoes) {
  const Lines block = {u"Set-Cookie: a=1",
                       u" X-Hidden: folded",
                       u"set-cookie: b=2",
                       u"\tmore of b",
                       u"Host : example",
                       u"no separator here",
                       u"\u00C4rger: \u00E4",
                       u"ETag: \"x\"",
                       u"Date: today",
                       u"X-Hidden: shown",
                       u"Empty:",
                       u"Abcde: 1",
                       u"X@: 2",
                       u"Tail: last"};
  // The names cover exact and case-changed matches, a prefix ("Dat"), a missing name, the empty
  // name, names of equal length that differ inside ("Axcde"), and the '@'/'`' pair.
  const Lines names = {
      u"Set-Cookie", u"SET-COOKIE", u"X-Hidden", u"Host", u"Host ", u"no separator here",
      u"\u00C4rger", u"\u00E4RGER", u"ETag",     u"Etag", u"Date",  u"Dat",
      u"Empty",      u"Tail",       u"Missing",  u"",     u"Abcde", u"ABCDE",
      u"Axcde",      u"X@",         u"X`",       u"x@"};
  // found is built after Fill, from the finished list in that unfolding mode, and each of its
  // three lookups is checked against the list's own answer.
  for (const bool unfold : {true, false}) {
    TIdHeaderList list(QuoteHTTP);
    list.SetUnfoldLines(unfold);
    Fill(list, block);
    const TIdHeaderNames found(list);
    for (const String& name : names) {
      SCOPED_TRACE(ToUtf8(name) + (unfold ? " unfolded" : " folded"));
      EXPECT_EQ(found.IndexOfName(name), list.IndexOfName(name));
      EXPECT_EQ(found.Values(name), list.Values(name));
      TStringList ours;
      TStringList theirs;
      found.Extract(name, &ours);
      list.Extract(name, &theirs);
      EXPECT_EQ(LinesOf(ours), LinesOf(theirs));
    }
  }
}

// The fields filed in one walk answer as the list's lookups by name, for
// every known field: duplicates (the first wins, even when empty), folded
// values, continuation lines that look like headers, a space before the
// colon, a look-alike name with a Cyrillic letter, names that begin with a
// known one, a leading continuation line, unfolding on and off, and a
// separator other than the colon.
TEST(HeaderNamesTest, KnownFieldsAnswerAsTheListDoes) {
  // Each known field is paired with a spelling of its name. "Cache-control" shows that the
  // spelling's case is free, since FieldOfName is given the lowercased text.
  const std::pair<THeaderField, StringView> fields[] = {
      {THeaderField::CacheControl, u"Cache-control"},
      {THeaderField::Connection, u"Connection"},
      {THeaderField::ContentVersion, u"Content-Version"},
      {THeaderField::ContentDisposition, u"Content-Disposition"},
      {THeaderField::ContentEncoding, u"Content-Encoding"},
      {THeaderField::ContentLanguage, u"Content-Language"},
      {THeaderField::ContentType, u"Content-Type"},
      {THeaderField::ContentLength, u"Content-Length"},
      {THeaderField::ContentRange, u"Content-Range"},
      {THeaderField::Date, u"Date"},
      {THeaderField::LastModified, u"Last-Modified"},
      {THeaderField::Expires, u"Expires"},
      {THeaderField::ETag, u"ETag"},
      {THeaderField::Pragma, u"Pragma"},
      {THeaderField::TransferEncoding, u"Transfer-Encoding"},
      {THeaderField::Location, u"Location"},
      {THeaderField::Server, u"Server"},
      {THeaderField::ProxyConnection, u"Proxy-Connection"},
      {THeaderField::WWWAuthenticate, u"WWW-Authenticate"},
      {THeaderField::ProxyAuthenticate, u"Proxy-Authenticate"},
      {THeaderField::AcceptRanges, u"Accept-Ranges"},
      {THeaderField::SetCookie, u"Set-Cookie"},
      {THeaderField::SetCookie2, u"Set-Cookie2"},
      {THeaderField::Accept, u"Accept"},
      {THeaderField::AcceptCharSet, u"Accept-Charset"},
      {THeaderField::AcceptEncoding, u"Accept-Encoding"},
      {THeaderField::AcceptLanguage, u"Accept-Language"},
      {THeaderField::Host, u"Host"},
      {THeaderField::From, u"From"},
      {THeaderField::Referer, u"Referer"},
      {THeaderField::UserAgent, u"User-Agent"},
      {THeaderField::Range, u"Range"},
      {THeaderField::MethodOverride, u"X-HTTP-Method-Override"},
  };
  // Stops the test if a field is added to the enum without a row here, since the loop below covers
  // only the listed fields.
  ASSERT_EQ(std::size(fields), kHeaderFieldCount);
  // The first block has duplicates with and without a space before the colon, a look-alike using
  // Cyrillic U+0435, a longer name starting with Set-Cookie and a blank continuation line. The
  // second starts with a continuation line and has an empty first Date. The third uses "=" lines,
  // which match only under that separator.
  const Lines blocks[] = {
      {u"content-length: 5",
       u" Content-Length: 6",
       u"Content-Length : 7",
       u"CONTENT-LENGTH:8",
       u"Cont\u0435nt-Type: look-alike",
       u"Content-Type: text/html;",
       u"\tcharset=utf-8",
       u"Content-Type: application/json",
       u"Location:",
       u"Location: /second",
       u"Set-Cookie: a=1",
       u"Set-Cookie2: b=2",
       u"set-cookie: c=3",
       u"\tmore",
       u" ",
       u"Set-CookieX: no",
       u"Date:Tue, 15 Nov 1994 08:12:31 GMT",
       u"NoSeparator",
       u"X-HTTP-Method-Override: PUT",
       u"Accept: */*",
       u"Accept-Charset: x",
       u"WWW-Authenticate: Basic",
       u"Cache-Control: a : b"},
      {u" Date: leading continuation", u"Date:", u"Date: second", u"Date", u"Server:  spaced  ",
       u"Server: two", u":no name", u"Host: a", u"\tHost: b", u"Host: c"},
      {u"Content-Type=text/plain", u"Server : x = y", u"Server=z", u"Host : h"},
  };
  // 3 blocks, 3 separators and 2 unfolding settings give 18 lists, each checked for every field.
  for (const Lines& block : blocks) {
    for (const StringView separator : {StringView(u": "), StringView(u"="), StringView(u" : ")}) {
      for (const bool unfold : {true, false}) {
        TIdHeaderList list(QuoteHTTP);
        list.SetNameValueSeparator(String(separator));
        list.SetUnfoldLines(unfold);
        Fill(list, block);
        const TIdHeaderNames found(list);
        for (const auto& [field, name] : fields) {
          SCOPED_TRACE(ToUtf8(String(name)) + " sep '" + ToUtf8(String(separator)) + "'" +
                       (unfold ? " unfolded" : " folded") + " in block of " +
                       ToUtf8(block.front()));
          EXPECT_EQ(TIdHeaderNames::FieldOfName(AsciiLowerText(name)), field);
          EXPECT_EQ(found.IndexOf(field), list.IndexOfName(String(name)));
          // scratch is passed to Value as storage, and the result is copied into a String before
          // it is compared.
          String scratch;
          EXPECT_EQ(String(found.Value(field, scratch)), list.Values(String(name)));
          // kept starts non-empty, so for a missing field AssignValue must clear it to match the
          // list's empty Values result.
          String kept = u"earlier value";
          found.AssignValue(field, kept);
          EXPECT_EQ(kept, list.Values(String(name)));
          TStringList theirs;
          list.Extract(String(name), &theirs);
          Lines ours;
          // ForEachValue calls the lambda once per occurrence, and the collected values must equal
          // what Extract gathers from the list.
          found.ForEachValue(field, [&](StringView AValue) { ours.emplace_back(AValue); });
          EXPECT_EQ(ours, LinesOf(theirs));
        }
      }
    }
  }
  // The match is on the whole text: a truncated name, a trailing space or the empty string gives
  // None.
  EXPECT_EQ(TIdHeaderNames::FieldOfName(u"Content-Typ"), THeaderField::None);
  EXPECT_EQ(TIdHeaderNames::FieldOfName(u"Content-Type "), THeaderField::None);
  EXPECT_EQ(TIdHeaderNames::FieldOfName(u""), THeaderField::None);
}

TEST(HeaderListValuesTest, StdValuesConvertAtTheFirstEquals) {
  TIdHeaderList list(QuoteHTTP);
  TStringList src;
  // The split is at the first "=" only. A line without "=" is copied unchanged, an empty name
  // gives ": v", and the 200-character value, which has no break character, stays on one line.
  Fill(src, {u"a=b=c", u"abc", u"=v", u"Long=" + String(200, u'x')});
  list.AddStdValues(src);
  EXPECT_EQ(LinesOf(list), (Lines{u"a: b=c", u"abc", u": v", u"Long: " + String(200, u'x')}));
  EXPECT_EQ(list.UpdateCount(), 0);
}

TEST(HeaderListValuesTest, AssignConvertsPlainListsAndCopiesHeaderListsVerbatim) {
  TIdHeaderList list(QuoteHTTP);
  list.Add(u"stale: 1");
  TStringList plain;
  Fill(plain, {u"A=1", u"B=2"});
  // A plain list is converted from "=" form to ": " form and replaces the stale line. A header
  // list is copied line for line with no conversion, and assigning the list to itself keeps its 3
  // lines.
  list.Assign(plain);
  EXPECT_EQ(LinesOf(list), (Lines{u"A: 1", u"B: 2"}));

  TIdHeaderList source(QuoteHTTP);
  Fill(source, {u"X=Y: z", u" cont", u"NoSep"});
  list.Assign(source);
  EXPECT_EQ(LinesOf(list), (Lines{u"X=Y: z", u" cont", u"NoSep"}));
  list.Assign(list);
  EXPECT_EQ(list.Count(), 3);
}

// One folding case: the input line, the fold length and the expected pieces in order.
struct FoldCase {
  String text;
  int limit;
  Lines pieces;
};

TEST(HeaderFoldingTest, BreaksAfterLastBreakCharacterBeforeTheLimit) {
  // Case 1: "Cookie: name0=value0; name1=value1;" is 35 characters, and adding " name2=value2;"
  // would reach 49, past 40, so the break follows that semicolon. The continuation piece starts
  // with the space. Text with no break character, as in the 300 'a' case, stays whole.
  const FoldCase cases[] = {
      {u"Cookie: name0=value0; name1=value1; name2=value2; name3=value3",
       40,
       {u"Cookie: name0=value0; name1=value1;", u" name2=value2; name3=value3"}},
      {u"X: aa, bb, cc, dd, ee, ff", 10, {u"X: aa, bb,", u"  cc, dd,", u" ee, ff"}},
      {u"X: " + String(100, u'a'), 20, {u"X:", u" " + String(100, u'a')}},
      {u"X:" + String(300, u'a'), 78, {u"X:" + String(300, u'a')}},
      {u"Short: value", 78, {u"Short: value"}},
      // No break inside double quotes, and none right after a closing quote.
      {u"X: \"a, b, c, d, e, f\"", 10, {u"X: \"a, b, c, d, e, f\""}},
      // A break already in the text is kept and no second one is added.
      {u"X: a\r\n b", 78, {u"X: a", u" b"}},
      {u"", 78, {u""}},
  };
  // One list is reused, with only the fold length changing between cases.
  TIdHeaderList list(QuoteHTTP);
  for (const auto& c : cases) {
    list.SetFoldLength(c.limit);
    EXPECT_EQ(list.FoldHeaderLine(c.text), c.pieces) << ToUtf8(c.text);
  }
}

// With a fold length of 20, each value spreads over several lines (Count() > 4). The same lines
// must come back after Text and SetText, and Values must rejoin them into the original value.
TEST(HeaderFoldingTest, FoldedValuesRoundTripThroughText) {
  const String values[] = {
      u"name0=value0; name1=value1; name2=value2; name3=value3; name4=value4",
      u"aa, bb, cc, dd, ee, ff, gg, hh, ii, jj, kk, ll, mm",
      u"text/plain; name=\"a long, quoted, value with, commas\"; x=1",
      String(150, u'z'),
  };
  for (const auto& v : values) {
    TIdHeaderList list(QuoteHTTP);
    list.SetFoldLength(20);
    list.Add(u"Before: 1");
    list.SetValue(u"X-Long", v);
    list.Add(u"After: 2");
    list.Add(u"Last: 3");
    EXPECT_GT(list.Count(), 4);
    EXPECT_EQ(list.Values(u"X-Long"), v);

    TIdHeaderList reread(QuoteHTTP);
    reread.SetText(list.Text());
    EXPECT_EQ(LinesOf(reread), LinesOf(list));
    EXPECT_EQ(reread.Values(u"X-Long"), v);
    EXPECT_EQ(reread.Values(u"After"), u"2");

    // Writing the header again replaces every folded line of it.
    reread.SetValue(u"x-long", u"short");
    EXPECT_EQ(LinesOf(reread), (Lines{u"Before: 1", u"x-long: short", u"After: 2", u"Last: 3"}));
  }
  // AddValue folds the same way as FoldHeaderLine does with the same limit.
  TIdHeaderList cookies(QuoteHTTP);
  cookies.SetFoldLength(40);
  cookies.AddValue(u"Cookie", u"name0=value0; name1=value1; name2=value2; name3=value3");
  EXPECT_EQ(LinesOf(cookies),
            (Lines{u"Cookie: name0=value0; name1=value1;", u" name2=value2; name3=value3"}));
}

TEST(HeaderListParamTest, SetHeaderParamEditsOneParameter) {
  // The parameter is appended to the main value after "; ". An empty parameter value removes it
  // again, and the line is rewritten with the caller's spelling "content-type".
  TIdHeaderList list(QuoteHTTP);
  list.SetValue(u"Content-Type", u"text/html");
  list.SetHeaderParam(u"Content-Type", u"charset", u"utf-8");
  EXPECT_EQ(list.Values(u"Content-Type"), u"text/html; charset=utf-8");
  list.SetHeaderParam(u"content-type", u"charset", u"");
  EXPECT_EQ(LinesOf(list), (Lines{u"content-type: text/html"}));
  // Without a main value there is nothing to attach the parameter to.
  list.SetHeaderParam(u"Absent", u"charset", u"x");
  EXPECT_EQ(list.Count(), 1);
  // A value that is only parameters has no main value, so setting a parameter on it leaves the
  // list empty.
  list.SetValue(u"Content-Type", u"; charset=a");
  list.SetHeaderParam(u"Content-Type", u"charset", u"b");
  EXPECT_EQ(list.Count(), 0);
}

TEST(HeaderListParamTest, QuotingFollowsHeaderName) {
  // Each case gives the list's quoting type, the header, the parameter value and the expected
  // result; the mail types pick their rule by the header name.
  struct Case {
    TIdHeaderQuotingType listQuoting;
    String header, value, expected;
  } cases[] = {
      // The mail dialects switch by header: MIME quoting for the content
      // headers, RFC 822 quoting for any other.
      {QuoteRFC822, u"Content-Type", u"a.b", u"x/y; p=a.b"},
      {QuoteRFC822, u"X-Other", u"a.b", u"x/y; p=\"a.b\""},
      {QuoteMIME, u"Content-Disposition", u"a=b", u"x/y; p=\"a=b\""},
      {QuoteMIME, u"X-Other", u"a=b", u"x/y; p=a=b"},
      {QuoteHTTP, u"X-Other", u"a=b", u"x/y; p=\"a=b\""},
      {QuotePlain, u"Content-Type", u"a=b", u"x/y; p=a=b"},
  };
  for (const auto& c : cases) {
    TIdHeaderList list(c.listQuoting);
    list.SetValue(c.header, u"x/y");
    list.SetHeaderParam(c.header, u"p", c.value);
    EXPECT_EQ(list.Values(c.header), c.expected) << ToUtf8(c.header);
  }
}

TEST(HeaderListTextTest, WholeTextSplitsAtAnyLineBreak) {
  TIdHeaderList list(QuoteHTTP);
  // "\r\n", "\n" and a lone "\r" each end a line on input, and Text writes "\r\n" after every
  // line, the last included.
  list.SetText(u"A: 1\r\nB: 2\n folded\rC: 3\r\n");
  EXPECT_EQ(LinesOf(list), (Lines{u"A: 1", u"B: 2", u" folded", u"C: 3"}));
  EXPECT_EQ(list.Text(), u"A: 1\r\nB: 2\r\n folded\r\nC: 3\r\n");
  EXPECT_EQ(list.Values(u"B"), u"2 folded");
}

// Odd lines and odd settings must never raise or loop.
TEST(HeaderListTextTest, MalformedBlocksNeverRaise) {
  // The lines cover empty and separator-only lines, control characters, a long run of commas, an
  // unclosed quote, and embedded line breaks.
  const Lines hostile = {u"",
                         u":",
                         u"::::",
                         u" ",
                         u"\t",
                         u" :x",
                         u"a:b:c",
                         u"\x01:\x7f",
                         String(5000, u','),
                         u"X: \"" + String(500, u' '),
                         u"\r",
                         u"Y:\r\n"};
  // Each separator, including the empty one and "::", is tried with a fold length of -1. Only the
  // absence of an exception is checked, not any result.
  for (const String& sep : {String(u": "), String(u""), String(u" "), String(u"::")}) {
    TIdHeaderList list(QuoteHTTP);
    list.SetNameValueSeparator(sep);
    list.SetFoldLength(-1);
    Fill(list, hostile);
    EXPECT_NO_THROW({
      list.Values(u"a");
      list.Values(u"");
      TStringList out;
      list.Extract(u"", &out);
      list.ConvertToStdValues(&out);
      list.SetHeaderParam(u"X", u"p", u"v\"");
      list.SetValue(u"", u"v");
      list.AddValue(u"Z", String(300, u','));
      list.SetValue(u":", u"");
    }) << ToUtf8(sep);
  }
}

}  // namespace
}  // namespace wb

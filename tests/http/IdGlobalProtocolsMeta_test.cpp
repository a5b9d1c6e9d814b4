/*
 * Tests the META http-equiv scanner and the record that keeps what it finds. ScanMetaHttpEquivText
 * gives one 'Name: value' line per qualifying tag; the page table fixes which tags count by their
 * place in the document. The stream tests show that ScanMetaHttpEquiv appends to an existing
 * header list and reads bytes as 7-bit text. They also show that TIdMetaHTTPEquiv keeps the
 * charset of the first page that declares one.
 */
#include "http/IdGlobalProtocolsMeta.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/IdHTTPHeaderInfo.h"
#include "platform/Classes.h"

namespace wb {
namespace {

// Runs the text scanner on UTF-8 input and converts its lines back, so cases can be written as
// plain std::string.
std::vector<std::string> Scan(const std::string& AHtml) {
  std::vector<std::string> lines;
  for (const String& line : ScanMetaHttpEquivText(FromUtf8(AHtml))) lines.push_back(ToUtf8(line));
  return lines;
}

// Writes the bytes as they are, with no encoding step, so a test can put bytes above 127 into the
// stream.
void WriteText(TMemoryStream& AStream, const std::string& AText) {
  AStream.Write(AText.data(), static_cast<int64_t>(AText.size()));
}

// One scanned page and its expected lines; the label is printed when a case fails.
struct PageCase {
  const char* label;
  std::string html;
  std::vector<std::string> lines;
};

// Tags count only after an html tag, outside comments, title and script bodies. Collection stops
// at a body met before head, or at a title met before head. A meta counts only when http-equiv
// comes before content, and several contents are joined with a space. A name cut off by the end of
// text is dropped, while a missing content gives 'Name:'.
TEST(MetaScanner, FollowsThePageStructure) {
  const PageCase cases[] = {
      {"double quotes",
       R"(<html><head><meta http-equiv="Content-Type" content="text/html; charset=big5"></head>)",
       {"Content-Type: text/html; charset=big5"}},
      {"any case, single and no quotes",
       "<HTML><HeAd><META HTTP-EQUIV='Refresh' CONTENT='5; url=/x'>"
       "<Meta Http-Equiv=Set-Cookie Content=a=1>",
       {"Refresh: 5; url=/x", "Set-Cookie: a=1"}},
      {"unquoted value ends at the tag end",
       "<html><head><meta http-equiv=Content-Type content=text/html;charset=big5>",
       {"Content-Type: text/html;charset=big5"}},
      {"white space around the tag name, self-closing, other attributes",
       "<html><head>< meta\thttp-equiv=\"A\" name=\"n\" lang content=\"1\" />"
       "<meta\nhttp-equiv='B'\ncontent='2'/>",
       {"A: 1", "B: 2"}},
      {"content before http-equiv is ignored",
       R"(<html><head><meta content="1" http-equiv="A"><meta name="x" content="y">)",
       {}},
      {"no content gives an empty value",
       R"(<html><head><meta http-equiv="Content-Type">)",
       {"Content-Type:"}},
      {"comments hide tags",
       R"(<html><head><!-- <meta http-equiv="A" content="1"> --><!----><!--x--><!--a-b--->)"
       R"(<meta http-equiv="B" content="2">)",
       {"B: 2"}},
      {"comment before the HTML tag",
       R"(<!-- <html> --><html><head><meta http-equiv="A" content="1">)",
       {"A: 1"}},
      {"title and script bodies are skipped",
       R"(<html><head><title><meta http-equiv="A" content="1"></title>)"
       R"(<script>document.write('<meta http-equiv="B" content="2">')< /SCRIPT >)"
       R"(<link rel="x"><meta http-equiv="C" content="3">)",
       {"C: 3"}},
      {"title before head stops collecting",
       R"(<html><title>t</title><head><meta http-equiv="A" content="1">)",
       {}},
      {"body before head ends the scan",
       R"(<html><body><head><meta http-equiv="A" content="1">)",
       {}},
      {"after a head, a meta in the body still counts",
       R"(<html><head></head><body><meta http-equiv="A" content="1">)",
       {"A: 1"}},
      {"nothing before the html tag",
       R"(<?xml version="1.0"?><!DOCTYPE html><meta http-equiv="A" content="0">)"
       R"(<html><head><meta http-equiv="B" content="1">)",
       {"B: 1"}},
      {"no html tag at all", R"(<head><meta http-equiv="A" content="1">)", {}},
      {"several contents are joined",
       R"(<html><head><meta http-equiv="A" content="1" content='2'>)",
       {"A: 1 2"}},
      {"text ends inside the attribute list", R"(<html><head><meta http-equiv="A")", {"A:"}},
      {"text ends inside a value", R"(<html><head><meta http-equiv="A" content="1)", {}},
      {"text ends inside the header name", R"(<html><head><meta http-equiv="A)", {}},
      {"unterminated comment", R"(<html><head><!-- <meta http-equiv="A" content="1">)", {}},
      {"unterminated title", R"(<html><head><title><meta http-equiv="A" content="1">)", {}},
      {"stray characters", "<html><head><meta http-equiv=\"A\" \"\"x'<y content=\"1\">", {"A: 1"}},
      {"empty", "", {}},
      {"lone bracket", "<", {}},
  };
  for (const PageCase& c : cases) {
    EXPECT_EQ(Scan(c.html), c.lines) << c.label;
  }
}

TEST(MetaScanner, HostileMarkupStaysLinear) {
  // Each of these would take minutes with a scan that goes back over the
  // text for every tag.
  const std::string many(200000, '<');
  // Dashes after a comment that never closes: the scanner must reach the end once and return
  // nothing.
  const std::string openComments = "<html><head>" + std::string(200000, '-');
  std::string nested = "<html><head>";
  // Each title opens before the last one closed, and each meta lacks a value, so no line may come
  // out.
  for (int i = 0; i < 50000; ++i) nested += "<title><meta http-equiv=";
  std::string attributes = "<html><head><meta http-equiv=\"A\"";
  // An attribute list that never closes still yields the name with an empty value, as in the
  // table's case where the text ends inside the attribute list.
  for (int i = 0; i < 50000; ++i) attributes += " x=\"1\" /";
  EXPECT_TRUE(Scan(many).empty());
  EXPECT_TRUE(Scan("<html><head><!--" + openComments).empty());
  EXPECT_TRUE(Scan(nested).empty());
  EXPECT_EQ(Scan(attributes), (std::vector<std::string>{"A:"}));
}

// The two bytes above 127 each become '?', so the stream is not decoded as UTF-8. The new line is
// appended after the existing header, not in its place.
TEST(MetaScanner, StreamIsReadFromItsStartAsSevenBitText) {
  TMemoryStream stream;
  WriteText(stream, "<html><head><meta http-equiv=\"X-Name\" content=\"caf\xC3\xA9\">");
  TIdHeaderList headers(QuoteHTTP);
  headers.Add(u"Existing: 1");
  ScanMetaHttpEquiv(stream, headers);
  ASSERT_EQ(headers.Count(), 2);
  EXPECT_EQ(headers.Get(0), u"Existing: 1");
  EXPECT_EQ(headers.Get(1), u"X-Name: caf??");
}

// The second page still adds its raw line, making two, but CharSet keeps the first page's value.
// ContentType holds only the main value, without the charset parameter.
TEST(MetaRecord, CharsetComesFromTheFirstPageThatDeclaresIt) {
  TIdMetaHTTPEquiv meta;
  TMemoryStream first;
  WriteText(first,
            "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\">");
  meta.ProcessMetaHTTPEquiv(first);
  EXPECT_EQ(meta.ContentType(), u"text/html");
  EXPECT_EQ(meta.CharSet(), u"big5");

  TMemoryStream second;
  WriteText(second,
            "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
  meta.ProcessMetaHTTPEquiv(second);
  EXPECT_EQ(meta.CharSet(), u"big5");
  EXPECT_EQ(meta.RawHeaders().Count(), 2);
}

// Without an html tag nothing is found. Processing such a page neither adds headers nor clears the
// charset or ETag set before it.
TEST(MetaRecord, PageWithoutTagsLeavesTheRecordAlone) {
  TIdMetaHTTPEquiv meta;
  meta.SetCharSet(u"koi8-r");
  meta.SetETag(u"kept");
  TMemoryStream page;
  WriteText(page, "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\">");
  meta.ProcessMetaHTTPEquiv(page);
  EXPECT_EQ(meta.RawHeaders().Count(), 0);
  EXPECT_EQ(meta.CharSet(), u"koi8-r");
  EXPECT_EQ(meta.ETag(), u"kept");
}

}  // namespace
}  // namespace wb

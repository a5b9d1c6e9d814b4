/*
 * Checks the charset name table and the lookups built on it. A name maps to a code page only by an
 * exact match that ignores case. EncodingForCharset turns a name into an encoding for that code
 * page, or into a fresh per-byte fallback. ReadTextInCharset decodes a stream's remaining bytes
 * using the same choice. Names listed with code page 0, unknown names and code pages without a
 * converter all end in the fallback, which maps each byte to the character of the same value.
 */
#include "core/IdCharsets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/IdGlobalBytes.h"

namespace wb {
namespace {

// Folds only A to Z, so two names count as the same when they differ just in ASCII case.
String Lower(const Char* name) {
  String out(name);
  for (Char& c : out) {
    if (c >= u'A' && c <= u'Z') c = Char(c - u'A' + u'a');
  }
  return out;
}

TEST(CharsetTable, StartsEmptyAndHoldsNoNameTwice) {
  const auto table = CharsetTable();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(String(table[0].Name), u"");
  EXPECT_EQ(table[0].CodePage, 0);
  std::set<String> seen;
  for (const auto& entry : table) {
    EXPECT_TRUE(seen.insert(Lower(entry.Name)).second) << ToUtf8(entry.Name);
  }
}

// Spelling variants do not match: "ISO-8859-6" and "ISO_8859-6" give different code pages, and
// "iso8859-1", "utf8", a trailing space or an embedded NUL all give 0.
TEST(CharsetTable, CodePageLookupIgnoresCaseAndTakesTheExactName) {
  const struct {
    String Name;
    uint16_t CodePage;
  } cases[] = {
      {u"UTF-8", 65001},
      {u"utf-8", 65001},
      {u"uTf-8", 65001},
      {u"latin1", 28591},
      {u"ISO-8859-1", 28591},
      {u"Big5", 950},
      {u"big5", 950},
      {u"Shift_JIS", 932},
      {u"windows-1251", 1251},
      {u"windows-1258", 1258},
      {u"csISO2022JP", 50221},
      {u"ISO-2022-JP", 50220},
      {u"ISO-8859-6", 28596},
      {u"ISO_8859-6", 708},
      {u"x-iscii-de", 57002},
      {u"x-iscii-pa", 57011},
      {u"X-EBCDIC-France", 1143},
      {u"us", 20127},
      {u"", 0},
      {u"UTF-16LE", 0},
      {u"Big5-HKSCS", 0},
      {u"iso8859-1", 0},
      {u"utf8", 0},
      {u"UTF-8 ", 0},
      {String(u"UTF-8\0", 6), 0},
  };
  // The case with the explicit count 6 puts the NUL into the name, one character past "UTF-8", and
  // must not match UTF-8.
  for (const auto& c : cases) EXPECT_EQ(CodePageForCharset(c.Name), c.CodePage) << ToUtf8(c.Name);
}

struct CharsetCase {
  String Name;
  int CodePage;  // 0: the 8-bit fallback
  TBytes Bytes;
  String Text;
};

// Printed as the charset name, so that case lists and failures read the
// same in every build.
void PrintTo(const CharsetCase& ACase, std::ostream* AOut) {
  *AOut << "\"" << ToUtf8(ACase.Name) << "\"";
}

class EncodingForCharsetTest : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(EncodingForCharsetTest, SelectsTheCodePageOrFallsBack) {
  const CharsetCase& c = GetParam();
  const std::unique_ptr<TEncoding> encoding = EncodingForCharset(c.Name);
  ASSERT_NE(encoding, nullptr);
  // The fallback is told apart by its class, not by any code page it reports.
  const bool is8Bit = dynamic_cast<TId8BitEncoding*>(encoding.get()) != nullptr;
  if (c.CodePage == 0) {
    EXPECT_TRUE(is8Bit);
    // A fresh object each time, never the shared instance.
    EXPECT_NE(encoding.get(), Get8BitEncoding());
  } else {
    EXPECT_FALSE(is8Bit);
    EXPECT_EQ(encoding->GetCodePage(), c.CodePage);
  }
  EXPECT_EQ(encoding->GetString(c.Bytes), c.Text);
}

const TBytes kUtf8Kaku = {0xE7, 0xA2, 0xBA};  // the UTF-8 bytes of U+78BA

INSTANTIATE_TEST_SUITE_P(
    Names, EncodingForCharsetTest,
    ::testing::Values(CharsetCase{u"UTF-8", 65001, kUtf8Kaku, u"\u78BA"},
                      CharsetCase{u"Utf-8", 65001, kUtf8Kaku, u"\u78BA"},
                      CharsetCase{u"big5", 950, {0xA4, 0xA4, 0xA4, 0xE5}, u"\u4E2D\u6587"},
                      CharsetCase{u"windows-1252", 1252, {0x80, 0x9F}, u"\u20AC\u0178"},
                      CharsetCase{u"shift_jis", 932, {0x93, 0xFA, 0x96, 0x7B}, u"\u65E5\u672C"},
                      CharsetCase{u"gbk", 936, {0xD6, 0xD0, 0xCE, 0xC4}, u"\u4E2D\u6587"},
                      CharsetCase{u"euc-kr", 51949, {0xC7, 0xD1}, u"\uD55C"},
                      CharsetCase{u"koi8-r", 20866, {0xF0}, u"\u041F"},
                      CharsetCase{u"latin1", 28591, {0xE9}, u"\u00E9"},
                      CharsetCase{u"csISO2022JP", 50221, {'a'}, u"a"},
                      // Names without a code page, unknown names and code pages without a
                      // converter: each byte becomes the character of the same value.
                      CharsetCase{u"UTF-16LE", 0, kUtf8Kaku, u"\u00E7\u00A2\u00BA"},
                      CharsetCase{u"iso8859-1", 0, {0xE9}, u"\u00E9"},
                      CharsetCase{u"no-such-charset", 0, kUtf8Kaku, u"\u00E7\u00A2\u00BA"},
                      CharsetCase{u"", 0, {0x80}, u"\u0080"},
                      CharsetCase{u"x-iscii-de", 0, {0xA1}, u"\u00A1"},
                      CharsetCase{u"HZ-GB-2312", 0, {'~', '{'}, u"~{"}));

TEST(EncodingForCharset, EveryTableNameGivesAnEncodingThatDecodes) {
  const TBytes sample = {'a', 0x80, 0xC3, 0xA9, 0xFF, 0x1B, '$', 'B'};
  for (const auto& entry : CharsetTable()) {
    const auto encoding = EncodingForCharset(entry.Name);
    ASSERT_NE(encoding, nullptr) << ToUtf8(entry.Name);
    // A table entry's code page is checked only when the result is not the fallback, since some
    // listed code pages have no converter.
    if (entry.CodePage != 0 && dynamic_cast<TId8BitEncoding*>(encoding.get()) == nullptr) {
      EXPECT_EQ(encoding->GetCodePage(), entry.CodePage) << ToUtf8(entry.Name);
    }
    // Arbitrary bytes never make a decoder raise.
    EXPECT_NO_THROW(encoding->GetString(sample)) << ToUtf8(entry.Name);
  }
}

TEST(ReadTextInCharset, DecodesFromThePositionToTheEnd) {
  TMemoryStream stream;
  stream.WriteBuffer("ab\xE7\xA2\xBA", 5);
  stream.SetPosition(2);
  // Only the three bytes after position 2 are decoded, and the stream is left at its end.
  EXPECT_EQ(ReadTextInCharset(stream, u"utf-8"), u"\u78BA");
  EXPECT_EQ(stream.Position(), 5);
  stream.SetPosition(2);
  // An unknown charset name decodes byte by byte from the same position.
  EXPECT_EQ(ReadTextInCharset(stream, u"text-unknown"), u"\u00E7\u00A2\u00BA");
}

TEST(ReadTextInCharset, MalformedUtf8BodyDecodesToEmptyText) {
  TMemoryStream stream;
  stream.WriteBuffer("caf\xE9 ok", 7);
  stream.SetPosition(0);
  // 0xE9 followed by a space is not valid UTF-8, and the whole body then decodes to empty text
  // rather than to a partial string or an exception.
  EXPECT_EQ(ReadTextInCharset(stream, u"UTF-8"), u"");
}

}  // namespace
}  // namespace wb

/*
 * Checks the ASCII-only text helpers on both UTF-16 String and byte string_view: trims for three
 * character sets, hex digit values, case mapping, no-case comparison and single-character classes.
 * The checks also confirm that characters outside ASCII are left alone, including UTF-16 units
 * whose low byte looks like ASCII.
 */
#include "platform/AsciiText.h"

#include <gtest/gtest.h>

namespace wb {
namespace {

// Each trim removes exactly its own set, at the ends only.
TEST(AsciiText, TrimsRemoveOnlyTheirSet) {
  // Controls and space are everything up to U+0020, so the DEL (0x7F) inside stays, and only the
  // leading and trailing runs go.
  const String text = u"\x01\t \r\nab c\x7F\r\n \t\x1F";
  EXPECT_EQ(TrimControlsAndSpace(text), u"ab c\x7F");
  EXPECT_EQ(TrimLeftControlsAndSpace(text), u"ab c\x7F\r\n \t\x1F");
  EXPECT_EQ(TrimRightControlsAndSpace(text), u"\x01\t \r\nab c\x7F");

  const String ows = u" \t\ra b\r\t ";
  // The space-tab trim stops at the carriage returns, which belong to a different set.
  EXPECT_EQ(TrimSpaceTab(ows), u"\ra b\r");
  EXPECT_EQ(TrimLeftSpaceTab(ows), u"\ra b\r\t ");
  EXPECT_EQ(TrimRightSpaceTab(ows), u" \t\ra b\r");
  // The line breaks are trimmed, but the 0x01 controls inside them are not.
  EXPECT_EQ(TrimSpaceTabLineBreak(StringView(u"\r\n\x01 a \x01\n")), u"\x01 a \x01");

  // No-break space and other characters above U+0020 are never trimmed.
  EXPECT_EQ(TrimControlsAndSpace(StringView(u"\u00A0x\u3000")), u"\u00A0x\u3000");
  EXPECT_EQ(TrimControlsAndSpace(StringView(u" \t ")), u"");
}

TEST(AsciiText, ByteTextTrimsTheSameSets) {
  EXPECT_EQ(TrimControlsAndSpace(std::string_view("\x01 a\x7F \n")), "a\x7F");
  EXPECT_EQ(TrimSpaceTab(std::string_view("\t a\r ")), "a\r");
  EXPECT_EQ(TrimSpaceTabLineBreak(std::string_view("\r\n a \x01\n")), "a \x01");
  // Bytes above 0x7F are not controls, however char's signedness reads them.
  EXPECT_EQ(TrimControlsAndSpace(std::string_view("\xC3\xA9 ")), "\xC3\xA9");
}

TEST(AsciiText, HexDigitValue) {
  const String digits = u"0123456789abcdefABCDEF";
  const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                        11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < digits.size(); ++i) {
    EXPECT_EQ(HexDigitValue(digits[i]), values[i]) << i;
    // The same digits as char must give the same values.
    EXPECT_EQ(HexDigitValue(static_cast<char>(digits[i])), values[i]) << i;
  }
  // Neighbours of the digit and letter ranges, and characters above 0xFF, must all give -1.
  for (Char c : {u'g', u'G', u'/', u':', u'@', u'`', u' ', Char(0xFF10), Char(0xFF41)}) {
    EXPECT_EQ(HexDigitValue(c), -1) << int(c);
  }
  // A char above 0x7F must give -1 even where char is signed.
  EXPECT_EQ(HexDigitValue('\xE1'), -1);
}

TEST(AsciiText, CaseTouchesOnlyAsciiLetters) {
  EXPECT_EQ(AsciiUpperText(StringView(u"az@[`{AZ\u00E9\u0131\u017F")),
            u"AZ@[`{AZ\u00E9\u0131\u017F");
  EXPECT_EQ(AsciiLowerText(StringView(u"AZ@[`{az\u00C9\u0130\u212A")),
            u"az@[`{az\u00C9\u0130\u212A");
  EXPECT_EQ(AsciiUpperText(std::string_view("content-type\xE9")), "CONTENT-TYPE\xE9");
  EXPECT_EQ(AsciiLowerText(std::string_view("Content-Type\xC9")), "content-type\xC9");
}

TEST(AsciiText, SameAsciiNoCase) {
  EXPECT_TRUE(SameAsciiNoCase(StringView(u"Content-Length"), StringView(u"cONTENT-lENGTH")));
  EXPECT_TRUE(SameAsciiNoCase(std::string_view("Host"), std::string_view("HOST")));
  EXPECT_TRUE(SameAsciiNoCase(StringView(u"Authorization"), std::string_view("authorization")));
  EXPECT_TRUE(SameAsciiNoCase(StringView(), std::string_view()));
  EXPECT_FALSE(SameAsciiNoCase(StringView(u"Host"), StringView(u"Hos")));
  // '@' and '`' differ by 0x20 like a case pair, but they are not letters.
  EXPECT_FALSE(SameAsciiNoCase(StringView(u"@"), StringView(u"`")));
  // A dotless i, a long s or a Kelvin sign never matches an ASCII letter,
  // and a UTF-16 character never matches the byte of its low half.
  EXPECT_FALSE(SameAsciiNoCase(StringView(u"\u0131"), StringView(u"I")));
  EXPECT_FALSE(SameAsciiNoCase(StringView(u"\u017F"), std::string_view("s")));
  EXPECT_FALSE(SameAsciiNoCase(StringView(u"\u212A"), std::string_view("k")));
  // U+0141 has the low byte 0x41, the code of 'A', yet must not match it.
  EXPECT_FALSE(SameAsciiNoCase(StringView(u"\u0141"), std::string_view("A")));
}

TEST(AsciiText, CharacterClasses) {
  // Every value below 0x100 is checked against the plain definition of each class, and
  // IsControlOrSpace also in char form.
  for (int c = 0; c < 0x100; ++c) {
    const Char ch = static_cast<Char>(c);
    EXPECT_EQ(IsControlOrSpace(ch), c <= 0x20) << c;
    EXPECT_EQ(IsControlOrSpace(static_cast<char>(c)), c <= 0x20) << c;
    EXPECT_EQ(IsSpaceOrTab(ch), c == ' ' || c == '\t') << c;
    EXPECT_EQ(IsSpaceTabOrLineBreak(ch), c == ' ' || c == '\t' || c == '\r' || c == '\n') << c;
    EXPECT_EQ(IsAsciiDigit(ch), c >= '0' && c <= '9') << c;
  }
  EXPECT_FALSE(IsControlOrSpace(Char(0x0120)));  // low byte is a space
  // 0x0109's low byte is a tab, but the unit is not one.
  EXPECT_FALSE(IsSpaceOrTab(Char(0x0109)));
}

}  // namespace
}  // namespace wb

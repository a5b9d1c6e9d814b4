/*
 * Checks TEncoding conversions between UTF-16 String values and bytes: the round trip for each
 * code page, how malformed or unmappable input is handled, the counted and ranged variants, the
 * shared standard instances, and how the process-wide ANSI code page is chosen from the
 * environment. Encodings come from TEncoding::GetEncoding by code page number or from the static
 * accessors. Several tests rely on converters being kept and reused across calls and threads, so
 * each text must start without the shift state the previous one left. The ANSI cases run in child
 * processes because that choice is made once per process.
 */
#include "platform/Encoding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/EncodingConverters.h"

namespace wb {
namespace {

// Each int is cast to uint8_t, so only its low eight bits survive; 0x1E9 would become 0xE9.
TBytes B(std::initializer_list<int> values) {
  TBytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// One case pairs a code page, a UTF-16 text and the exact bytes it must encode to, and the test
// checks both directions and both counts.
struct RoundTrip {
  int CodePage;
  String Text;
  TBytes Bytes;
};

// Printed as its code page and text, so that case lists and failures read
// the same in every build.
void PrintTo(const RoundTrip& ACase, std::ostream* AOut) {
  *AOut << "code page " << ACase.CodePage << ", \"" << ToUtf8(ACase.Text) << "\"";
}

class EncodingRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(EncodingRoundTrip, EncodesAndDecodes) {
  const RoundTrip& c = GetParam();
  const auto encoding = TEncoding::GetEncoding(c.CodePage);
  EXPECT_EQ(encoding->GetCodePage(), c.CodePage);
  EXPECT_EQ(encoding->GetBytes(c.Text), c.Bytes);
  EXPECT_EQ(encoding->GetString(c.Bytes), c.Text);
  // Counts are in bytes and in UTF-16 units. For 65001 the text has size 3, one unit plus a
  // surrogate pair, against 7 bytes.
  EXPECT_EQ(encoding->GetByteCount(c.Text), static_cast<int>(c.Bytes.size()));
  EXPECT_EQ(encoding->GetCharCount(c.Bytes), static_cast<int>(c.Text.size()));
}

// The cases mix single-byte and double-byte pages, both UTF-16 byte orders, a page that spends
// four bytes on "A" (12000) and the stateful 50220.
INSTANTIATE_TEST_SUITE_P(
    CodePages, EncodingRoundTrip,
    ::testing::Values(
        RoundTrip{20127, u"abc", B({0x61, 0x62, 0x63})},
        RoundTrip{1200, u"A\u00E9", B({0x41, 0x00, 0xE9, 0x00})},
        RoundTrip{1201, u"A\u00E9", B({0x00, 0x41, 0x00, 0xE9})},
        RoundTrip{65001, u"\u78BA\U0001F600", B({0xE7, 0xA2, 0xBA, 0xF0, 0x9F, 0x98, 0x80})},
        RoundTrip{1252, u"\u20AC\u00E9", B({0x80, 0xE9})}, RoundTrip{1251, u"\u0416", B({0xC6})},
        RoundTrip{28591, u"\u00E9\u0085", B({0xE9, 0x85})},
        RoundTrip{932, u"\u65E5\u672C", B({0x93, 0xFA, 0x96, 0x7B})},
        RoundTrip{936, u"\u4E2D\u6587", B({0xD6, 0xD0, 0xCE, 0xC4})},
        RoundTrip{949, u"\uD55C", B({0xC7, 0xD1})},
        RoundTrip{950, u"\u4E2D\u6587", B({0xA4, 0xA4, 0xA4, 0xE5})},
        RoundTrip{20866, u"\u041F\u0440", B({0xF0, 0xD2})}, RoundTrip{37, u"A1", B({0xC1, 0xF1})},
        RoundTrip{54936, u"\u4E2D\U0001F600", B({0xD6, 0xD0, 0x94, 0x39, 0xFC, 0x36})},
        RoundTrip{12000, u"A", B({0x41, 0x00, 0x00, 0x00})},
        RoundTrip{65000, u"\u00E9", B({'+', 'A', 'O', 'k', '-'})},
        // Stateful: the encoder must return to ASCII at the end.
        RoundTrip{50220, u"\u65E5", B({0x1B, '$', 'B', 0x46, 0x7C, 0x1B, '(', 'B'})}));

// Strict UTF-8 decoding is all or nothing. One bad sequence anywhere yields an empty string and a
// char count of 0, even when valid text comes before it, as 'a' does in the first case.
TEST(Encoding, StrictUtf8RejectsTheWholeTextOnAnyMalformedSequence) {
  const TBytes malformed[] = {
      B({0x61, 0xE9}),              // lead byte without continuation
      B({0xE9, 0x61, 0x62}),        // lead byte followed by ASCII
      B({0xC0, 0x80}),              // overlong
      B({0xED, 0xA0, 0x80}),        // encoded surrogate
      B({0xF4, 0x90, 0x80, 0x80}),  // beyond U+10FFFF
      B({0x61, 0x80}),              // stray continuation byte
      B({0xFF}),
  };
  for (const TBytes& bytes : malformed) {
    // The byte count is streamed so that a failure shows which case broke.
    EXPECT_EQ(TEncoding::UTF8()->GetString(bytes), u"") << bytes.size();
    EXPECT_EQ(TEncoding::UTF8()->GetCharCount(bytes), 0);
  }
}

// Unlike the strict decoder, this one replaces only the bad byte 0xE9 and keeps 'a' and 'b'. It
// still reports 65001, so the two cannot be told apart by code page.
TEST(Encoding, LenientUtf8ReplacesEachBadByte) {
  const auto lenient = CreateLenientUTF8Encoding();
  EXPECT_EQ(lenient->GetString(B({0x61, 0xE9, 0x62})), u"a\uFFFDb");
  EXPECT_EQ(lenient->GetCodePage(), 65001);
}

// A lone high surrogate does not stop encoding. It becomes the three bytes of U+FFFD, and the 'a'
// after it is still written.
TEST(Encoding, Utf8WritesAnUnpairedSurrogateAsReplacementCharacter) {
  EXPECT_EQ(TEncoding::UTF8()->GetBytes(String(1, Char(0xD800)) + u"a"),
            B({0xEF, 0xBF, 0xBD, 0x61}));
}

// Substitution works both ways, one '?' for each character or byte outside seven bits.
TEST(Encoding, AsciiSubstitutesOutsideSevenBits) {
  EXPECT_EQ(TEncoding::ASCII()->GetBytes(u"a\u00E9"), B({0x61, '?'}));
  EXPECT_EQ(TEncoding::ASCII()->GetString(B({0x61, 0xE9})), u"a?");
}

TEST(Encoding, IconvSubstitutesAndGoesOn) {
  // Undecodable bytes become U+FFFD, one per bad byte, and decoding resumes.
  EXPECT_EQ(TEncoding::GetEncoding(949)->GetString(B({'A', 0xFF, 'B'})), u"A\uFFFDB");
  // A multi-byte sequence cut off at the end becomes one U+FFFD.
  EXPECT_EQ(TEncoding::GetEncoding(932)->GetString(B({'A', 0x93})), u"A\uFFFD");
  // A character the code page lacks becomes that code page's "?" (0x6F in
  // EBCDIC); a surrogate pair is one character.
  EXPECT_EQ(TEncoding::GetEncoding(1252)->GetBytes(u"a\u4E2D\U0001F600b"), B({'a', '?', '?', 'b'}));
  EXPECT_EQ(TEncoding::GetEncoding(37)->GetBytes(u"\u4E2D"), B({0x6F}));
  // A lone surrogate is not convertible either.
  EXPECT_EQ(TEncoding::GetEncoding(1252)->GetBytes(String(1, Char(0xDC00)) + u"a"), B({'?', 'a'}));
}

// Tries every number in the 16-bit range that IconvNameForCodePage maps, so a name that iconv
// cannot open shows up here. The final check keeps an empty table from passing without testing
// anything.
TEST(Encoding, EveryMappedCodePageOpens) {
  int mapped = 0;
  for (int codePage = 1; codePage <= 65535; ++codePage) {
    if (IconvNameForCodePage(codePage) == nullptr) continue;
    ++mapped;
    EXPECT_NO_THROW(TEncoding::GetEncoding(codePage)) << IconvNameForCodePage(codePage);
  }
  EXPECT_GT(mapped, 0);
}

// Converters are kept open and reused: each text starts in the initial
// shift state whatever the one before left, in either direction.
TEST(Encoding, KeptConvertersStartEachTextAfresh) {
  // The first decode ends inside the two-byte set with no escape back. The next decode of the same
  // 0x46 0x7C bytes must still read them as 'F' and '|'.
  const auto jis = TEncoding::GetEncoding(50220);
  EXPECT_EQ(jis->GetString(B({0x1B, '$', 'B', 0x46, 0x7C})), u"\u65E5") << "ends in JIS X 0208";
  EXPECT_EQ(jis->GetString(B({'F', '|'})), u"F|");
  // Encoding on the same converter must open with its escape and close with the return escape.
  EXPECT_EQ(jis->GetBytes(u"\u65E5"), B({0x1B, '$', 'B', 0x46, 0x7C, 0x1B, '(', 'B'}));
  // A fresh lookup writes plain 'F' with no escapes, so no shift state carried over from the
  // previous encode.
  EXPECT_EQ(TEncoding::GetEncoding(50220)->GetBytes(u"F"), B({'F'}));
}

// Four threads switch between 950 and 932 on every iteration and convert the same three characters
// both ways. Any converter left set to the other page, or used by two threads at once, would show
// up as a mismatch counted in wrong.
TEST(Encoding, ThreadsConvertTwoCodePagesInTurnAtOnce) {
  const TBytes big5 = B({0xA4, 0xA4, 0xA4, 0xE5, 'x'});
  const TBytes shiftJis = B({0x92, 0x86, 0x95, 0xB6, 'x'});
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const bool even = i % 2 == 0;
        const auto encoding = TEncoding::GetEncoding(even ? 950 : 932);
        if (encoding->GetString(even ? big5 : shiftJis) != u"\u4E2D\u6587x") ++wrong;
        if (encoding->GetBytes(u"\u4E2D\u6587x") != (even ? big5 : shiftJis)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// Every number in this list, 0 included, must raise EEncodingError rather than return an encoding.
TEST(Encoding, UnknownCodePagesFailToCreate) {
  for (int codePage : {0, 12345, 57002, 52936, 720}) {
    EXPECT_THROW(TEncoding::GetEncoding(codePage), EEncodingError) << codePage;
  }
}

TEST(Encoding, Preambles) {
  EXPECT_EQ(TEncoding::UTF8()->GetPreamble(), B({0xEF, 0xBB, 0xBF}));
  EXPECT_EQ(TEncoding::Unicode()->GetPreamble(), B({0xFF, 0xFE}));
  EXPECT_EQ(TEncoding::BigEndianUnicode()->GetPreamble(), B({0xFE, 0xFF}));
  EXPECT_TRUE(TEncoding::ASCII()->GetPreamble().empty());
  // Decoding never strips a mark.
  EXPECT_EQ(TEncoding::UTF8()->GetString(B({0xEF, 0xBB, 0xBF, 0x61})), u"\uFEFFa");
}

// The counted overloads write at most the output size given. Only 3 of the 6 chars fit, so
// bytes[3] keeps its 0.
TEST(Encoding, CountedPrimitivesStopAtTheBuffer) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  const String text = u"abcdef";
  EXPECT_EQ(TEncoding::ASCII()->GetBytes(text.data(), 6, bytes, 3), 3);
  EXPECT_EQ(bytes[2], 'c');
  EXPECT_EQ(bytes[3], 0);
  Char chars[2] = {0, 0};
  const uint8_t input[] = {0x41, 0x00, 0x42, 0x00, 0x43};
  EXPECT_EQ(TEncoding::Unicode()->GetCharCount(input, 5), 2);  // odd byte dropped
  // With room for one char, only 'A' is written and 1 is returned, and chars[1] stays 0.
  EXPECT_EQ(TEncoding::Unicode()->GetChars(input, 5, chars, 1), 1);
  EXPECT_EQ(chars[0], u'A');
  EXPECT_EQ(chars[1], 0);
}

// Start and count are clamped to the buffer. Start 1 with count 10 gives the two remaining bytes,
// and a start at the end or below zero gives an empty string.
TEST(Encoding, GetStringWithRangeClamps) {
  const TBytes bytes = B({'a', 'b', 'c'});
  EXPECT_EQ(TEncoding::ASCII()->GetString(bytes, 1, 10), u"bc");
  EXPECT_EQ(TEncoding::ASCII()->GetString(bytes, 3, 1), u"");
  EXPECT_EQ(TEncoding::ASCII()->GetString(bytes, -1, 2), u"");
}

// The standard accessors return the same pointer each time, and IsStandardEncoding recognizes
// them. An encoding from GetEncoding, even for 65001, is a separate instance held in the returned
// smart pointer and is not standard.
TEST(Encoding, StandardEncodingsAreSharedInstances) {
  EXPECT_EQ(TEncoding::UTF8(), TEncoding::UTF8());
  EXPECT_TRUE(TEncoding::IsStandardEncoding(TEncoding::Default()));
  const auto own = TEncoding::GetEncoding(65001);
  EXPECT_FALSE(TEncoding::IsStandardEncoding(own.get()));
  EXPECT_EQ(TEncoding::UTF7()->GetCodePage(), 65000);
}

// Both "UTF-8" and "utf8" are accepted. An unrecognized codeset, the empty one, and the ASCII name
// all fall back to 1252.
TEST(Encoding, CodesetsMapToCodePages) {
  const struct {
    const char* Codeset;
    int CodePage;
  } cases[] = {
      {"ANSI_X3.4-1968", 1252},
      {"UTF-8", 65001},
      {"utf8", 65001},
      {"ISO-8859-15", 28605},
      {"ISO-8859-1", 28591},
      {"KOI8-R", 20866},
      {"EUC-JP", 20932},
      {"BIG5", 950},
      {"GB2312", 936},
      {"CP1251", 1251},
      {"GB18030", 54936},
      {"EUC-TW", 1252},
      {"", 1252},
  };
  for (const auto& c : cases) EXPECT_EQ(CodePageForCodeset(c.Codeset), c.CodePage) << c.Codeset;
}

// The ANSI code page is read once per process, so each case runs in a fresh
// copy of the test program.
struct AnsiCase {
  const char* Setting;  // WIREBENCH_ANSI_CODEPAGE, or nullptr
  const char* Locale;   // LC_ALL
  int CodePage;
};

void PrintTo(const AnsiCase& ACase, std::ostream* AOut) {
  *AOut << "setting " << (ACase.Setting ? ACase.Setting : "(none)") << ", locale "
        << (ACase.Locale ? ACase.Locale : "(none)");
}

class AnsiCodePage : public ::testing::TestWithParam<AnsiCase> {};

// The "threadsafe" style re-runs the test binary for the child, so the ANSI code page has not yet
// been read there. The child sets the environment and exits 0 only if GetACP and Default both
// report the expected page. For 65001 it must also decode leniently, turning 0xE9 into U+FFFD
// instead of failing the whole text.
TEST_P(AnsiCodePage, FollowsSettingThenLocale) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const AnsiCase c = GetParam();
  EXPECT_EXIT(
      {
        if (c.Setting != nullptr) {
          setenv("WIREBENCH_ANSI_CODEPAGE", c.Setting, 1);
        } else {
          unsetenv("WIREBENCH_ANSI_CODEPAGE");
        }
        setenv("LC_ALL", c.Locale, 1);
        const bool ok =
            GetACP() == c.CodePage && TEncoding::Default()->GetCodePage() == c.CodePage &&
            (c.CodePage != 65001 || TEncoding::Default()->GetString(B({'a', 0xE9})) == u"a\uFFFD");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A numeric setting wins over the locale. A non-numeric setting is ignored, and the "C" locale
// then gives 1252.
INSTANTIATE_TEST_SUITE_P(Settings, AnsiCodePage,
                         ::testing::Values(AnsiCase{nullptr, "C", 1252},
                                           AnsiCase{nullptr, "C.UTF-8", 65001},
                                           AnsiCase{"1251", "C.UTF-8", 1251},
                                           AnsiCase{"65001", "C", 65001},
                                           AnsiCase{"not a number", "C", 1252}));

}  // namespace
}  // namespace wb

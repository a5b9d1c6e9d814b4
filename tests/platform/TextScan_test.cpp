#include "platform/TextScan.h"

#include <gtest/gtest.h>

#include <vector>

namespace wb {
namespace {

// The vector steps and their overlapping last step must agree with a plain
// loop at every length and every position, the ends included.
TEST(TextScan, VectorScansMatchAPlainLoopAtEveryLengthAndPosition) {
  for (size_t n = 0; n <= 40; ++n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(0x41 + i * 7);
    bytes.push_back(0xEE);  // a byte past the end that must not be read as text
    String wide(n + 1, u'#');
    WidenBytes(bytes.data(), n, wide.data());
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(wide[i], bytes[i]) << n << " " << i;
    ASSERT_EQ(wide[n], u'#') << n;

    // Widening that notes a NUL or a CR finds one at any position, and
    // none in the bytes above or in a NUL just past the end.
    bytes.back() = 0;
    EXPECT_FALSE(WidenBytesNoting<true>(bytes.data(), n, wide.data())) << n;
    for (size_t at = 0; at < n; ++at) {
      for (uint8_t noted : {uint8_t(0), uint8_t(13)}) {
        std::vector<uint8_t> marked = bytes;
        marked[at] = noted;
        ASSERT_TRUE(WidenBytesNoting<true>(marked.data(), n, wide.data())) << n << " " << at;
        ASSERT_EQ(wide[at], noted) << n << " " << at;
      }
    }

    const String plain(n, u'a');
    EXPECT_EQ(FindEitherChar(plain, u'\0', u'\r'), StringView::npos) << n;
    EXPECT_EQ(FindCharAtOrBelow(String(n, Char(0xFFFF)), u'\r'), StringView::npos) << n;
    for (size_t at = 0; at < n; ++at) {
      for (Char low : {u'\0', u'\t', u'\r'}) {
        String text(n, u'\x0E');
        text[at] = low;
        if (at + 1 < n) text[at + 1] = u'\0';
        ASSERT_EQ(FindCharAtOrBelow(text, u'\r'), at) << n << " " << at;
      }
    }
    for (size_t at = 0; at < n; ++at) {
      for (Char wanted : {u'\0', u'\r'}) {
        String text = plain;
        text[at] = wanted;
        if (at + 2 < n) text[at + 2] = u'\r';
        ASSERT_EQ(FindEitherChar(text, u'\0', u'\r'), at) << n << " " << at;
        ASSERT_EQ(FindChar(text, wanted), at) << n << " " << at;
      }
    }
  }
  const uint8_t high[] = {0x80, 0xFF, 0x00, 0x7F, 0x80, 0xFF, 0x00, 0x7F, 0xC3};
  String wide(9, u'#');
  WidenBytes(high, 9, wide.data());
  EXPECT_EQ(wide, (String{0x80, 0xFF, 0x00, 0x7F, 0x80, 0xFF, 0x00, 0x7F, 0xC3}));
}

// A header line narrows to what PutNarrow writes, at every length and with
// an unusual character at every position: above U+00FF (where the vector
// step would saturate and a plain cast would keep the low byte), below 14,
// and the edges of the ordinary range. The suspect flag is set exactly for
// the characters below 14 or above U+00FF.
TEST(TextScan, HeaderLineNarrowingAgreesWithPutNarrowAtEveryLengthAndPosition) {
  const Char odd[] = {0x0100, 0x7FFF, 0x8000, 0xFFFF, 0x0141, u'\0', u'\t', u'\r', 0x0E, 0xFF};
  for (size_t n = 0; n <= 40; ++n) {
    for (size_t at = 0; at <= n; ++at) {
      for (Char c : odd) {
        String line(n, u'x');
        if (at < n) line[at] = c;
        std::vector<uint8_t> fast(n + 1, 0xEE);
        std::vector<uint8_t> slow(n + 1, 0xEE);
        bool suspect = false;
        ASSERT_EQ(PutHeaderLine(fast.data(), line, suspect), fast.data() + n);
        PutNarrow(slow.data(), line);
        ASSERT_EQ(fast, slow) << n << " " << at << " " << unsigned(c);
        const bool expected = at < n && (c < 14 || c > 0xFF);
        ASSERT_EQ(suspect, expected) << n << " " << at << " " << unsigned(c);
      }
    }
  }
}

}  // namespace
}  // namespace wb

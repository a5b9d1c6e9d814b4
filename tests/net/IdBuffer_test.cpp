/*
 * Tests TIdBuffer, a byte queue that appends at the tail and consumes from a head index, checking
 * its content, layout and errors. The helper Live reads every live byte through PeekByte, so
 * content checks do not depend on where the bytes sit in storage. The growth cases follow Size,
 * Capacity and HeadIndex after each step to pin down when the buffer compacts, grows or frees its
 * storage. Later tests cover searching, numbers in network byte order, positioned writes,
 * overflow-proof size checks, stream and buffer transfers, and text encodings.
 */
#include "net/IdBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/IdExceptionCore.h"
#include "platform/Classes.h"

namespace wb {
namespace {

TIdBytes Bytes(std::string_view AText) {
  return TIdBytes(AText.begin(), AText.end());
}

// Peeks each byte from the head up to Size without consuming any, so the result is the buffer's
// live content no matter how large the gap before the head is.
std::string Live(const TIdBuffer& ABuffer) {
  std::string out;
  for (int i = 0; i < ABuffer.Size(); ++i) out.push_back(static_cast<char>(ABuffer.PeekByte(i)));
  return out;
}

// --- growth and compaction --------------------------------------------------------

struct Step {
  char op;  // 'w': append n bytes, 'r': remove n bytes
  int n;
  // The state expected after the step: Size, then Capacity, then HeadIndex.
  int size, capacity, head;
};

// One parameter set: the growth factor passed to the constructor and the steps to run, checked one
// after another on the same buffer.
struct GrowthCase {
  const char* name;
  int growth;
  std::vector<Step> steps;
};

// Printed by name, so that case lists and failures read the same in
// every build.
void PrintTo(const GrowthCase& ACase, std::ostream* AOut) {
  *AOut << ACase.name;
}

class BufferGrowth : public ::testing::TestWithParam<GrowthCase> {};

// Written bytes come from a rolling alphabet that wraps from 'z' back to 'a', so a byte moved to
// the wrong place shows up in the Live comparison.
TEST_P(BufferGrowth, FollowsTheSlackRule) {
  const GrowthCase& c = GetParam();
  TIdBuffer buffer(c.growth);
  std::string expected;
  char next = 'a';
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    if (s.op == 'w') {
      std::string piece;
      for (int k = 0; k < s.n; ++k) {
        piece.push_back(next);
        next = next == 'z' ? 'a' : static_cast<char>(next + 1);
      }
      buffer.Write(Bytes(piece));
      expected += piece;
    } else {
      buffer.Remove(s.n);
      // The clamp mirrors Remove on a request larger than the buffer, which empties it.
      expected.erase(0, std::min<size_t>(expected.size(), static_cast<size_t>(s.n)));
    }
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(buffer.Size(), s.size);
    EXPECT_EQ(buffer.Capacity(), s.capacity);
    EXPECT_EQ(buffer.HeadIndex(), s.head);
    // The invariant under test: after every step the gap before the head is at most the growth
    // factor.
    EXPECT_LE(buffer.HeadIndex(), c.growth);
    EXPECT_EQ(Live(buffer), expected);
  }
}

// In "append closes the gap", growth 8 lets head 3 stand after removing 3 of 10 bytes. The 1-byte
// write then leaves size 8 inside capacity 10 with head 0, so the bytes were moved down rather
// than given new storage.
INSTANTIATE_TEST_SUITE_P(
    Cases, BufferGrowth,
    ::testing::Values(GrowthCase{"additive",
                                 4,
                                 {{'w', 10, 10, 10, 0},  // empty: exact copy
                                  {'r', 3, 7, 10, 3},    // head 3 <= growth: no move
                                  {'r', 2, 5, 9,
                                   0},  // head 5 > growth: compact and shrink to size + 4
                                  {'w', 2, 7, 9, 0},     // fits in the slack
                                  {'w', 5, 12, 16, 0},   // grows to size + count + growth
                                  {'r', 12, 0, 0, 0}}},  // emptied: storage released
                      GrowthCase{"append closes the gap",
                                 8,
                                 {{'w', 10, 10, 10, 0}, {'r', 3, 7, 10, 3}, {'w', 1, 8, 10, 0}}},
                      GrowthCase{"growth zero",
                                 0,
                                 {{'w', 5, 5, 5, 0},
                                  {'r', 1, 4, 4, 0},  // any gap compacts and shrinks exactly
                                  {'w', 3, 7, 7, 0}}}),
    [](const auto& info) {
      // Parameter names may hold only letters, digits and underscores, so "append closes the gap"
      // becomes "append_closes_the_gap".
      std::string name = info.param.name;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// Removing 10 when only 2 bytes are left empties the buffer and frees its storage, yet the
// callback gets 10, the count asked for, not the 2 bytes that were really there.
TEST(IdBuffer, RemoveMoreThanHeldClearsAndReportsTheAskedCount) {
  std::vector<int> removed;
  TIdBuffer buffer([&](TIdBuffer*, int n) { removed.push_back(n); });
  buffer.Write(Bytes("abc"));
  buffer.Remove(1);
  buffer.Remove(10);
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.Capacity(), 0);
  EXPECT_EQ(removed, (std::vector<int>{1, 10}));
}

// A count of -1 on an empty buffer and a count of 0 on a full one are both no-ops: the target, the
// size and the callback all stay as they were.
TEST(IdBuffer, EmptyOrZeroExtractsChangeNothing) {
  int calls = 0;
  TIdBuffer buffer([&](TIdBuffer*, int) { ++calls; });
  TIdBytes target = Bytes("keep");
  buffer.ExtractToBytes(target, -1);
  buffer.Write(Bytes("xy"));
  buffer.ExtractToBytes(target, 0);
  EXPECT_EQ(buffer.ExtractToString(0), u"");
  EXPECT_EQ(target, Bytes("keep"));
  EXPECT_EQ(buffer.Size(), 2);
  EXPECT_EQ(calls, 0);
}

// With append false the bytes overwrite the start of the target. A longer target keeps its tail
// ("abcdef" becomes "XYcdef"), while a shorter one grows to fit ("z" becomes "12").
TEST(IdBuffer, ExtractWithoutAppendFillsOnlyThePrefix) {
  TIdBuffer buffer;
  buffer.Write(Bytes("XY"));
  TIdBytes target = Bytes("abcdef");
  buffer.ExtractToBytes(target, 2, false);
  EXPECT_EQ(target, Bytes("XYcdef"));
  buffer.Write(Bytes("12"));
  TIdBytes shorter = Bytes("z");
  buffer.ExtractToBytes(shorter, 2, false);
  EXPECT_EQ(shorter, Bytes("12"));
}

// The message holds the asked count and then the size, as (10/3). A failed extract leaves both the
// buffer and the target as they were.
TEST(IdBuffer, NotEnoughDataNamesCountAndSizeAndKeepsTheBytes) {
  TIdBuffer buffer;
  buffer.Write(Bytes("abc"));
  TIdBytes target;
  try {
    buffer.ExtractToBytes(target, 10);
    FAIL() << "no exception";
  } catch (const EIdNotEnoughDataInBuffer& e) {
    EXPECT_EQ(e.Message(), u"Not enough data in buffer. (10/3)");
  }
  EXPECT_EQ(Live(buffer), "abc");
  EXPECT_TRUE(target.empty());
}

// --- searching --------------------------------------------------------------------------

TEST(IdBuffer, IndexOfOnAnEmptyBufferIsMinusOneWithoutChecks) {
  // On an empty buffer -1 comes back before any argument is checked, so an empty pattern or a
  // negative or huge start is not an error here.
  TIdBuffer buffer;
  EXPECT_EQ(buffer.IndexOf(TIdBytes{}, 0), -1);
  EXPECT_EQ(buffer.IndexOf(Bytes("x"), -5), -1);
  EXPECT_EQ(buffer.IndexOf(uint8_t{'x'}, 99), -1);
}

TEST(IdBuffer, IndexOfFindsPatternsAcrossAppendedPieces) {
  // Growth 2 with head 3 after the Remove makes the buffer compact. The results below are offsets
  // from the head, so they do not change.
  TIdBuffer buffer(2);
  buffer.Write(Bytes("xx"));
  buffer.Write(Bytes("zzab"));
  buffer.Remove(3);  // head past the growth factor: compacts; positions stay head-relative
  buffer.Write(Bytes("c\r"));
  buffer.Write(Bytes("\nab"));
  ASSERT_EQ(Live(buffer), "zabc\r\nab");
  // Start and result are both head-relative: "ab" from 2 skips the match at 1 and finds the one at
  // 6, and "abc" from 2 finds nothing because its only match starts at 1.
  struct {
    std::string pattern;
    int start;
    int expected;
  } cases[] = {
      {"abc", 0, 1},  {"\r\n", 0, 4}, {"ab", 2, 6},   {"abx", 0, -1},
      {"abc", 2, -1}, {"z", 0, 0},    {"b\r", 0, -1}, {"abc\r\nab", 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buffer.IndexOf(Bytes(c.pattern), c.start), c.expected) << c.pattern << "@" << c.start;
  }
  // A partial match at the tail is no match.
  EXPECT_EQ(buffer.IndexOf(Bytes("abz"), 5), -1);
  // The final "ab" is followed by nothing, so "ab\n" cannot match there.
  EXPECT_EQ(buffer.IndexOf(Bytes("ab\n"), 0), -1);
  EXPECT_EQ(buffer.IndexOf(uint8_t{'\n'}, 0), 5);
  // The String overload encodes the pattern first, using the buffer's encoding (ASCII by default
  // here), and then searches for the bytes.
  EXPECT_EQ(buffer.IndexOf(String(u"c\r"), 0), 3);
}

TEST(IdBuffer, IndexOfRejectsEmptyPatternAndBadStart) {
  TIdBuffer buffer;
  buffer.Write(Bytes("abc"));
  // Turns any EIdException from the call into its message text so each error can be compared in
  // one line.
  auto message = [&](auto call) -> String {
    try {
      call();
    } catch (const EIdException& e) {
      return e.Message();
    }
    return u"no exception";
  };
  EXPECT_EQ(message([&] { buffer.IndexOf(TIdBytes{}, 0); }),
            u"Buffer terminator must be specified.");
  EXPECT_EQ(message([&] { buffer.IndexOf(Bytes("a"), -1); }), u"Buffer start position is invalid.");
  EXPECT_EQ(message([&] { buffer.IndexOf(Bytes("a"), 3); }), u"Buffer start position is invalid.");
  EXPECT_EQ(message([&] { buffer.PeekByte(3); }), u"Index out of bounds.");
  // SetCapacity refuses to drop below the 3 live bytes.
  EXPECT_EQ(message([&] { buffer.SetCapacity(2); }), u"Capacity cannot be smaller than Size");
  TIdBuffer empty;
  // An empty buffer has its own message, separate from the out-of-bounds one.
  EXPECT_EQ(message([&] { empty.PeekByte(0); }), u"No bytes in buffer.");
}

// --- numbers ----------------------------------------------------------------------------

TEST(IdBuffer, NumbersTravelInNetworkOrder) {
  TIdBuffer buffer;
  buffer.Write(uint8_t{0xFE});
  buffer.Write(uint16_t{0x0102});
  buffer.Write(uint32_t{0x03040506});
  buffer.Write(int64_t{0x0708090A0B0C0D0E});
  buffer.Write(TIdIPv6Address{0x2001, 0x0db8, 0, 0, 0, 0, 0, 0x0001});
  TIdBytes raw;
  // Append true with index 0 copies 1+2+4+8 = 15 bytes without consuming them, which shows each
  // number in big-endian order. The 16 bytes of the IPv6 address stay after those 15.
  buffer.ExtractToBytes(raw, 15, true, 0);  // peek with an explicit index
  EXPECT_EQ(raw, (TIdBytes{0xFE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(buffer.ExtractToByte(), 0xFE);
  EXPECT_EQ(buffer.ExtractToWord(), 0x0102);
  EXPECT_EQ(buffer.ExtractToLongWord(), 0x03040506u);
  EXPECT_EQ(buffer.ExtractToInt64(), 0x0708090A0B0C0D0E);
  TIdIPv6Address address{};
  // Index -1 reads from the head and consumes, so the last 16 bytes go and the size reaches 0.
  buffer.ExtractToIPv6(-1, address);
  EXPECT_EQ(address, (TIdIPv6Address{0x2001, 0x0db8, 0, 0, 0, 0, 0, 0x0001}));
  EXPECT_EQ(buffer.Size(), 0);
}

TEST(IdBuffer, NumberExtractsRefuseMissingBytes) {
  TIdBuffer buffer;
  buffer.Write(Bytes("abc"));
  EXPECT_THROW(buffer.ExtractToLongWord(), EIdNotEnoughDataInBuffer);
  EXPECT_THROW(buffer.ExtractToInt64(), EIdNotEnoughDataInBuffer);
  // An explicit index reads without consuming: a word at 2 would need bytes 2 and 3 of only 3,
  // while at 1 it reads 'b' and 'c' as the high and low byte.
  EXPECT_THROW(buffer.ExtractToWord(2), EIdNotEnoughDataInBuffer);
  EXPECT_EQ(buffer.ExtractToWord(1), ('b' << 8) | 'c');
  EXPECT_EQ(Live(buffer), "abc");
  TIdBuffer empty;
  EXPECT_THROW(empty.ExtractToByte(), EIdNotEnoughDataInBuffer);
}

// --- positioned writes and sizes ----------------------------------------------------

TEST(IdBuffer, PositionedWritesCountFromTheHead) {
  // A positioned write into an empty buffer pads the bytes before the index with zeros.
  TIdBuffer fresh;
  fresh.Write(Bytes("ab"), 2);
  EXPECT_EQ(Live(fresh), std::string("\0\0ab", 4));

  TIdBuffer buffer;
  buffer.Write(Bytes("0123456789"));
  buffer.Remove(2);  // head 2
  // After removing 2 the content is "23456789", and index 1 counts from that head, so "XY"
  // replaces "34".
  buffer.Write(Bytes("XY"), 1);
  EXPECT_EQ(Live(buffer), "2XY56789");
  buffer.Write(Bytes("END"), 10);  // beyond the end: grows, the gap reads as zeros
  EXPECT_EQ(Live(buffer), std::string("2XY56789\0\0END", 13));
  // 0x4142 is written high byte first, as 'A' then 'B', over "2X".
  buffer.Write(uint16_t{0x4142}, 0);
  EXPECT_EQ(Live(buffer).substr(0, 3), "ABY");
}

TEST(IdBuffer, SizeChecksDoNotOverflow) {
  TIdBuffer buffer;
  buffer.Write(Bytes("abc"));
  // 2147483640 + 10 is past the int maximum of 2147483647. The check still throws instead of
  // wrapping around, and the content is kept.
  EXPECT_THROW(buffer.Write(Bytes("0123456789"), 2147483640), EIdTooMuchDataInBuffer);
  TIdBytes target;
  EXPECT_THROW(buffer.ExtractToBytes(target, 2, true, 2147483647), EIdNotEnoughDataInBuffer);
  EXPECT_EQ(Live(buffer), "abc");
}

// A count of -1 takes the whole source. A count of 6 on 5 bytes throws from the constructor.
TEST(IdBuffer, CreateFromBytes) {
  const TIdBytes source = Bytes("hello");
  TIdBuffer part(source, 3);
  EXPECT_EQ(Live(part), "hel");
  TIdBuffer all(source, -1);
  EXPECT_EQ(Live(all), "hello");
  EXPECT_THROW(TIdBuffer(source, 6), EIdNotEnoughDataInBuffer);
}

TEST(IdBuffer, CapacityCanBeRaisedButNotBelowSize) {
  TIdBuffer buffer;
  buffer.Write(Bytes("abcd"));
  buffer.SetCapacity(100);
  EXPECT_EQ(buffer.Capacity(), 100);
  EXPECT_EQ(Live(buffer), "abcd");
  EXPECT_THROW(buffer.SetCapacity(3), EIdException);
}

// --- streams and other buffers --------------------------------------------------------

TEST(IdBuffer, WriteFromStreamByCount) {
  // A count of 0 copies the whole stream from its start, -1 copies from the current position, and
  // a positive count is clipped to what is left. The "<" written first shows that stream bytes are
  // appended.
  struct {
    int64_t count;
    int64_t startPosition;
    std::string expected;
  } cases[] = {
      {0, 4, "0123456789"},                 // rewinds and takes all
      {-1, 4, "456789"},                    // from the position
      {3, 4, "456"},        {50, 8, "89"},  // clipped to what remains
      {-1, 10, ""},
  };
  for (const auto& c : cases) {
    TMemoryStream stream;
    stream.WriteBuffer("0123456789", 10);
    stream.SetPosition(c.startPosition);
    TIdBuffer buffer;
    buffer.Write(Bytes("<"));
    buffer.Write(stream, c.count);
    EXPECT_EQ(Live(buffer), "<" + c.expected) << c.count;
  }
}

// ExtractToStream consumes "head", and SaveToStream then writes the rest without consuming it.
// ExtractToIdBuffer moves "body-" onto the end of the other buffer, AsString only reads, and
// Extract consumes.
TEST(IdBuffer, ExtractsToStreamsAndBuffers) {
  TIdBuffer buffer;
  buffer.Write(Bytes("headbody-tail"));
  TMemoryStream stream;
  buffer.ExtractToStream(stream, 4);
  buffer.SaveToStream(stream);  // does not consume
  EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()), "headbody-tail");
  TIdBuffer other;
  other.Write(Bytes(">"));
  buffer.ExtractToIdBuffer(other, 5);
  EXPECT_EQ(Live(other), ">body-");
  EXPECT_EQ(buffer.AsString(), u"tail");
  EXPECT_EQ(buffer.Extract(), u"tail");
  EXPECT_EQ(buffer.Size(), 0);
}

// By default "café" turns into 4 bytes, one byte standing for é. With UTF-8 set on the buffer, é
// takes two bytes, so the size is 5 and é is found at index 3.
TEST(IdBuffer, TextUsesTheCallsEncodingThenTheBuffersThenAscii) {
  TIdBuffer buffer;
  buffer.Write(String(u"caf\u00e9"));  // ASCII cannot carry the accent
  EXPECT_EQ(buffer.Size(), 4);
  buffer.Clear();
  buffer.SetEncoding(TEncoding::UTF8());
  buffer.Write(String(u"caf\u00e9"));
  EXPECT_EQ(buffer.Size(), 5);
  EXPECT_EQ(buffer.IndexOf(String(u"\u00e9"), 0), 3);
  EXPECT_EQ(buffer.ExtractToString(-1, TEncoding::UTF8()), u"caf\u00e9");
}

}  // namespace
}  // namespace wb

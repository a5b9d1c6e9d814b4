/*
 * Exercises the byte helpers. They cover an 8-bit encoding that maps each byte to the character of
 * the same value, with one shared instance, and the fallback order for choosing an encoding. They
 * also cover conversions of text and numbers to and from byte arrays, clamped slicing and copying,
 * stream read and write helpers, and a file stream that keeps other writers from locking the file
 * while it reads. Text runs use 1-based character indexes and byte arrays use 0-based ones. A
 * count of -1 means everything that remains.
 */
#include "core/IdGlobalBytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

namespace wb {
namespace {

TIdBytes B(std::initializer_list<int> values) {
  TIdBytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

TEST(Id8BitEncoding, MapsBytesOneToOne) {
  TId8BitEncoding encoding;
  // Characters up to U+00FF become their own byte value and anything higher becomes '?', 0x3F.
  EXPECT_EQ(encoding.GetBytes(u"\u00E9\u20ACa"), B({0xE9, 0x3F, 0x61}));
  // A surrogate pair is two code units, so two "?".
  EXPECT_EQ(encoding.GetBytes(u"\U0001F600"), B({0x3F, 0x3F}));
  TIdBytes high;
  String expected;
  // Every high byte decodes to the character of equal value, with no code page table in between.
  for (int b = 0x80; b <= 0xFF; ++b) {
    high.push_back(static_cast<uint8_t>(b));
    expected += Char(b);
  }
  EXPECT_EQ(encoding.GetString(high), expected);
  EXPECT_TRUE(encoding.GetPreamble().empty());
  EXPECT_EQ(encoding.GetMaxByteCount(7), 7);
  EXPECT_EQ(encoding.GetMaxCharCount(9), 9);
  EXPECT_EQ(encoding.GetByteCount(u"\U0001F600"), 2);

  // The counted forms convert min(source, target) units.
  uint8_t bytes[2] = {0, 0};
  // Room for 2 bytes limits the 3-character source to 2.
  EXPECT_EQ(encoding.GetBytes(u"abc", 3, bytes, 2), 2);
  EXPECT_EQ(bytes[1], 'b');
  Char chars[3] = {0, 0, 0};
  const uint8_t input[] = {0xFF, 0x00};
  EXPECT_EQ(encoding.GetChars(input, 2, chars, 3), 2);
  EXPECT_EQ(chars[0], Char(0xFF));
}

// Eight threads race on the first call; all must see the one pointer a later call returns.
TEST(Id8BitEncoding, SharedInstanceIsPublishedOnce) {
  std::vector<TId8BitEncoding*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = Get8BitEncoding(); });
  }
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, Get8BitEncoding());
  const auto own = New8BitEncoding();
  EXPECT_NE(own.get(), Get8BitEncoding());
}

TEST(EncodingChoice, FallsBackInOrder) {
  TEncoding* slot = nullptr;
  EnsureTextEncoding(slot, tekUTF8);
  EXPECT_EQ(slot, TEncoding::UTF8());
  EnsureTextEncoding(slot, tekASCII);
  EXPECT_EQ(slot, TEncoding::UTF8());  // a filled slot is left alone

  TId8BitEncoding mine;
  // The first non-null of the given encoding and the default wins; only when both are null does
  // the kind choose, and an unknown kind such as 9 gives TEncoding::Default().
  EXPECT_EQ(ResolveTextEncoding(&mine, TEncoding::UTF8(), tekASCII), &mine);
  EXPECT_EQ(ResolveTextEncoding(nullptr, TEncoding::UTF8(), tekASCII), TEncoding::UTF8());
  EXPECT_EQ(ResolveTextEncoding(nullptr, nullptr, tekASCII), TEncoding::ASCII());
  EXPECT_EQ(ResolveTextEncoding(nullptr, nullptr, tekUTF7), TEncoding::UTF7());
  EXPECT_EQ(ResolveTextEncoding(nullptr, nullptr, TextEncodingKind(9)), TEncoding::Default());
}

// Index is 1-based and count -1 means to the end: count 2 from index 2 of "abc" is "bc", and index
// 0 or past the end yields nothing.
TEST(TextAndBytes, TextToBytesClampsTheRun) {
  const struct {
    int Count;
    int Index;
    TIdBytes Bytes;
  } cases[] = {
      {-1, 1, B({'a', 'b', 'c'})},
      {2, 2, B({'b', 'c'})},
      {10, 3, B({'c'})},
      {0, 1, B({})},
      {-1, 4, B({})},
      {-1, 9, B({})},
      {-1, 0, B({})},  // before the first character: nothing, never a read before the text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextToBytes(u"abc", c.Count, c.Index), c.Bytes) << c.Count << "," << c.Index;
  }
  // No encoding means ASCII.
  EXPECT_EQ(TextToBytes(u"\u00E9"), B({'?'}));
  EXPECT_EQ(TextToBytes(u"\u00E9", TEncoding::UTF8()), B({0xC3, 0xA9}));
  EXPECT_EQ(CharToBytes(u'\u00E9', Get8BitEncoding()), B({0xE9}));
}

// Here start is 0-based: start 1 with count 5 is clamped to the 2 bytes left, "bc"; a negative
// start yields nothing.
TEST(TextAndBytes, BytesToTextClampsTheRun) {
  const TIdBytes abc = B({'a', 'b', 'c'});
  const struct {
    int Start;
    int Count;
    String Text;
  } cases[] = {
      {0, -1, u"abc"}, {3, -1, u""}, {1, 5, u"bc"}, {1, 1, u"b"},
      {0, 0, u""},     {7, 1, u""},  {-1, 2, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BytesToText(abc, c.Start, c.Count), c.Text) << c.Start << "," << c.Count;
  }
  EXPECT_EQ(BytesToText(B({0xC3, 0xA9}), TEncoding::UTF8()), u"\u00E9");
}

TEST(TextAndBytes, StreamTextHelpers) {
  TMemoryStream stream;
  // Three characters from 1-based index 2 take the é and two l's, four bytes in UTF-8.
  WriteTextToStream(stream, u"h\u00E9llo", 3, TEncoding::UTF8(), 2);
  EXPECT_EQ(stream.Bytes(), B({0xC3, 0xA9, 'l', 'l'}));
  WriteTextToStream(stream, u"abc", -1, nullptr, 4);  // empty run: nothing
  EXPECT_EQ(stream.Size(), 4);

  stream.SetPosition(0);
  // The count is in bytes: 2 bytes of UTF-8 decode to one character, and -1 reads what is left.
  EXPECT_EQ(ReadTextFromStream(stream, 2, TEncoding::UTF8()), u"\u00E9");
  EXPECT_EQ(ReadTextFromStream(stream, -1), u"ll");
  EXPECT_EQ(ReadTextFromStream(stream, -1), u"");
  // Asking for more than is there decodes only what was read.
  stream.SetPosition(2);
  EXPECT_EQ(ReadTextFromStream(stream, 100), u"ll");
}

TEST(NumbersAndBytes, HostOrderRoundTrips) {
  // These expected arrays are the little-endian layout, low byte first.
  EXPECT_EQ(Int16ToBytes(0x1234), B({0x34, 0x12}));
  EXPECT_EQ(Int32ToBytes(0x12345678), B({0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(Int64ToBytes(0x0102030405060708ULL), B({8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(ByteToBytes(0xAB), B({0xAB}));

  TIdBytes bytes(20, 0);
  PutInt16(0xFFFE, bytes, 1);
  // GetInt16 gives back an unsigned value, so 0xFFFE does not read as -2.
  EXPECT_EQ(GetInt16(bytes, 1), 0xFFFE);  // unsigned
  PutInt32(0x80000001u, bytes, 3);
  EXPECT_EQ(GetInt32(bytes, 3), static_cast<int32_t>(0x80000001u));
  PutInt64(0xFEDCBA9876543210ULL, bytes, 12);
  EXPECT_EQ(GetInt64(bytes, 12), static_cast<int64_t>(0xFEDCBA9876543210ULL));
  EXPECT_EQ(bytes.size(), 20u);  // never grown

  const TIdIPv6Address address = {0x2001, 0x0db8, 0, 0, 0, 0, 0xff00, 0x0042};
  TIdBytes v6(18, 0);
  // PutIPv6 writes each word low byte first too, so 0x2001 at offset 2 becomes 0x01 then 0x20.
  PutIPv6(address, v6, 2);
  EXPECT_EQ(v6[2], 0x01);
  EXPECT_EQ(v6[3], 0x20);
  EXPECT_EQ(GetIPv6(v6, 2), address);
}

TEST(NumbersAndBytes, OutOfRangeAccessRaisesAndLeavesTheArray) {
  TIdBytes bytes(4, 0xAA);
  // A 4-byte value at index 1 would need bytes 1 to 4 of a 4-byte array; each bad call raises
  // before writing anything.
  EXPECT_THROW(PutInt32(1, bytes, 1), EArgumentException);
  EXPECT_THROW(PutInt16(1, bytes, -1), EArgumentException);
  EXPECT_THROW(GetInt64(bytes, 0), EArgumentException);
  EXPECT_THROW(GetIPv6(TIdBytes(15), 0), EArgumentException);
  EXPECT_EQ(bytes, TIdBytes(4, 0xAA));
  TIdBytes small(2);
  // Both sides are checked: 3 bytes do not fit in small, and 2 bytes from index 3 run past the end
  // of bytes.
  EXPECT_THROW(CopyBytes(bytes, 0, small, 0, 3), EArgumentException);
  EXPECT_THROW(CopyBytes(bytes, 3, small, 0, 2), EArgumentException);
}

TEST(ByteArrays, AvailableLengthAndSlices) {
  const TIdBytes eight = B({0, 1, 2, 3, 4, 5, 6, 7});
  const struct {
    int Count;
    int Index;
    int Available;
  } cases[] = {{10, 5, 3}, {2, 5, 2}, {-1, 0, 8}, {-1, 9, 0}, {3, 8, 0}, {0, 2, 0}, {4, -1, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(AvailableLength(eight, c.Count, c.Index), c.Available) << c.Count << "," << c.Index;
    EXPECT_EQ(SliceBytes(eight, c.Count, c.Index).size(), static_cast<size_t>(c.Available));
  }
  EXPECT_EQ(SliceBytes(eight, 10, 5), B({5, 6, 7}));
}

TEST(ByteArrays, CopyAndAppend) {
  TIdBytes target = B({9, 9, 9, 9});
  CopyBytes(B({1, 2, 3}), 1, target, 2, 2);
  EXPECT_EQ(target, B({9, 9, 2, 3}));
  // The overlapping copy behaves as if through a buffer: 9 9 2 moves one place right, giving 9 9 9
  // 2.
  CopyBytes(target, 0, target, 1, 3);  // overlapping, one array
  EXPECT_EQ(target, B({9, 9, 9, 2}));

  TIdBytes bytes = B({1, 2, 3});
  AppendToBytes(bytes, bytes);  // onto itself: a copy of the contents before
  EXPECT_EQ(bytes, B({1, 2, 3, 1, 2, 3}));
  // From index 1 it takes 1 byte, the 8.
  AppendToBytes(bytes, B({7, 8, 9}), 1, 1);
  EXPECT_EQ(bytes, B({1, 2, 3, 1, 2, 3, 8}));
  AppendToBytes(bytes, B({7}), 1);  // empty run
  EXPECT_EQ(bytes.size(), 7u);
  AppendOneByte(bytes, 0xFF);
  EXPECT_EQ(bytes.back(), 0xFF);

  EXPECT_EQ(ByteToHexText(0x00), u"00");
  EXPECT_EQ(ByteToHexText(0xAF), u"AF");
  EXPECT_EQ(ByteToHexText(0x7B), u"7B");
}

TEST(StreamHelper, ReadBytes) {
  TMemoryStream stream;
  stream.WriteBuffer("abcdef", 6);

  TIdBytes bytes = B({1, 2});
  // At the end of the stream nothing is read and the array is left as it was.
  EXPECT_EQ(TIdStreamHelper::ReadBytes(stream, bytes), 0);  // at the end
  EXPECT_EQ(bytes, B({1, 2}));

  stream.SetPosition(2);
  TIdBytes grown = B({0xEE});
  // Count -1 reads to the end; offset 1 places the four bytes after the existing 0xEE.
  EXPECT_EQ(TIdStreamHelper::ReadBytes(stream, grown, -1, 1), 4);
  EXPECT_EQ(grown, B({0xEE, 'c', 'd', 'e', 'f'}));

  // Grown to offset + count even when the stream has fewer bytes; never shrunk.
  stream.SetPosition(4);
  TIdBytes pre(2, 0);
  // Count 5 at offset 0 grows pre to 5 though only 2 bytes remain; the rest stays zero.
  EXPECT_EQ(TIdStreamHelper::ReadBytes(stream, pre, 5, 0), 2);
  EXPECT_EQ(pre, B({'e', 'f', 0, 0, 0}));
  TIdBytes longer(10, 0);
  stream.SetPosition(0);
  EXPECT_EQ(TIdStreamHelper::ReadBytes(stream, longer, 2, 0), 2);
  EXPECT_EQ(longer.size(), 10u);
  EXPECT_EQ(TIdStreamHelper::ReadBytes(stream, longer, 0, 0), 0);
}

TEST(StreamHelper, WriteAndSeek) {
  TMemoryStream stream;
  EXPECT_EQ(TIdStreamHelper::Write(stream, TIdBytes{}), 0);
  // Count 10 is clamped to the 2 bytes after offset 2, writing 3 and 4.
  EXPECT_EQ(TIdStreamHelper::Write(stream, B({1, 2, 3, 4}), 10, 2), 2);
  EXPECT_EQ(TIdStreamHelper::Write(stream, B({1, 2}), -1, 2), 0);
  EXPECT_EQ(stream.Bytes(), B({3, 4}));
  // Seek returns the new position: one before the end of the two bytes is 1.
  EXPECT_EQ(TIdStreamHelper::Seek(stream, -1, soEnd), 1);
}

class ReadFileExclusive : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp edits the pattern in place, so it must be a writable array.
    char pattern[] = "/tmp/wb_bytes_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FDir = pattern;
    FPath = FDir + "/body.txt";
    TFileStream(FromUtf8(FPath), fmCreate).WriteBuffer("payload", 7);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }

  // Tries for a write lock through a descriptor of its own.
  bool WriterCanLock() const {
    const int fd = ::open(FPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    // Zero l_start and l_len cover the whole file.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // An open-file-description lock conflicts even with locks held in this same process, which a
    // classic per-process lock would not; F_OFD_SETLK also fails at once instead of waiting.
    const bool ok = fcntl(fd, F_OFD_SETLK, &lock) == 0;
    ::close(fd);
    return ok;
  }

  std::string FDir;
  std::string FPath;
};

TEST_F(ReadFileExclusive, ReadsWhileDenyingLockingWriters) {
  {
    TIdReadFileExclusiveStream stream(FromUtf8(FPath));
    EXPECT_EQ(ReadTextFromStream(stream), u"payload");
    // While the stream is open, no other descriptor can take a write lock, and writing through the
    // stream raises.
    EXPECT_FALSE(WriterCanLock());
    EXPECT_THROW(stream.WriteBuffer("x", 1), EWriteError);
  }
  // Closing the stream releases its lock.
  EXPECT_TRUE(WriterCanLock());
  TFileStream writer(FromUtf8(FPath), fmOpenReadWrite | fmShareExclusive);
  // With writer holding the file open in exclusive share mode, opening the reader raises
  // EFOpenError.
  EXPECT_THROW(TIdReadFileExclusiveStream(FromUtf8(FPath)), EFOpenError);
}

}  // namespace
}  // namespace wb

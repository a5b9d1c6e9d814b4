/*
 * Exercises the stream and string-list classes. For TMemoryStream it covers growth, zero fill,
 * writes sourced from the stream itself and CopyFrom; for TStringStream, encodings; for
 * TFileStream, creation, open errors and sharing locks. TStringList is tested for text splitting,
 * name-value access, attached objects, index errors and byte-order marks. A temporary directory
 * fixture gives the file tests their own paths and removes them afterwards, and results are
 * compared as byte vectors from B or line vectors from Lines.
 */
#include "platform/Classes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace wb {
namespace {

// Builds a byte vector from small ints, so expected contents can include zero and values above
// 0x7F.
TBytes B(std::initializer_list<int> values) {
  TBytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Copies a list's lines into a vector so whole lists compare in one EXPECT.
std::vector<String> Lines(const TStrings& list) {
  std::vector<String> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
  return out;
}

// ---- Streams ---------------------------------------------------------------

TEST(MemoryStream, ReadsWritesSeeksAndResizes) {
  TMemoryStream stream;
  stream.WriteBuffer("hello", 5);
  EXPECT_EQ(stream.Size(), 5);
  EXPECT_EQ(stream.Position(), 5);

  // Writing past the end leaves zero bytes in the gap.
  stream.SetPosition(7);
  stream.WriteBuffer("!", 1);
  // Writing one byte at 7 over a size of 5 grows the stream to 8, with bytes 5 and 6 zero.
  EXPECT_EQ(stream.Bytes(), B({'h', 'e', 'l', 'l', 'o', 0, 0, '!'}));

  stream.SetPosition(1);
  char buffer[16] = {};
  EXPECT_EQ(stream.Read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer), "ell");
  // From the end of 8 bytes, -2 lands at 6, leaving 2 to read.
  EXPECT_EQ(stream.Seek(-2, soEnd), 6);
  EXPECT_EQ(stream.Read(buffer, 16), 2);  // short read at the end

  stream.SetSize(3);
  EXPECT_EQ(stream.Position(), 3);  // pulled back to the new end
  EXPECT_EQ(stream.Read(buffer, 1), 0);
  // Read reports a short count of 0, while ReadBuffer insists on the full count and raises
  // EReadError.
  EXPECT_THROW(stream.ReadBuffer(buffer, 1), EReadError);
}

// Storage kept after a shrink still holds the old bytes; growing again by
// SetSize or by a write past the end must show zeros there, never them.
TEST(MemoryStream, GrowingAfterAShrinkShowsZerosNotOldBytes) {
  TMemoryStream stream;
  stream.WriteBuffer("abcdefgh", 8);
  stream.SetSize(2);
  // Shrinking to 2 and growing to 5 must give zeros at 2 to 4, not the "cde" still in storage.
  stream.SetSize(5);
  EXPECT_EQ(stream.Bytes(), B({'a', 'b', 0, 0, 0}));
  stream.SetSize(1);
  stream.SetPosition(4);
  // A write at 4 after a shrink to 1 zero-fills bytes 1 to 3.
  stream.WriteBuffer("Z", 1);
  EXPECT_EQ(stream.Bytes(), B({'a', 0, 0, 0, 'Z'}));
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_TRUE(stream.Bytes().empty());
  // Growing again after Clear also shows zeros.
  stream.SetSize(3);
  EXPECT_EQ(stream.Bytes(), B({0, 0, 0}));
}

// A write whose source lies in the stream itself, while the stream grows
// (its storage moves) and while it does not (the ranges overlap).
TEST(MemoryStream, WritesFromItsOwnBytes) {
  TMemoryStream stream;
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += static_cast<char>('a' + i % 26);
  stream.WriteBuffer(expected.data(), 40);
  // Each round appends the stream's own contents, so the growth can move the source; after 12
  // rounds, 40 bytes have become 40 × 4096 = 163840.
  for (int round = 0; round < 12; ++round) {
    const int64_t size = stream.Size();
    stream.SetPosition(size);
    stream.WriteBuffer(stream.Memory(), size);
    expected += expected;
  }
  ASSERT_EQ(stream.Size(), static_cast<int64_t>(expected.size()));
  EXPECT_TRUE(stream.Bytes() == TBytes(expected.begin(), expected.end()));
  stream.SetPosition(1);
  // Copying "abcd" onto positions 1 to 4 overlaps its own source: an overlap-aware copy gives
  // "aabcd" and then the untouched "f", while a forward byte-by-byte copy would repeat "a".
  stream.WriteBuffer(stream.Memory(), 4);
  EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().begin() + 6), "aabcdf");
}

TEST(MemoryStream, CopyFromWithZeroCopiesTheWholeSource) {
  TMemoryStream source;
  source.WriteBuffer("abcdef", 6);
  source.SetPosition(4);
  TMemoryStream target;
  target.WriteBuffer("X", 1);
  // A count of 0 copies the whole source from its start, ignoring its position 4, and the bytes go
  // after the "X" at the target's position.
  EXPECT_EQ(target.CopyFrom(source, 0), 6);
  EXPECT_EQ(target.Bytes(), B({'X', 'a', 'b', 'c', 'd', 'e', 'f'}));

  source.SetPosition(2);
  target.Clear();
  // A nonzero count reads from the source's position, 2, so 3 bytes give "cde" and leave the
  // source at 5.
  EXPECT_EQ(target.CopyFrom(source, 3), 3);
  EXPECT_EQ(target.Bytes(), B({'c', 'd', 'e'}));
  EXPECT_THROW(target.CopyFrom(source, 5), EReadError);  // only 1 byte left
}

TEST(StringStream, HoldsTextInItsEncodingWithoutOwningIt) {
  for (int round = 0; round < 2; ++round) {
    // A stream that freed its standard encoding would leave UTF8() dangling
    // for the second round.
    TStringStream stream(u"", TEncoding::UTF8());
    EXPECT_EQ(stream.Encoding(), TEncoding::UTF8());
    stream.WriteString(u"\u78BA\u5B9A");
    // Each of the two characters takes 3 bytes in UTF-8, so the size is 6 and position 3 starts
    // the second character.
    EXPECT_EQ(stream.Size(), 6);
    EXPECT_EQ(stream.DataString(), u"\u78BA\u5B9A");
    stream.SetPosition(3);
    // ReadString reads at most the bytes left, here 3, however large the count.
    EXPECT_EQ(stream.ReadString(100), u"\u5B9A");
  }
  // In code page 1252, é becomes the single byte 0xE9.
  TStringStream owning(u"\u00E9", TEncoding::GetEncoding(1252));
  EXPECT_EQ(owning.Bytes(), B({0xE9}));
  // It is an in-memory stream for callers that ask.
  TStream* asStream = &owning;
  EXPECT_NE(dynamic_cast<TCustomMemoryStream*>(asStream), nullptr);
}

class TempDir : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, giving each test a fresh directory that TearDown removes
  // with its contents.
  void SetUp() override {
    char pattern[] = "/tmp/wb_classes_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FDir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  // Paths are built in UTF-8 and converted to String for the stream API.
  String PathOf(const char* name) const { return FromUtf8(FDir + "/" + name); }

  std::string FDir;
};

using FileStream = TempDir;

TEST_F(FileStream, CreatesWritesAndReadsBack) {
  const String path = PathOf("f.bin");
  {
    TFileStream out(path, fmCreate);
    out.WriteBuffer("0123456789", 10);
    // Shrinking the file to 4 bytes also pulls the position back to the new end.
    out.SetSize(4);
    EXPECT_EQ(out.Size(), 4);
    EXPECT_EQ(out.Position(), 4);
    EXPECT_TRUE(fcntl(out.Handle(), F_GETFD) & FD_CLOEXEC);
  }
  TFileStream in(path, fmOpenRead);
  char buffer[8] = {};
  // Only 4 bytes exist, so Read returns 4, and the zeroed buffer ends the string after them.
  EXPECT_EQ(in.Read(buffer, 8), 4);
  EXPECT_EQ(std::string(buffer), "0123");
  EXPECT_THROW(in.WriteBuffer("x", 1), EWriteError);  // opened read-only
}

TEST_F(FileStream, MissingFileRaisesWithItsName) {
  try {
    TFileStream stream(PathOf("missing"), fmOpenRead);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    // The message names the path in quotes.
    EXPECT_NE(e.Message().find(u"Cannot open file \"" + PathOf("missing") + u"\""), String::npos);
  }
  // A path under a directory that does not exist cannot be created and raises EFCreateError.
  EXPECT_THROW(TFileStream(PathOf("no/such/dir"), fmCreate), EFCreateError);
}

// Whether a write lock on the whole file can be taken through another open
// file description.
bool CanTakeWriteLock(const std::string& path) {
  // A separate open gives a separate open file description.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // Open-file-description locks conflict even within one process, unlike classic per-process
  // record locks, so this sees the stream's own lock; l_start and l_len left at zero cover the
  // whole file.
  const bool ok = fcntl(fd, F_OFD_SETLK, &lock) == 0;
  ::close(fd);
  return ok;
}

TEST_F(FileStream, ShareDenyWriteRefusesLockingWriters) {
  const String path = PathOf("shared.txt");
  { TFileStream(path, fmCreate).WriteBuffer("x", 1); }
  {
    TFileStream reader(path, fmOpenRead | fmShareDenyWrite);
    // A deny-write reader holds a lock that blocks write locks from others.
    EXPECT_FALSE(CanTakeWriteLock(ToUtf8(path)));
    // Other readers are welcome.
    TFileStream second(path, fmOpenRead | fmShareDenyWrite);
  }
  // Once both readers are closed, the file can be write-locked again.
  EXPECT_TRUE(CanTakeWriteLock(ToUtf8(path)));
  {
    TFileStream writer(path, fmOpenReadWrite | fmShareExclusive);
    // While an exclusive writer is open, even a deny-write reader fails with EFOpenError.
    EXPECT_THROW(TFileStream(path, fmOpenRead | fmShareDenyWrite), EFOpenError);
  }
}

// ---- String lists ---------------------------------------------------------

TEST(StringList, TextEndsEveryLineWithCrLf) {
  TStringList list;
  EXPECT_EQ(list.Text(), u"");
  list.Add(u"a");
  list.Add(u"");
  list.Add(u"b");
  // Every line ends with CR LF, the empty and last ones included, and an empty list gives empty
  // text.
  EXPECT_EQ(list.Text(), u"a\r\n\r\nb\r\n");
}

TEST(StringList, SetTextSplitsAtEveryKindOfBreak) {
  // Each text replaces the single line "old". A break at the very end adds no empty line, "\r\r\n"
  // is a lone CR followed by a CRLF, and "\n\r" is two breaks.
  const struct {
    String Text;
    std::vector<String> Lines;
  } cases[] = {
      {u"", {}},
      {u"a", {u"a"}},
      {u"a\r\nb", {u"a", u"b"}},
      {u"a\nb\rc", {u"a", u"b", u"c"}},
      {u"a\r\n", {u"a"}},
      {u"\r\n", {u""}},
      {u"a\n\nb", {u"a", u"", u"b"}},
      {u"a\r\r\nb", {u"a", u"", u"b"}},
      {u"\n\r", {u"", u""}},
  };
  for (const auto& c : cases) {
    TStringList list;
    list.Add(u"old");
    list.SetText(c.Text);
    EXPECT_EQ(Lines(list), c.Lines) << ToUtf8(c.Text);
  }
}

TEST(StringList, NameValueAccess) {
  TStringList list;
  list.Add(u"plain line");
  // The name ends at the first separator, so the value keeps its later "=".
  list.Add(u"Key=one=two");
  list.Add(u"key=second");
  // Names match without regard to case by default.
  EXPECT_EQ(list.IndexOfName(u"KEY"), 1);
  EXPECT_EQ(list.IndexOfName(u"plain line"), -1);  // no separator, no name
  EXPECT_EQ(list.Names(0), u"");
  EXPECT_EQ(list.Names(1), u"Key");
  EXPECT_EQ(list.ValueFromIndex(1), u"one=two");
  EXPECT_EQ(list.Values(u"key"), u"one=two");
  EXPECT_EQ(list.Values(u"absent"), u"");

  list.SetValue(u"KEY", u"new");  // replaces the first, keeps its place
  EXPECT_EQ(list[1], u"KEY=new");
  list.SetValue(u"other", u"x");  // appends
  EXPECT_EQ(list[3], u"other=x");
  list.SetValue(u"key", u"");  // deletes the first of that name
  EXPECT_EQ(Lines(list), (std::vector<String>{u"plain line", u"key=second", u"other=x"}));

  // Case sensitivity applies both to name lookup and to whole-line IndexOf.
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOfName(u"KEY"), -1);
  EXPECT_EQ(list.IndexOf(u"OTHER=x"), -1);
  list.SetCaseSensitive(false);
  EXPECT_EQ(list.IndexOf(u"OTHER=x"), 2);

  list.SetNameValueSeparator(u':');
  list.Add(u"Host: example");
  // The value is everything after the separator, the leading space included.
  EXPECT_EQ(list.Values(u"host"), u" example");
}

TEST(StringList, ObjectsTravelWithTheirLines) {
  TObject first;
  TObject second;
  TStringList list;
  list.AddObject(u"b", &second);
  list.Insert(0, u"plain");
  list.InsertObject(0, u"a", &first);
  EXPECT_EQ(list.Objects(0), &first);
  // A line inserted without an object holds nullptr.
  EXPECT_EQ(list.Objects(1), nullptr);
  EXPECT_EQ(list.IndexOfObject(&second), 2);
  list.Delete(0);
  EXPECT_EQ(list.IndexOfObject(&second), 1);
  EXPECT_EQ(list.IndexOfObject(&first), -1);

  // Adding a list to itself doubles it, objects included.
  list.AddStrings(list);
  EXPECT_EQ(Lines(list), (std::vector<String>{u"plain", u"b", u"plain", u"b"}));
  // Four lines result, so the copy covers only the lines present when it began, and their objects
  // come along.
  EXPECT_EQ(list.Objects(3), &second);
}

TEST(StringList, IndexErrorsNameTheIndex) {
  TStringList list;
  list.Add(u"x");
  try {
    list.Get(5);
    FAIL();
  } catch (const EStringListError& e) {
    // The message includes the bad index.
    EXPECT_EQ(e.Message(), u"List index out of bounds (5)");
  }
  EXPECT_THROW(list.Delete(-1), EStringListError);
  // Inserting at 2 in a one-line list and putting at 1 both lie beyond the list.
  EXPECT_THROW(list.Insert(2, u"y"), EStringListError);
  EXPECT_THROW(list.Put(1, u"y"), EStringListError);
}

TEST(StringList, LoadFromStreamDetectsByteOrderMarks) {
  // Covers the UTF-8 mark, both UTF-16 marks and no mark at all; a mark is stripped and decides
  // the decoding, and lines break at CR LF or at LF alike.
  const struct {
    TBytes Bytes;
    std::vector<String> Lines;
  } cases[] = {
      {B({0xEF, 0xBB, 0xBF, 0xE7, 0xA2, 0xBA, '\r', '\n', 'x'}), {u"\u78BA", u"x"}},
      {B({0xFF, 0xFE, 'a', 0, '\n', 0, 0xE9, 0}), {u"a", u"\u00E9"}},
      {B({0xFE, 0xFF, 0, 'a', 0x4E, 0x2D}), {u"a\u4E2D"}},
      // Without a mark, the encoding given (here Windows-1252).
      {B({0x80, 'a'}), {u"\u20ACa"}},
  };
  const auto fallback = TEncoding::GetEncoding(1252);
  for (const auto& c : cases) {
    TMemoryStream stream;
    stream.WriteBuffer("skip", 4);
    stream.WriteBuffer(c.Bytes.data(), static_cast<int64_t>(c.Bytes.size()));
    stream.SetPosition(4);  // reading starts at the position
    TStringList list;
    // The fallback encoding is used only when no mark is found.
    list.LoadFromStream(stream, fallback.get());
    EXPECT_EQ(Lines(list), c.Lines);
  }
}

TEST(StringList, SaveToStreamWritesMarkAndText) {
  TStringList list;
  list.Add(u"\u00E9");
  TMemoryStream stream;
  list.SaveToStream(stream, TEncoding::UTF8());
  // Saving in UTF-8 writes the mark first, then é as two bytes, then the CR LF that ends every
  // line.
  EXPECT_EQ(stream.Bytes(), B({0xEF, 0xBB, 0xBF, 0xC3, 0xA9, '\r', '\n'}));
  stream.SetPosition(0);
  TStringList back;
  // Loading with no encoding given finds the mark and reads the same line back.
  back.LoadFromStream(stream);
  EXPECT_EQ(Lines(back), Lines(list));
}

}  // namespace
}  // namespace wb

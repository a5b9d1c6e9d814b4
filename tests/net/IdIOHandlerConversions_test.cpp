/*
 * Tests the byte-level conversions of the I/O handler against an in-memory fake transport. Each
 * test builds an opened handler with MakeHandler, queues input with AddInput, calls one read or
 * write, and compares the returned values or the handler's Written bytes with the exact wire form.
 * The cases cover integer byte order, multi-byte characters, counted and plain string lists,
 * leading-dot stuffing, line capture, pattern waits, interactive line input with echo, reading
 * until the peer stops, and sending a file. TCaptureHandler reaches a protected worker, and
 * TFailingList breaks a list write half-way.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/IdExceptionCore.h"
#include "net/IdIOHandler.h"
#include "platform/Classes.h"
#include "platform/Encoding.h"
#include "support/FakeIOHandler.h"

namespace wb {
namespace {

using test::TFakeIOHandler;

// Exposes the capture worker, which callers normally reach through Capture.
class TCaptureHandler : public TFakeIOHandler {
 public:
  using TFakeIOHandler::TFakeIOHandler;
  using TIdIOHandler::CaptureLines;
};

// Every handler has a read time-out, so that a mistake fails instead of
// hanging.
template <class T = TFakeIOHandler>
TComponentPtr<T> MakeHandler(int AReadTimeout = 2000) {
  // The handler is opened first and only then given its read time-out, so every test starts from
  // an open handler with a bounded wait.
  auto handler = MakeComponent<T>();
  handler->Open();
  handler->SetReadTimeout(AReadTimeout);
  return handler;
}

// Copies the list through Get, index 0 up to Count()-1, so whole lists compare with EXPECT_EQ; an
// empty list gives an empty vector.
std::vector<String> LinesOf(const TStrings& AList) {
  std::vector<String> lines;
  for (int i = 0; i < AList.Count(); ++i) lines.push_back(AList.Get(i));
  return lines;
}

// A list whose line at FailAt cannot be read, to break a write half-way.
class TFailingList : public TStringList {
 public:
  // Index whose Get throws.
  int FailAt = 1;
  String Get(int index) const override {
    if (index == FailAt) throw EIdException(u"broken line");
    return TStringList::Get(index);
  }
};

// --- integers ----------------------------------------------------------------

TEST(IdIOHandlerConversions, IntegerWritesInNetworkOrDeviceOrder) {
  // write is a plain function pointer, which the capture-less lambdas below convert to.
  struct Case {
    const char* name;
    void (*write)(TIdIOHandler&);
    std::string expected;
  };
  // Converted forms put the most significant byte first: uint32 0x01020304 becomes 01 02 03 04,
  // and int16 -2 is 0xFFFE in two's complement, so FF FE. Raw int32 1 comes out as 01 00 00 00,
  // the little-endian machine order. Strings holding zero bytes are built with an explicit length
  // of 4, because a bare literal would stop at the first zero.
  const std::vector<Case> cases = {
      {"int32 converted", [](TIdIOHandler& h) { h.Write(int32_t{1}, true); },
       std::string("\0\0\0\1", 4)},
      {"int32 raw", [](TIdIOHandler& h) { h.Write(int32_t{1}, false); },
       std::string("\1\0\0\0", 4)},
      {"uint32 converted", [](TIdIOHandler& h) { h.Write(uint32_t{0x01020304}, true); },
       "\1\2\3\4"},
      {"uint16 converted", [](TIdIOHandler& h) { h.Write(uint16_t{0x0102}, true); }, "\1\2"},
      {"int16 -2 converted", [](TIdIOHandler& h) { h.Write(int16_t{-2}, true); }, "\xFF\xFE"},
      {"int64 converted", [](TIdIOHandler& h) { h.Write(int64_t{0x0102030405060708}, true); },
       "\1\2\3\4\5\6\7\x08"},
      {"byte", [](TIdIOHandler& h) { h.Write(uint8_t{0xAB}); }, "\xAB"},
      {"char in UTF-8", [](TIdIOHandler& h) { h.Write(Char{0xE9}, TEncoding::UTF8()); },
       "\xC3\xA9"},
  };
  // A fresh handler per case, so Written holds only that case's bytes.
  for (const auto& c : cases) {
    auto handler = MakeHandler();
    c.write(*handler);
    EXPECT_EQ(handler->Written(), c.expected) << c.name;
  }
}

TEST(IdIOHandlerConversions, IntegerReadsUndoTheWrites) {
  auto handler = MakeHandler();
  // The 23 bytes are 2+2+4+4+8+1+2, one field for each read below, taken strictly in order; the
  // explicit length keeps the embedded zeros.
  handler->AddInput(
      std::string("\xFF\xFE"
                  "\1\2"
                  "\0\0\0\7"
                  "\x80\0\0\0"
                  "\1\2\3\4\5\6\7\x08"
                  "\x2A\7\0",
                  23));
  EXPECT_EQ(handler->ReadSmallInt(), -2);
  EXPECT_EQ(handler->ReadWord(), 0x0102);
  EXPECT_EQ(handler->ReadLongInt(), 7);
  // 0x80 in the top byte gives 2147483648, which fits only an unsigned 32-bit value, hence the u
  // suffix.
  EXPECT_EQ(handler->ReadLongWord(), 0x80000000u);
  EXPECT_EQ(handler->ReadInt64(), 0x0102030405060708);
  EXPECT_EQ(handler->ReadByte(), 0x2A);
  EXPECT_EQ(handler->ReadWord(false), 7);  // little-endian machine order
}

// --- characters and strings ----------------------------------------------------

TEST(IdIOHandlerConversions, ReadCharTakesAsManyBytesAsTheCharacterNeeds) {
  auto handler = MakeHandler();
  // C3 A9 is é in two bytes, Z one byte, and E2 82 AC is U+20AC in three, so each ReadChar must
  // take a different number of bytes from the buffer.
  handler->AddInput("\xC3\xA9Z\xE2\x82\xAC!");
  EXPECT_EQ(handler->ReadChar(TEncoding::UTF8()), Char{0xE9});
  EXPECT_EQ(handler->ReadChar(TEncoding::UTF8()), u'Z');
  EXPECT_EQ(handler->ReadChar(TEncoding::UTF8()), Char{0x20AC});
  EXPECT_EQ(handler->ReadString(1), u"!");
  // A length of zero reads nothing and returns an empty string, even with the buffer drained.
  EXPECT_EQ(handler->ReadString(0), u"");
}

TEST(IdIOHandlerConversions, ReadStringsWithAndWithoutACountPrefix) {
  auto handler = MakeHandler();
  // With -1 ReadStrings first takes the 4-byte big-endian count, here 2, then that many lines;
  // with 1 it reads one more line and no prefix. A bare LF ends a line as well as CRLF.
  handler->AddInput(std::string("\0\0\0\2one\r\ntwo\nthree\r\n", 21));
  TStringList list;
  handler->ReadStrings(list, -1);
  handler->ReadStrings(list, 1);
  EXPECT_EQ(LinesOf(list), (std::vector<String>{u"one", u"two", u"three"}));
}

TEST(IdIOHandlerConversions, StringListGoesOutInOneFlushWithItsCount) {
  auto handler = MakeHandler();
  TStringList list;
  list.Add(u"a");
  list.Add(u"b");
  // true puts the 4-byte count before the lines; a single entry in Writes shows the count and both
  // lines went out in one flush.
  handler->Write(list, true);
  ASSERT_EQ(handler->Writes().size(), 1u);
  EXPECT_EQ(handler->Written(), std::string("\0\0\0\2a\r\nb\r\n", 10));
  EXPECT_FALSE(handler->WriteBufferingActive());
}

TEST(IdIOHandlerConversions, StringListThatFailsHalfWaySendsNothing) {
  auto handler = MakeHandler();
  TFailingList list;
  list.Add(u"first");
  list.Add(u"second");
  // Get throws at index 1, after "first" was already formatted, yet nothing reaches the transport
  // and the buffering the write opened for itself is closed again.
  EXPECT_THROW(handler->Write(list, false), EIdException);
  EXPECT_EQ(handler->Written(), "");
  EXPECT_FALSE(handler->WriteBufferingActive());

  // Inside buffering the caller opened, the lines stay for the caller.
  handler->WriteBufferOpen();
  // -1 matches no index, so every line reads and the write succeeds.
  list.FailAt = -1;
  handler->Write(list, false);
  EXPECT_TRUE(handler->WriteBufferingActive());
  EXPECT_EQ(handler->Written(), "");
  // Only closing the caller's buffer releases the lines, each ended by CRLF, with no count since
  // the flag is false.
  handler->WriteBufferClose();
  EXPECT_EQ(handler->Written(), "first\r\nsecond\r\n");
}

// --- dot-stuffing ------------------------------------------------------------------

TEST(IdIOHandlerConversions, WriteLnRFCStuffsLeadingDots) {
  // A line that starts with a dot gets one more dot in front; dots elsewhere stay, and an empty
  // line is just CRLF.
  const std::vector<std::pair<String, std::string>> cases = {
      {u".", "..\r\n"}, {u"..x", "...x\r\n"}, {u"a.b.", "a.b.\r\n"}, {u"", "\r\n"}};
  for (const auto& [line, expected] : cases) {
    auto handler = MakeHandler();
    handler->WriteLnRFC(line);
    EXPECT_EQ(handler->Written(), expected) << ToUtf8(line);
  }
}

TEST(IdIOHandlerConversions, WriteRFCStringsEndsWithTheTerminator) {
  auto handler = MakeHandler();
  TStringList list;
  list.Add(u".hidden");
  list.Add(u"plain");
  // The default call appends the lone-dot terminator after the stuffed lines; false leaves it out,
  // as the second half of the expected output shows.
  handler->WriteRFCStrings(list);
  handler->WriteRFCStrings(list, false);
  EXPECT_EQ(handler->Written(), "..hidden\r\nplain\r\n.\r\n..hidden\r\nplain\r\n");
}

TEST(IdIOHandlerConversions, ReadLnRFCUnstuffsAndSpotsTheEnd) {
  auto handler = MakeHandler();
  // One leading dot is removed from each line, so "..two" becomes ".two" and ".one" becomes "one";
  // the lone dot comes back as "." with the end flag set.
  handler->AddInput("..two\r\n.one\r\nnone\r\n.\r\n");
  const std::vector<std::pair<String, bool>> expected = {
      {u".two", false}, {u"one", false}, {u"none", false}, {u".", true}};
  for (const auto& [text, end] : expected) {
    // msgEnd starts as the opposite of the expected value, so each check proves ReadLnRFC set it
    // rather than left it alone.
    bool msgEnd = !end;
    EXPECT_EQ(handler->ReadLnRFC(msgEnd), text);
    EXPECT_EQ(msgEnd, end) << ToUtf8(text);
  }
}

// --- capture -----------------------------------------------------------------------------

TEST(IdIOHandlerConversions, CaptureIntoListAndStream) {
  // Stuffed lines, the lone-dot end, then one more line, to show exactly how much Capture
  // consumes.
  const std::string message = "..dots\r\n.single\r\nplain\r\n.\r\nafter\r\n";
  {
    auto handler = MakeHandler();
    handler->AddInput(message);
    TStringList list;
    int count = -1;
    // count starts at -1 to show that Capture overwrites it with the number of lines taken, here
    // 3.
    handler->Capture(list, count);
    EXPECT_EQ(LinesOf(list), (std::vector<String>{u".dots", u".single", u"plain"}));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(handler->ReadLn(), u"after");  // the delimiter line is consumed
  }
  {
    auto handler = MakeHandler();
    handler->AddInput(message);
    TMemoryStream stream;
    // With false the stream gets the lines as they arrived, stuffing dots kept, and the terminator
    // line is left out.
    handler->Capture(stream, u".", false);
    EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()),
              "..dots\r\n.single\r\nplain\r\n");
  }
}

TEST(IdIOHandlerConversions, CaptureLetsMaxCapturedLinesPlusOneThrough) {
  auto handler = MakeHandler();
  // With a limit of 2, a first message of three lines, which is limit + 1, still captures in full.
  handler->SetMaxCapturedLines(2);
  handler->AddInput("1\n2\n3\n.\n1\n2\n3\n4\n.\n");
  TStringList list;
  handler->Capture(list);
  EXPECT_EQ(list.Count(), 3);

  TStringList second;
  try {
    // The second message has four lines; the fourth goes past 2 + 1 and raises.
    handler->Capture(second);
    FAIL() << "no exception";
  } catch (const EIdMaxCaptureLineExceeded& e) {
    EXPECT_EQ(e.Message(), u"Maximum number of line allowed exceeded");
  }
  EXPECT_EQ(second.Count(), 3);  // what was captured stays
}

TEST(IdIOHandlerConversions, CaptureNeedsOneDestination) {
  auto handler = MakeHandler<TCaptureHandler>();
  int count = 7;
  try {
    // Both destinations are null, so there is nowhere to capture to; count, 7 beforehand, ends as
    // 0 although the call throws.
    handler->CaptureLines(nullptr, nullptr, count, u".", true, nullptr);
    FAIL() << "no exception";
  } catch (const EIdObjectTypeNotSupported& e) {
    EXPECT_EQ(e.Message(), u"Object type not supported.");
  }
  EXPECT_EQ(count, 0);
}

// --- WaitFor --------------------------------------------------------------------------------

TEST(IdIOHandlerConversions, WaitForConsumesTheTextBeforeThePattern) {
  struct Case {
    bool remove;
    bool inclusive;
    String result;
    String rest;
  };
  // remove decides whether the pattern leaves the input buffer, inclusive whether it ends the
  // returned text; the text before the pattern is consumed in every case.
  const std::vector<Case> cases = {
      {true, false, u"head", u"tail"},
      {true, true, u"head<END>", u"tail"},
      {false, true, u"head<END>", u"<END>tail"},
      {false, false, u"head", u"<END>tail"},
  };
  for (const auto& c : cases) {
    auto handler = MakeHandler();
    // The pattern straddles two transport reads.
    handler->AddInput("he");
    handler->AddInput("ad<E");
    handler->AddInput("ND>tail");
    EXPECT_EQ(handler->WaitFor(u"<END>", c.remove, c.inclusive), c.result)
        << c.remove << c.inclusive;
    EXPECT_EQ(handler->InputBufferAsString(), c.rest) << c.remove << c.inclusive;
  }
}

TEST(IdIOHandlerConversions, WaitForTimesOut) {
  auto handler = MakeHandler();
  // The input never contains the pattern, so the wait can only end in a read time-out.
  handler->AddInput("no pattern here");
  try {
    handler->WaitFor(u"<END>", true, false, nullptr, 50);
    FAIL() << "no exception";
  } catch (const EIdReadTimeout& e) {
    EXPECT_EQ(e.Message(), u"Read timed out.");
  }
}

// --- InputLn ----------------------------------------------------------------------------------

TEST(IdIOHandlerConversions, InputLnEditsAndEchoes) {
  struct Case {
    std::string typed;
    String mask;
    int tabWidth;
    String line;
    std::string echo;
  };
  // Tab after "abc" pads to the next multiple of 8, five spaces. Backspace echoes BS, space, BS to
  // erase on screen, and ESC is dropped. With mask "*" each character echoes as a star, and a
  // backspace on an empty line does nothing. Tab width 0 keeps the tab. The echo ends with CRLF
  // even after a bare LF.
  const std::vector<Case> cases = {
      {"abc\tX\r\n", u"", 8, u"abc     X", "abc     X\r\n"},
      {"ab\x08"
       "c\x1B\r\n",
       u"", 8, u"ac",
       "ab\x08 \x08"
       "c\r\n"},
      {"\x08pw\n", u"*", 8, u"pw", "**\r\n"},
      {"a\tb\n", u"", 0, u"a\tb", "a\tb\r\n"},
  };
  for (const auto& c : cases) {
    auto handler = MakeHandler();
    handler->AddInput(c.typed);
    // true turns echo on, so Written holds everything echoed.
    EXPECT_EQ(handler->InputLn(c.mask, true, c.tabWidth), c.line) << c.typed;
    EXPECT_EQ(handler->Written(), c.echo) << c.typed;
  }
}

TEST(IdIOHandlerConversions, InputLnDropsCharactersBeyondTheLimit) {
  auto handler = MakeHandler();
  handler->AddInput("abcdef\n");
  EXPECT_EQ(handler->InputLn(u"", false, 8, 2), u"abc");
  // Echo is off, so nothing goes back to the transport.
  EXPECT_EQ(handler->Written(), "");
}

// --- AllData ------------------------------------------------------------------------------------

TEST(IdIOHandlerConversions, AllDataReadsUntilThePeerCloses) {
  auto handler = MakeHandler(-1);
  handler->AddInput("first ");
  handler->AddInput("second", 300);  // a pause longer than one wait slice
  // The peer's close is what ends AllData here; both chunks come back joined.
  handler->ClosePeer();
  EXPECT_EQ(handler->AllData(), u"first second");
}

TEST(IdIOHandlerConversions, AllDataKeepsWhatCameBeforeAFailure) {
  auto handler = MakeHandler(-1);
  handler->AddInput("partial");
  // A read error after data: AllData returns what arrived before it instead of raising.
  handler->AddReadError(10054);
  EXPECT_EQ(handler->AllData(), u"partial");
}

TEST(IdIOHandlerConversions, AllDataStopsAfterReadTimeoutOfSilence) {
  // No close ever comes; after 300 ms of silence AllData returns what it has instead of raising a
  // time-out.
  auto handler = MakeHandler(300);
  handler->AddInput("then nothing");
  EXPECT_EQ(handler->AllData(), u"then nothing");
}

// --- files
// -----------------------------------------------------------------------------------------

class TempFile {
 public:
  // mkstemp fills in the XXXXXX with a unique name and creates the file; its descriptor is closed
  // at once and the content is written through a binary ofstream, so CR, LF and control bytes stay
  // exactly as given.
  explicit TempFile(const std::string& AContent) {
    char name[] = "/tmp/wb_conv_XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    FPath = name;
    std::ofstream(FPath, std::ios::binary) << AContent;
  }
  // Removes the file when the object leaves scope, also after a failed assertion.
  ~TempFile() { ::unlink(FPath.c_str()); }
  String Path() const { return FromUtf8(FPath); }

 private:
  std::string FPath;
};

TEST(IdIOHandlerConversions, WriteFileSendsTheWholeFile) {
  TempFile file("file body\r\n\x01\x02");
  auto handler = MakeHandler();
  // 13 is the byte count: "file body" 9, CR LF 2, and two control bytes.
  EXPECT_EQ(handler->WriteFile(file.Path()), 13);
  EXPECT_EQ(handler->Written(), "file body\r\n\x01\x02");

  try {
    // A path that cannot exist raises EIdFileNotFound, with the path quoted in the message.
    handler->WriteFile(u"/nonexistent/wb_missing");
    FAIL() << "no exception";
  } catch (const EIdFileNotFound& e) {
    EXPECT_EQ(e.Message(), u"File \"/nonexistent/wb_missing\" not found");
  }
}

}  // namespace
}  // namespace wb

/*
 * Tests TIdIOHandler's reading, writing, time-out, close, intercept and class-registry behaviour
 * through TFakeIOHandler, a fake transport that queues input pieces, records each read request
 * size and each transport write, and can simulate a peer close or socket errors. Each test builds
 * a handler, queues input with AddInput or AddPieces, usually ends it with ClosePeer, then calls
 * the handler's read or write methods. It checks the results, the bytes left in the input buffer,
 * the exceptions raised and the progress events that Progress records. Parameterised suites cover
 * line splitting, line-length limits, time-outs, stream bodies and write coalescing.
 */
#include "net/IdIOHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/IdExceptionCore.h"
#include "platform/Classes.h"
#include "support/FakeIOHandler.h"

namespace wb {
namespace {

using test::MakeOpenFake;
using test::TFakeIOHandler;
using Lines = std::vector<String>;

// Copies each char of the view as one byte with no encoding, so expected byte contents can be
// written as plain literals.
TIdBytes Bytes(std::string_view AText) {
  return TIdBytes(AText.begin(), AText.end());
}

// Returns the stream's whole contents whatever its Position, so tests also see bytes before the
// write position.
std::string StreamText(TMemoryStream& AStream) {
  return std::string(AStream.Bytes().begin(), AStream.Bytes().end());
}

// Every handler in these tests has a read time-out, so that a mistake fails
// instead of hanging.
TComponentPtr<TFakeIOHandler> MakeHandler() {
  auto handler = MakeOpenFake();
  handler->SetReadTimeout(2000);
  return handler;
}

// Records every work event as one string, such as "begin r 8", so a whole event sequence compares
// as a single vector. The letter comes from the work mode, and the number is the event's value.
struct Progress {
  std::vector<std::string> events;
  void Attach(TIdComponent& AComponent) {
    AComponent.SetOnWorkBegin([this](TComponent*, TWorkMode m, int64_t max) {
      events.push_back(std::string(m == wmRead ? "begin r " : "begin w ") + std::to_string(max));
    });
    // The count passed here is a running total, not a delta: eight bytes read in two 4-byte chunks
    // give "work r 4" then "work r 8".
    AComponent.SetOnWork([this](TComponent*, TWorkMode m, int64_t count) {
      events.push_back(std::string(m == wmRead ? "work r " : "work w ") + std::to_string(count));
    });
    AComponent.SetOnWorkEnd(
        [this](TComponent*, TWorkMode m) { events.push_back(m == wmRead ? "end r" : "end w"); });
  }
};

// --- ReadLn ------------------------------------------------------------------------------

struct LineCase {
  const char* name;
  std::vector<std::string> pieces;  // each piece is one transport read
  String terminator;                // empty: the short form (LF)
  // The test calls ReadLn exactly this many times, so the size of this list also fixes how many
  // lines are read.
  Lines expected;
};

// Printed by name, so that case lists and failures read the same in
// every build.
void PrintTo(const LineCase& ACase, std::ostream* AOut) {
  *AOut << ACase.name;
}

class ReadLnLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadLnLines, SplitsAtTheTerminator) {
  const LineCase& c = GetParam();
  auto handler = MakeHandler();
  for (const auto& piece : c.pieces) handler->AddInput(piece);
  // Closing the peer after the queued input means that a wrong split which waits for more bytes
  // ends in EIdConnClosedGracefully instead of blocking.
  handler->ClosePeer();
  Lines lines;
  for (size_t i = 0; i < c.expected.size(); ++i) {
    lines.push_back(c.terminator.empty() ? handler->ReadLn() : handler->ReadLn(c.terminator));
  }
  EXPECT_EQ(lines, c.expected);
  // Proves that every byte, terminators included, was consumed by the expected lines and nothing
  // was left behind.
  EXPECT_TRUE(handler->InputBufferIsEmpty());
}

// Cases: with the default LF terminator, one CR before the LF is dropped, so "abc\r\r\n" gives
// "abc\r". With an explicit CRLF terminator, a bare LF stays inside the line. A terminator or line
// may arrive split across any number of transport reads, down to one byte per read.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLnLines,
    ::testing::Values(
        LineCase{
            "lf_drops_one_cr", {"abc\r\nabc\n\r\nabc\r\r\n"}, u"", {u"abc", u"abc", u"", u"abc\r"}},
        LineCase{
            "crlf_terminator_strips_nothing_more", {"a\nb\r\n\r\r\n"}, u"\r\n", {u"a\nb", u"\r"}},
        LineCase{"explicit_lf_same_as_default", {"x\r\n"}, u"\n", {u"x"}},
        LineCase{"line_split_across_many_reads",
                 {"G", "ET / H", "TTP/1.1\r", "\n", "Host: a\r\nAcc", "ept: */*\r\n\r", "\n"},
                 u"",
                 {u"GET / HTTP/1.1", u"Host: a", u"Accept: */*", u""}},
        LineCase{
            "terminator_split_across_reads", {"one--", "-", "-two----"}, u"----", {u"one", u"two"}},
        LineCase{"one_byte_per_read", {"h", "i", "\r", "\n", "y", "o", "\n"}, u"", {u"hi", u"yo"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IdIOHandlerReadLn, LongLineDeliveredOneByteAtATime) {
  auto handler = MakeHandler();
  // A MaxLineLength of 0 turns the length check off, as the no_limit case below also shows.
  // Without it, a 65536-byte line would go past the limit.
  handler->SetMaxLineLength(0);
  std::string line(65536, 'x');
  handler->AddPieces(line, 1);
  handler->AddInput("\n");
  EXPECT_EQ(handler->ReadLn().size(), line.size());
}

// Each transport read asks for RecvBufferSize bytes. The 11 bytes "abcdefghij\n" take three
// requests, each for 4, even though the last one brings only 3 bytes.
TEST(IdIOHandlerReadLn, AsksTheTransportForRecvBufferSizeBytes) {
  auto handler = MakeHandler();
  handler->SetRecvBufferSize(4);
  handler->AddInput("abcdefghij\n");
  EXPECT_EQ(handler->ReadLn(), u"abcdefghij");
  ASSERT_EQ(handler->ReadRequests().size(), 3u);
  for (size_t asked : handler->ReadRequests()) EXPECT_EQ(asked, 4u);
  // A size of zero is refused, and the earlier value of 4 is kept.
  EXPECT_THROW(handler->SetRecvBufferSize(0), EIdException);
  EXPECT_EQ(handler->RecvBufferSize(), 4);
}

struct LimitCase {
  const char* name;
  TIdMaxLineAction action;
  // 0 means no limit, as in the no_limit case.
  int limit;
  std::string input;
  Lines expected;        // lines read before the end or the error
  bool expectError;      // "Max line length exceeded." after them
  std::string leftOver;  // buffered afterwards
};

// Printed by name, so that case lists and failures read the same in
// every build.
void PrintTo(const LimitCase& ACase, std::ostream* AOut) {
  *AOut << ACase.name;
}

class ReadLnLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ReadLnLimit, AppliesTheAction) {
  const LimitCase& c = GetParam();
  auto handler = MakeHandler();
  handler->SetMaxLineLength(c.limit);
  handler->SetMaxLineAction(c.action);
  handler->AddInput(c.input);
  handler->ClosePeer();
  Lines lines;
  // Lines before an error must come out normally. The error is then checked on the next call.
  for (size_t i = 0; i < c.expected.size(); ++i) lines.push_back(handler->ReadLn());
  EXPECT_EQ(lines, c.expected);
  if (c.expectError) {
    try {
      handler->ReadLn();
      ADD_FAILURE() << "no exception";
    } catch (const EIdReadLnMaxLineLengthExceeded& e) {
      EXPECT_EQ(e.Message(), u"Max line length exceeded.");
    }
  }
  // The left-over bytes show whether a failed ReadLn consumed anything. In the error cases the
  // buffer must be untouched.
  EXPECT_EQ(ToUtf8(handler->InputBufferAsString()), c.leftOver);
}

// Cases: exactly 10 characters pass a limit of 10. A CR before the LF counts, so "0123456789\r"
// (11 bytes) raises. On error nothing is consumed, not even the following line. maSplit cuts 25
// characters into 10, 10 and 5. A limit of 0 accepts 40000 characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLnLimit,
    ::testing::Values(
        LimitCase{"at_the_limit", maException, 10, "0123456789\n", {u"0123456789"}, false, ""},
        LimitCase{"cr_counts_toward_the_limit",
                  maException,
                  10,
                  "0123456789\r\n",
                  {},
                  true,
                  "0123456789\r\n"},
        LimitCase{"one_over_raises_and_keeps_the_buffer",
                  maException,
                  10,
                  "01234567890\nnext\n",
                  {},
                  true,
                  "01234567890\nnext\n"},
        LimitCase{"split_twenty_five",
                  maSplit,
                  10,
                  std::string(25, 'a') + "\n",
                  {String(10, u'a'), String(10, u'a'), String(5, u'a')},
                  false,
                  ""},
        LimitCase{"no_limit",
                  maException,
                  0,
                  std::string(40000, 'b') + "\n",
                  {String(40000, u'b')},
                  false,
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ReadLnSplit splits at MaxLineLength for this call only. "abcdefg\n" with a limit of 4 gives
// "abcd" with the flag set, then "efg" with it clear, and MaxLineAction is back to maException
// between the two calls.
TEST(IdIOHandlerReadLn, SplitFlagAndSplitForm) {
  auto handler = MakeHandler();
  handler->SetMaxLineLength(4);
  handler->AddInput("abcdefg\n");
  bool wasSplit = false;
  EXPECT_EQ(handler->ReadLnSplit(wasSplit), u"abcd");
  EXPECT_TRUE(wasSplit);
  EXPECT_EQ(handler->MaxLineAction(), maException);  // restored
  EXPECT_EQ(handler->ReadLnSplit(wasSplit), u"efg");
  EXPECT_FALSE(wasSplit);
}

TEST(IdIOHandlerReadLn, UnterminatedLineCannotGrowTheBufferWithoutBound) {
  // A peer that never sends the terminator: the error comes once the
  // limit plus the terminator is passed, not when the line ends.
  auto handler = MakeHandler();
  handler->SetMaxLineLength(100);
  handler->SetRecvBufferSize(16);
  // 100000 bytes with no terminator, delivered 16 bytes per transport read.
  handler->AddPieces(std::string(100000, 'z'), 16);
  EXPECT_THROW(handler->ReadLn(u"\r\n"), EIdReadLnMaxLineLengthExceeded);
  // The buffer may hold at most the limit, plus the 2-byte terminator, plus one 16-byte receive:
  // 118 bytes, not the 100000 sent.
  EXPECT_LE(handler->InputBuffer()->Size(), 100 + 2 + 16);

  // Splitting hands the line out in pieces while it arrives.
  auto splitter = MakeHandler();
  splitter->SetMaxLineLength(100);
  splitter->SetMaxLineAction(maSplit);
  // 1000 bytes with a limit of 100 must come out as ten 100-character pieces. The tenth is
  // followed directly by the LF, so its split flag is clear.
  splitter->AddPieces(std::string(1000, 'z'), 16);
  splitter->AddInput("\n");
  int pieces = 0;
  size_t total = 0;
  for (;;) {
    const String part = splitter->ReadLn();
    // The same bound holds while splitting: the limit, plus the 1-byte LF, plus one receive.
    ASSERT_LE(splitter->InputBuffer()->Size(), 100 + 1 + 16);
    total += part.size();
    ++pieces;
    // ReadLnSplitFlag stays set while more of the same line follows, so the loop stops at the
    // piece that ended at the terminator.
    if (!splitter->ReadLnSplitFlag()) break;
  }
  EXPECT_EQ(total, 1000u);
  EXPECT_EQ(pieces, 10);
}

// --- time-outs ------------------------------------------------------------------------

TEST(IdIOHandlerReadLn, ZeroTimeoutReturnsOnlyCompleteLines) {
  auto handler = MakeHandler();
  handler->AddInput("par");
  handler->AddInput("tial\nrest");
  // With a time-out of 0, the first call polls once, gets "par" and finds no LF.
  EXPECT_EQ(handler->ReadLn(u"\n", 0), u"");  // polls once, reports a time-out
  EXPECT_TRUE(handler->ReadLnTimedout());
  // This poll brings "tial\nrest", yet the call still reports a time-out. The line is only
  // returned by a later call that finds it already complete in the buffer.
  EXPECT_EQ(handler->ReadLn(u"\n", 0), u"");
  EXPECT_TRUE(handler->ReadLnTimedout());
  EXPECT_EQ(handler->ReadLn(u"\n", 0), u"partial");  // complete in the buffer
  EXPECT_FALSE(handler->ReadLnTimedout());
  // Bytes after the returned line stay buffered for the next read.
  EXPECT_EQ(handler->InputBufferAsString(), u"rest");
}

// A buffered line comes out as the 8-bit ReadLn gives it; anything that
// reader would wait for or refuse is left in place for it.
TEST(IdIOHandlerReadLn, TakingABufferedLineMatchesTheReaderOrLeavesIt) {
  auto handler = MakeHandler();
  String line = u"kept";
  bool nulOrCR = true;
  // With nothing buffered it returns false, and the output argument keeps its old value.
  EXPECT_FALSE(handler->TakeBuffered8BitLine(line, nulOrCR));
  EXPECT_EQ(line, u"kept");

  handler->AddInput("a\r");
  EXPECT_EQ(handler->ReadLn(u"\n", 0), u"");  // no line feed yet: a time-out
  ASSERT_TRUE(handler->ReadLnTimedout());
  // A CR with no LF after it is not yet a line, so nothing is taken.
  EXPECT_FALSE(handler->TakeBuffered8BitLine(line, nulOrCR));
  handler->SetMaxLineLength(8);
  // The explicit length of 26 keeps the embedded NUL, which would otherwise end the literal early.
  handler->AddInput(std::string("\n\r\n\xC3\xA9\r\r\nn\0l\nlong line\nopen", 26));
  // Moves the queued input into the buffer, because the taking calls below work only from bytes
  // already buffered.
  handler->FillInputBuffer();
  // Expected results: "a\r\n" gives "a", and "\r\n" gives an empty line. Each byte widens to one
  // character, so C3 A9 stays two characters. The flag is set when a CR that was kept or a NUL
  // remains in the line, as in "\xC3\xA9\r\r\n", where only one CR is dropped.
  const std::pair<String, bool> expected[] = {{u"a", false},
                                              {String(), false},
                                              {String{0xC3, 0xA9, u'\r'}, true},
                                              {String{u'n', 0, u'l'}, true}};
  for (const auto& [text, noted] : expected) {
    ASSERT_TRUE(handler->TakeBuffered8BitLine(line, nulOrCR));
    EXPECT_EQ(line, text);
    EXPECT_EQ(nulOrCR, noted) << ToUtf8(text);
    EXPECT_FALSE(handler->ReadLnTimedout());
  }
  // Longer than MaxLineLength: the reader raises, and the line is still there.
  EXPECT_FALSE(handler->TakeBuffered8BitLine(line, nulOrCR));
  EXPECT_THROW(handler->ReadLn(), EIdReadLnMaxLineLengthExceeded);
  EXPECT_EQ(handler->InputBuffer()->AsString(), u"long line\nopen");
  handler->SetMaxLineLength(0);
  ASSERT_TRUE(handler->TakeBuffered8BitLine(line, nulOrCR));
  EXPECT_EQ(line, u"long line");
  EXPECT_FALSE(nulOrCR);
  // "open" has no terminator, so it stays buffered.
  EXPECT_FALSE(handler->TakeBuffered8BitLine(line, nulOrCR));  // no terminator yet
  EXPECT_EQ(handler->InputBufferAsString(), u"open");
}

struct TimeoutCase {
  const char* name;
  int readTimeout;  // the handler's ReadTimeout
  int timeout;      // the ReadLn argument
  int delayMs;      // when the rest of the line arrives
  // Line means the call returns the full line, TimedOut means it returns empty with ReadLnTimedout
  // set, and Raises means it throws EIdReadTimeout.
  enum { Line, TimedOut, Raises } outcome;
};

// Printed by name, so that case lists and failures read the same in
// every build.
void PrintTo(const TimeoutCase& ACase, std::ostream* AOut) {
  *AOut << ACase.name;
}

class ReadLnTimeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(ReadLnTimeout, WaitsAsTold) {
  const TimeoutCase& c = GetParam();
  // Uses MakeOpenFake directly, since each case sets its own ReadTimeout instead of the 2000 ms
  // from MakeHandler.
  auto handler = MakeOpenFake();
  handler->SetReadTimeout(c.readTimeout);
  handler->AddInput("slow ");
  // The rest of the line becomes available only after delayMs.
  handler->AddInput("line\n", c.delayMs);
  switch (c.outcome) {
    case TimeoutCase::Line:
      EXPECT_EQ(handler->ReadLn(u"\n", c.timeout), u"slow line");
      EXPECT_FALSE(handler->ReadLnTimedout());
      break;
    case TimeoutCase::TimedOut:
      EXPECT_EQ(handler->ReadLn(u"\n", c.timeout), u"");
      EXPECT_TRUE(handler->ReadLnTimedout());
      EXPECT_EQ(handler->InputBufferAsString(), u"slow ");  // nothing lost
      break;
    case TimeoutCase::Raises:
      try {
        handler->ReadLn(u"\n", c.timeout);
        ADD_FAILURE() << "no exception";
      } catch (const EIdReadTimeout& e) {
        EXPECT_EQ(e.Message(), u"Read timed out.");
      }
      // A raised time-out, like a reported one, leaves the partial line in the buffer.
      EXPECT_EQ(handler->InputBufferAsString(), u"slow ");
      break;
  }
}

// Cases: IdTimeoutDefault uses ReadTimeout and raises when it runs out. A ReadTimeout of 0 or -1
// does not time out a 40 ms delay. An explicit time-out returns empty without raising.
// IdTimeoutWait ignores a 10 ms ReadTimeout.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLnTimeout,
    ::testing::Values(
        TimeoutCase{"default_uses_read_timeout_and_raises", 30, IdTimeoutDefault, 2000,
                    TimeoutCase::Raises},
        TimeoutCase{"default_within_read_timeout", 2000, IdTimeoutDefault, 20, TimeoutCase::Line},
        TimeoutCase{"read_timeout_zero_waits", 0, IdTimeoutDefault, 40, TimeoutCase::Line},
        TimeoutCase{"read_timeout_minus_one_waits", -1, IdTimeoutDefault, 40, TimeoutCase::Line},
        TimeoutCase{"explicit_reports_without_raising", 2000, 30, 2000, TimeoutCase::TimedOut},
        TimeoutCase{"explicit_within", 30, 2000, 20, TimeoutCase::Line},
        TimeoutCase{"no_limit_ignores_read_timeout", 10, IdTimeoutWait, 60, TimeoutCase::Line}),
    [](const auto& info) { return std::string(info.param.name); });

// --- peer close and transport errors ------------------------------------------------

TEST(IdIOHandlerClose, PeerCloseMidLineRaisesAndKeepsTheBytes) {
  auto handler = MakeHandler();
  handler->AddInput("abc");
  handler->ClosePeer();
  try {
    handler->ReadLn();
    FAIL() << "no exception";
  } catch (const EIdConnClosedGracefully& e) {
    EXPECT_EQ(e.Message(), u"Connection Closed Gracefully.");
  }
  EXPECT_TRUE(handler->ClosedGracefully());
  // The partial line is kept after the graceful-close error.
  EXPECT_EQ(handler->InputBufferAsString(), u"abc");
}

TEST(IdIOHandlerClose, PeerCloseMidCountedRead) {
  auto handler = MakeHandler();
  handler->AddInput("abc");
  handler->AddInput("def");
  handler->ClosePeer();
  TIdBytes target;
  // Asking for 10 bytes when only 6 will ever come raises. The target stays empty, and all 6 bytes
  // remain buffered.
  EXPECT_THROW(handler->ReadBytes(target, 10), EIdConnClosedGracefully);
  EXPECT_TRUE(target.empty());
  EXPECT_EQ(handler->InputBuffer()->Size(), 6);
  // Reads that the buffer can serve still work after the close.
  handler->ReadBytes(target, 4);
  EXPECT_EQ(target, Bytes("abcd"));
  // Only "ef" is left, so 3 bytes cannot be served.
  EXPECT_THROW(handler->ReadBytes(target, 3), EIdConnClosedGracefully);
}

TEST(IdIOHandlerClose, ReadErrors) {
  // A reset is serious: raised at once, even with input still buffered.
  auto reset = MakeHandler();
  reset->AddInput("partial");
  reset->AddReadError(10054);
  try {
    reset->ReadLn();
    FAIL() << "no exception";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10054);
  }
  // The reset raises even though "partial" was buffered, and the handler stays open afterwards.
  EXPECT_TRUE(reset->Opened());

  // An abort closes quietly; the buffered line is still served, and only
  // the next read that needs the transport fails.
  auto aborted = MakeHandler();
  aborted->AddInput("line\nhalf");
  aborted->AddReadError(10053);
  // The buffered line is served before the aborted read matters.
  EXPECT_EQ(aborted->ReadLn(), u"line");
  EXPECT_THROW(aborted->ReadLn(), EIdConnClosedGracefully);
  EXPECT_FALSE(aborted->Opened());
  EXPECT_EQ(aborted->InputBufferAsString(), u"half");
}

// --- ReadBytes and ReadStream -------------------------------------------------------

TEST(IdIOHandlerRead, ReadBytesCounts) {
  auto handler = MakeHandler();
  // The input arrives as the pieces "012", "345", "678" and "9".
  handler->AddPieces("0123456789", 3);
  handler->ClosePeer();
  TIdBytes target = Bytes("??????");
  // After the first 4 bytes are read, "45" is still buffered.
  handler->ReadBytes(target, 4, false);  // overwrites from 0, keeps the length
  EXPECT_EQ(target, Bytes("0123??"));
  handler->ReadBytes(target, 2);  // appends
  EXPECT_EQ(target, Bytes("0123??45"));
  handler->ReadBytes(target, 0);
  EXPECT_EQ(target.size(), 8u);
  TIdBytes rest;
  // Both earlier reads were served from the first two pieces, so the buffer is empty. A count of
  // -1 then takes exactly one transport fill, "678".
  handler->ReadBytes(rest, -1);  // whatever one fill brings
  EXPECT_EQ(rest, Bytes("678"));
}

struct StreamCase {
  const char* name;
  // -1 with untilDisconnect reads to the close. -1 without it reads a big-endian size prefix
  // first, 4 bytes or 8 with largeStream.
  int64_t count;
  bool untilDisconnect;
  bool largeStream;
  std::string input;     // arrives in 5-byte pieces, then the peer closes
  std::string expected;  // the stream afterwards (it held "PRE|old tail" at position 4)
  bool expectClosedError;
};

// Printed by name, so that case lists and failures read the same in
// every build.
void PrintTo(const StreamCase& ACase, std::ostream* AOut) {
  *AOut << ACase.name;
}

class ReadStreamCases : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ReadStreamCases, CopiesTheBody) {
  const StreamCase& c = GetParam();
  auto handler = MakeHandler();
  handler->SetRecvBufferSize(8);
  handler->SetLargeStream(c.largeStream);
  handler->AddPieces(c.input, 5);
  handler->ClosePeer();
  TMemoryStream stream;
  // The stream starts as "PRE|old tail" at position 4. Each expected result shows that writing
  // begins at the position and the stream is cut where the body ends, so "old tail" is gone.
  stream.WriteBuffer("PRE|old tail", 12);
  stream.SetPosition(4);
  if (c.expectClosedError) {
    EXPECT_THROW(handler->ReadStream(stream, c.count, c.untilDisconnect), EIdConnClosedGracefully);
  } else {
    handler->ReadStream(stream, c.count, c.untilDisconnect);
  }
  EXPECT_EQ(StreamText(stream), c.expected);
  // The position is left at the end of the body in every case, errors included.
  EXPECT_EQ(stream.Position(), stream.Size());
}

// Cases: a count of 13 takes "body of text." and leaves "AFTER". A count of 0 only cuts the stream
// at its position. A close in the middle of a count keeps what came, then raises. Prefixes 3 and 2
// give "abc" and "xy".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadStreamCases,
    ::testing::Values(
        StreamCase{"count", 13, false, false, "body of text.AFTER", "PRE|body of text.", false},
        StreamCase{"count_zero_cuts_at_position", 0, false, false, "x", "PRE|", false},
        StreamCase{"until_disconnect", -1, true, false, "all of it, in pieces",
                   "PRE|all of it, in pieces", false},
        StreamCase{"until_disconnect_nothing", -1, true, false, "", "PRE|", false},
        StreamCase{"close_mid_count_keeps_what_came", 100, false, false, "only this",
                   "PRE|only this", true},
        StreamCase{"prefix_32", -1, false, false, std::string("\0\0\0\x03", 4) + "abcdef",
                   "PRE|abc", false},
        StreamCase{"prefix_64", -1, false, true, std::string("\0\0\0\0\0\0\0\x02", 8) + "xyz",
                   "PRE|xy", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IdIOHandlerRead, ReadStreamRefusesNegativeCountsFromOutside) {
  auto handler = MakeHandler();
  // Per the comment, the 4-byte prefix reads as -2. A negative length taken from the peer must be
  // refused.
  handler->AddInput(std::string("\xFF\xFF\xFF\xFE", 4) + "data");  // prefix -2
  handler->ClosePeer();
  TMemoryStream stream;
  EXPECT_THROW(handler->ReadStream(stream, -1, false), EIdIOHandler);
  EXPECT_THROW(handler->ReadStream(stream, -7, false), EIdIOHandler);
  // The prefix is consumed, but no body is read: the stream stays empty and "data" stays buffered.
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(handler->InputBufferAsString(), u"data");  // not read as a body
}

// Records the largest size a stream was ever given.
class SizeWatchingStream : public TMemoryStream {
 public:
  // The largest size ever passed to SetSize, so a test can tell whether the stream was grown to
  // the announced count.
  int64_t largest = 0;
  void SetSize(int64_t ASize) override {
    largest = std::max(largest, ASize);
    TMemoryStream::SetSize(ASize);
  }
};

TEST(IdIOHandlerRead, AnnouncedCountDoesNotPreallocate) {
  auto handler = MakeHandler();
  handler->AddInput("tiny");
  handler->ClosePeer();
  SizeWatchingStream stream;
  // A count of 2^40 with only 4 bytes sent must not grow the stream beyond 64 KiB. The bytes that
  // came are still written before the close error.
  EXPECT_THROW(handler->ReadStream(stream, int64_t{1} << 40, false), EIdConnClosedGracefully);
  EXPECT_LE(stream.largest, 64 * 1024);
  EXPECT_EQ(StreamText(stream), "tiny");

  TMemoryStream big;
  // On an empty stream the huge count only fails at the close. Once the stream already holds a
  // byte, the same count is refused as too large.
  EXPECT_THROW(handler->ReadStream(big, INT64_MAX, false), EIdConnClosedGracefully);
  big.WriteBuffer("x", 1);
  EXPECT_THROW(handler->ReadStream(big, INT64_MAX, false), EIdIOHandlerStreamDataTooLarge);
}

TEST(IdIOHandlerRead, ReadStreamReportsProgressAndLinesDoNot) {
  auto handler = MakeHandler();
  handler->SetRecvBufferSize(4);
  handler->AddInput("status\r\nbody");
  handler->AddInput("more");
  handler->ClosePeer();
  Progress progress;
  // Attached before ReadLn, so the recorded events show that the line read reports nothing.
  progress.Attach(*handler);
  handler->ReadLn();
  TMemoryStream body;
  // Eight body bytes with RecvBufferSize 4 give two 4-byte chunks, reported as running totals 4
  // and 8.
  handler->ReadStream(body, 8, false);
  EXPECT_EQ(StreamText(body), "bodymore");
  EXPECT_EQ(progress.events,
            (std::vector<std::string>{"begin r 8", "work r 4", "work r 8", "end r"}));
}

// Reads that bring less than a chunk still report progress a chunk of
// RecvBufferSize at a time; bytes read past a counted body are not part of
// it and wait for the next read.
TEST(IdIOHandlerRead, ReadStreamReportsWholeChunksAndKeepsWhatFollows) {
  auto handler = MakeHandler();
  handler->SetRecvBufferSize(8);
  // Pieces of 3 bytes are reported at 8, 16 and 20. The count stops the body at "st", and
  // "NEXT\r\n" stays buffered.
  handler->AddPieces("abcdefghijklmnopqr", 3);
  handler->AddInput("stNEXT\r\n");
  handler->ClosePeer();
  Progress progress;
  progress.Attach(*handler);
  TMemoryStream body;
  handler->ReadStream(body, 20, false);
  EXPECT_EQ(StreamText(body), "abcdefghijklmnopqrst");
  EXPECT_EQ(progress.events, (std::vector<std::string>{"begin r 20", "work r 8", "work r 16",
                                                       "work r 20", "end r"}));
  EXPECT_EQ(handler->InputBufferAsString(), u"NEXT\r\n");

  // Until the close, a chunk cut short by it is reported as it stands.
  auto rest = MakeHandler();
  rest->SetRecvBufferSize(8);
  rest->AddPieces("0123456789ab", 5);
  rest->ClosePeer();
  Progress restProgress;
  restProgress.Attach(*rest);
  TMemoryStream all;
  // Reading until disconnect announces a total of 0. The 12 bytes are reported at 8, then at 12
  // when the close cuts the second chunk short.
  rest->ReadStream(all, -1, true);
  EXPECT_EQ(StreamText(all), "0123456789ab");
  EXPECT_EQ(restProgress.events,
            (std::vector<std::string>{"begin r 0", "work r 8", "work r 12", "end r"}));
}

// A limit that is found spent right after a read still leaves that read's
// bytes in the stream, like every other failure inside ReadStream.
TEST(IdIOHandlerRead, ALimitSpentRightAfterAReadKeepsItsBytes) {
  for (bool untilDisconnect : {false, true}) {
    SCOPED_TRACE(untilDisconnect ? "until disconnect" : "counted");
    auto handler = MakeHandler();
    handler->AddInput("arrived");
    // The deadline is already 1 ms past. Its message "late" is the one the time-out must carry.
    handler->SetDeadline(TIdIOHandler::TClock::now() - std::chrono::milliseconds(1), u"late");
    TMemoryStream body;
    try {
      handler->ReadStream(body, untilDisconnect ? -1 : 100, untilDisconnect);
      ADD_FAILURE() << "no exception";
    } catch (const EIdReadTimeout& e) {
      EXPECT_EQ(e.Message(), u"late");
    }
    EXPECT_EQ(StreamText(body), "arrived");
  }
}

TEST(IdIOHandlerRead, DiscardCountsAndDiscardAll) {
  auto handler = MakeHandler();
  Progress progress;
  progress.Attach(*handler);
  // A count of 0 or a negative count discards nothing and reports no progress at all.
  handler->Discard(0);
  handler->Discard(-5);
  EXPECT_TRUE(progress.events.empty());

  handler->AddPieces("0123456789", 4);
  handler->AddInput("tail");
  handler->ClosePeer();
  // Six bytes are dropped, so reading up to "9" yields "678", which proves exactly 6 were
  // discarded.
  handler->Discard(6);
  EXPECT_EQ(progress.events.front(), "begin r 6");
  EXPECT_EQ(progress.events.back(), "end r");
  EXPECT_EQ(handler->ReadLn(u"9"), u"678");
  // DiscardAll reads until the peer's close and ends without raising, which leaves the buffer
  // empty and ClosedGracefully set.
  handler->DiscardAll();  // ends normally at the close
  EXPECT_TRUE(handler->InputBufferIsEmpty());
  EXPECT_TRUE(handler->ClosedGracefully());
}

TEST(IdIOHandlerRead, ReadLnWait) {
  auto handler = MakeHandler();
  handler->AddInput(" \r\n\t\nreal line \n\n\n\n");
  // The whitespace-only lines " " and "\t" use up the first two attempts. The third yields "real
  // line" without its trailing space.
  EXPECT_EQ(handler->ReadLnWait(3), u"real line");
  try {
    // Four empty lines remain, so all three attempts find nothing and it raises.
    handler->ReadLnWait(3);
    FAIL() << "no exception";
  } catch (const EIdReadLnWaitMaxAttemptsExceeded& e) {
    EXPECT_EQ(e.Message(), u"Max line read attempts exceeded.");
  }
  // Zero attempts raise even though an empty line is still buffered.
  EXPECT_THROW(handler->ReadLnWait(0), EIdReadLnWaitMaxAttemptsExceeded);
}

// --- writing ------------------------------------------------------------------------------

struct CoalesceCase {
  const char* name;
  // 0 or -1 holds everything until WriteBufferClose, as the last two cases show.
  int threshold;
  int writes;  // 3-byte writes
  std::vector<size_t> beforeClose;
  std::vector<size_t> afterClose;
};

// Printed by name, so that case lists and failures read the same in
// every build.
void PrintTo(const CoalesceCase& ACase, std::ostream* AOut) {
  *AOut << ACase.name;
}

class WriteBuffering : public ::testing::TestWithParam<CoalesceCase> {};

TEST_P(WriteBuffering, CoalescesIntoThresholdSizedWrites) {
  const CoalesceCase& c = GetParam();
  auto handler = MakeHandler();
  handler->WriteBufferOpen(c.threshold);
  std::string expected;
  for (int i = 0; i < c.writes; ++i) {
    // Three copies of one letter per write, such as "aaa", then "bbb".
    const std::string piece = {char('a' + i), char('a' + i), char('a' + i)};
    handler->Write(Bytes(piece));
    expected += piece;
  }
  auto sizes = [&] {
    std::vector<size_t> out;
    for (const auto& w : handler->Writes()) out.push_back(w.size());
    return out;
  };
  EXPECT_EQ(sizes(), c.beforeClose);
  handler->WriteBufferClose();
  EXPECT_FALSE(handler->WriteBufferingActive());
  EXPECT_EQ(sizes(), c.afterClose);
  EXPECT_EQ(handler->Written(), expected);
}

// Cases: with threshold 8, seven 3-byte writes (21 bytes) go out as 8 and 8 while buffering, and
// the last 5 go out at close. Threshold 3 sends each write at once. Thresholds 0 and -1 send
// nothing until close, then one write of all the bytes.
INSTANTIATE_TEST_SUITE_P(Cases, WriteBuffering,
                         ::testing::Values(CoalesceCase{"threshold_8", 8, 7, {8, 8}, {8, 8, 5}},
                                           CoalesceCase{
                                               "threshold_3_exact", 3, 3, {3, 3, 3}, {3, 3, 3}},
                                           CoalesceCase{"threshold_0_waits", 0, 5, {}, {15}},
                                           CoalesceCase{"threshold_minus_1_waits", -1, 2, {}, {6}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IdIOHandlerWrite, CancelAndCloseDropUnsentOutput) {
  auto handler = MakeHandler();
  handler->WriteBufferOpen(0);
  handler->Write(String(u"never"));
  // Cancel drops the buffered text and also ends buffering.
  handler->WriteBufferCancel();
  EXPECT_TRUE(handler->Writes().empty());
  EXPECT_FALSE(handler->WriteBufferingActive());

  handler->WriteBufferOpen(0);
  handler->Write(String(u"dropped"));
  // Close drops the buffered output but leaves buffering on. The flush after reopening therefore
  // has nothing to send.
  handler->Close();
  EXPECT_TRUE(handler->WriteBufferingActive());  // still buffering, but empty
  handler->Open();
  handler->WriteBufferFlush();
  EXPECT_TRUE(handler->Writes().empty());
}

TEST(IdIOHandlerWrite, PartialTransportWritesAreRepeatedAndCounted) {
  auto handler = MakeHandler();
  // Each transport write accepts at most 4 bytes, so the handler must repeat partial writes.
  handler->SetMaxWriteChunk(4);
  Progress progress;
  progress.Attach(*handler);
  TMemoryStream body;
  body.WriteBuffer("0123456789", 10);
  handler->SetSendBufferSize(6);
  // The 6-byte chunk "012345" goes out as "0123" and then "45". Progress counts only body bytes,
  // as running totals 4, 6 and 10. The prefix is not counted.
  handler->Write(body, 0, true);  // 4-byte size prefix, then the stream in 6-byte chunks
  EXPECT_EQ(handler->Written(), std::string("\0\0\0\x0a", 4) + "0123456789");
  EXPECT_EQ(handler->Writes(),
            (std::vector<std::string>{std::string("\0\0\0\x0a", 4), "0123", "45", "6789"}));
  EXPECT_EQ(progress.events,
            (std::vector<std::string>{"begin w 10", "work w 4", "work w 6", "work w 10", "end w"}));
}

TEST(IdIOHandlerWrite, TextLinesAndNothingForEmptyText) {
  auto handler = MakeHandler();
  Progress progress;
  progress.Attach(*handler);
  handler->BeginWork(wmWrite, 0);
  // Empty text makes no transport write and adds no work event between the caller's own begin and
  // end.
  handler->Write(String());
  handler->EndWork(wmWrite);
  EXPECT_TRUE(handler->Writes().empty());
  EXPECT_EQ(progress.events, (std::vector<std::string>{"begin w 0", "end w"}));
  handler->WriteLn(u"GET / HTTP/1.1");
  handler->WriteLn();
  handler->Write(String(u"caf\u00e9"), TEncoding::UTF8());
  EXPECT_EQ(handler->Written(), "GET / HTTP/1.1\r\n\r\ncaf\xC3\xA9");
  // Setting no encoding falls back to ASCII.
  handler->SetDefStringEncoding(nullptr);
  EXPECT_EQ(handler->DefStringEncoding(), TEncoding::ASCII());
}

TEST(IdIOHandlerWrite, TransportWriteErrors) {
  auto reset = MakeHandler();
  // Per its comment, this error closes the handler and marks the close as graceful before raising.
  reset->SetWriteError(10054);  // the peer is gone: closes, then raises
  try {
    reset->Write(Bytes("x"));
    FAIL() << "no exception";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10054);
  }
  EXPECT_FALSE(reset->Opened());
  EXPECT_TRUE(reset->ClosedGracefully());

  auto other = MakeHandler();
  other->SetWriteError(10055);  // any other error: raised, connection stays
  EXPECT_THROW(other->Write(Bytes("x")), EIdSocketError);
  EXPECT_TRUE(other->Opened());

  auto closed = MakeHandler();
  closed->ClosePeer();
  // The first read after the peer's close raises, and any later write then raises too, with
  // nothing reaching the transport.
  EXPECT_THROW(closed->ReadLn(), EIdConnClosedGracefully);
  EXPECT_THROW(closed->Write(Bytes("late")), EIdConnClosedGracefully);
  EXPECT_TRUE(closed->Writes().empty());
}

TEST(IdIOHandlerWrite, StreamsOver2GBNeedLargeStream) {
  auto handler = MakeHandler();
  TMemoryStream stream;
  // A count of 3 GiB is refused without LargeStream, before anything is sent.
  EXPECT_THROW(handler->Write(stream, int64_t{3} << 30), EIdIOHandlerRequiresLargeStream);
  handler->SetLargeStream(true);
  stream.WriteBuffer("ab", 2);
  stream.SetPosition(0);
  // Announced larger than the stream: fails when the stream runs dry.
  EXPECT_THROW(handler->Write(stream, 5), EIdNoDataToRead);
  EXPECT_EQ(handler->Written(), "ab");
}

// --- intercept, state and classes ----------------------------------------------------

class UpperIntercept : public TIdConnectionIntercept {
 public:
  using TIdConnectionIntercept::TIdConnectionIntercept;
  // Counts Disconnect calls, so the test can check that Close notifies the intercept exactly once.
  int disconnects = 0;
  void Connect(TComponent*) override {}
  void Disconnect() override { ++disconnects; }
  // Upper-cases each received byte in place, so "hello\n" reads back as "HELLO".
  void Receive(TIdBytes& VBuffer) override {
    for (auto& b : VBuffer) b = static_cast<uint8_t>(toupper(b));
  }
  // Adds '!' to each block sent, so "out" reaches the transport as "out!".
  void Send(TIdBytes& VBuffer) override { VBuffer.push_back('!'); }
};

TEST(IdIOHandlerIntercept, SeesEveryBlockAndIsForgottenWhenFreed) {
  auto handler = MakeHandler();
  auto intercept = MakeComponent<UpperIntercept>();
  handler->SetIntercept(intercept.get());
  handler->AddInput("hello\n");
  EXPECT_EQ(handler->ReadLn(), u"HELLO");
  handler->Write(Bytes("out"));
  EXPECT_EQ(handler->Written(), "out!");
  handler->Close();
  EXPECT_EQ(intercept->disconnects, 1);
  // Freeing the intercept must clear the handler's pointer to it. The later Close then has no
  // intercept to notify.
  intercept.reset();
  EXPECT_EQ(handler->Intercept(), nullptr);
  handler->Close();  // no dangling intercept to call
}

TEST(IdIOHandlerState, OpenResetsAndDataOnSource) {
  auto handler = MakeHandler();
  handler->AddInput("first");
  // True because input is queued. The next call with 10 ms is false, since that input is already
  // consumed and nothing more comes.
  EXPECT_TRUE(handler->CheckForDataOnSource(0));
  EXPECT_FALSE(handler->CheckForDataOnSource(10));  // silent peer
  handler->CloseGracefully();
  EXPECT_TRUE(handler->ClosedGracefully());
  // Open clears the graceful-close flag and empties the input buffer.
  handler->Open();
  EXPECT_FALSE(handler->ClosedGracefully());
  EXPECT_TRUE(handler->InputBufferIsEmpty());
  EXPECT_TRUE(handler->Connected());
  handler->Close();
  EXPECT_FALSE(handler->Connected());
  // After a local Close, reading raises the graceful-close error.
  EXPECT_THROW(handler->ReadLn(), EIdConnClosedGracefully);
}

// A class family of its own (its root does not descend from TIdIOHandler's
// entry), so that registering it cannot change what other code gets from
// the registry.
TIdIOHandler* MakeTaggedFake(TComponent* AOwner, intptr_t ATag) {
  // The tag records which registration's creator made the handler.
  TIdIOHandler* handler = CreateComponent<TFakeIOHandler>(AOwner);
  handler->SetTag(ATag);
  return handler;
}
// The root has no creator, so it can only be made through a descendant that is registered.
const TIdIOHandlerClassInfo TestRoot{u"TTestRootIOHandler", nullptr, nullptr};
const TIdIOHandlerClassInfo TestFirst{u"TTestFirstIOHandler", &TestRoot,
                                      [](TComponent* o) { return MakeTaggedFake(o, 1); }};
const TIdIOHandlerClassInfo TestSecond{u"TTestSecondIOHandler", &TestRoot,
                                       [](TComponent* o) { return MakeTaggedFake(o, 2); }};

TEST(IdIOHandlerClasses, MakeIOHandlerTakesTheLatestMatchingRegistration) {
  try {
    // Nothing is registered under the root yet, so it fails with the class name in the message. No
    // registration made below is removed, so the check only holds before them.
    TIdIOHandler::MakeIOHandler(&TestRoot);
    FAIL() << "no exception";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), u"No IOHandler of type TTestRootIOHandler is installed.");
  }
  TIdIOHandler::RegisterIOHandler(&TestFirst);
  TIdIOHandler::RegisterIOHandler(&TestSecond);
  // Registering an entry that is already there does not move it, so the second entry remains the
  // latest match for the root.
  TIdIOHandler::RegisterIOHandler(&TestFirst);  // already there: stays before the second
  auto owner = MakeComponent<TIdComponent>();
  TIdIOHandler* latest = TIdIOHandler::MakeIOHandler(&TestRoot, owner.get());
  TIdIOHandler* first = TIdIOHandler::MakeIOHandler(&TestFirst, owner.get());
  EXPECT_EQ(latest->Tag(), 2);
  EXPECT_EQ(first->Tag(), 1);
  EXPECT_EQ(latest->Owner(), owner.get());
  // Both handlers are owned by the owner that was passed in.
  EXPECT_EQ(owner->ComponentCount(), 2);
  // Made through the factory, so the defaults are in place.
  EXPECT_EQ(first->MaxLineLength(), 16384);
  EXPECT_EQ(first->RecvBufferSize(), 32768);
  EXPECT_EQ(first->ReadTimeout(), -1);
  EXPECT_NE(first->InputBuffer(), nullptr);
}

}  // namespace
}  // namespace wb

// Reading responses: status codes, framings, dropped and error bodies,
// keep-alive decisions, cookies and the bounds on what a server can send.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "http/IdCookieManager.h"
#include "http/IdHTTPTestDoubles.h"

namespace wb::test {
namespace {

// The fixture adds one helper, so that each test can script a response and read back its body with
// a single call.
class HttpReceiveTest : public HttpTest {
 protected:
  // Runs a GET against one scripted answer and returns the body.
  // Each answer comes on a connection of its own.
  std::string Fetch(std::string_view AResponse, const TIdIgnoredCodes& AIgnored = {}) {
    // Dropping any open connection first makes the client open a new one, so the answer queued
    // next is the one read, whatever keep-alive state an earlier step left behind.
    http->Disconnect();
    io->NextConnection().Send(AResponse);
    TMemoryStream out;
    // AIgnored lists the status codes that must not raise; with the default empty list, error
    // statuses such as 404 and 304 throw.
    http->Get(u"http://www.example.com/", &out, AIgnored);
    return Bytes(out);
  }
};

// Setting the status text directly tests parsing without a connection: the code is the second
// word, and extra spaces are skipped, so "  301  x" gives 301; a missing or non-numeric word gives
// -1.
TEST_F(HttpReceiveTest, ResponseCodeIsTheStatusLinesSecondWord) {
  struct Case {
    const char16_t* line;
    int code;
  } cases[] = {
      {u"HTTP/1.1 404 Not Found", 404},
      {u"HTTP/1.1 200", 200},
      {u"HTTP/1.1  301  x", 301},
      {u"HTTP/1.1", -1},
      {u"HTTP/1.1 abc", -1},
      {u"", -1},
  };
  for (const auto& c : cases) {
    http->Response().SetResponseText(c.line);
    // Streaming the line into the failure message shows which case failed.
    EXPECT_EQ(http->ResponseCode(), c.code) << ToUtf8(c.line);
  }
}

// A status line with no readable code still raises the protocol exception, carrying the raw line
// as Message and the Content-Length body as ErrorMessage.
TEST_F(HttpReceiveTest, UnreadableStatusIsAnErrorWithCodeMinusOne) {
  try {
    Fetch("NONSENSE\r\nContent-Length: 3\r\n\r\nbad");
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), -1);
    EXPECT_EQ(e.Message(), u"NONSENSE");
    EXPECT_EQ(e.ErrorMessage(), u"bad");
  }
}

TEST_F(HttpReceiveTest, ChunkedBodyWithExtensionAndTrailer) {
  int chunkStarted = 0;
  // The callback counts "Chunk Started" notices; one data chunk followed by the zero-size
  // terminator yields exactly 1.
  http->SetOnStatus([&](TComponent*, TIdStatus AStatus, const String& AText) {
    if (AStatus == hsStatusText && AText == u"Chunk Started") ++chunkStarted;
  });
  // The Transfer-Encoding value is matched whatever its case ("Chunked"); the size 1A hex is 26,
  // exactly the alphabet, and the ";ext=1" extension is ignored.
  const std::string body = Fetch(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n"
      "1A;ext=1\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX-Trailer: yes\r\n\r\n");
  EXPECT_EQ(body, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(chunkStarted, 1);
  // Trailer lines after the zero chunk end up in the response's raw headers.
  EXPECT_EQ(http->Response().RawHeaders().Values(u"X-Trailer"), u"yes");
  // A complete chunked body leaves the connection open for reuse.
  EXPECT_TRUE(http->Connected());
}

TEST_F(HttpReceiveTest, ChunkSizeLines) {
  // A size that is not hexadecimal, or one past 2^63-1, is an error that
  // closes the connection; the data before it stays delivered.
  io->NextConnection().Send(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n 3 ;x=1\r\nabc\r\nzz\r\n\r\n");
  TMemoryStream out;
  // " 3 ;x=1" is read as size 3, with surrounding spaces and the extension ignored; the next size
  // line "zz" is not hexadecimal and fails.
  EXPECT_THROW(http->Get(u"http://h/", &out), EIdHTTPMalformedBody);
  EXPECT_EQ(Bytes(out), "abc");
  EXPECT_FALSE(io->TransportOpen());
  // Past 2^63-1 by its digits long before the last one is read, and by its
  // last digit alone.
  for (const char* size : {"FFFFFFFFFFFFFFFFFF", "10000000000000005", "8000000000000000"}) {
    SCOPED_TRACE(size);
    EXPECT_THROW(
        Fetch(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + size + "\r\n"),
        EIdHTTPMalformedBody);
    // Each overflow must drop the transport as well as throw.
    EXPECT_FALSE(io->TransportOpen());
  }
}

TEST_F(HttpReceiveTest, FixedLengthAndUntilCloseFramings) {
  // A body cut before its length is an error; what arrived is kept.
  io->NextConnection().Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd").CloseAfter(1);
  TMemoryStream out;
  try {
    http->Get(u"http://h/", &out);
    ADD_FAILURE() << "a cut body was taken for a whole one";
  } catch (const EIdConnClosedGracefully& e) {
    // The message carries both counts, so a short body can be told from other closes.
    EXPECT_NE(std::string(e.what()).find("after 4 of 10 bytes"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Bytes(out), "abcd");

  // With neither Content-Length nor chunking, the body runs until the server closes; that close
  // ends the body normally, and the client ends up disconnected.
  io->NextConnection().Send("HTTP/1.1 200 OK\r\n\r\nuntil the end").CloseAfter(1);
  TMemoryStream rest;
  http->Get(u"http://h/", &rest);
  EXPECT_EQ(Bytes(rest), "until the end");
  EXPECT_FALSE(http->Connected());
}

TEST_F(HttpReceiveTest, BodilessAnswersNeverWaitForABody) {
  // HEAD and 204 announce a length (or chunking) but carry no body; the
  // connection stays usable for the next answer.
  ServeConnection({"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                   "HTTP/1.1 204 No Content\r\nContent-Length: 500\r\n\r\n",
                   "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  // Each HEAD reads only a head, so neither the 500-byte length nor the chunked marker makes the
  // client consume the following answers as body.
  http->Head(u"http://h/");
  http->Head(u"http://h/");
  TMemoryStream out;
  // A 204 carries no body even on a GET that announces 500 bytes.
  http->Get(u"http://h/", &out);
  EXPECT_EQ(Bytes(out), "");
  http->Get(u"http://h/", &out);
  EXPECT_EQ(Bytes(out), "ok");
  // All four answers are read over one opened transport.
  EXPECT_EQ(io->Opens(), 1);
}

TEST_F(HttpReceiveTest, ErrorStatusesAndIgnoredCodes) {
  try {
    // Content-Length 6 counts bytes: "\xC3\xA9" is two bytes for one character plus four for
    // "rror"; ErrorMessage decodes them using the utf-8 charset.
    Fetch(
        "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Length: 6\r\n\r\n\xC3\xA9rror");
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 404);
    EXPECT_EQ(e.Message(), u"HTTP/1.1 404 Not Found");
    EXPECT_EQ(e.ErrorMessage(), u"\u00e9rror");
  }
  // The error body was read to its end: the connection is still usable.
  EXPECT_TRUE(http->Connected());

  TMemoryStream out;
  // The bytes already in the stream show that an ignored error status appends nothing: "gone" does
  // not reach it.
  out.WriteBuffer("keep", 4);
  io->NextConnection().Send("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone");
  http->Get(u"http://other/", &out, {404});
  EXPECT_EQ(Bytes(out), "keep");

  // A 304 counts as an error unless it is listed among the ignored codes, in which case the body
  // is empty.
  EXPECT_THROW(Fetch("HTTP/1.1 304 Not Modified\r\n\r\n"), EIdHTTPProtocolException);
  EXPECT_EQ(Fetch("HTTP/1.1 304 Not Modified\r\n\r\n", {304}), "");
}

// Each row pairs the version sent and the answer with the expected keep-alive: 1.1 keeps unless
// told to close, a 1.0 request closes unless the answer says Keep-Alive, and Proxy-Connection is
// honoured with its value trimmed and matched whatever its case.
TEST_F(HttpReceiveTest, KeepAliveDecision) {
  struct Case {
    TIdHTTPProtocolVersion sent;
    const char* response;
    bool keep;
  } cases[] = {
      {pv1_1, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", false},
      {pv1_1, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
      {pv1_0, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false},
      {pv1_0, "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n", true},
      {pv1_1, "HTTP/1.1 200 OK\r\nProxy-Connection:  CLOSE \r\nContent-Length: 0\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    // A fresh client and transport per row keep one row's connection state out of the next.
    auto client = MakeComponent<TIdHTTP>();
    auto transport = MakeComponent<TScriptedIOHandler>();
    client->SetIOHandler(transport.get());
    client->SetProtocolVersion(c.sent);
    transport->NextConnection().Send(c.response);
    client->Head(u"http://h/");
    EXPECT_EQ(client->Response().KeepAlive(), c.keep) << c.response;
    // The connection stays open exactly when the answer is judged keep-alive.
    EXPECT_EQ(client->Connected(), c.keep) << c.response;
    // The transport is destroyed before the client (reverse declaration order), so the client is
    // detached from it first.
    client->SetIOHandler(nullptr);
  }
}

TEST_F(HttpReceiveTest, InterimAnswersAreSkipped) {
  // The 100 and 103 interim answers, headers included, are read past; only the final 200 supplies
  // the body and code.
  EXPECT_EQ(Fetch("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n"
                  "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
            "ok");
  EXPECT_EQ(http->ResponseCode(), 200);
  // 101 is not skipped like the other interim codes; it ends in a protocol exception.
  EXPECT_THROW(Fetch("HTTP/1.1 101 Switching Protocols\r\n\r\n"), EIdHTTPProtocolException);
}

TEST_F(HttpReceiveTest, HeadsAreBounded) {
  std::string many = "HTTP/1.1 200 OK\r\n";
  // The status line plus 256 header lines is one more than the default 255.
  for (int i = 0; i < 256; ++i) many += "X-H: " + std::to_string(i) + "\r\n";
  many += "\r\n";
  // 0 means the default of 255 lines.
  http->SetMaxHeaderLines(0);
  EXPECT_THROW(Fetch(many), EIdException);
  // Rejecting a head also drops the connection.
  EXPECT_FALSE(io->TransportOpen());

  http->SetMaxHeaderLines(1000);
  std::string large = "HTTP/1.1 200 OK\r\n";
  // Forty lines of about 8000 bytes stay under the 1000-line limit yet still fail, so the head is
  // bounded by something other than its line count.
  for (int i = 0; i < 40; ++i) large += "X-Big: " + std::string(8000, 'a') + "\r\n";
  EXPECT_THROW(Fetch(large + "\r\n"), EIdException);

  std::string trailer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n";
  // 1001 trailer lines break the same 1000-line limit, so trailers are counted like head lines.
  for (int i = 0; i < 1001; ++i) trailer += "T: x\r\n";
  EXPECT_THROW(Fetch(trailer + "\r\n"), EIdException);

  // Exactly at the limit is fine.
  http->SetMaxHeaderLines(2);
  // Content-Length and A make two lines, equal to the limit, so the status line does not count
  // toward it.
  EXPECT_EQ(Fetch("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nA: b\r\n\r\nz"), "z");
}

// One client reads heads of growing, shrinking and broken length in turn
// on one connection: each time the list holds that head's lines and no
// line of an earlier one.
TEST_F(HttpReceiveTest, AReusedClientsHeaderListHoldsOnlyTheLatestHead) {
  const std::string longValue(300, 'v');
  ServeConnection(
      {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nX-A: 1\r\nX-B: 2\r\n\r\na",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb",
       "HTTP/1.1 200 OK\r\nX-Long: " + longValue + "\r\nContent-Length: 1\r\nX-C:  3 \r\n\r\nc",
       "HTTP/1.1 200 OK\r\nX-D: 4\r\nX-Bad: a\rb\r\nX-E: 5\r\n\r\n"});
  const std::vector<String> expected[] = {
      {u"Content-Length: 1", u"X-A: 1", u"X-B: 2"},
      {u"Content-Length: 1"},
      {u"X-Long: " + FromUtf8(longValue), u"Content-Length: 1", u"X-C:  3 "},
  };
  // Copies the current raw header lines in order, so each head's list can be compared whole.
  const auto lines = [&] {
    const TIdHeaderList& headers = http->Response().RawHeaders();
    std::vector<String> out;
    for (int i = 0; i < headers.Count(); ++i) out.push_back(headers.LineRef(i));
    return out;
  };
  for (const auto& head : expected) {
    TMemoryStream out;
    http->Get(u"http://www.example.com/", &out);
    // Comparing the entire list catches any line left over from an earlier head; the third head
    // keeps "X-C:  3 " with its spaces.
    EXPECT_EQ(lines(), head);
  }
  // A broken line ends the read; the lines before it are all that is kept.
  TMemoryStream out;
  EXPECT_THROW(http->Get(u"http://www.example.com/", &out), EIdException);
  // The bare "\r" inside the X-Bad value breaks that line; X-D before it is kept and X-E after it
  // never arrives.
  EXPECT_EQ(lines(), std::vector<String>{u"X-D: 4"});
}

TEST_F(HttpReceiveTest, UntrustworthyContentLengthIsAnError) {
  // Two different Content-Length values leave no length to trust, so the client throws and closes
  // instead of picking one.
  EXPECT_THROW(Fetch("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef"),
               EIdException);
  EXPECT_FALSE(io->TransportOpen());
}

TEST_F(HttpReceiveTest, ServerCloseDuringTheHeadKeepsWhatArrived) {
  // The server closes after the last full header line but before the blank line; that counts as
  // the end of the head, and Content-Length 0 means no body is awaited.
  io->NextConnection().Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-A: 1\r\n").CloseAfter(1);
  TMemoryStream out;
  http->Get(u"http://h/", &out);
  EXPECT_EQ(http->Response().RawHeaders().Values(u"X-A"), u"1");
  EXPECT_FALSE(http->Connected());

  // A close in the middle of a line fails the call: the cut line is not
  // handed on as the body.
  io->NextConnection().Send("HTTP/1.1 200 OK\r\nX-A: 1\r\nX-Partial: <html>sec").CloseAfter(1);
  try {
    http->Get(u"http://h/", &out);
    FAIL() << "a cut head passed";
  } catch (const EIdConnClosedGracefully& e) {
    EXPECT_STREQ(e.what(), "Connection closed before the end of the response head");
  }
  // Nothing from the cut line reaches the output stream.
  EXPECT_EQ(Bytes(out), "");
  EXPECT_FALSE(http->Connected());
}

TEST_F(HttpReceiveTest, StoppingAtTheHeadersClosesTheConnection) {
  ServeConnection({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"});
  ServeConnection({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  // The callback declines only the answer announcing 5 bytes.
  http->SetOnHeadersAvailable([](TComponent*, TIdHeaderList* AHeaders, bool& VContinue) {
    VContinue = AHeaders->Values(u"Content-Length") != u"5";
  });
  TMemoryStream out;
  http->Get(u"http://h/", &out);
  EXPECT_EQ(Bytes(out), "");
  // Declining leaves the body unread, so the connection is closed rather than reused, and the
  // second Get needs a second open.
  EXPECT_FALSE(http->Connected());
  http->Get(u"http://h/", &out);
  EXPECT_EQ(Bytes(out), "ok");
  EXPECT_EQ(io->Opens(), 2);
}

TEST_F(HttpReceiveTest, ReadTimeoutSetByTheProgramGovernsLineReads) {
  io->NextConnection().Send("HTTP/1.1 200 OK\r\n", 1).Send("\r\n", 99);
  // The read timeout set here applies to each line of the head; when it expires, the call fails
  // and the connection is dropped.
  http->SetReadTimeout(50);
  TMemoryStream out;
  try {
    http->Get(u"http://h/", &out);
    FAIL() << "no exception";
  } catch (const EIdReadTimeout& e) {
    EXPECT_EQ(e.Message(), u"Read timed out.");
  }
  EXPECT_FALSE(http->Connected());
}

TEST_F(HttpReceiveTest, SetCookie2ShadowsSetCookieOfTheSameName) {
  std::vector<String> seen;
  auto manager = MakeComponent<TIdCookieManager>();
  manager->SetOnNewCookie([&](TComponent*, TIdCookieRFC2109* ACookie, bool& VAccept) {
    seen.push_back(ACookie->CookieName() + u"=" + ACookie->Value());
    VAccept = true;
  });
  http->SetCookieManager(manager.get());
  // "a=1, b=2" splits at the comma into two cookies; Set-Cookie2's "A=3" shadows "a" even though
  // the case differs, so only b and A reach the callback.
  Fetch(
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1, b=2\r\nSet-Cookie2: A=3; Version=1\r\n"
      "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(seen, (std::vector<String>{u"b=2", u"A=3"}));
}

TEST_F(HttpReceiveTest, CookieManagerIsCreatedOnFirstResponseUnlessCookiesAreOff) {
  EXPECT_EQ(http->CookieManager(), nullptr);
  http->SetAllowCookies(false);
  // With cookies off, no manager is created even when a Set-Cookie arrives; once they are on, the
  // next response creates one and stores the cookie.
  Fetch("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(http->CookieManager(), nullptr);
  http->SetAllowCookies(true);
  Fetch("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nContent-Length: 0\r\n\r\n");
  ASSERT_NE(http->CookieManager(), nullptr);
  EXPECT_EQ(http->CookieManager()->CookieCollection()->Count(), 1);
}

TEST_F(HttpReceiveTest, MetaCookiesAreStoredOnceForTheirOwnPage) {
  const std::string page =
      "<html><head><meta http-equiv=\"Set-Cookie\" content=\"m=1\"></head></html>";
  ServeConnection({"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                   std::to_string(page.size()) + "\r\n\r\n" + page});
  ServeConnection({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
  std::vector<String> seen;
  auto manager = MakeComponent<TIdCookieManager>();
  manager->SetOnNewCookie([&](TComponent*, TIdCookieRFC2109* ACookie, bool& VAccept) {
    seen.push_back(ACookie->CookieName());
    VAccept = true;
  });
  http->SetCookieManager(manager.get());
  TMemoryStream out;
  http->Get(u"http://www.site-a.com/", &out);
  http->Get(u"http://www.site-b.com/", &out);
  // The meta cookie is offered once; fetching the second page does not offer it again.
  EXPECT_EQ(seen, (std::vector<String>{u"m"}));
  // It is stored under the domain of the page that carried it.
  EXPECT_NE(manager->CookieCollection()->GetCookieIndex(0, u"m", u"www.site-a.com"), -1);
  // The second request, to another host, carries no Cookie header.
  EXPECT_EQ(io->Received(1).find("Cookie"), std::string::npos);
}

TEST_F(HttpReceiveTest, HtmlIntoAFileIsScannedThroughAMemoryCopy) {
  char path[] = "/tmp/wb_http_body_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string page =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\">"
      "</head><body>x</body></html>";
  io->NextConnection().Send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                            std::to_string(page.size()) + "\r\n\r\n" + page);
  {
    TFileStream file(FromUtf8(path), fmCreate);
    // The bytes written before Get stay at the front of the file, and the body is appended after
    // them.
    file.WriteBuffer("pre:", 4);
    http->Get(u"http://h/", &file);
  }
  std::string content;
  {
    TFileStream file(FromUtf8(path), fmOpenRead);
    content.resize(static_cast<size_t>(file.Size()));
    file.ReadBuffer(content.data(), file.Size());
  }
  // Deleting the file before the checks keeps a failed assertion from leaving it behind.
  std::remove(path);
  EXPECT_EQ(content, "pre:" + page);
  // The charset comes from the page's meta tag even though the body went to a file.
  EXPECT_EQ(http->MetaHTTPEquiv().CharSet(), u"big5");
}

TEST_F(HttpReceiveTest, CompressedBodiesGoThroughAReadyCompressor) {
  auto compressor = MakeComponent<TReadyCompressor>();
  http->SetCompressor(compressor.get());
  // The test compressor reverses bytes (abc becomes cba), which makes decoding visible; the
  // encoding name is matched whatever its case.
  EXPECT_EQ(Fetch("HTTP/1.1 200 OK\r\nContent-Encoding: GZIP\r\nContent-Length: 3\r\n\r\nabc"),
            "cba");
  EXPECT_EQ(Fetch("HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: 3\r\n\r\nxyz"),
            "zyx");
  // br is not routed to the compressor, so the body passes through unchanged.
  EXPECT_EQ(Fetch("HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: 3\r\n\r\nabc"),
            "abc");
  // A compressor that is not ready leaves even gzip bodies undecoded.
  compressor->Ready = false;
  EXPECT_EQ(Fetch("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc"),
            "abc");
}

}  // namespace
}  // namespace wb::test

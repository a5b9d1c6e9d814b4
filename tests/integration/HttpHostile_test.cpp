// Servers that misbehave on purpose. Each one must end the call with a
// clear exception or the right result, bounded by the client's read
// time-out and the fixture's deadline, and must leave the client usable:
// a connection whose response was not read to its end is never reused.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/IdExceptionCore.h"
#include "core/IdGlobal.h"
#include "http/IdHTTP.h"
#include "platform/Classes.h"
#include "support/FixtureServer.h"
#include "support/Loopback.h"

namespace wb::test {
namespace {

TComponentPtr<TIdHTTP> NewClient() {
  auto http = MakeComponent<TIdHTTP>();
  http->SetConnectTimeout(5000);
  http->SetReadTimeout(1500);
  return http;
}

FixtureOptions Bounded() {
  FixtureOptions options;
  options.DeadlineMs = 15'000;
  return options;
}

String U(const std::string& AText) {
  return FromUtf8(AText);
}

enum class Outcome { ReadTimeout, Refused, SocketOrClosed };

const char* Name(Outcome AOutcome) {
  switch (AOutcome) {
    case Outcome::ReadTimeout:
      return "read time-out";
    case Outcome::Refused:
      return "refused by a limit";
    case Outcome::SocketOrClosed:
      return "socket error or closed";
  }
  return "?";
}

struct HostileCase {
  const char* Name;
  FixtureResponse Response;
  Outcome Expected;
  const char* MessagePart;  // a part of the message, or empty
};

// A server of its own for one case: "/bad" gives the case's answer and
// "/good" a plain one. After the bad answer the client must answer the next
// request correctly on a new connection: a late or leftover byte of the bad
// answer is never read as the reply to it.
class BadThenGood {
 public:
  explicit BadThenGood(FixtureResponse ABad) : FServer(Bounded()) {
    FServer.SetResponse("/bad", std::move(ABad));
    FServer.SetResponse("/good", HttpResponseBytes(200, "good"));
  }
  void GetBad() { Http->Get(U(FServer.Url("/bad")), &Out); }
  void ExpectGoodOnANewConnection() {
    EXPECT_EQ(Http->Get(U(FServer.Url("/good"))), u"good");
    EXPECT_EQ(FServer.AcceptedConnections(), 2u);
  }

  TComponentPtr<TIdHTTP> Http = NewClient();
  TMemoryStream Out;

 private:
  FixtureServer FServer;
};

TEST(HttpHostile, EachBadAnswerEndsWithAClearErrorAndANewConnection) {
  const std::string longLine(4096, 'a');
  std::string bigHead = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 200; ++i)
    bigHead += "X-Big-" + std::to_string(i) + ": " + std::string(2000, 'b') + "\r\n";
  bigHead += "Content-Length: 0\r\n\r\n";
  const std::vector<HostileCase> cases = {
      {"endless header lines",
       FixtureResponse::Endless("HTTP/1.1 200 OK\r\n", "X-Filler: endless\r\n"), Outcome::Refused,
       "header lines"},
      {"a header line without LF",
       FixtureResponse::Endless("HTTP/1.1 200 OK\r\nX-Long: ", longLine), Outcome::Refused, ""},
      {"a head over 256 KiB in few lines", FixtureResponse::Silent(bigHead), Outcome::Refused,
       "larger than"},
      {"a status line that never ends", FixtureResponse::Silent("HTTP/1.1 200 OK"),
       Outcome::ReadTimeout, "Read timed out."},
      {"a huge Content-Length and a stall",
       FixtureResponse::Silent("HTTP/1.1 200 OK\r\nContent-Length: 9000000000000000000\r\n\r\nab"),
       Outcome::ReadTimeout, ""},
      {"a chunk size beyond 64 bits",
       FixtureResponse::Silent("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "FFFFFFFFFFFFFFFFFF\r\nxyz"),
       Outcome::Refused, "Chunk size"},
      {"a chunk size beyond 2^63-1",
       FixtureResponse::Silent("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "8000000000000000\r\nxyz"),
       Outcome::Refused, "Chunk size"},
      {"a stop in mid-body",
       FixtureResponse::Silent("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"),
       Outcome::ReadTimeout, ""},
      {"a stop in a chunk",
       FixtureResponse::Silent("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "10\r\n0123"),
       Outcome::ReadTimeout, ""},
      {"a close in a chunk",
       FixtureResponse::Closing("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "10\r\n0123"),
       Outcome::SocketOrClosed, ""},
      {"a reset after the head",
       FixtureResponse::ResetAfterHead("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                                       std::string(100000, 'r')),
       Outcome::SocketOrClosed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    BadThenGood run(c.Response);
    try {
      run.GetBad();
      ADD_FAILURE() << "no exception; expected " << Name(c.Expected);
    } catch (const EIdReadTimeout& e) {
      EXPECT_EQ(c.Expected, Outcome::ReadTimeout) << e.what();
      EXPECT_EQ(e.Message(), u"Read timed out.");
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(c.Expected, Outcome::SocketOrClosed) << e.what();
    } catch (const EIdConnClosedGracefully& e) {
      EXPECT_EQ(c.Expected, Outcome::SocketOrClosed) << e.what();
    } catch (const EIdException& e) {
      EXPECT_EQ(c.Expected, Outcome::Refused) << typeid(e).name() << ": " << e.what();
      if (*c.MessagePart) {
        EXPECT_NE(std::string(e.what()).find(c.MessagePart), std::string::npos) << e.what();
      }
    }
    EXPECT_LE(run.Out.Size(), 100000);
    run.ExpectGoodOnANewConnection();
  }
}

// The head limit covers interim heads too, which carry no header lines.
TEST(HttpHostile, EndlessInterimAnswersHitTheHeadLimit) {
  FixtureOptions options = Bounded();
  options.DeadlineMs = 4000;
  FixtureServer server(options);
  server.SetResponse("/continue", FixtureResponse::Endless("", "HTTP/1.1 100 Continue\r\n\r\n"));
  auto http = NewClient();
  try {
    http->Get(U(server.Url("/continue")));
    ADD_FAILURE() << "no exception";
  } catch (const EIdConnClosedGracefully& e) {
    ADD_FAILURE() << "ended only by the server: " << e.what();
  } catch (const EIdException& e) {
    EXPECT_NE(std::string(e.what()).find("larger than"), std::string::npos) << e.what();
  }
}

// A body that ends early or breaks its framing is an error, never a
// success; the bytes that did arrive stay in the destination, and the
// connection is not reused.
TEST(HttpHostile, CutOrMalformedBodiesRaiseAndKeepWhatArrived) {
  enum class Kind { Closed, Malformed };
  struct Case {
    const char* Name;
    FixtureResponse Response;
    Kind Expected;
    const char* MessagePart;
    std::string Delivered;
  };
  const std::string half(1024, 'h');
  const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string manyTrailers;
  for (int i = 0; i < 256; ++i) manyTrailers += "T: x\r\n";
  const std::vector<Case> cases = {
      {"a length of 2048 and 1024 bytes",
       FixtureResponse::Closing("HTTP/1.1 200 OK\r\nContent-Length: 2048\r\n\r\n" + half),
       Kind::Closed, "after 1024 of 2048 bytes", half},
      {"a huge length and 4 bytes",
       FixtureResponse::Closing(
           "HTTP/1.1 200 OK\r\nContent-Length: 9000000000000000000\r\n\r\nabcd"),
       Kind::Closed, "after 4 of 9000000000000000000 bytes", "abcd"},
      {"a chunk size that is not hexadecimal",
       chunkedHead + "5\r\nhello\r\nzz\r\nmore\r\n0\r\n\r\n", Kind::Malformed, "hexadecimal",
       "hello"},
      {"an empty chunk size line", chunkedHead + "5\r\nhello\r\n\r\n0\r\n\r\n", Kind::Malformed,
       "hexadecimal", "hello"},
      {"chunk data without its line break", chunkedHead + "5\r\nhelloXY\r\n0\r\n\r\n",
       Kind::Malformed, "line break", "hello"},
      {"a NUL in a chunk size line",
       chunkedHead + "5\r\nhello\r\n" + std::string("3\0", 2) + "\r\nabc\r\n0\r\n\r\n",
       Kind::Malformed, "NUL byte in a line of a chunked body's framing", "hello"},
      {"a bare CR in the line after chunk data", chunkedHead + "5\r\nhello\rX\r\n0\r\n\r\n",
       Kind::Malformed, "CR that does not end a line of a chunked body's framing", "hello"},
      {"a chunk extension that never ends",
       chunkedHead + "5\r\nhello\r\n3;" + std::string(20000, 'x') + "\r\nabc\r\n0\r\n\r\n",
       Kind::Malformed, "framing is longer than 16384 bytes", "hello"},
      {"more trailer lines than a head may have",
       chunkedHead + "5\r\nhello\r\n0\r\n" + manyTrailers + "\r\n", Kind::Malformed,
       "trailer has more than 255 lines", "hello"},
      {"a close before the last chunk", FixtureResponse::Closing(chunkedHead + "5\r\nhello\r\n"),
       Kind::Closed, "after 5 bytes of a chunked", "hello"},
      {"a close in the trailers",
       FixtureResponse::Closing(chunkedHead + "5\r\nhello\r\n0\r\nX-T: 1\r\n"), Kind::Closed,
       "after 5 bytes of a chunked", "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    BadThenGood run(c.Response);
    try {
      run.GetBad();
      ADD_FAILURE() << "a cut body was taken for a whole one";
    } catch (const EIdConnClosedGracefully& e) {
      EXPECT_EQ(c.Expected, Kind::Closed) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.MessagePart), std::string::npos) << e.what();
    } catch (const EIdHTTPMalformedBody& e) {
      EXPECT_EQ(c.Expected, Kind::Malformed) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.MessagePart), std::string::npos) << e.what();
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(run.Out.Memory()),
                          static_cast<size_t>(run.Out.Size())),
              c.Delivered);
    run.ExpectGoodOnANewConnection();
  }
}

// A body nobody gets is drained only up to a bound: past it the connection
// is given up and the call goes on. The call limit below only guards the
// test: an unbounded drain would end with it, and fail the case.
TEST(HttpHostile, BodiesNobodyGetsNeverHoldTheCall) {
  enum class End { Done, Redirected, HttpError };
  struct Case {
    const char* Name;
    std::string Method;
    std::string Head;
    End Expected;
    int Code;
  };
  const std::vector<Case> cases = {
      {"an endless body after a HEAD", "HEAD", "HTTP/1.1 200 OK\r\n\r\n", End::Done, 200},
      {"an endless body after HEAD with a length", "HEAD",
       "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", End::Done, 200},
      {"an endless body after a 204", "GET", "HTTP/1.1 204 No Content\r\n\r\n", End::Done, 204},
      {"an endless body after a 304", "GET", "HTTP/1.1 304 Not Modified\r\n\r\n", End::HttpError,
       304},
      {"a 302 with an endless body", "GET", "HTTP/1.1 302 Found\r\nLocation: /good\r\n\r\n",
       End::Redirected, 200},
      {"a 302 with an endless chunk", "GET",
       "HTTP/1.1 302 Found\r\nLocation: /good\r\nTransfer-Encoding: chunked\r\n\r\n"
       "FFFFFFFFFF\r\n",
       End::Redirected, 200},
      {"a 500 with an endless body", "GET", "HTTP/1.1 500 Oops\r\n\r\n", End::HttpError, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FixtureServer server(Bounded());
    // The first bytes of the body leave with the head: an answer that has
    // no body is not waited on, and what came behind it marks the
    // connection out of step.
    const std::string filler(16 * 1024, 'e');
    server.SetResponse("/bad", FixtureResponse::Endless(c.Head + filler, filler));
    server.SetResponse("/good", HttpResponseBytes(200, "good"));
    auto http = NewClient();
    http->SetHandleRedirects(true);
    http->SetCallTimeout(10'000);
    TMemoryStream out;
    try {
      http->PerformRequest(U(c.Method), U(server.Url("/bad")), nullptr, &out, {});
      EXPECT_NE(c.Expected, End::HttpError);
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(c.Expected, End::HttpError) << e.what();
      EXPECT_EQ(e.ErrorCode(), c.Code);
      // An error body keeps its first MiB, no more.
      if (c.Code == 500) {
        EXPECT_EQ(e.ErrorMessage().size(), 1024u * 1024u);
      }
    }
    EXPECT_EQ(http->ResponseCode(), c.Code);
    const std::string body(reinterpret_cast<const char*>(out.Memory()),
                           static_cast<size_t>(out.Size()));
    EXPECT_EQ(body, c.Expected == End::Redirected ? "good" : "");
    EXPECT_EQ(http->Get(U(server.Url("/good"))), u"good");
    EXPECT_EQ(server.AcceptedConnections(), 2u);
  }
}

// A trickle that never stays idle long enough for the read time-out is
// cut by the call's time limit, or by the speed limit. The speed limit
// judges the last second whatever came before it: a head or a body that
// arrives at once and then trickles ends about a second after the burst,
// not after a second window of its own.
TEST(HttpHostile, TrickleIsCutByTheCallLimitOrTheSpeedLimit) {
  struct Case {
    const char* Name;
    std::string Bytes;
    size_t AtOnce;       // bytes sent at once before the trickle
    int TrickleEveryMs;  // one byte each
    int CallTimeout;
    int SpeedLimit;
    const char* MessagePart;
  };
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
  const std::string bigHead = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n";
  const std::string body(10000, 't');
  const std::vector<Case> cases = {
      {"a trickling head", head + std::string(1000, 't'), 0, 50, 1200, 0, "time limit of 1200 ms"},
      {"a trickling body", head + std::string(1000, 't'), 0, 50, 0, 1000, "slower than 1000 bytes"},
      {"a head at once, then half the limit", bigHead + body, bigHead.size(), 100, 0, 20,
       "slower than 20 bytes"},
      {"a burst of body, then a trickle", bigHead + body, bigHead.size() + 5000, 50, 0, 1000,
       "slower than 1000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FixtureServer server(Bounded());
    server.SetResponse("/slow", FixtureResponse::Slowly(c.Bytes, 1, c.TrickleEveryMs, c.AtOnce));
    server.SetResponse("/good", HttpResponseBytes(200, "good"));
    auto http = NewClient();
    http->SetCallTimeout(c.CallTimeout);
    http->SetLowSpeedLimit(c.SpeedLimit);
    http->SetLowSpeedTime(1000);
    const auto start = std::chrono::steady_clock::now();
    try {
      http->Get(U(server.Url("/slow")));
      ADD_FAILURE() << "the trickle was read to its end";
    } catch (const EIdReadTimeout& e) {
      EXPECT_NE(std::string(e.what()).find(c.MessagePart), std::string::npos) << e.what();
    }
    if (c.SpeedLimit > 0) {
      // One second of measuring and a bucket of it; a second window would
      // end at 2 s.
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      EXPECT_GE(took.count(), 950);
      EXPECT_LT(took.count(), 1700);
    }
    // The limits belong to the call that set them off.
    http->SetCallTimeout(0);
    http->SetLowSpeedLimit(0);
    EXPECT_EQ(http->Get(U(server.Url("/good"))), u"good");
    EXPECT_EQ(server.AcceptedConnections(), 2u);
  }
}

// A limit of a whole call also bounds a connect and a stalled send, and
// the speed limit judges a send as it judges a read: the burst the
// kernel takes at once buys no second window.
TEST(HttpHostile, LimitsBoundAnUploadTheServerDoesNotRead) {
  struct Case {
    const char* Name;
    int CallTimeout;
    int SpeedLimit;
    const char* MessagePart;
  } cases[] = {{"call limit", 1000, 0, "time limit of 1000 ms"},
               {"speed limit", 0, 1000, "slower than 1000 bytes"}};
  TMemoryStream source;
  const std::string big(64 * 1024 * 1024, 'u');
  source.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A peer that is connected (the kernel accepted it) and never reads.
    LoopbackListener deaf;
    auto http = NewClient();
    http->SetReadTimeout(0);
    http->SetCallTimeout(c.CallTimeout);
    http->SetLowSpeedLimit(c.SpeedLimit);
    http->SetLowSpeedTime(1000);
    source.SetPosition(0);
    TMemoryStream out;
    const auto start = std::chrono::steady_clock::now();
    try {
      http->Post(U("http://127.0.0.1:" + std::to_string(deaf.Port()) + "/upload"), &source, &out);
      ADD_FAILURE() << "no exception";
    } catch (const EIdReadTimeout& e) {
      EXPECT_NE(std::string(e.what()).find(c.MessagePart), std::string::npos) << e.what();
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 1700);
  }
}

// A server that refuses an upload answers at once and goes away while the
// body is still being sent; the answer, not the failed write, is the result.
TEST(HttpHostile, AnEarlyAnswerToAnUploadIsTheResult) {
  struct Case {
    const char* Name;
    bool Reset;  // reset at once rather than when unread input is found
  } cases[] = {{"close with unread input", false}, {"reset", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    LoopbackListener listener;
    std::thread server([&listener, &c] { AnswerEarlyAndGo(listener, c.Reset); });
    auto http = NewClient();
    TMemoryStream source;
    const std::string big(50 * 1024 * 1024, 'u');
    source.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
    source.SetPosition(0);
    TMemoryStream out;
    try {
      http->Post(U("http://127.0.0.1:" + std::to_string(listener.Port()) + "/upload"), &source,
                 &out);
      ADD_FAILURE() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.ErrorCode(), 413);
      EXPECT_EQ(e.ErrorMessage(), u"too large");
    } catch (const std::exception& e) {
      ADD_FAILURE() << typeid(e).name() << ": " << e.what();
    }
    server.join();
  }
}

TEST(HttpHostile, InterimAnswersBeforeTheRealOneAreSkipped) {
  FixtureServer server(Bounded());
  server.SetResponse("/hints",
                     "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
                     "HTTP/1.1 100 Continue\r\n\r\n" +
                         HttpResponseBytes(200, "real"));
  auto http = NewClient();
  EXPECT_EQ(http->Get(U(server.Url("/hints"))), u"real");
  EXPECT_EQ(http->ResponseCode(), 200);
}

TEST(HttpHostile, HeadAnsweredAsChunkedReadsNoBody) {
  FixtureServer server(Bounded());
  server.SetResponse("/h", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  server.SetResponse("/g", HttpResponseBytes(200, "after"));
  auto http = NewClient();
  http->Head(U(server.Url("/h")));
  EXPECT_EQ(http->ResponseCode(), 200);
  EXPECT_EQ(http->Get(U(server.Url("/g"))), u"after");
  EXPECT_EQ(server.AcceptedConnections(), 1u);
}

TEST(HttpHostile, UnreadableStatusLineIsAnError) {
  FixtureServer server(Bounded());
  server.SetResponse("/x", "GARBAGE\r\nContent-Length: 0\r\n\r\n");
  auto http = NewClient();
  try {
    http->Get(U(server.Url("/x")));
    ADD_FAILURE() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), -1);
  }
}

// Credentials belong to the origin they were given for.
TEST(HttpHostile, RedirectToAnotherHostCarriesNoCredentials) {
  FixtureServer origin(Bounded());
  FixtureServer other(Bounded());
  origin.SetResponse("/start",
                     HttpResponseBytes(302, "", "Location: " + other.Url("/steal") + "\r\n"));
  origin.SetResponse(
      "/userinfo",
      HttpResponseBytes(302, "", "Location: http://evil:pw@" + other.HostPort() + "/x\r\n"));
  origin.SetDefaultResponse(HttpResponseBytes(200, "home"));
  other.SetDefaultResponse(
      HttpResponseBytes(401, "who?", "WWW-Authenticate: Basic realm=\"steal\"\r\n"));
  auto http = NewClient();
  http->SetHandleRedirects(true);
  http->SetHTTPOptions({hoInProcessAuth});
  http->Request().SetUsername(u"user");
  http->Request().SetPassword(u"pass");
  http->Request().SetBasicAuthentication(true);

  for (const char* start : {"/start", "/userinfo"}) {
    SCOPED_TRACE(start);
    EXPECT_THROW(http->Get(U(origin.Url(start))), EIdHTTPProtocolException);
  }
  // The origin of each call's own URL gets the credentials again.
  EXPECT_EQ(http->Get(U(origin.Url("/home"))), u"home");
  for (const auto& r : other.Requests()) {
    EXPECT_EQ(r.Header("Authorization"), "") << r.Target;
  }
  // A call the program makes straight to the other host binds them there.
  EXPECT_THROW(http->Get(U(other.Url("/direct"))), EIdHTTPProtocolException);
  EXPECT_EQ(other.Requests().back().Target, "/direct");
  EXPECT_EQ(other.Requests().back().Header("Authorization"), "Basic dXNlcjpwYXNz");
  const auto originRequests = origin.Requests();
  ASSERT_EQ(originRequests.size(), 3u);
  for (const auto& r : originRequests) {
    EXPECT_EQ(r.Header("Authorization"), "Basic dXNlcjpwYXNz") << r.Target;
  }
}

TEST(HttpHostile, MetaCookieStaysWithItsPage) {
  FixtureServer site(Bounded());
  FixtureServer other(Bounded());
  site.SetResponse("/page", HttpResponseBytes(200,
                                              "<html><head><meta http-equiv=\"Set-Cookie\" "
                                              "content=\"meta=1; path=/\"></head></html>",
                                              "Content-Type: text/html\r\n"));
  site.SetDefaultResponse(HttpResponseBytes(200, "site"));
  other.SetDefaultResponse(HttpResponseBytes(200, "other"));
  auto http = NewClient();
  http->Get(U(site.Url("/page")));
  // "127.1" is another host than "127.0.0.1" for cookies, and reaches the
  // same address without a hosts file or a name server.
  const std::string otherUrl = "http://127.1:" + std::to_string(other.Port()) + "/";
  EXPECT_EQ(http->Get(U(otherUrl)), u"other");
  EXPECT_EQ(http->Get(U(otherUrl)), u"other");
  EXPECT_EQ(http->Get(U(site.Url("/again"))), u"site");
  for (const auto& r : other.Requests()) EXPECT_EQ(r.Header("Cookie"), "");
  EXPECT_EQ(site.Requests().back().Header("Cookie"), "meta=1");
}

}  // namespace
}  // namespace wb::test

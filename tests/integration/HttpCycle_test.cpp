// The HTTP client end to end over real loopback sockets against the
// scriptable fixture server: every operation, connection reuse, redirects,
// authentication, proxies, every body framing, cookies and text decoding.
// The request bytes are checked exactly where the wire format is fixed.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/IdExceptionCore.h"
#include "core/IdGlobal.h"
#include "http/IdHTTP.h"
#include "net/IdSSLIOHandlerSocketBase.h"
#include "platform/Classes.h"
#include "support/FixtureServer.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/ZeroTimeLooks.h"

namespace wb::test {
namespace {

// Runs the HTTP client end to end against loopback servers, and checks both what the caller gets
// back and the bytes that reach the server; kUserAgent is the User-Agent value every expected head
// carries. Most tests use a FixtureServer, which records each request together with the index of
// the accepted connection it came on. Connection reuse therefore shows up as equal indices and as
// AcceptedConnections counts. Situations the fixture cannot stage, such as a reset or a stray
// byte, use a hand-run peer thread on a LoopbackListener. NewClient and Bounded put timeouts on
// every client and server, so a wrong wait ends the test instead of hanging it.
constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Wirebench Library)";

// Every blocking step of a client in these tests is bounded.
TComponentPtr<TIdHTTP> NewClient() {
  auto http = MakeComponent<TIdHTTP>();
  http->SetConnectTimeout(5000);
  http->SetReadTimeout(3000);
  return http;
}

// AIpv6 picks the listener family for the parameterised test; every server here gets the same
// 15,000 ms DeadlineMs.
FixtureOptions Bounded(bool AIpv6 = false) {
  FixtureOptions options;
  options.Ipv6 = AIpv6;
  options.DeadlineMs = 15'000;
  return options;
}

String U(const std::string& AText) {
  return FromUtf8(AText);
}

// Reads the stream's whole buffer, so bytes written before a call stay at the front of the result,
// as the redirect test relies on.
std::string Body(const TMemoryStream& AStream) {
  const TBytes& bytes = AStream.Bytes();
  return std::string(bytes.begin(), bytes.end());
}

// --- every operation, over IPv4 and IPv6 --------------------------------------------

class HttpOperations : public ::testing::TestWithParam<bool> {};

TEST_P(HttpOperations, EveryMethodReusesOneConnectionAndPostOpensItsOwn) {
  const bool ipv6 = GetParam();
  if (ipv6) WB_REQUIRE_IPV6_LOOPBACK();
  FixtureServer server(Bounded(ipv6));
  server.SetDefaultResponse(HttpResponseBytes(200, "fine", "Content-Type: text/plain\r\n"));
  // This answer has a length of 500 but no body. HEAD must not wait for those bytes, and the
  // connection must stay usable for the PUT that follows.
  server.SetResponse("/head", "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n");
  server.SetResponse("/form", HttpResponseBytes(200, "posted"));
  auto http = NewClient();
  // The settings of the test window, whose first requests have a fixed form.
  http->Request().SetCharSet(u"utf-8");
  http->Request().SetAcceptCharSet(u"utf-8");
  // "utf-8" is kept as a literal Accept-Encoding word; the client adds only identity after it,
  // because this client has no compressor.
  http->Request().SetAcceptEncoding(u"utf-8");
  const std::string host = server.HostPort();

  TMemoryStream out;
  http->Get(U(server.Url("/get")), &out);
  EXPECT_EQ(Body(out), "fine");
  // Get without a stream returns the body decoded as text.
  EXPECT_EQ(http->Get(U(server.Url("/text"))), u"fine");
  http->Head(U(server.Url("/head")));
  EXPECT_EQ(http->Response().ContentLength(), 500);
  TMemoryStream putBody;
  putBody.WriteBuffer("put-data", 8);
  TMemoryStream putOut;
  http->Put(U(server.Url("/put")), &putBody, &putOut);
  EXPECT_EQ(Body(putOut), "fine");
  http->Delete(U(server.Url("/delete")));
  http->Options(U(server.Url("/*")));
  EXPECT_EQ(http->Trace(U(server.Url("/trace"))), u"fine");
  // Seven calls went over one accepted connection, so GET through TRACE all reused the first
  // socket.
  EXPECT_EQ(server.AcceptedConnections(), 1u);

  TStringList form;
  form.Add(u"user=a b");
  // The form value is sent as UTF-8 and percent-encoded: é becomes %C3%A9 and the space in "a b"
  // becomes %20, as formBody below shows.
  form.Add(u"pass=\u00e9&x=1");
  // The fixture records this POST as HTTP/1.0 with "Connection: keep-alive" on a new connection,
  // yet the client's ProtocolVersion still reads pv1_1 afterwards.
  EXPECT_EQ(http->Post(U(server.Url("/form?action=post")), &form), u"posted");
  EXPECT_EQ(http->ProtocolVersion(), pv1_1);
  // The HTTP/1.0 answer without keep-alive ends that connection; what the
  // form set stays in the request record for the next call.
  http->Get(U(server.Url("/after")), &out);

  const auto requests = server.Requests();
  // Nine requests in all: the seven calls above, the POST, and /after.
  ASSERT_EQ(requests.size(), 9u);
  // Every request carries these lines in this order, after any method-specific lines.
  const std::string common = "Host: " + host +
                             "\r\nAccept: text/html, */*\r\nAccept-Charset: utf-8\r\n"
                             "Accept-Encoding: utf-8, identity\r\nUser-Agent: " +
                             kUserAgent + "\r\n";
  EXPECT_EQ(requests[0].Raw, "GET /get HTTP/1.1\r\n" + common + "\r\n");
  EXPECT_EQ(requests[2].Raw, "HEAD /head HTTP/1.1\r\n" + common + "\r\n");
  EXPECT_EQ(requests[3].Raw,
            "PUT /put HTTP/1.1\r\nContent-Length: 8\r\n" + common + "\r\nput-data");
  EXPECT_EQ(requests[4].Raw, "DELETE /delete HTTP/1.1\r\n" + common + "\r\n");
  EXPECT_EQ(requests[5].Raw, "OPTIONS * HTTP/1.1\r\n" + common + "\r\n");
  EXPECT_EQ(requests[6].Raw, "TRACE /trace HTTP/1.1\r\n" + common + "\r\n");
  const std::string formBody = "user=a%20b&pass=%C3%A9&x=1";
  EXPECT_EQ(requests[7].Raw,
            "POST /form?action=post HTTP/1.0\r\nConnection: keep-alive\r\n"
            "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"
            "Content-Length: " +
                std::to_string(formBody.size()) + "\r\n" + common + "\r\n" + formBody);
  // /after repeats the form's Connection and Content-Type lines but has no Content-Length, so only
  // header lines carried over, not the body.
  EXPECT_EQ(requests[8].Raw,
            "GET /after HTTP/1.1\r\nConnection: keep-alive\r\n"
            "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\n" +
                common + "\r\n");
  // Connection indices count accepted sockets from zero: 0 for the first seven calls, 1 for the
  // POST, and 2 after the HTTP/1.0 answer ended that connection.
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(requests[i].Connection, 0u) << i;
  EXPECT_EQ(requests[7].Connection, 1u);
  EXPECT_EQ(requests[8].Connection, 2u);
}

// Names the two runs "IPv4" and "IPv6" from the bool parameter.
INSTANTIATE_TEST_SUITE_P(Loopback, HttpOperations, ::testing::Values(false, true),
                         [](const auto& AInfo) { return AInfo.param ? "IPv6" : "IPv4"; });

TEST(HttpCycle, MethodsThatNeedHttp11FailBeforeConnecting) {
  FixtureServer server(Bounded());
  auto http = NewClient();
  http->SetProtocolVersion(pv1_0);
  // The unary + turns each captureless lambda into a plain function pointer, so the braced list
  // has a single element type.
  for (auto call : {+[](TIdHTTP&h, const String&u) { h.Delete(u); },
                    +[](TIdHTTP&h, const String&u) { h.Options(u); },
                    +[](TIdHTTP&h, const String&u) { h.Trace(u); }}) {
    try {
      call(*http, U(server.Url("/x")));
      ADD_FAILURE() << "no exception";
    } catch (const EIdException& e) {
      EXPECT_EQ(e.Message(), u"Request method requires HTTP version 1.1");
    }
  }
  // Zero accepted connections shows that each of the three failures came before any socket was
  // opened.
  EXPECT_EQ(server.AcceptedConnections(), 0u);
}

// --- connections -----------------------------------------------------------------------

TEST(HttpCycle, IdleConnectionClosedByTheServerIsReplaced) {
  FixtureServer server(Bounded());
  FixtureResponse thenClose = HttpResponseBytes(200, "one");
  thenClose.After = AfterSend::Close;  // no "Connection: close": the client keeps it
  server.SetResponses("/a", {thenClose, HttpResponseBytes(200, "two")});
  auto http = NewClient();
  EXPECT_EQ(http->Get(U(server.Url("/a"))), u"one");
  // The second Get starts only once the fixture has recorded the first request.
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_EQ(http->Get(U(server.Url("/a"))), u"two");
  // Two accepted connections, and no error for the caller: the closed idle socket was replaced
  // without a trace.
  EXPECT_EQ(server.AcceptedConnections(), 2u);
}

// The fixture cannot reset an idle connection, so this peer does it by hand:
// it answers the first request with keep-alive and then aborts (RST).
TEST(HttpCycle, IdleConnectionResetByTheServerIsReplaced) {
  LoopbackListener listener;
  std::vector<std::string> received;
  // The peer serves exactly two accepts. A timeout or an incomplete head ends it early, and
  // received.size() then falls short.
  std::jthread peer([&] {
    for (int i = 0; i < 2; ++i) {
      UniqueFd conn = listener.Accept(5000);
      if (!conn.Valid()) return;
      const std::string head = ReceiveHead(conn.Get());
      if (!head.ends_with("\r\n\r\n")) return;
      received.push_back(head);
      const std::string body = i == 0 ? "first" : "second";
      SendAll(conn.Get(), HttpResponseBytes(200, body));
      if (i == 0) {
        ::usleep(100'000);
        // A linger of zero seconds makes the close of this socket send RST instead of a normal
        // FIN. The 100 ms sleep before it gives the client time to read the answer.
        linger abort{1, 0};
        ::setsockopt(conn.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      } else {
        ::usleep(200'000);
      }
    }
  });
  auto http = NewClient();
  const String url = u"http://127.0.0.1:" + U(std::to_string(listener.Port())) + u"/r";
  EXPECT_EQ(http->Get(url), u"first");
  ::usleep(300'000);  // the reset has arrived while the connection was idle
  EXPECT_EQ(http->Get(url), u"second");
  // Joining before reading received keeps the peer thread from writing to the vector while it is
  // read.
  peer.join();
  EXPECT_EQ(received.size(), 2u);
}

// Used only after a Get, when the client's IOHandler is expected to be a socket handler.
TIdIOHandlerSocket& SocketOf(TIdHTTP& AHttp) {
  return *dynamic_cast<TIdIOHandlerSocket*>(AHttp.IOHandler());
}

// A stray byte that comes 150 microseconds after an answer, and a next
// request as soon as it is in: the reuse check looks at the socket then and
// finds it, so the request goes out on a new connection.
TEST(HttpCycle, AStrayByteRightAfterAnAnswerIsSeenBeforeReuse) {
  LoopbackListener listener;
  std::jthread peer([&] {
    for (int i = 0; i < 2; ++i) {
      UniqueFd conn = listener.Accept(5000);
      if (!conn.Valid()) return;
      if (!ReceiveHead(conn.Get()).ends_with("\r\n\r\n")) return;
      SendWithoutDelay(conn.Get());
      SendAll(conn.Get(), HttpResponseBytes(200, i == 0 ? "first" : "second"));
      if (i == 0) {
        ::usleep(150);
        SendAll(conn.Get(), "X");
      }
      // Holds the connection open until the client sends a byte or closes, up to 2000 ms, so the
      // stray byte is not lost to an early close.
      ReceiveUpTo(conn.Get(), 1, 2000);
    }
  });
  auto http = NewClient();
  const String url = u"http://127.0.0.1:" + U(std::to_string(listener.Port())) + u"/r";
  EXPECT_EQ(http->Get(url), u"first");
  if (http->IOHandler()->InputBufferIsEmpty()) {  // most often, the byte has not come yet
    // If the byte is not yet in the client's buffer, the socket itself must already show it, so
    // the reuse check has something to find.
    ASSERT_TRUE(SocketHasInput(SocketOf(*http)));
  }
  EXPECT_EQ(http->Get(url), u"second");
  // The status line belongs to the new connection's answer, not to a response read from the stray
  // "X".
  EXPECT_EQ(http->ResponseText(), u"HTTP/1.1 200 OK");
}

TEST(HttpCycle, ConnectedReadsFalseRightAfterTheServerClosed) {
  FixtureServer server(Bounded());
  FixtureResponse closing = HttpResponseBytes(200, "ok");
  closing.After = AfterSend::Close;  // no word of it in the answer
  server.SetDefaultResponse(closing);
  auto http = NewClient();
  EXPECT_EQ(http->Get(U(server.Url("/"))), u"ok");
  if (http->Connected()) {  // most often, the close has not come yet
    // The client has not yet seen the close, so the socket must show the pending end of stream,
    // and Connected must then notice it.
    ASSERT_TRUE(SocketHasInput(SocketOf(*http)));
  }
  EXPECT_FALSE(http->Connected());
}

TEST(HttpCycle, AnotherHostClosesTheConnectionFirst) {
  FixtureServer a(Bounded());
  FixtureServer b(Bounded());
  a.SetDefaultResponse(HttpResponseBytes(200, "a"));
  b.SetDefaultResponse(HttpResponseBytes(200, "b"));
  auto http = NewClient();
  EXPECT_EQ(http->Get(U(a.Url("/"))), u"a");
  EXPECT_EQ(http->Get(U(b.Url("/"))), u"b");
  EXPECT_EQ(http->Get(U(a.Url("/"))), u"a");
  // The client holds one connection at a time. Going to b ends the one to a, so the third Get
  // opens a second connection to a.
  EXPECT_EQ(a.AcceptedConnections(), 2u);
  EXPECT_EQ(b.AcceptedConnections(), 1u);
}

// --- body framing ---------------------------------------------------------------------

struct FramingCase {
  const char* Name;
  FixtureResponse Response;
  const char* Method;
  std::string Expected;
  bool Reused;  // the next request goes over the same connection
};

TEST(HttpCycle, EveryFramingDeliversTheBodyAndDecidesReuse) {
  // "1A" is hex for 26, the length of the alphabet. ";ext=1" is a chunk extension the client must
  // skip, and X-Trailer comes after the zero chunk. "Until close" has no length and cannot be
  // reused, and the HTTP/1.0 answer without keep-alive cannot either.
  const std::vector<FramingCase> cases = {
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "1A;ext=1\r\nabcdefghijklmnopqrstuvwxyz\r\n3\r\n123\r\n0\r\nX-Trailer: t\r\n\r\n",
       "GET", "abcdefghijklmnopqrstuvwxyz123", true},
      {"chunked in any case, slowly",
       FixtureResponse::Slowly("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n"
                               "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
                               3, 1),
       "GET", "hello world", true},
      {"by length", HttpResponseBytes(200, "0123456789"), "GET", "0123456789", true},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nread to the end", "GET", "read to the end", false},
      {"HEAD with a length and no body", "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n", "HEAD",
       "", true},
      {"204 with a length and no body", "HTTP/1.1 204 No Content\r\nContent-Length: 500\r\n\r\n",
       "GET", "", true},
      {"304 ignored", "HTTP/1.1 304 Not Modified\r\n\r\n", "GET", "", true},
      {"HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", "GET", "ok",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FixtureServer server(Bounded());
    server.SetResponse("/body", c.Response);
    server.SetResponse("/next", HttpResponseBytes(200, "next"));
    auto http = NewClient();
    TMemoryStream out;
    if (std::string(c.Method) == "HEAD") {
      http->Head(U(server.Url("/body")));
    } else {
      // {304} lists the codes that must not raise; only the 304 case needs it.
      http->Get(U(server.Url("/body")), &out, {304});
    }
    EXPECT_EQ(Body(out), c.Expected);
    if (std::string(c.Name).starts_with("chunked with")) {
      // Only the first case sends a trailer, and the trailer must show up among the response's raw
      // headers.
      EXPECT_EQ(http->Response().RawHeaders().Values(u"X-Trailer"), u"t");
    }
    EXPECT_EQ(http->Get(U(server.Url("/next"))), u"next");
    EXPECT_EQ(server.AcceptedConnections(), c.Reused ? 1u : 2u);
  }
}

TEST(HttpCycle, ErrorStatusRaisesWithTheBodyAndKeepsTheConnection) {
  FixtureServer server(Bounded());
  // The three UTF-8 bytes, read under the declared charset, give the single character U+78BA that
  // ErrorMessage is checked against.
  server.SetResponse("/missing", HttpResponseBytes(404, "\xe7\xa2\xba",
                                                   "Content-Type: text/plain; "
                                                   "charset=utf-8\r\n"));
  server.SetResponse("/moved", HttpResponseBytes(302, "", "Location: /elsewhere\r\n"));
  server.SetResponse("/cached", "HTTP/1.1 304 Not Modified\r\n\r\n");
  server.SetDefaultResponse(HttpResponseBytes(200, "ok"));
  auto http = NewClient();
  try {
    http->Get(U(server.Url("/missing")));
    ADD_FAILURE() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 404);
    // Message is the status line, and ErrorMessage is the decoded body.
    EXPECT_EQ(e.Message(), u"HTTP/1.1 404 Not Found");
    EXPECT_EQ(e.ErrorMessage(), u"\u78ba");
  }
  // 404 ignored: no exception, and the caller's stream keeps what it held.
  TMemoryStream out;
  out.WriteBuffer("kept", 4);
  http->Get(U(server.Url("/missing")), &out, {404});
  EXPECT_EQ(Body(out), "kept");
  // With redirects not handled, a 302 raises. A 304 raises as well when it is not listed as
  // ignored.
  for (const char* path : {"/moved", "/cached"}) {
    try {
      http->Get(U(server.Url(path)));
      ADD_FAILURE() << path;
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.ErrorCode(), std::string(path) == "/moved" ? 302 : 304);
    }
  }
  EXPECT_EQ(http->Get(U(server.Url("/ok"))), u"ok");
  // After two raised codes and one ignored code, every request still went over the first
  // connection.
  EXPECT_EQ(server.AcceptedConnections(), 1u);
}

// --- redirects ---------------------------------------------------------------------------

TEST(HttpCycle, RedirectLimitEndsTheCallNormally) {
  FixtureServer server(Bounded());
  server.SetHandler([&](const FixtureRequest& r) -> FixtureResponse {
    // The target is "/r/N", parsed from index 3. Each answer points to N+1, so the chain never
    // ends on its own.
    const int n = std::stoi(r.Target.substr(3));
    return HttpResponseBytes(302, "moved", "Location: /r/" + std::to_string(n + 1) + "\r\n");
  });
  auto http = NewClient();
  http->SetHandleRedirects(true);
  TMemoryStream out;
  http->Get(U(server.Url("/r/0")), &out);
  // Fifteen requests go out, /r/0 to /r/14. The last answer points to /r/15, which is not
  // followed, and the call returns without raising. No body from the 302 answers is written to the
  // stream.
  EXPECT_EQ(http->RedirectCount(), 15);
  EXPECT_EQ(http->Response().Location(), u"/r/15");
  EXPECT_EQ(http->ResponseCode(), 302);
  EXPECT_EQ(out.Size(), 0);
  EXPECT_EQ(server.RequestCount(), 15u);
  EXPECT_EQ(server.AcceptedConnections(), 1u);
}

TEST(HttpCycle, RedirectFollowsRelativeAndSchemeRelativeLocations) {
  FixtureServer a(Bounded());
  FixtureServer b(Bounded());
  // "next.php" resolves against "/dir/". "//host:port/landed" keeps the scheme but switches to
  // server b.
  a.SetResponse("/dir/page.php", HttpResponseBytes(302, "", "Location: next.php\r\n"));
  a.SetResponse("/dir/next.php",
                HttpResponseBytes(301, "", "Location: //" + b.HostPort() + "/landed\r\n"));
  b.SetResponse("/landed", HttpResponseBytes(200, "landed"));
  auto http = NewClient();
  http->SetHandleRedirects(true);
  TMemoryStream out;
  out.WriteBuffer("0123456789", 10);
  http->Get(U(a.Url("/dir/page.php")), &out);
  // The bodies of the redirect answers are not written; only the final body is appended after what
  // the stream already held.
  EXPECT_EQ(Body(out), "0123456789landed");
  EXPECT_EQ(http->RedirectCount(), 2);
  ASSERT_EQ(a.RequestCount(), 2u);
  EXPECT_EQ(a.Requests()[1].Target, "/dir/next.php");
  ASSERT_EQ(b.RequestCount(), 1u);
  // The Host header follows the redirect to b's host and port.
  EXPECT_EQ(b.Requests()[0].Header("Host"), b.HostPort());
}

TEST(HttpCycle, RedirectToAnotherSchemeRaisesUnknownProtocol) {
  FixtureServer server(Bounded());
  server.SetResponse("/ftp", HttpResponseBytes(302, "", "Location: ftp://127.0.0.1/file\r\n"));
  auto http = NewClient();
  http->SetHandleRedirects(true);
  // The ftp location raises after the single request to /ftp; nothing is sent to the new location.
  EXPECT_THROW(http->Get(U(server.Url("/ftp"))), EIdUnknownProtocol);
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(HttpCycle, PostAnswered303IsRepeatedUnlessOnRedirectChangesTheMethod) {
  FixtureServer server(Bounded());
  server.SetResponse("/submit", HttpResponseBytes(303, "", "Location: /result\r\n"));
  server.SetResponse("/result", HttpResponseBytes(200, "done"));
  auto http = NewClient();
  http->SetHandleRedirects(true);
  TMemoryStream source;
  source.WriteBuffer("a=1", 3);
  // By default the 303 repeats the POST, carrying the same body and length.
  EXPECT_EQ(http->Post(U(server.Url("/submit")), &source), u"done");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Method, "POST");
  EXPECT_EQ(requests[1].Body, "a=1");
  EXPECT_EQ(requests[1].Header("Content-Length"), "3");

  std::vector<int> seen;
  // OnRedirect gets the destination as sent, the redirect number starting at 1, handled already
  // set to true, and the method, which it may change. Setting GET turns the follow-up into a GET.
  http->SetOnRedirect([&](TComponent*, String& dest, int& num, bool& handled, String& method) {
    seen.push_back(num);
    EXPECT_EQ(dest, u"/result");
    EXPECT_TRUE(handled);
    method = u"GET";
  });
  EXPECT_EQ(http->Post(U(server.Url("/submit")), &source), u"done");
  requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].Method, "GET");
  EXPECT_EQ(seen, std::vector<int>{1});
}

TEST(HttpCycle, UnhandledRedirectRaisesAndOnRedirectCanAcceptIt) {
  FixtureServer server(Bounded());
  server.SetResponse("/old", HttpResponseBytes(302, "moved", "Location: /new\r\n"));
  auto http = NewClient();
  try {
    http->Get(U(server.Url("/old")));
    ADD_FAILURE() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 302);
  }
  // Marking the redirect handled while HandleRedirects is off ends the call with the 302 instead
  // of raising. Both requests went to /old, so /new is never fetched.
  http->SetOnRedirect([](TComponent*, String&, int&, bool& handled, String&) { handled = true; });
  TMemoryStream out;
  http->Get(U(server.Url("/old")), &out);
  EXPECT_EQ(http->ResponseCode(), 302);
  EXPECT_EQ(out.Size(), 0);
  EXPECT_EQ(server.RequestCount(), 2u);
}

// --- authentication --------------------------------------------------------------------

const std::string k401 = HttpResponseBytes(401, "deny", "WWW-Authenticate: Basic realm=\"r\"\r\n");

TEST(HttpCycle, BasicChallengeIsAnsweredInProcess) {
  FixtureServer server(Bounded());
  server.SetResponses("/secret", {k401, HttpResponseBytes(200, "welcome")});
  auto http = NewClient();
  http->SetHTTPOptions({hoInProcessAuth, hoForceEncodeParams});
  http->Request().SetUsername(u"user");
  http->Request().SetPassword(u"pass");
  EXPECT_EQ(http->Get(U(server.Url("/secret"))), u"welcome");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Authorization"), "");
  // The Basic token is built from the username and password set above. The retry goes out on the
  // same connection.
  EXPECT_EQ(requests[1].Header("Authorization"), "Basic dXNlcjpwYXNz");
  EXPECT_EQ(requests[1].Connection, 0u);
}

TEST(HttpCycle, CredentialsFromTheUrlAnswerTheChallenge) {
  FixtureServer server(Bounded());
  server.SetResponses("/secret", {k401, HttpResponseBytes(200, "welcome")});
  auto http = NewClient();
  http->SetHTTPOptions({hoInProcessAuth});
  const std::string url = "http://user:pass@" + server.HostPort() + "/secret";
  EXPECT_EQ(http->Get(U(url)), u"welcome");
  ASSERT_EQ(server.RequestCount(), 2u);
  // Credentials taken from the user:pass part of the URL produce the same token as the typed
  // fields.
  EXPECT_EQ(server.Requests()[1].Header("Authorization"), "Basic dXNlcjpwYXNz");
}

TEST(HttpCycle, ChallengeWithoutInProcessAuthEndsTheCallAndRepeatedOnesRaise) {
  FixtureServer server(Bounded());
  server.SetDefaultResponse(k401);
  auto http = NewClient();
  http->Request().SetUsername(u"user");
  http->Request().SetPassword(u"wrong");
  TMemoryStream out;
  // Without hoInProcessAuth, a 401 ends the call like a normal answer: nothing is raised and the
  // body is written.
  http->Get(U(server.Url("/secret")), &out);
  EXPECT_EQ(http->ResponseCode(), 401);
  EXPECT_EQ(Body(out), "deny");
  EXPECT_EQ(server.RequestCount(), 1u);

  http->SetHTTPOptions({hoInProcessAuth});
  try {
    http->Get(U(server.Url("/secret")));
    ADD_FAILURE() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
  }
  EXPECT_EQ(server.RequestCount(), 5u);  // three retries, then the fourth 401 raises
  const auto requests = server.Requests();
  for (size_t i = 1; i < requests.size(); ++i) {
    // Every retry sends the same token, built from "user" and "wrong".
    EXPECT_EQ(requests[i].Header("Authorization"), "Basic dXNlcjp3cm9uZw==") << i;
  }
}

// --- proxies -----------------------------------------------------------------------------

TEST(HttpCycle, PlainProxyGetsTheAbsoluteTargetAndItsCredentials) {
  FixtureServer proxy(Bounded());
  proxy.SetResponse("/page", HttpResponseBytes(200, "via proxy"));
  auto http = NewClient();
  http->ProxyParams().SetProxyServer(u"127.0.0.1");
  http->ProxyParams().SetProxyPort(proxy.Port());
  http->ProxyParams().SetProxyUsername(u"pu");
  http->ProxyParams().SetProxyPassword(u"pp");
  http->ProxyParams().SetBasicAuthentication(true);
  // The proxy gets the absolute URL as the target. The Host header names the origin, not the
  // proxy.
  EXPECT_EQ(http->Get(u"http://origin.example:8080/page?q=1"), u"via proxy");
  EXPECT_EQ(http->Get(u"http://origin.example:8080/page"), u"via proxy");
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Method + " " + requests[0].Target,
            "GET http://origin.example:8080/page?q=1");
  EXPECT_EQ(requests[0].Header("Host"), "origin.example:8080");
  EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "Basic cHU6cHA=");
  // The second request reuses the connection to the proxy.
  EXPECT_EQ(requests[1].Connection, 0u);
}

// A TLS handler that does no TLS, over a real socket: the tunnel's plain
// phase and the switch to "TLS" can be watched without a TLS library.
class TPlainTLSHandler : public TIdSSLIOHandlerSocketBase {
 public:
  using TIdSSLIOHandlerSocketBase::TIdSSLIOHandlerSocketBase;
  // Records each pass-through switch in order, then applies it; false is the state the test treats
  // as going through TLS.
  void SetPassThrough(bool AValue) override {
    Log.push_back(AValue);
    TIdSSLIOHandlerSocketBase::SetPassThrough(AValue);
  }
  std::vector<bool> Log;
};

TEST(HttpCycle, HttpsThroughAProxyOpensATunnel) {
  FixtureServer proxy(Bounded());
  // The fixture matches the CONNECT request by its authority-form target, host:443.
  proxy.SetResponse("secure.example:443",
                    "HTTP/1.1 200 Connection established\r\nSet-Cookie: proxy=1\r\n\r\n");
  proxy.SetResponse("/s", HttpResponseBytes(200, "secret page"));
  auto tls = MakeComponent<TPlainTLSHandler>();
  auto http = NewClient();
  http->SetIOHandler(tls.get());
  http->ProxyParams().SetProxyServer(u"127.0.0.1");
  http->ProxyParams().SetProxyPort(proxy.Port());
  http->ProxyParams().SetProxyUsername(u"pu");
  http->ProxyParams().SetProxyPassword(u"pp");
  http->ProxyParams().SetBasicAuthentication(true);
  EXPECT_EQ(http->Get(u"https://secure.example/s"), u"secret page");
  EXPECT_EQ(http->Get(u"https://secure.example/s"), u"secret page");
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // Port 443 comes from the https default and appears in the target, while the Host line has no
  // port. The proxy's credentials travel only on this CONNECT.
  EXPECT_EQ(requests[0].Head,
            "CONNECT secure.example:443 HTTP/1.1\r\nPragma: no-cache\r\n"
            "Proxy-Connection: keep-alive\r\nHost: secure.example\r\n"
            "Accept: text/html, */*\r\nUser-Agent: " +
                std::string(kUserAgent) + "\r\nProxy-Authorization: Basic cHU6cHA=\r\n\r\n");
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(requests[i].Method + " " + requests[i].Target, "GET /s");
    EXPECT_EQ(requests[i].Header("Proxy-Authorization"), "") << "sent through the tunnel";
    EXPECT_EQ(requests[i].Header("Cookie"), "") << "the proxy's cookie was stored";
    EXPECT_EQ(requests[i].Connection, 0u);
  }
  ASSERT_FALSE(tls->Log.empty());
  EXPECT_FALSE(tls->Log.back());  // the request went "through TLS"
  // Exactly one switch to TLS across both Gets, so the tunnel and its TLS state are reused for the
  // second request.
  EXPECT_EQ(std::count(tls->Log.begin(), tls->Log.end(), false), 1);
}

TEST(HttpCycle, HttpsWithoutATlsHandlerSendsNothing) {
  FixtureServer proxy(Bounded());
  auto http = NewClient();
  for (bool viaProxy : {false, true}) {
    SCOPED_TRACE(viaProxy ? "proxy" : "direct");
    if (viaProxy) {
      http->ProxyParams().SetProxyServer(u"127.0.0.1");
      http->ProxyParams().SetProxyPort(proxy.Port());
    }
    try {
      // An https URL with the default socket handler raises before connecting, whether direct or
      // through a proxy.
      http->Get(U("https://" + proxy.HostPort() + "/s"));
      ADD_FAILURE() << "no exception";
    } catch (const EIdIOHandlerPropInvalid& e) {
      EXPECT_EQ(e.Message(), u"IOHandler value is not valid");
    }
  }
  EXPECT_EQ(proxy.AcceptedConnections(), 0u);
}

TEST(HttpCycle, ProxyRefusingTheTunnelRaises) {
  FixtureServer proxy(Bounded());
  proxy.SetResponse("denied.example:443", HttpResponseBytes(403, "no"));
  // The proxy closes without any answer, which surfaces as a general EIdException, not a protocol
  // error.
  proxy.SetResponse("silent.example:443", FixtureResponse::Closing(""));
  auto tls = MakeComponent<TPlainTLSHandler>();
  auto http = NewClient();
  http->SetIOHandler(tls.get());
  http->ProxyParams().SetProxyServer(u"127.0.0.1");
  http->ProxyParams().SetProxyPort(proxy.Port());
  try {
    http->Get(u"https://denied.example/");
    ADD_FAILURE() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 403);
  }
  EXPECT_THROW(http->Get(u"https://silent.example/"), EIdException);
  // Neither refused tunnel led to a plain request reaching the proxy.
  for (const auto& r : proxy.Requests()) EXPECT_EQ(r.Method, "CONNECT");
}

// --- request heads -------------------------------------------------------------------------

// The exact head of the default GET, of one with custom lines among the
// typed ones, of a plainly proxied one and of one with stored cookies; each
// sent twice by one client (the second must not carry anything over from
// the first), and RawHeaders left holding the lines that went out.
TEST(HttpCycle, RequestHeadsAreByteExactAndRepeatable) {
  struct Case {
    const char* Name;
    std::function<void(TIdHTTP&, FixtureServer&)> SetUp;
    std::string Url;  // "{host}" stands for the server's host and port
    std::string Head;
    // A line that RawHeaders keeps (empty) before this one, but never sends.
    const char* EmptyLineBefore = nullptr;
  };
  const std::string agent = std::string("User-Agent: ") + kUserAgent + "\r\n";
  // In the second case, the warm-up request sends extra lines that are then cleared. The checks
  // show none of them come back on the repeated Get.
  const std::vector<Case> cases = {
      {"default GET", [](TIdHTTP&, FixtureServer&) {}, "http://{host}/a?b=1",
       "GET /a?b=1 HTTP/1.1\r\nHost: {host}\r\nAccept: text/html, */*\r\n"
       "Accept-Encoding: identity\r\n" +
           agent + "\r\n"},
      {"default GET after a longer head from the same client",
       [](TIdHTTP& AHttp, FixtureServer& AServer) {
         TIdHTTPRequest& r = AHttp.Request();
         r.CustomHeaders().Add(u"X-Gone: 1");
         r.SetReferer(u"http://from.example/");
         r.SetAcceptLanguage(u"en");
         AHttp.Get(U(AServer.Url("/warm")));
         r.CustomHeaders().Clear();
         r.SetReferer(u"");
         r.SetAcceptLanguage(u"");
       },
       "http://{host}/a?b=1",
       "GET /a?b=1 HTTP/1.1\r\nHost: {host}\r\nAccept: text/html, */*\r\n"
       "Accept-Encoding: identity\r\n" +
           agent + "\r\n"},
      {"custom lines",
       [](TIdHTTP& AHttp, FixtureServer&) {
         TIdHTTPRequest& r = AHttp.Request();
         r.CustomHeaders().Add(u"X-One: 1");
         r.CustomHeaders().Add(u"accept: application/json");  // the typed value replaces it here
         r.CustomHeaders().Add(u"X-Folded: a");
         r.CustomHeaders().Add(u"\t b");  // joined to the line above
         r.CustomHeaders().Add(u"");      // kept in RawHeaders, never sent
         // A second X-One line stays separate from the first and keeps its place in the list.
         r.CustomHeaders().Add(u"X-One: 2");
         // The typed Referer set next replaces this custom line's value in place, which is why
         // Referer comes after X-One: 2 in the expected head.
         r.CustomHeaders().Add(u"Referer: custom");
         r.SetReferer(u"http://from.example/");
         r.SetCacheControl(u"no-cache");
         r.SetRange(u"bytes=0-9");
         r.SetAcceptLanguage(u"en");
         // The override goes out as an X-HTTP-Method-Override line, while the request line stays
         // GET.
         r.SetMethodOverride(u"PATCH");
         r.SetUsername(u"user");
         r.SetPassword(u"pass");
         r.SetBasicAuthentication(true);
       },
       "http://{host}/c",
       "GET /c HTTP/1.1\r\nCache-control: no-cache\r\nX-One: 1\r\n"
       "Accept: text/html, */*\r\nX-Folded: a b\r\nX-One: 2\r\n"
       "Referer: http://from.example/\r\nHost: {host}\r\nAccept-Encoding: identity\r\n"
       "Accept-Language: en\r\n" +
           agent +
           "Range: bytes=0-9\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"
           "X-HTTP-Method-Override: PATCH\r\n\r\n",
       "X-One: 2"},
      {"plain proxy, HTTP/1.0",
       [](TIdHTTP& AHttp, FixtureServer& AServer) {
         // Over a proxy, this HTTP/1.0 head adds "Proxy-Connection: keep-alive" and sends the
         // absolute target.
         AHttp.SetProtocolVersion(pv1_0);
         AHttp.ProxyParams().SetProxyServer(u"127.0.0.1");
         AHttp.ProxyParams().SetProxyPort(AServer.Port());
         AHttp.ProxyParams().SetProxyUsername(u"pu");
         AHttp.ProxyParams().SetProxyPassword(u"pp");
         AHttp.ProxyParams().SetBasicAuthentication(true);
         // The proxy record's line takes the place of a custom one.
         AHttp.Request().CustomHeaders().Add(u"Proxy-Authorization: stale");
         AHttp.Request().CustomHeaders().Add(u"X-After: 1");
       },
       "http://origin.example:8080/p",
       "GET http://origin.example:8080/p HTTP/1.0\r\nProxy-Authorization: Basic cHU6cHA=\r\n"
       "X-After: 1\r\nProxy-Connection: keep-alive\r\nHost: origin.example:8080\r\n"
       "Accept: text/html, */*\r\nAccept-Encoding: identity\r\n" +
           agent + "\r\n"},
      {"stored cookies",
       [](TIdHTTP& AHttp, FixtureServer& AServer) {
         // The lang cookie has Path=/k and the test later requests /k/page, so both cookies are
         // sent. A Cookie2 version line follows them.
         AServer.SetResponse("/login", HttpResponseBytes(200, "in",
                                                         "Set-Cookie: sid=abc; Path=/\r\n"
                                                         "Set-Cookie: lang=en; Path=/k\r\n"));
         AHttp.Get(U(AServer.Url("/login")));
       },
       "http://{host}/k/page",
       "GET /k/page HTTP/1.1\r\nHost: {host}\r\nAccept: text/html, */*\r\n"
       "Accept-Encoding: identity\r\n" +
           agent + "Cookie: sid=abc; lang=en\r\nCookie2: $Version=\"1\"\r\n\r\n"},
  };
  // Replaces every "{host}", a 6-character token, with the server's host and port.
  const auto withHost = [](std::string AText, const std::string& AHost) {
    for (size_t at; (at = AText.find("{host}")) != std::string::npos;) AText.replace(at, 6, AHost);
    return AText;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FixtureServer server(Bounded());
    // Kept alive for the HTTP/1.0 client as well, so that the second request
    // reuses the connection.
    server.SetDefaultResponse(
        HttpResponseBytes(200, "ok", "Connection: keep-alive\r\nProxy-Connection: keep-alive\r\n"));
    auto http = NewClient();
    c.SetUp(*http, server);
    const std::string expected = withHost(c.Head, server.HostPort());
    // The lines after the request line.
    std::string lines = expected.substr(expected.find("\r\n") + 2);
    // Drops the final CRLF that ends the head.
    lines.resize(lines.size() - 2);
    // RawHeaders keeps the empty custom line as an empty entry, and Text() renders it as an extra
    // CRLF before "X-One: 2".
    if (c.EmptyLineBefore) lines.insert(lines.find(c.EmptyLineBefore), "\r\n");
    // SetUp may already have sent requests (the warm-up, the login), so the checks below count
    // from here.
    const size_t before = server.RequestCount();
    for (int i = 0; i < 2; ++i) {
      http->Get(U(withHost(c.Url, server.HostPort())));
      // After each Get, RawHeaders must equal the lines that went out. The second Get therefore
      // proves nothing was carried over from the first.
      EXPECT_EQ(ToUtf8(http->Request().RawHeaders().Text()), lines) << "request " << i;
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].Head, expected);
    EXPECT_EQ(requests[before + 1].Head, expected);
    // Both requests share one connection, so the keep-alive answer was honoured.
    EXPECT_EQ(requests[before + 1].Connection, requests[before].Connection);
  }
}

// --- cookies and text ------------------------------------------------------------------------

TEST(HttpCycle, CookiesCarryOverToLaterRequests) {
  FixtureServer server(Bounded());
  server.SetResponse("/login", HttpResponseBytes(200, "in", "Set-Cookie: sid=abc; Path=/\r\n"));
  server.SetDefaultResponse(HttpResponseBytes(200, "page"));
  auto http = NewClient();
  http->Get(U(server.Url("/login")));
  http->Get(U(server.Url("/account")));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Cookie"), "");
  EXPECT_EQ(requests[1].Header("Cookie"), "sid=abc");

  auto off = NewClient();
  // With cookies off, the Set-Cookie line is ignored and the later request sends no Cookie header.
  off->SetAllowCookies(false);
  off->Get(U(server.Url("/login")));
  off->Get(U(server.Url("/account")));
  EXPECT_EQ(server.Requests().back().Header("Cookie"), "");
}

TEST(HttpCycle, TextResultsAreDecodedByTheDeclaredCharset) {
  const std::string bytes = "\xe7\xa2\xba";
  // The same three bytes, each taken as the code point of equal value.
  const String latin = u"\u00e7\u00a2\u00ba";
  struct Case {
    const char* ContentType;  // empty: no header
    String Expected;
  };
  // Only a known declared charset decodes the bytes as UTF-8. No charset, an unknown charset, or
  // no Content-Type at all each fall back to the one-byte-per-character reading.
  const std::vector<Case> cases = {
      {"text/html; charset=utf-8", u"\u78ba"},
      {"text/html", latin},
      {"text/plain; charset=no-such-charset", latin},
      {"", latin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ContentType);
    FixtureServer server(Bounded());
    const std::string header =
        *c.ContentType ? std::string("Content-Type: ") + c.ContentType + "\r\n" : "";
    server.SetDefaultResponse(HttpResponseBytes(200, bytes, header));
    EXPECT_EQ(NewClient()->Get(U(server.Url("/t"))), c.Expected);
  }
}

TEST(HttpCycle, MetaCharsetAppliesOnlyToLaterResponsesWithoutContentType) {
  FixtureServer server(Bounded());
  const std::string big5 = "\xa4\xa4";  // one character in Big5
  server.SetResponse("/page",
                     HttpResponseBytes(200,
                                       "<html><head><meta http-equiv=\"Content-Type\" "
                                       "content=\"text/html; charset=big5\"></head><body>" +
                                           big5 + "</body></html>",
                                       "Content-Type: text/html\r\n"));
  server.SetResponse("/bare", HttpResponseBytes(200, big5));
  server.SetResponse("/octets", HttpResponseBytes(200, "\xe7\xa2\xba",
                                                  "Content-Type: application/octet-stream\r\n"));
  server.SetResponse("/utf8", HttpResponseBytes(200, "x",
                                                "Content-Type: text/plain; "
                                                "charset=utf-8\r\n"));
  auto http = NewClient();
  const String page = http->Get(U(server.Url("/page")));
  EXPECT_NE(page.find(u"\u00a4\u00a4"), String::npos);  // served as ISO-8859-1
  // /bare has no Content-Type, so the big5 meta charset seen in /page decodes its two bytes as one
  // character.
  EXPECT_EQ(http->Get(U(server.Url("/bare"))), u"\u4e2d");
  http->Get(U(server.Url("/utf8")));
  EXPECT_EQ(http->Get(U(server.Url("/octets"))), u"\u78ba");  // the earlier utf-8 carries over
}

}  // namespace
}  // namespace wb::test

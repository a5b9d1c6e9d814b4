// Enough checks of the scriptable fixture server to trust it in the client's
// tests: request capture and splitting, the delivery modes, the tunnel and
// the deadline.
#include "support/FixtureServer.h"
#include "support/Peers.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

namespace wb::test {
namespace {

// A 200 with the ten-byte body 0123456789 and an extra Content-Type line, shared by the delivery
// modes.
const std::string kOk = HttpResponseBytes(200, "0123456789", "Content-Type: text/plain\r\n");

TEST(FixtureServer, CapturesAndSplitsRequestsOnAKeptAliveConnection) {
  FixtureServer server;
  // A list of answers for one path is served in turn.
  server.SetResponses("/a", {HttpResponseBytes(200, "first"), HttpResponseBytes(200, "second")});
  const std::string get = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
  // The body holds a CRLF, so it can be framed only by Content-Length 5, not by line ends.
  const std::string post = "POST /a?q=1 HTTP/1.1\r\nContent-Length: 5\r\n\r\nab\r\nc";
  const std::string chunked =
      "POST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "6;ext=1\r\nhello \r\n5\r\nworld\r\n0\r\nTrailer: t\r\n\r\n";
  RawHttpClient client(server.Port());
  // All three requests go out in one send and must be split by their framing.
  ASSERT_TRUE(client.Send(get + post + chunked));
  EXPECT_EQ(client.Read().Body, "first");
  EXPECT_EQ(client.Read().Body, "second");  // by path, the query ignored
  EXPECT_EQ(client.Read().Status, 404);     // not scripted

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Raw, get);
  EXPECT_EQ(requests[1].Raw, post);
  EXPECT_EQ(requests[1].Body, "ab\r\nc");
  EXPECT_EQ(requests[1].Target, "/a?q=1");
  EXPECT_EQ(requests[2].Raw, chunked);
  EXPECT_EQ(requests[2].Body, "hello world");
  // The header was sent as Transfer-Encoding, so the lookup ignores case.
  EXPECT_EQ(requests[2].Header("transfer-encoding"), "chunked");
  // Connections are numbered from 0 in accept order; all three requests came on the first.
  for (const auto& r : requests) EXPECT_EQ(r.Connection, 0u);

  RawHttpClient second(server.Port());
  ASSERT_TRUE(second.Send(get));
  EXPECT_EQ(second.Read().Body, "second");  // the last of a sequence repeats
  EXPECT_EQ(server.Requests().back().Connection, 1u);
  EXPECT_EQ(server.AcceptedConnections(), 2u);
}

// Reads with plain recv until the peer ends the connection; the errno of
// the end (0 for an orderly close).
int ReadToEnd(int AFd, std::string& VData) {
  char buffer[4096];
  for (;;) {
    pollfd p{AFd, POLLIN, 0};
    // A timeout and a poll error both yield ETIMEDOUT, so a peer that stays open cannot hang the
    // test.
    if (::poll(&p, 1, 3000) <= 0) return ETIMEDOUT;
    const ssize_t n = ::recv(AFd, buffer, sizeof buffer, 0);
    if (n > 0) {
      VData.append(buffer, static_cast<size_t>(n));
      continue;
    }
    // recv returns 0 at an orderly close and -1 with errno set otherwise, such as ECONNRESET for a
    // reset.
    return n == 0 ? 0 : errno;
  }
}

TEST(FixtureServer, DeliveryModes) {
  FixtureServer server;
  server.SetResponse("/slow", FixtureResponse::Slowly(kOk, 7, 2));
  // Sends only the first 20 bytes of kOk, then closes.
  server.SetResponse("/truncated", FixtureResponse::Truncated(kOk, 20));
  server.SetResponse("/reset", FixtureResponse::ResetAfterHead(kOk));
  // The head promises 9 bytes, only "abc" follows, and the connection stays open.
  server.SetResponse("/silent",
                     FixtureResponse::Silent("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"));
  server.SetResponse("/closing", FixtureResponse::Closing(kOk));
  server.SetResponse("/until-close", "HTTP/1.1 200 OK\r\n\r\nbody to the end");
  server.SetResponse("/endless", FixtureResponse::Endless("HTTP/1.1 200 OK\r\n", "X-A: b\r\n"));
  const auto get = [](const char* APath) {
    return std::string("GET ") + APath + " HTTP/1.1\r\n\r\n";
  };
  {
    RawHttpClient c(server.Port());
    ASSERT_TRUE(c.Send(get("/slow")));
    EXPECT_EQ(c.Read().Body, "0123456789");
    ASSERT_TRUE(c.Send(get("/slow")));  // still open afterwards
    EXPECT_EQ(c.Read().Body, "0123456789");
  }
  {
    RawHttpClient c(server.Port());
    ASSERT_TRUE(c.Send(get("/truncated")));
    EXPECT_EQ(c.ReadUntilClose(), kOk.substr(0, 20));
  }
  {
    RawHttpClient c(server.Port());
    ASSERT_TRUE(c.Send(get("/reset")));
    std::string data;
    // Plain recv shows the reset as ECONNRESET; what came before it is exactly the head through
    // its blank line.
    EXPECT_EQ(ReadToEnd(c.Fd(), data), ECONNRESET);
    EXPECT_EQ(data, kOk.substr(0, kOk.find("\r\n\r\n") + 4));
  }
  {
    RawHttpClient c(server.Port());
    ASSERT_TRUE(c.Send(get("/silent")));
    EXPECT_EQ(c.ReadSome(1000).substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_FALSE(c.PeerClosed(300));  // open, and nothing more comes
  }
  // Closing ends a framed answer with a close; a raw answer without length counts as complete once
  // the close ends it.
  for (const char* path : {"/closing", "/until-close"}) {
    SCOPED_TRACE(path);
    RawHttpClient c(server.Port());
    ASSERT_TRUE(c.Send(get(path)));
    EXPECT_TRUE(c.Read().Complete);
    EXPECT_TRUE(c.PeerClosed(3000));
  }
  {
    RawHttpClient c(server.Port());
    ASSERT_TRUE(c.Send(get("/endless")));
    std::string data;
    // Reads 1 MiB of the endless head; an empty read would mean the server stopped sending.
    while (data.size() < 1024 * 1024) {
      const std::string some = c.ReadSome(64 * 1024);
      ASSERT_FALSE(some.empty());
      data += some;
    }
    ASSERT_EQ(data.rfind("HTTP/1.1 200 OK\r\nX-A: b\r\nX-A: b\r\n", 0), 0u);
    // The head never ends: no blank line appears in the first mebibyte.
    EXPECT_EQ(data.find("\r\n\r\n"), std::string::npos);
  }
}

TEST(FixtureServer, ConnectIsAnsweredAndTheConnectionBecomesATunnelToItself) {
  FixtureServer server;
  // An answer keyed by host:port replies to the CONNECT, whose target is that authority rather
  // than a path.
  server.SetResponse(server.HostPort(), "HTTP/1.1 200 Connection established\r\n\r\n");
  server.SetResponse("/inside", HttpResponseBytes(200, "tunnelled"));
  RawHttpClient client(server.Port());
  ASSERT_TRUE(client.Send("CONNECT " + server.HostPort() +
                          " HTTP/1.1\r\nHost: " + server.HostPort() + "\r\n\r\n"));
  EXPECT_EQ(client.Read(/*ANoBody=*/true).Status, 200);
  // After the 200 the same socket is served as if it had reached the server anew, so a plain GET
  // gets the scripted page.
  ASSERT_TRUE(client.Send("GET /inside HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(client.Read().Body, "tunnelled");
  // The tunnel needed no second accept.
  EXPECT_EQ(server.AcceptedConnections(), 1u);
  EXPECT_EQ(server.Requests().front().Method, "CONNECT");
}

class FixtureServerFamily : public ::testing::TestWithParam<bool> {};

TEST_P(FixtureServerFamily, HandlerDecidesEveryAnswer) {
  const bool ipv6 = GetParam();
  if (ipv6) WB_REQUIRE_IPV6_LOOPBACK();
  FixtureOptions options;
  options.Ipv6 = ipv6;
  FixtureServer server(options);
  // Scripted as 500, but once a handler is set this answer is not used.
  server.SetResponse("/x", HttpResponseBytes(500, "scripted"));  // the handler wins
  server.SetHandler([](const FixtureRequest& r) {
    return HttpResponseBytes(200, r.Method + " " + r.Target + " " + r.Body);
  });
  RawHttpClient client(server.Port(), ipv6);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Send("PUT /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"));
  EXPECT_EQ(client.Read().Body, "PUT /x abc");
  // The IPv6 host is bracketed in the URL.
  EXPECT_EQ(server.Url("/p"), std::string("http://") + (ipv6 ? "[::1]:" : "127.0.0.1:") +
                                  std::to_string(server.Port()) + "/p");
}

// Runs the test once over each loopback family, named by the lambda.
INSTANTIATE_TEST_SUITE_P(Loopback, FixtureServerFamily, ::testing::Values(false, true),
                         [](const auto& AInfo) { return AInfo.param ? "IPv6" : "IPv4"; });

TEST(FixtureServer, StopsByItselfAtTheDeadline) {
  FixtureOptions options;
  // The server shuts itself down 300 ms after starting, whatever is still open.
  options.DeadlineMs = 300;
  FixtureServer server(options);
  // Requests are held without an answer, so only the deadline can end the connection.
  server.SetDefaultResponse(FixtureResponse::Silent());
  RawHttpClient client(server.Port());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n\r\n"));
  // Waits until the request is captured, so the close below comes after the server has seen it.
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_TRUE(client.PeerClosed(5000));
  // The listener is gone too: a new connection fails.
  EXPECT_FALSE(RawHttpClient(server.Port()).Connected());
}

}  // namespace
}  // namespace wb::test

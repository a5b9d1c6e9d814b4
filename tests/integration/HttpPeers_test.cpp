// The client against real servers: nginx (HTTP/1.1, keep-alive) and
// Python's http.server (HTTP/1.0, every answer ends with a close, so each
// request needs a connection of its own).
#include <gtest/gtest.h>

#include <string>

#include "core/IdExceptionCore.h"
#include "core/IdGlobal.h"
#include "http/IdHTTP.h"
#include "platform/Classes.h"
#include "support/ExternalServers.h"
#include "support/Peers.h"

namespace wb::test {
namespace {

// A client that counts the connections it opens.
struct CountingClient {
  // Both timeouts are 5000, so a peer that hangs fails the test instead of stalling it. The
  // OnConnected handler adds one to Connects for each connection the client opens, and each test
  // compares that count with the number of connections it expects.
  CountingClient() {
    http->SetConnectTimeout(5000);
    http->SetReadTimeout(5000);
    http->SetOnConnected([this](TComponent*) { ++Connects; });
  }
  TComponentPtr<TIdHTTP> http = MakeComponent<TIdHTTP>();
  int Connects = 0;
};

// Converts a UTF-8 std::string to String with FromUtf8, so URLs built by std::string concatenation
// can be passed to TIdHTTP.
String U(const std::string& AText) {
  return FromUtf8(AText);
}

// Copies the stream's bytes into a std::string one for one, without decoding, so binary bodies
// compare exactly.
std::string Body(const TMemoryStream& AStream) {
  const TBytes& bytes = AStream.Bytes();
  return std::string(bytes.begin(), bytes.end());
}

TEST(HttpPeers, NginxServesEveryOperationOnOneConnection) {
  WB_REQUIRE_NGINX();
  NginxServer nginx;
  const std::string base = "http://127.0.0.1:" + std::to_string(nginx.Port());
  CountingClient client;
  TIdHTTP& http = *client.http;

  // HEAD comes first. Its Content-Length of 17 is the length of "hello from nginx\n", the body GET
  // returns next. The Last-Modified date is kept for the conditional request further down, and
  // ASSERT_GT stops the test if no date was parsed.
  http.Head(U(base + "/hello.txt"));
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.Response().ContentLength(), 17);
  const TDateTime lastModified = http.Response().LastModified();
  ASSERT_GT(lastModified, 0);

  EXPECT_EQ(http.Get(U(base + "/hello.txt")), u"hello from nginx\n");
  TMemoryStream big;
  http.Get(U(base + "/big.bin"), &big);
  const std::string bytes = Body(big);
  ASSERT_EQ(bytes.size(), 256u * 1024);
  bool pattern = true;
  // Byte i must equal i % 251, so byte 251 is 0 and byte 300 is 49. The loop stops at the first
  // mismatch.
  for (size_t i = 0; i < bytes.size() && pattern; ++i) {
    pattern = static_cast<unsigned char>(bytes[i]) == i % 251;
  }
  EXPECT_TRUE(pattern);

  http.Request().SetLastModified(lastModified);  // goes out as If-Modified-Since
  // By default a 304 is not an accepted answer, so Get throws EIdHTTPProtocolException with
  // ErrorCode 304.
  try {
    http.Get(U(base + "/hello.txt"));
    ADD_FAILURE() << "no exception for 304";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 304);
  }
  TMemoryStream unchanged;
  // Passing {304} as the accepted codes turns the same answer into a normal return with an empty
  // stream.
  http.Get(U(base + "/hello.txt"), &unchanged, {304});
  EXPECT_EQ(http.ResponseCode(), 304);
  EXPECT_EQ(unchanged.Size(), 0);
  // Sets LastModified back to 0 so the requests that follow are not conditional on the stored
  // date.
  http.Request().SetLastModified(0);

  try {
    http.Get(U(base + "/missing.txt"));
    ADD_FAILURE() << "no exception for 404";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 404);
    EXPECT_NE(e.ErrorMessage().find(u"404"), String::npos);
  }

  // The client follows the single redirect from /old itself, so RedirectCount is 1 and the final
  // code is the target's 200.
  http.SetHandleRedirects(true);
  const String index = http.Get(U(base + "/old"));
  EXPECT_EQ(http.RedirectCount(), 1);
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_FALSE(index.empty());
  // A count of 1 shows that every request reused one keep-alive connection, including the 404
  // error and the followed redirect. nginx's error log is printed if the count differs.
  EXPECT_EQ(client.Connects, 1) << nginx.ErrorLog();
}

TEST(HttpPeers, PythonHttp10BodiesEndWithTheConnection) {
  WB_REQUIRE_PYTHON();
  PythonHttpServer python;
  std::string large;
  // Character i is 'a' + i % 26, so i = 27 gives 'b'. At 300000 bytes the body is large enough to
  // need many reads.
  for (int i = 0; i < 300'000; ++i) large += static_cast<char>('a' + i % 26);
  python.WriteFile("large.txt", large);
  python.WriteFile("until-close/large.txt", large);
  const std::string base = "http://127.0.0.1:" + std::to_string(python.Port());
  CountingClient client;
  TIdHTTP& http = *client.http;

  EXPECT_EQ(http.Get(U(base + "/hello.txt")), u"hello from python\n");
  TMemoryStream out;
  http.Get(U(base + "/large.txt"), &out);
  EXPECT_EQ(Body(out), large);
  // No length: the body is whatever came before the close.
  TMemoryStream unsized;
  http.Get(U(base + "/until-close/large.txt"), &unsized);
  EXPECT_EQ(http.Response().RawHeaders().Values(u"Content-Length"), u"");
  EXPECT_EQ(Body(unsized), large);
  http.Head(U(base + "/hello.txt"));
  EXPECT_EQ(http.ResponseCode(), 200);
  try {
    http.Get(U(base + "/nothing-here"));
    ADD_FAILURE() << "no exception for 404";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 404);
  }
  // Five requests are made: three GETs that succeed, one HEAD and the 404 GET. The HTTP/1.0 server
  // closes after each answer, so each request opens its own connection.
  EXPECT_EQ(client.Connects, 5);
}

}  // namespace
}  // namespace wb::test

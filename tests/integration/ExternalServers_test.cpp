// Smoke tests of the real servers the client's tests run against, over plain
// sockets: they must start, serve what their helpers promise and go away.
#include "support/ExternalServers.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <string>

#include "support/FixtureServer.h"

namespace wb::test {
namespace {

// AExtra must be complete header lines ending in CRLF; the final CRLF ends the head.
std::string Request(const std::string& AMethod, const std::string& APath,
                    const std::string& AExtra = "") {
  return AMethod + " " + APath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + AExtra + "\r\n";
}

TEST(ExternalServers, NginxServesFilesOnOneKeptAliveConnection) {
  WB_REQUIRE_NGINX();
  NginxServer nginx;
  // Every exchange below uses this one connection, so each answer must be framed exactly for the
  // next to parse.
  RawHttpClient client(nginx.Port());
  ASSERT_TRUE(client.Connected());

  ASSERT_TRUE(client.Send(Request("HEAD", "/hello.txt")));
  const RawResponse head = client.Read(/*ANoBody=*/true);
  ASSERT_EQ(head.Status, 200) << head.Head;
  // 17 is the size of "hello from nginx\n", the body the GET below returns.
  EXPECT_EQ(head.Header("Content-Length"), "17");
  const std::string lastModified = head.Header("Last-Modified");
  ASSERT_FALSE(lastModified.empty());

  ASSERT_TRUE(client.Send(Request("GET", "/hello.txt")));
  EXPECT_EQ(client.Read().Body, "hello from nginx\n");

  ASSERT_TRUE(
      client.Send(Request("GET", "/hello.txt", "If-Modified-Since: " + lastModified + "\r\n")));
  EXPECT_EQ(client.Read().Status, 304);

  ASSERT_TRUE(client.Send(Request("GET", "/missing")));
  EXPECT_EQ(client.Read().Status, 404);

  ASSERT_TRUE(client.Send(Request("GET", "/old")));
  const RawResponse moved = client.Read();
  EXPECT_EQ(moved.Status, 301);
  EXPECT_TRUE(moved.Header("Location").ends_with("/index.html")) << moved.Header("Location");

  ASSERT_TRUE(client.Send(Request("GET", "/big.bin")));
  const RawResponse big = client.Read();
  ASSERT_EQ(big.Body.size(), 256u * 1024);
  // The file's byte at offset i is i mod 251, so offset 1000 must hold 247.
  EXPECT_EQ(static_cast<unsigned char>(big.Body[1000]), 1000 % 251);

  // A file written while nginx runs is served on the next request without a restart.
  nginx.WriteFile("sub/new.txt", "added");
  ASSERT_TRUE(client.Send(Request("GET", "/sub/new.txt")));
  EXPECT_EQ(client.Read().Body, "added");
}

TEST(ExternalServers, PythonHttp10ServerEndsEachResponseByClosing) {
  WB_REQUIRE_PYTHON();
  PythonHttpServer python;
  RawHttpClient client(python.Port());
  ASSERT_TRUE(client.Send("GET /hello.txt HTTP/1.0\r\n\r\n"));
  // ReadUntilClose collects everything, head included, until the server ends the connection.
  const std::string all = client.ReadUntilClose();
  EXPECT_EQ(all.rfind("HTTP/1.0 200", 0), 0u) << all;
  EXPECT_TRUE(all.ends_with("\r\n\r\nhello from python\n")) << all;
  // 18 is the size of "hello from python\n".
  EXPECT_NE(all.find("Content-Length: 18\r\n"), std::string::npos) << all;
  EXPECT_TRUE(client.PeerClosed(1000));

  RawHttpClient untilClose(python.Port());
  // Under /until-close/ the answer has no length, and the body ends only with the connection.
  ASSERT_TRUE(untilClose.Send("GET /until-close/hello.txt HTTP/1.0\r\n\r\n"));
  const std::string unsized = untilClose.ReadUntilClose();
  EXPECT_TRUE(unsized.ends_with("\r\n\r\nhello from python\n")) << unsized;
  EXPECT_EQ(unsized.find("Content-Length"), std::string::npos) << unsized;
}

}  // namespace
}  // namespace wb::test

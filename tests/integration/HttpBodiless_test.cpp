// Answers that cannot have a body (to HEAD; 204, 304) end with their head on
// every path of the request cycle (success, error, redirect, challenge),
// whatever their "Content-Length" says, and leave the connection as the
// server meant it: kept alive or closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/IdExceptionCore.h"
#include "core/IdGlobal.h"
#include "http/IdHTTP.h"
#include "platform/Classes.h"
#include "support/ExternalServers.h"
#include "support/FixtureServer.h"
#include "support/Peers.h"

namespace wb::test {
namespace {

// A waiting client fails with "Read timed out." instead of passing late.
TComponentPtr<TIdHTTP> BoundedClient() {
  auto http = MakeComponent<TIdHTTP>();
  http->SetConnectTimeout(5000);
  http->SetReadTimeout(3000);
  return http;
}

std::string Body(const TMemoryStream& AStream) {
  const TBytes& bytes = AStream.Bytes();
  return std::string(bytes.begin(), bytes.end());
}

struct StatusCase {
  int Status;
  bool Follow;       // HandleRedirects
  bool Credentials;  // a user name and password for the 401
  int Final;         // the call's final status
  bool Raises;       // an EIdHTTPProtocolException with Final
};

// How the server frames its answers.
struct Scripted {
  bool Head;
  bool KeepAlive;
  bool Length;  // a Content-Length (else chunked when kept alive, until close otherwise)
};

bool Bodiless(bool AHead, int AStatus) {
  return AHead || AStatus == 204 || AStatus == 304;
}

FixtureResponse Answer(const Scripted& AHow, int AStatus, const std::string& AExtra,
                       const std::string& ABody) {
  std::string head = "HTTP/1.1 " + std::to_string(AStatus) + " Status\r\n" + AExtra;
  if (!AHow.KeepAlive) head += "Connection: close\r\n";
  std::string body;
  if (Bodiless(AHow.Head, AStatus)) {
    // What a GET would have got is announced; nothing follows the head.
    if (AHow.Length) head += "Content-Length: " + std::to_string(ABody.size()) + "\r\n";
  } else if (AHow.Length) {
    head += "Content-Length: " + std::to_string(ABody.size()) + "\r\n";
    body = ABody;
  } else if (AHow.KeepAlive) {
    head += "Transfer-Encoding: chunked\r\n";
    body = "9\r\n" + ABody + "\r\n0\r\n\r\n";
  } else {
    body = ABody;
  }
  FixtureResponse response(head + "\r\n" + body);
  response.After = AHow.KeepAlive ? AfterSend::KeepOpen : AfterSend::Close;
  return response;
}

TEST(HttpBodiless, EveryPathEndsAtOnceWithTheRightStatusAndConnection) {
  const StatusCase statuses[] = {
      {200, false, false, 200, false}, {204, false, false, 204, false},
      {301, true, false, 200, false},  {301, false, false, 301, true},
      {302, true, false, 200, false},  {302, false, false, 302, true},
      {304, false, false, 304, true},  {401, false, true, 200, false},
      {401, false, false, 401, true},  {404, false, false, 404, true},
      {500, false, false, 500, true},
  };
  for (const bool head : {true, false}) {
    for (const StatusCase& s : statuses) {
      for (const bool keepAlive : {true, false}) {
        for (const bool length : {true, false}) {
          SCOPED_TRACE(std::string(head ? "HEAD " : "GET ") + std::to_string(s.Status) +
                       (s.Follow ? " followed" : "") + (s.Credentials ? " answered" : "") +
                       (keepAlive ? ", kept alive" : ", closing") +
                       (length ? ", with length" : ", without length"));
          FixtureServer server(FixtureOptions{.DeadlineMs = 15'000});
          server.SetHandler([&](const FixtureRequest& r) -> FixtureResponse {
            const bool isHead = r.Method == "HEAD";
            const Scripted asked{isHead, keepAlive, length};
            if (r.Target == "/next") return HttpResponseBytes(200, "next");
            if (r.Target == "/landed") return Answer(asked, 200, "", "landed!!!");
            std::string extra;
            if (s.Status == 301 || s.Status == 302) extra = "Location: /landed\r\n";
            if (s.Status == 401) {
              if (!r.Header("Authorization").empty()) return Answer(asked, 200, "", "welcome!!");
              extra = "WWW-Authenticate: Basic realm=\"r\"\r\n";
            }
            return Answer(asked, s.Status, extra, "nine byte");
          });
          auto http = BoundedClient();
          http->SetHandleRedirects(s.Follow);
          if (s.Credentials) {
            http->SetHTTPOptions({hoInProcessAuth, hoForceEncodeParams});
            http->Request().SetUsername(u"user");
            http->Request().SetPassword(u"pass");
          }
          TMemoryStream out;
          int code = 0;
          try {
            if (head) {
              http->Head(FromUtf8(server.Url("/s")));
            } else {
              http->Get(FromUtf8(server.Url("/s")), &out);
            }
            code = http->ResponseCode();
            EXPECT_FALSE(s.Raises);
          } catch (const EIdHTTPProtocolException& e) {
            code = e.ErrorCode();
            EXPECT_TRUE(s.Raises);
          }
          EXPECT_EQ(code, s.Final);
          const size_t passes = server.RequestCount();
          const size_t connections = server.AcceptedConnections();
          // Every pass of a kept-alive exchange went over one connection.
          EXPECT_EQ(connections, keepAlive ? 1u : passes);
          if (!s.Raises && !Bodiless(head, s.Final)) {
            EXPECT_EQ(Body(out), s.Final == 200 && passes > 1
                                     ? (s.Status == 401 ? "welcome!!" : "landed!!!")
                                     : "nine byte");
          } else {
            EXPECT_EQ(Body(out), "");
          }
          EXPECT_EQ(http->Get(FromUtf8(server.Url("/next"))), u"next");
          EXPECT_EQ(server.AcceptedConnections(), connections + (keepAlive ? 0u : 1u));
        }
      }
    }
  }
}

// A server that does send bytes after a bodiless head: they are no body,
// and the next request goes out on a new connection.
TEST(HttpBodiless, BytesAfterABodilessHeadAreNotReadAsItsBody) {
  FixtureServer server(FixtureOptions{.DeadlineMs = 15'000});
  FixtureResponse stray("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnine byte");
  stray.After = AfterSend::KeepOpen;
  server.SetResponse("/s", stray);
  server.SetResponse("/next", HttpResponseBytes(200, "next"));
  auto http = BoundedClient();
  try {
    http->Head(FromUtf8(server.Url("/s")));
    ADD_FAILURE() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 404);
    EXPECT_EQ(e.ErrorMessage(), u"");
  }
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_EQ(http->Get(FromUtf8(server.Url("/next"))), u"next");
  EXPECT_EQ(server.AcceptedConnections(), 2u);
}

TEST(HttpBodiless, NginxHeadOfAMissingPageOrARedirectKeepsTheConnection) {
  WB_REQUIRE_NGINX();
  NginxServer nginx;
  const std::string base = "http://127.0.0.1:" + std::to_string(nginx.Port());
  auto http = BoundedClient();
  int connects = 0;
  http->SetOnConnected([&](TComponent*) { ++connects; });
  struct Row {
    const char* Path;
    bool Follow;
    int Final;
    bool Raises;
  } rows[] = {
      {"/missing.txt", false, 404, true},
      {"/old", false, 301, true},
      {"/old", true, 200, false},
      {"/hello.txt", false, 200, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.Path) + (row.Follow ? " followed" : ""));
    http->SetHandleRedirects(row.Follow);
    int code = 0;
    try {
      http->Head(FromUtf8(base + row.Path));
      code = http->ResponseCode();
      EXPECT_FALSE(row.Raises);
    } catch (const EIdHTTPProtocolException& e) {
      code = e.ErrorCode();
      EXPECT_TRUE(row.Raises);
      EXPECT_EQ(e.ErrorMessage(), u"");
    }
    EXPECT_EQ(code, row.Final);
    // nginx announces the length of the page a GET would get.
    EXPECT_GT(http->Response().ContentLength(), 0);
  }
  EXPECT_EQ(http->Get(FromUtf8(base + "/hello.txt")), u"hello from nginx\n");
  EXPECT_EQ(connects, 1);
}

}  // namespace
}  // namespace wb::test

// The demo sites, driven over plain sockets: what the bench's six commands
// rely on, and the server's bounds.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "demo/DemoServer.h"
#include "demo/DemoSites.h"
#include "support/FixtureServer.h"

namespace wb {
namespace {

using test::RawHttpClient;
using test::RawResponse;

// Path the stock site answers POSTs on; the forum answers 404 to it, as the 404 test checks.
constexpr char kStockPath[] = "/ch/trading/indices/MI_5MINS_HIST/MI_5MINS_HIST.php";

// Strict conversion with iconv; nullopt-like empty flag on invalid input.
struct Converted {
  // Set only when iconv converted the whole input without an error; Text means nothing otherwise.
  bool Ok = false;
  std::string Text;
};

// Converts AInput from encoding AFrom to ATo in one iconv call; an encoding iconv does not know,
// an invalid or truncated input sequence, or a full output buffer leaves Ok false and Text empty.
Converted Convert(const std::string& AInput, const char* AFrom, const char* ATo) {
  Converted result;
  iconv_t cd = ::iconv_open(ATo, AFrom);
  if (cd == reinterpret_cast<iconv_t>(-1)) return result;
  // Four output bytes per input byte plus slack is enough here: UTF-8 to UTF-16LE needs at most
  // two per input byte, and Big5 to UTF-8 at most three for each two-byte character.
  std::string out(AInput.size() * 4 + 16, '\0');
  // iconv takes a non-const input pointer but only reads through it.
  char* in = const_cast<char*>(AInput.data());
  size_t inLeft = AInput.size();
  char* dst = out.data();
  size_t outLeft = out.size();
  // iconv advances in and dst and lowers inLeft and outLeft as it goes; it returns (size_t)-1 on
  // an invalid or incomplete sequence or when the output fills.
  const size_t rc = ::iconv(cd, &in, &inLeft, &dst, &outLeft);
  ::iconv_close(cd);
  // The descriptor is already closed, so this early return leaks nothing.
  if (rc == static_cast<size_t>(-1)) return result;
  // Trims to the bytes written, the buffer size minus what iconv left unused.
  out.resize(out.size() - outLeft);
  return {true, out};
}

// HTTP/1.0 closes after the answer unless the request asks to keep alive, so the header lets one
// socket carry more; Content-Length is the exact body size, 0 for the empty body.
std::string LoginRequest(const std::string& ABody) {
  // What the bench's form post sends: HTTP/1.0 asking to keep the connection.
  return "POST /userlogin.php?action=post HTTP/1.0\r\n"
         "Connection: keep-alive\r\n"
         "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(ABody.size()) + "\r\nHost: x\r\nAccept: text/html, */*\r\n\r\n" + ABody;
}

// AExtra must be whole header lines, each ending in CRLF; the final CRLF ends the head.
std::string Get(const std::string& APath, const std::string& AExtra = "") {
  return "GET " + APath + " HTTP/1.1\r\nHost: x\r\n" + AExtra + "\r\n";
}

// Opens a fresh connection per call; EXPECT rather than ASSERT lets a failed connect still reach
// Read, whose result the caller checks.
RawResponse Exchange(uint16_t APort, const std::string& ARequest) {
  RawHttpClient client(APort);
  EXPECT_TRUE(client.Connected());
  EXPECT_TRUE(client.Send(ARequest));
  return client.Read();
}

class DemoSitesTest : public ::testing::Test {
 protected:
  // Each test starts its own sites, so ports, password and sessions do not carry over between
  // tests.
  void SetUp() override { FSites = DemoSites::Start(); }
  std::unique_ptr<DemoSites> FSites;
};

TEST_F(DemoSitesTest, LoginAcceptsTheBenchFormAndThePlainFormAndTheCookieGreets) {
  const std::string pwd = FSites->Password();
  // The bench's option percent-encodes everything after the first "=",
  // which turns the submit value's "%" into "%25".
  const std::vector<std::string> bodies = {
      "venderName=demo&venderPwd=" + pwd + "&Submit=%25E7%25A2%25BA%25E5%25AE%259A",
      "venderName=demo&venderPwd=" + pwd + "&Submit=%E7%A2%BA%E5%AE%9A",
  };
  // regex_match anchors both ends, so the id must be exactly 32 lowercase hex digits and the
  // header must carry exactly these attributes.
  const std::regex cookie("ruma_sid=([0-9a-f]{32}); Path=/; HttpOnly");
  std::vector<std::string> tokens;
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    const RawResponse login = Exchange(FSites->ForumPort(), LoginRequest(body));
    ASSERT_EQ(login.Status, 200);
    EXPECT_EQ(login.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(login.Body.find("登入成功"), std::string::npos);
    std::smatch m;
    const std::string setCookie = login.Header("Set-Cookie");
    ASSERT_TRUE(std::regex_match(setCookie, m, cookie)) << setCookie;
    tokens.push_back(m[1]);

    // The session cookie comes after an unrelated one, so the server must find it in a list rather
    // than take the first pair.
    const RawResponse page = Exchange(
        FSites->ForumPort(), Get("/", "Cookie: other=1; ruma_sid=" + tokens.back() + "\r\n"));
    ASSERT_EQ(page.Status, 200);
    EXPECT_NE(page.Body.find("您好，demo！"), std::string::npos);
  }
  // Each successful login gets its own session id, even for the same user.
  EXPECT_NE(tokens[0], tokens[1]);
}

TEST_F(DemoSitesTest, LoginRefusesWrongCredentials) {
  const std::string pwd = FSites->Password();
  std::string samePasswordLength = pwd;
  // Flips the last character ('a' becomes 'b', anything else becomes 'a'), so this guess always
  // differs from the password yet has its length.
  samePasswordLength.back() = samePasswordLength.back() == 'a' ? 'b' : 'a';
  // A wrong password, a same-length one, the user name in other case, another user, a prefix and
  // an extension of the right password, no password field and an empty body.
  const std::vector<std::string> bodies = {
      "venderName=demo&venderPwd=wrong",
      "venderName=demo&venderPwd=" + samePasswordLength,
      "venderName=DEMO&venderPwd=" + pwd,
      "venderName=guest&venderPwd=" + pwd,
      "venderName=demo&venderPwd=" + pwd.substr(0, pwd.size() - 1),
      "venderName=demo&venderPwd=" + pwd + "x",
      "venderName=demo",
      "",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    const RawResponse r = Exchange(FSites->ForumPort(), LoginRequest(body));
    // A refusal is still 200 with the failure text; the absent Set-Cookie shows that no session
    // was made.
    ASSERT_EQ(r.Status, 200);
    EXPECT_NE(r.Body.find("登入失敗"), std::string::npos);
    EXPECT_EQ(r.Header("Set-Cookie"), "");
  }
  // Every login in this test failed and the sites are fresh, so this well-formed id names no
  // session and the page must greet a guest.
  const RawResponse page = Exchange(
      FSites->ForumPort(), Get("/", "Cookie: ruma_sid=00000000000000000000000000000000\r\n"));
  EXPECT_EQ(page.Body.find("您好，demo"), std::string::npos);
  EXPECT_NE(page.Body.find("訪客您好"), std::string::npos);
}

TEST_F(DemoSitesTest, FrontPageIsUtf8HtmlWithMetaTags) {
  const RawResponse r = Exchange(FSites->ForumPort(), Get("/"));
  ASSERT_EQ(r.Status, 200);
  ASSERT_TRUE(r.Complete);
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
  ASSERT_FALSE(r.Body.empty());
  EXPECT_EQ(r.Body[0], '<');
  EXPECT_NE(r.Body.find("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"),
            std::string::npos);
  EXPECT_NE(r.Body.find("<meta http-equiv=\"Content-Language\" content=\"zh-TW\">"),
            std::string::npos);
  // Conversion to UTF-16LE serves only as a strict UTF-8 check; the converted text is not used.
  const Converted utf16 = Convert(r.Body, "UTF-8", "UTF-16LE");
  EXPECT_TRUE(utf16.Ok) << "the page is not valid UTF-8";
  EXPECT_NE(r.Body.find("ruma 論壇"), std::string::npos);
}

TEST_F(DemoSitesTest, StockPageIsBig5WithoutByteOrderMark) {
  const std::string body = "myear=100&mmon=06";
  // The hard-coded Content-Length 17 is the size of body: 9 for myear=100, 1 for the ampersand, 7
  // for mmon=06.
  const RawResponse r = Exchange(
      FSites->StockPort(), std::string("POST ") + kStockPath +
                               " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded; "
                               "charset=utf-8\r\nContent-Length: 17\r\n\r\n" +
                               body);
  ASSERT_EQ(r.Status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=big5");
  ASSERT_GE(r.Body.size(), 3u);
  EXPECT_EQ(r.Body[0], '<');  // no byte-order mark of any kind
  // The body must fail as UTF-8, which rules out a page sent in UTF-8 instead of Big5.
  EXPECT_FALSE(Convert(r.Body, "UTF-8", "UTF-16LE").Ok) << "expected Big5 bytes, got UTF-8";

  // Decoding to UTF-8 lets the expected strings be written as plain literals.
  const Converted text = Convert(r.Body, "BIG5", "UTF-8");
  ASSERT_TRUE(text.Ok);
  for (const char* expected : {"臺灣證券交易所", "100年06月 發行量加權股價指數歷史資料", "收盤指數",
                               "虛構", "made up for the demo", "100/06/01", "100/06/30"}) {
    EXPECT_NE(text.Text.find(expected), std::string::npos) << expected;
  }
  // 4 and 5 June 2011 were a Saturday and a Sunday; June had 22 weekdays.
  EXPECT_EQ(text.Text.find("100/06/04"), std::string::npos);
  EXPECT_EQ(text.Text.find("100/06/05"), std::string::npos);
  size_t rows = 0;
  // Counts occurrences: each day is one row starting with this prefix, and ++p restarts the search
  // one byte past the last hit so it is not counted twice.
  for (size_t p = 0; (p = text.Text.find("<tr><td>100/06/", p)) != std::string::npos; ++p) ++rows;
  EXPECT_EQ(rows, 22u);
}

TEST_F(DemoSitesTest, StockPageRefusesInvalidMonthOrYear) {
  for (const std::string body : {"myear=100&mmon=13", "myear=abc&mmon=06", "myear=100&mmon=0"}) {
    SCOPED_TRACE(body);
    const RawResponse r = Exchange(
        FSites->StockPort(), std::string("POST ") + kStockPath + " HTTP/1.0\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(r.Status, 400);
  }
}

TEST_F(DemoSitesTest, UnknownPathsAndSitesAnswer404) {
  // Each site serves only its own paths: the forum's front page and login are 404 on the stock
  // port, the stock path is 404 on the forum.
  const struct {
    uint16_t Port;
    std::string Path;
  } cases[] = {{FSites->ForumPort(), "/nothing"},
               {FSites->ForumPort(), kStockPath},
               {FSites->StockPort(), "/"},
               {FSites->StockPort(), "/userlogin.php"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    const RawResponse r = Exchange(c.Port, Get(c.Path));
    EXPECT_EQ(r.Status, 404);
    EXPECT_TRUE(r.Complete);
    EXPECT_NE(r.Body.find("404"), std::string::npos);
  }
}

TEST_F(DemoSitesTest, RecordsTheLastRequestHeadPerPath) {
  // Before any request to a path, the lookup yields an empty string.
  EXPECT_EQ(FSites->LastRequestHead("/"), "");
  // One kept-alive connection carries every request, so the record changes per request, not per
  // connection.
  RawHttpClient client(FSites->ForumPort());
  for (const char* agent :
       {"Mozilla/3.0 (compatible)", "Mozilla/3.0 (compatible; Wirebench Library)"}) {
    ASSERT_TRUE(client.Send(Get("/", std::string("User-Agent: ") + agent + "\r\n")));
    ASSERT_EQ(client.Read().Status, 200);
    const std::string head = FSites->LastRequestHead("/");
    // Only the latest head is kept: after the second agent, it holds the second header line.
    EXPECT_NE(head.find(std::string("\r\nUser-Agent: ") + agent + "\r\n"), std::string::npos)
        << head;
  }
  ASSERT_TRUE(client.Send(LoginRequest("venderName=demo&venderPwd=x")));
  ASSERT_EQ(client.Read().Status, 200);
  // The login is recorded under its full target with the query and under the bare path; rfind(...,
  // 0) == 0 checks that the head starts with the request line.
  EXPECT_EQ(FSites->LastRequestHead("/userlogin.php?action=post").rfind("POST /userlogin.php", 0),
            0u);
  EXPECT_EQ(FSites->LastRequestHead("/userlogin.php").rfind("POST /userlogin.php", 0), 0u);
  // The POST left the record for "/" alone, which still holds the last GET's agent.
  EXPECT_NE(FSites->LastRequestHead("/").find("Wirebench Library"), std::string::npos);
}

TEST_F(DemoSitesTest, KeepsHttp11AndAskedForHttp10ConnectionsOpen) {
  // HTTP/1.1 stays open unless asked to close; HTTP/1.0 closes unless asked to keep alive.
  const struct {
    std::string Request;
    bool KeptOpen;
  } cases[] = {
      {Get("/"), true},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
      {Get("/", "Connection: close\r\n"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Request);
    RawHttpClient client(FSites->ForumPort());
    ASSERT_TRUE(client.Send(c.Request));
    const RawResponse first = client.Read();
    EXPECT_EQ(first.Status, 200);
    EXPECT_TRUE(first.Complete);
    EXPECT_EQ(first.Header("Connection"), c.KeptOpen ? "keep-alive" : "close");
    // A kept connection must serve a second request; a closed one must be shut by the server
    // within two seconds.
    if (c.KeptOpen) {
      ASSERT_TRUE(client.Send(c.Request));
      EXPECT_EQ(client.Read().Status, 200);
    } else {
      EXPECT_TRUE(client.PeerClosed(2000));
    }
  }
}

TEST_F(DemoSitesTest, HeadRequestGetsHeadersOnly) {
  RawHttpClient client(FSites->ForumPort());
  ASSERT_TRUE(client.Send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n"));
  // ANoBody makes the client stop at the head even though Content-Length announces a body.
  const RawResponse head = client.Read(/*ANoBody=*/true);
  EXPECT_EQ(head.Status, 200);
  // The head announces the length a GET would get, not zero.
  EXPECT_NE(head.Header("Content-Length"), "0");
  // The next answer must start right where the head ended.
  ASSERT_TRUE(client.Send(Get("/nothing")));
  // Stray body bytes would be read as this answer's status line, so a 404 shows that the head
  // ended cleanly.
  EXPECT_EQ(client.Read().Status, 404);
}

TEST_F(DemoSitesTest, RejectsMalformedAndOversizedRequestsAndCloses) {
  // A 70 KiB header, an 80 KiB head that never ends, a body too large to accept, a non-numeric or
  // duplicated Content-Length, a chunked upload, a missing version, HTTP/2.0 and a header line
  // without a colon.
  const struct {
    std::string Request;
    int Status;
  } cases[] = {
      {Get("/", "X-Big: " + std::string(70 * 1024, 'a') + "\r\n"), 431},
      {"GET / HTTP/1.1\r\nX-Endless: " + std::string(80 * 1024, 'b'), 431},
      {"POST /userlogin.php HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n", 413},
      {"POST /userlogin.php HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", 400},
      {"POST /userlogin.php HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"POST /userlogin.php HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
      {"GET /\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    // The first 60 bytes tell the cases apart and keep the long strings out of the log.
    SCOPED_TRACE(c.Request.substr(0, 60));
    RawHttpClient client(FSites->ForumPort());
    ASSERT_TRUE(client.Send(c.Request));
    const RawResponse r = client.Read();
    EXPECT_EQ(r.Status, c.Status);
    // Every refusal both announces the close and performs it within three seconds.
    EXPECT_EQ(r.Header("Connection"), "close");
    EXPECT_TRUE(client.PeerClosed(3000));
  }
  // The server is still serving.
  EXPECT_EQ(Exchange(FSites->ForumPort(), Get("/")).Status, 200);
}

// Two sites run at once here, so each Start must pick its own ports and draw its own password.
TEST(DemoSitesStart, PasswordIsDrawnAtRandomForEachStart) {
  const auto a = DemoSites::Start();
  const auto b = DemoSites::Start();
  EXPECT_EQ(a->UserName(), "demo");
  EXPECT_EQ(a->Password().size(), 20u);
  // Twenty characters, letters and digits only.
  EXPECT_TRUE(std::regex_match(a->Password(), std::regex("[A-Za-z0-9]+")));
  EXPECT_NE(a->Password(), b->Password());
  EXPECT_NE(a->ForumPort(), a->StockPort());
  EXPECT_EQ(a->ForumHost(), "127.0.0.1:" + std::to_string(a->ForumPort()));
  EXPECT_EQ(a->StockHost(), "127.0.0.1:" + std::to_string(a->StockPort()));
  // A taken port is reported, not ignored.
  EXPECT_THROW(DemoSites::Start(a->ForumPort()), std::runtime_error);
}

TEST(DemoServerLimits, IdleConnectionsCloseAndConnectionsOverTheCapAreRefused) {
  // A one-second idle limit and a cap of two connections keep the test short; idle and busy fill
  // the cap.
  demo::ServerLimits limits;
  limits.IdleTimeoutMs = 1000;
  limits.MaxConnections = 2;
  demo::DemoServer server(
      [](const demo::HttpRequest&) {
        return demo::HttpResponse{200, {}, "ok"};
      },
      limits);
  // Port 0 asks the system for a free port; AddListener returns the one bound.
  const uint16_t port = server.AddListener(0);
  server.Start();

  RawHttpClient idle(port);
  RawHttpClient busy(port);
  ASSERT_TRUE(busy.Send(Get("/")));
  EXPECT_EQ(busy.Read().Status, 200);
  // The third connection sends nothing; the server answers 503 by itself because the cap is
  // reached.
  RawHttpClient third(port);
  EXPECT_EQ(third.Read().Status, 503);
  // Both held connections are idle now and must be closed by the server.
  EXPECT_TRUE(idle.PeerClosed(3000));
  // Both close within three seconds of a one-second idle limit, freeing their slots.
  EXPECT_TRUE(busy.PeerClosed(3000));
  // Once the held connections are gone, a new one is served again.
  RawHttpClient later(port);
  ASSERT_TRUE(later.Send(Get("/")));
  EXPECT_EQ(later.Read().Status, 200);
  server.Stop();
}

TEST(DemoServerLimits, PipelinedRequestsAreAnsweredInOrder) {
  // The handler echoes path and body, so each answer tells which request it belongs to.
  demo::DemoServer server([](const demo::HttpRequest& r) {
    return demo::HttpResponse{200, {}, r.Path + ":" + r.Body};
  });
  const uint16_t port = server.AddListener(0);
  server.Start();
  RawHttpClient client(port);
  std::string pipeline;
  for (int i = 0; i < 50; ++i) {
    // Content-Length 2 matches the body "ab", so the server finds the next request line only by
    // honouring it.
    pipeline += "POST /" + std::to_string(i) + " HTTP/1.1\r\nContent-Length: 2\r\n\r\nab";
  }
  // All fifty requests go out in one send; the server must split them and answer in arrival order.
  ASSERT_TRUE(client.Send(pipeline));
  for (int i = 0; i < 50; ++i) {
    const RawResponse r = client.Read();
    // ASSERT stops at the first answer out of order instead of reporting every later one as
    // shifted.
    ASSERT_EQ(r.Body, "/" + std::to_string(i) + ":ab");
  }
}

}  // namespace
}  // namespace wb

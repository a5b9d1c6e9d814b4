// The request loop: defaults and linked components, connection reuse,
// redirects, authentication, credentials' origin and the proxy tunnel.
#include <gtest/gtest.h>

#include "http/IdAuthenticationManager.h"
#include "http/IdCookieManager.h"
#include "http/IdHTTPTestDoubles.h"

namespace wb::test {
namespace {

// Builds a redirect with a three-byte body, so tests can tell whether that body reached the output
// or became the error message.
std::string Redirect(int ACode, const std::string& ALocation) {
  return "HTTP/1.1 " + std::to_string(ACode) + " Moved\r\nLocation: " + ALocation +
         "\r\nContent-Length: 3\r\n\r\nxyz";
}

// A minimal 200 whose body 'ok' lets tests count how many answers reached the output stream.
constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
// A Basic challenge with body 'deny'; when a call ends on it, that body is what lands in the
// output.
constexpr std::string_view k401 =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
    "Content-Length: 4\r\n\r\ndeny";

// Adds helpers that read back what the scripted transport received, so tests can check each
// request line and header.
class HttpCycleTest : public HttpTest {
 protected:
  // Every request head sent on connection AConn, in order.
  std::vector<std::string> Heads(int AConn = 0) {
    // Splits the bytes received on one connection at each blank line. A request body sent after a
    // head is not an item of its own; it lands at the start of the next head's chunk.
    std::vector<std::string> heads;
    const std::string& all = io->Received(AConn);
    for (size_t start = 0, end; (end = all.find("\r\n\r\n", start)) != std::string::npos;
         start = end + 4) {
      heads.push_back(all.substr(start, end + 4 - start));
    }
    return heads;
  }
  // The request line: everything before the head's first CRLF.
  static std::string Line(const std::string& AHead) { return AHead.substr(0, AHead.find("\r\n")); }
  // Requires CRLF on both sides, so only a whole header line matches. The request line itself
  // never matches, because no CRLF comes before it.
  static bool Has(const std::string& AHead, const std::string& ALine) {
    return AHead.find("\r\n" + ALine + "\r\n") != std::string::npos;
  }
};

TEST_F(HttpCycleTest, FreshClientDefaults) {
  EXPECT_FALSE(http->HandleRedirects());
  EXPECT_EQ(http->RedirectMaximum(), 15);
  EXPECT_EQ(http->MaxAuthRetries(), 3);
  EXPECT_EQ(http->MaxHeaderLines(), 255);
  EXPECT_EQ(http->ProtocolVersion(), pv1_1);
  EXPECT_TRUE(http->AllowCookies());
  EXPECT_EQ(http->HTTPOptions(), TIdHTTPOptions{hoForceEncodeParams});
  EXPECT_EQ(http->CookieManager(), nullptr);
  EXPECT_EQ(http->Request().UseProxy(), ctNormal);
  EXPECT_EQ(http->ProxyParams().ProxyServer(), u"");
  EXPECT_EQ(ProtocolVersionText(pv1_0), u"1.0");
}

TEST_F(HttpCycleTest, LinkedComponentsAreFreedOnlyWhenOwned) {
  // A manager the client created is freed when replaced; the program's is
  // not, and destroying a linked component clears the reference.
  ServeConnection({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
  TMemoryStream out;
  // This Get creates a cookie manager, since cookies are allowed by default; the client owns that
  // manager.
  http->Get(u"http://www.example.com/", &out);
  ASSERT_NE(http->CookieManager(), nullptr);
  bool ownedFreed = false;
  // The hook reports when the owned manager is freed, which must happen as soon as it is replaced.
  http->CookieManager()->SetOnDestroy([&](TComponent*, TIdCookies*) { ownedFreed = true; });
  auto mine = MakeComponent<TIdCookieManager>();
  http->SetCookieManager(mine.get());
  EXPECT_TRUE(ownedFreed);
  // Unlinking a manager the program made must not free it; reading its collection afterwards is
  // the check.
  http->SetCookieManager(nullptr);
  EXPECT_NE(mine->CookieCollection(), nullptr);
  http->SetCookieManager(mine.get());
  auto auth = MakeComponent<TIdAuthenticationManager>();
  auto compressor = MakeComponent<TReadyCompressor>();
  http->SetAuthenticationManager(auth.get());
  http->SetCompressor(compressor.get());
  // Destroying each linked component must clear the client's reference to it, so the three getters
  // below return null.
  mine.reset();
  auth.reset();
  compressor.reset();
  EXPECT_EQ(http->CookieManager(), nullptr);
  EXPECT_EQ(http->AuthenticationManager(), nullptr);
  EXPECT_EQ(http->Compressor(), nullptr);
}

// Two answers are queued on the first connection and one on a second. The second request to host a
// reuses the first connection; host b needs the second.
TEST_F(HttpCycleTest, KeepAliveReusesTheConnectionPerHost) {
  ServeConnection({kOk, kOk});
  ServeConnection({kOk});
  TMemoryStream out;
  http->Get(u"http://a/", &out);
  http->Get(u"http://a/x", &out);
  EXPECT_EQ(io->Opens(), 1);
  http->Get(u"http://b/", &out);
  EXPECT_EQ(io->Opens(), 2);
  EXPECT_EQ(Heads(0).size(), 2u);
}

TEST_F(HttpCycleTest, IdleConnectionTheServerDroppedIsReplaced) {
  // Closed while idle: noticed before sending.
  io->NextConnection().Send(kOk).CloseAfter(1);
  ServeConnection({kOk});
  // Reset while idle.
  io->NextConnection().Send(kOk).ResetAfter(1);
  ServeConnection({kOk});
  TMemoryStream out;
  for (int i = 0; i < 4; ++i) {
    // The explicit disconnect puts the third request on a fresh connection, so the reset
    // connection is the one found idle at the fourth.
    if (i == 2) http->Disconnect();
    http->Get(u"http://a/", &out);
  }
  EXPECT_EQ(io->Opens(), 4);
  // Each connection carried exactly one request, so no request went to a connection already known
  // to be gone.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Heads(i).size(), 1u) << i;
}

TEST_F(HttpCycleTest, ConnectionLostRightAfterTheIdleCheckIsRetriedOnce) {
  // The server's close arrives only once the next request is out.
  io->NextConnection().Send(kOk).CloseAfter(2);
  ServeConnection({kOk});
  TMemoryStream out;
  http->Get(u"http://a/", &out);
  http->Get(u"http://a/", &out);
  EXPECT_EQ(Bytes(out), "okok");
  // The second request went out on the first connection, hit the close and was sent once more on a
  // new one; the output holds both bodies.
  EXPECT_EQ(io->Opens(), 2);

  // A fresh connection that fails is not retried.
  io->NextConnection().CloseAfter(1);
  http->Disconnect();
  // After Disconnect there is no reused connection, so the close on the fresh one is raised
  // instead of retried.
  EXPECT_THROW(http->Get(u"http://a/", &out), EIdConnClosedGracefully);
}

// In each row a reused connection closes after the second request. The request is sent again on a
// new connection only for GET and DELETE, and only when no byte of an answer arrived.
TEST_F(HttpCycleTest, OnlyAnUnansweredIdempotentRequestIsSentAgain) {
  struct Row {
    const char16_t* Method;
    const char* Arrived;  // what the server sends on the reused connection before it closes
    bool Resent;
  } rows[] = {
      {u"GET", "", true},
      {u"DELETE", "", true},
      {u"GET", "HTTP/1.1 2", false},
      {u"POST", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ToUtf8(row.Method) + " after \"" + row.Arrived + "\"");
    auto transport = MakeComponent<TScriptedIOHandler>();
    auto client = MakeComponent<TIdHTTP>();
    client->SetIOHandler(transport.get());
    client->SetHTTPOptions({hoKeepOrigProtocol});
    transport->NextConnection().Send(kOk);
    // A partial status line arrives as the answer to the second request before the close.
    if (*row.Arrived) transport->Send(row.Arrived, 2);
    transport->CloseAfter(2);
    transport->NextConnection().Send(kOk);
    TMemoryStream out;
    client->Get(u"http://a/", &out);
    try {
      client->PerformRequest(row.Method, u"http://a/", nullptr, &out, {});
      EXPECT_TRUE(row.Resent);
    } catch (const EIdException& e) {
      EXPECT_FALSE(row.Resent) << e.what();
    }
    // One open means the failure ended the call; two mean the request went out again.
    EXPECT_EQ(transport->Opens(), row.Resent ? 2 : 1);
    client->SetIOHandler(nullptr);
  }
}

TEST_F(HttpCycleTest, PartlyReadResponseIsNeverFollowedOnTheSameConnection) {
  // The body times out half-way; the rest must not be taken for the next
  // answer.
  io->NextConnection()
      .Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab")
      .Send("cde\r\n0\r\n\r\n", 9);
  ServeConnection({kOk});
  // A short read timeout makes the wait for the delayed end of the chunk fail.
  http->SetReadTimeout(20);
  TMemoryStream out;
  EXPECT_THROW(http->Get(u"http://a/", &out), EIdException);
  // Worked out again when read: the time-out closed the connection.
  EXPECT_FALSE(http->Response().KeepAlive());
  http->Get(u"http://a/", &out);
  // A second open shows the leftover chunk bytes were not read as this answer.
  EXPECT_EQ(io->Opens(), 2);
}

// Fifteen redirects, each to the next path, use up the 15-redirect default. The call then returns
// the last 302 as its result instead of throwing, and no redirect body is copied, so the output
// stays empty.
TEST_F(HttpCycleTest, RedirectLimitEndsTheCallNormally) {
  http->SetHandleRedirects(true);
  io->NextConnection();
  for (int i = 1; i <= 15; ++i) io->Send(Redirect(302, "/r" + std::to_string(i)), i);
  TMemoryStream out;
  http->Get(u"http://a/start", &out);
  EXPECT_EQ(http->RedirectCount(), 15);
  EXPECT_EQ(http->Response().Location(), u"/r15");
  EXPECT_EQ(http->ResponseCode(), 302);
  EXPECT_EQ(Bytes(out), "");
  EXPECT_EQ(Heads().size(), 15u);
  // Head 14 is the fifteenth request, sent for the fourteenth Location; the fifteenth Location is
  // never requested.
  EXPECT_EQ(Line(Heads()[14]), "GET /r14 HTTP/1.1");
}

// With redirects not handled, a 302 raises a protocol exception whose message is the body. Listing
// 302 as an ignored code returns normally. An OnRedirect handler that sets handled ends the call
// after one event.
TEST_F(HttpCycleTest, RedirectWithoutHandlingIsAnErrorUnlessIgnoredOrHandled) {
  ServeConnection({Redirect(302, "/x"), Redirect(302, "/x"), Redirect(302, "/x")});
  TMemoryStream out;
  try {
    http->Get(u"http://a/", &out);
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 302);
    EXPECT_EQ(e.ErrorMessage(), u"xyz");
  }
  http->Get(u"http://a/", &out, {302});
  int calls = 0;
  // The handler gets the Location as sent, unresolved, and redirect number 1.
  http->SetOnRedirect([&](TComponent*, String& dest, int& num, bool& handled, String&) {
    ++calls;
    EXPECT_EQ(dest, u"/x");
    EXPECT_EQ(num, 1);
    EXPECT_FALSE(handled);
    handled = true;
  });
  http->Get(u"http://a/", &out);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(http->ResponseCode(), 302);
  EXPECT_EQ(Heads().size(), 3u);
}

// With these options, a 303 answer to a POST is repeated as a POST with the same body and length.
TEST_F(HttpCycleTest, PostAnswered303IsRepeatedAsPostWithItsBody) {
  http->SetHandleRedirects(true);
  http->SetHTTPOptions({hoKeepOrigProtocol});
  ServeConnection({Redirect(303, "http://a/done"), kOk});
  TMemoryStream body;
  body.WriteBuffer("payload", 7);
  TMemoryStream out;
  http->Post(u"http://a/form", &body, &out);
  const auto heads = Heads();
  ASSERT_EQ(heads.size(), 2u);
  // Heads splits only at blank lines, so the first POST's 7-byte body comes before the second
  // request line in this chunk.
  EXPECT_EQ(Line(heads[1]), "payloadPOST /done HTTP/1.1");
  EXPECT_TRUE(Has(heads[1], "Content-Length: 7"));
  // The repeated body is the last thing on the wire.
  EXPECT_EQ(io->Received(0).substr(io->Received(0).size() - 7), "payload");
  EXPECT_EQ(Bytes(out), "ok");
}

// A 200 with Location is followed, and only the followed page's body reaches the output. A 201
// with Location is not followed, so its own body is kept, three heads in all.
TEST_F(HttpCycleTest, LocationOn200IsFollowedButNotOn201) {
  http->SetHandleRedirects(true);
  ServeConnection({"HTTP/1.1 200 OK\r\nLocation: /next\r\nContent-Length: 1\r\n\r\na", kOk,
                   "HTTP/1.1 201 Created\r\nLocation: /made\r\nContent-Length: 1\r\n\r\nc"});
  TMemoryStream out;
  http->Get(u"http://a/", &out);
  EXPECT_EQ(Bytes(out), "ok");
  TMemoryStream created;
  http->Get(u"http://a/", &created);
  EXPECT_EQ(Bytes(created), "c");
  EXPECT_EQ(Heads().size(), 3u);
}

// The relative Location resolves against the page's directory. The scheme-relative one moves to
// host b, port 8080, on a new connection.
TEST_F(HttpCycleTest, RedirectResolutionAndDestinationRewind) {
  http->SetHandleRedirects(true);
  ServeConnection({Redirect(301, "next.php"), Redirect(302, "//b:8080/far")});
  ServeConnection({kOk});
  TMemoryStream out;
  // Ten bytes already in the output must stay. Redirect bodies written in between are discarded,
  // so the stream goes back to where it started, not to zero.
  out.WriteBuffer("0123456789", 10);
  http->Get(u"http://a/dir/page.php", &out);
  EXPECT_EQ(Bytes(out), "0123456789ok");
  ASSERT_EQ(Heads(0).size(), 2u);
  EXPECT_EQ(Line(Heads(0)[1]), "GET /dir/next.php HTTP/1.1");
  EXPECT_EQ(Line(Heads(1)[0]), "GET /far HTTP/1.1");
  EXPECT_TRUE(Has(Heads(1)[0], "Host: b:8080"));
}

// A Location whose scheme the client does not speak raises EIdUnknownProtocol, and no second
// request is sent.
TEST_F(HttpCycleTest, RedirectToAnotherSchemeIsRefused) {
  http->SetHandleRedirects(true);
  ServeConnection({Redirect(302, "file:///etc/passwd")});
  TMemoryStream out;
  EXPECT_THROW(http->Get(u"http://a/", &out), EIdUnknownProtocol);
  EXPECT_EQ(Heads().size(), 1u);
}

// With hoInProcessAuth the first request goes without credentials, and the 401's Basic challenge
// is answered on the same connection.
TEST_F(HttpCycleTest, BasicChallengeIsAnsweredInProcessUpToTheLimit) {
  http->SetHTTPOptions({hoInProcessAuth});
  http->Request().SetUsername(u"user");
  http->Request().SetPassword(u"pw");
  ServeConnection({k401, kOk});
  TMemoryStream out;
  http->Get(u"http://a/", &out);
  auto heads = Heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_FALSE(Has(heads[0], "Authorization: Basic dXNlcjpwdw=="));
  EXPECT_TRUE(Has(heads[1], "Authorization: Basic dXNlcjpwdw=="));
  EXPECT_EQ(Bytes(out), "ok");

  http->Disconnect();
  // Four 401s: the original request plus three answered retries. The last 401 is then raised, with
  // AuthRetries at the limit of 3.
  ServeConnection({k401, k401, k401, k401});
  try {
    http->Get(u"http://a/", &out);
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
  }
  EXPECT_EQ(Heads(1).size(), 4u);
  EXPECT_EQ(http->AuthRetries(), 3);
}

// A finished authentication stays on the request until the connection closes. Disconnect then
// hands it to the manager under the full URL with its port, and clears it from the request.
TEST_F(HttpCycleTest, FinishedAuthenticationIsReportedWhenTheConnectionCloses) {
  auto manager = MakeComponent<TIdAuthenticationManager>();
  http->SetAuthenticationManager(manager.get());
  http->SetHTTPOptions({hoInProcessAuth});
  http->Request().SetUsername(u"user");
  http->Request().SetPassword(u"pw");
  ServeConnection({k401, kOk});
  TMemoryStream out;
  http->Get(u"http://a:81/p", &out);
  ASSERT_NE(http->Request().Authentication(), nullptr);
  http->Disconnect();
  EXPECT_EQ(http->Request().Authentication(), nullptr);
  ASSERT_EQ(manager->Authentications().size(), 1u);
  EXPECT_EQ(manager->Authentications()[0].URL, u"http://a:81/p");
  EXPECT_EQ(manager->Authentications()[0].Username, u"user");
}

// Without hoInProcessAuth the 401 and its body are the result. The next call, however, carries the
// Basic header from its first request.
TEST_F(HttpCycleTest, WithoutInProcessAuthThe401EndsTheCall) {
  http->Request().SetUsername(u"user");
  http->Request().SetPassword(u"pw");
  ServeConnection({k401, kOk});
  TMemoryStream out;
  http->Get(u"http://a/", &out);
  EXPECT_EQ(http->ResponseCode(), 401);
  EXPECT_EQ(Bytes(out), "deny");
  http->Get(u"http://a/", &out);
  EXPECT_TRUE(Has(Heads()[1], "Authorization: Basic dXNlcjpwdw=="));
}

// The retry after the 401 goes to the URL the program asked for, not to the redirect target that
// drew the challenge.
TEST_F(HttpCycleTest, ChallengeAfterARedirectRetriesTheCallsUrl) {
  http->SetHandleRedirects(true);
  http->SetHTTPOptions({hoInProcessAuth});
  http->Request().SetPassword(u"pw");
  ServeConnection({Redirect(302, "/moved"), k401, kOk});
  TMemoryStream out;
  http->Get(u"http://a/start", &out);
  const auto heads = Heads();
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(Line(heads[2]), "GET /start HTTP/1.1");
}

// OnSelectAuthorization gets the challenge lines and a non-null scheme class. OnAuthorization
// fills in credentials, which are sent and copied back to the request.
TEST_F(HttpCycleTest, ProgramSuppliesCredentialsThroughOnAuthorization) {
  http->SetHTTPOptions({hoInProcessAuth});
  String selected;
  http->SetOnSelectAuthorization(
      [&](TComponent*, TIdAuthenticationClass& AClass, TIdHeaderList* AInfo) {
        selected = AInfo->Get(0);
        EXPECT_NE(AClass, nullptr);
      });
  http->SetOnAuthorization([](TComponent*, TIdAuthentication* AAuth, bool& AHandled) {
    AAuth->SetUsername(u"asked");
    AAuth->SetPassword(u"given");
    AHandled = true;
  });
  ServeConnection({k401, kOk});
  TMemoryStream out;
  http->Get(u"http://a/", &out);
  EXPECT_EQ(selected, u"Basic realm=\"r\"");
  EXPECT_TRUE(Has(Heads()[1], "Authorization: Basic YXNrZWQ6Z2l2ZW4="));
  EXPECT_EQ(http->Request().Username(), u"asked");
}

// Basic credentials on the request go to the call's origin but not to a redirect target on another
// host.
TEST_F(HttpCycleTest, CredentialsStayWithTheirOrigin) {
  http->SetHandleRedirects(true);
  http->Request().SetUsername(u"user");
  http->Request().SetPassword(u"pw");
  http->Request().SetBasicAuthentication(true);
  ServeConnection({Redirect(302, "http://evil:80/steal"), kOk});
  ServeConnection({kOk, kOk});
  TMemoryStream out;
  http->Get(u"http://a/", &out);
  EXPECT_TRUE(Has(Heads(0)[0], "Authorization: Basic dXNlcjpwdw=="));
  EXPECT_EQ(Heads(1)[0].find("Authorization"), std::string::npos);
  // A call the program makes to that origin binds them there.
  http->Get(u"http://evil/again", &out);
  EXPECT_TRUE(Has(Heads(1)[1], "Authorization: Basic dXNlcjpwdw=="));
}

TEST_F(HttpCycleTest, ARedirectToAnotherOriginTakesNoCredentials) {
  // Each row: a redirect to another host, to another port only, and to
  // another scheme only.
  for (const char* target : {"http://b/steal", "http://a:8080/steal", "https://a:80/steal"}) {
    SCOPED_TRACE(target);
    auto tls = MakeComponent<TFakeTLSIOHandler>();
    auto client = MakeComponent<TIdHTTP>();
    client->SetIOHandler(tls.get());
    client->SetHandleRedirects(true);
    client->Request().SetUsername(u"user");
    client->Request().SetPassword(u"pw");
    client->Request().SetBasicAuthentication(true);
    // The TLS-capable double lets the https row connect; each connection answers once.
    tls->NextConnection().Send(Redirect(302, target), 1);
    tls->NextConnection().Send(kOk, 1);
    TMemoryStream out;
    client->Get(u"http://a/", &out);
    EXPECT_EQ(client->ResponseCode(), 200);
    EXPECT_NE(tls->Received(0).find("Authorization: Basic dXNlcjpwdw=="), std::string::npos);
    EXPECT_EQ(tls->Received(1).find("Authorization"), std::string::npos) << tls->Received(1);
    client->SetIOHandler(nullptr);
  }
}

TEST_F(HttpCycleTest, EachCallBindsCredentialsToItsOwnOrigin) {
  http->SetHTTPOptions({hoInProcessAuth});
  http->Request().SetUsername(u"user");
  http->Request().SetPassword(u"pw");
  int selections = 0;
  http->SetOnSelectAuthorization(
      [&](TComponent*, TIdAuthenticationClass&, TIdHeaderList*) { ++selections; });
  ServeConnection({k401, kOk});
  ServeConnection({k401, kOk});
  TMemoryStream out;
  http->Get(u"http://a/", &out);
  // The same credentials, another host, a later call: its challenge is
  // answered too, through the events.
  http->Get(u"http://b/", &out);
  EXPECT_EQ(selections, 2);
  EXPECT_TRUE(Has(Heads(0)[1], "Authorization: Basic dXNlcjpwdw=="));
  EXPECT_TRUE(Has(Heads(1)[1], "Authorization: Basic dXNlcjpwdw=="));
  EXPECT_EQ(http->ResponseCode(), 200);
}

TEST_F(HttpCycleTest, HandlerCredentialsGoOnlyToTheOriginThatAsked) {
  // Each row: the origin that asks first, then another that differs in
  // host, only in port, or only in scheme. The other origin gets the
  // handler's answer for it only after asking itself.
  struct Row {
    const char16_t* First;
    const char16_t* Other;
  } rows[] = {
      {u"http://a/", u"http://b/"},
      {u"http://a/", u"http://a:8080/"},
      {u"http://a/", u"https://a:80/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ToUtf8(row.Other));
    auto tls = MakeComponent<TFakeTLSIOHandler>();
    auto client = MakeComponent<TIdHTTP>();
    client->SetIOHandler(tls.get());
    client->SetHTTPOptions({hoInProcessAuth});
    std::vector<String> askedFor;
    client->SetOnAuthorization([&](TComponent*, TIdAuthentication* AAuth, bool& AHandled) {
      // Records host and port of the origin being asked. The first answer gets one username and
      // every later answer another.
      askedFor.push_back(client->URL().Host() + u":" + client->URL().Port());
      AAuth->SetUsername(askedFor.size() == 1 ? u"first" : u"other");
      AAuth->SetPassword(u"pw");
      AHandled = true;
    });
    // Connection A answers a challenge, accepts the reply, then serves the repeated call.
    // Connection B first serves a request with no credentials, then its own challenge and reply.
    tls->NextConnection().Send(k401, 1).Send(kOk, 2).Send(kOk, 3);
    tls->NextConnection().Send(kOk, 1).Send(k401, 2).Send(kOk, 3);
    TMemoryStream out;
    client->Get(row.First, &out);
    client->Get(row.First, &out);
    client->Get(row.Other, &out);
    client->Get(row.Other, &out);
    ASSERT_EQ(askedFor.size(), 2u);
    const std::string first = "Authorization: Basic Zmlyc3Q6cHc=";
    const std::string& wireA = tls->Received(0);
    const std::string& wireB = tls->Received(1);
    // The answer, then the next call to the same origin.
    ASSERT_NE(wireA.find(first), std::string::npos);
    // Finding the first token at two positions shows it went with the reply and again with the
    // next call to that origin.
    EXPECT_NE(wireA.find(first), wireA.rfind(first));
    // No part of the first handler answer's token may appear on the other origin's connection.
    EXPECT_EQ(wireB.find("Zmlyc3Q6"), std::string::npos) << wireB;
    EXPECT_NE(wireB.find("Authorization: Basic b3RoZXI6cHc="), std::string::npos) << wireB;
    client->SetIOHandler(nullptr);
  }
}

// The handler's answer to a proxy's 407 is sent to that proxy on later requests too. Once the
// proxy server changes, the default Basic header to the new proxy must not carry it.
TEST_F(HttpCycleTest, HandlerProxyCredentialsGoOnlyToThatProxy) {
  const std::string k407 =
      "HTTP/1.1 407 Proxy Auth\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
      "Content-Length: 0\r\n\r\n";
  http->ProxyParams().SetProxyServer(u"proxy");
  http->ProxyParams().SetProxyPort(8080);
  http->ProxyParams().SetBasicAuthentication(true);
  http->SetHTTPOptions({hoInProcessAuth});
  http->SetOnProxyAuthorization([](TComponent*, TIdAuthentication* AAuth, bool& AHandled) {
    AAuth->SetUsername(u"pu");
    AAuth->SetPassword(u"pp");
    AHandled = true;
  });
  ServeConnection({k407, kOk, kOk});
  ServeConnection({kOk});
  TMemoryStream out;
  http->Get(u"http://a/", &out);
  http->Get(u"http://a/", &out);
  EXPECT_TRUE(Has(Heads(0)[2], "Proxy-Authorization: Basic cHU6cHA=")) << Heads(0)[2];
  http->ProxyParams().SetProxyServer(u"other-proxy");
  http->Get(u"http://a/", &out);
  // Basic by default still goes out, without what the first proxy was given.
  EXPECT_EQ(Heads(1)[0].find("cHU6cHA="), std::string::npos) << Heads(1)[0];
}

// User information in a Location is neither stored as the request's username nor turned into an
// Authorization header.
TEST_F(HttpCycleTest, UserInformationOfALocationIsNotTaken) {
  http->SetHandleRedirects(true);
  ServeConnection({Redirect(302, "http://mallory:secret@a/x"), kOk});
  TMemoryStream out;
  http->Get(u"http://a/", &out);
  EXPECT_EQ(http->Request().Username(), u"");
  EXPECT_EQ(Heads()[1].find("Authorization"), std::string::npos);
}

// Stored proxy credentials are not sent in reply to a 407 while no OnProxyAuthorization is set, so
// the first call raises on its 407.
TEST_F(HttpCycleTest, ProxyChallengeIsAnsweredOnlyWithAHandler) {
  http->ProxyParams().SetProxyServer(u"proxy");
  http->ProxyParams().SetProxyPort(8080);
  http->ProxyParams().SetProxyUsername(u"pu");
  http->ProxyParams().SetProxyPassword(u"pp");
  http->SetHTTPOptions({hoInProcessAuth});
  const std::string k407 =
      "HTTP/1.1 407 Proxy Auth\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
      "Content-Length: 0\r\n\r\n";
  ServeConnection({k407, k407, kOk});
  TMemoryStream out;
  EXPECT_THROW(http->Get(u"http://a/", &out), EIdHTTPProtocolException);
  // With credentials at hand the scheme need not ask; the handler only has
  // to be there.
  http->SetOnProxyAuthorization(
      [](TComponent*, TIdAuthentication*, bool& AHandled) { AHandled = true; });
  // The second 407 is answered with the stored credentials, making three heads in all.
  http->Get(u"http://a/", &out);
  ASSERT_EQ(Heads().size(), 3u);
  EXPECT_TRUE(Has(Heads()[2], "Proxy-Authorization: Basic cHU6cHA=")) << Heads()[2];
  EXPECT_EQ(Bytes(out), "ok");
}

// The same helpers with a TLS-capable transport linked in place of the plain one.
class HttpTlsTest : public HttpCycleTest {
 protected:
  HttpTlsTest() { http->SetIOHandler(tls.get()); }
  TComponentPtr<TFakeTLSIOHandler> tls = MakeComponent<TFakeTLSIOHandler>();
};

// A client with no I/O handler, and one with a plain handler, both refuse https with
// EIdIOHandlerPropInvalid. The attempt gives the bare client no handler.
TEST_F(HttpTlsTest, HttpsNeedsATlsHandler) {
  auto bare = MakeComponent<TIdHTTP>();
  TMemoryStream out;
  EXPECT_THROW(bare->Get(u"https://a/", &out), EIdIOHandlerPropInvalid);
  EXPECT_EQ(bare->IOHandler(), nullptr);
  http->SetIOHandler(io.get());
  try {
    http->Get(u"https://a/", &out);
    FAIL() << "no exception";
  } catch (const EIdIOHandlerPropInvalid& e) {
    EXPECT_EQ(e.Message(), u"IOHandler value is not valid");
  }
  // Through a proxy too: never in clear.
  http->ProxyParams().SetProxyServer(u"proxy");
  http->ProxyParams().SetProxyPort(8080);
  EXPECT_THROW(http->Get(u"https://a/", &out), EIdIOHandlerPropInvalid);
  // Going through a proxy changes nothing: no connection is opened.
  EXPECT_EQ(io->Opens(), 0);
}

TEST_F(HttpTlsTest, DirectHttpsGoesOverTls) {
  tls->NextConnection().Send(kOk);
  TMemoryStream out;
  http->Get(u"https://a/", &out);
  // Everything the client sent on this connection went inside TLS, and the handler was given the
  // request URI to check.
  EXPECT_EQ(tls->ReceivedInTls(0), tls->Received(0));
  EXPECT_TRUE(Has(tls->Received(0), "Host: a"));
  EXPECT_EQ(tls->URIToCheck(), u"https://a/");
}

// CONNECT names the origin and carries the proxy's credentials in clear. Both GETs then run inside
// TLS on that one connection.
TEST_F(HttpTlsTest, TunnelThroughAProxy) {
  http->ProxyParams().SetProxyServer(u"proxy");
  http->ProxyParams().SetProxyPort(3128);
  http->ProxyParams().SetProxyUsername(u"pu");
  http->ProxyParams().SetProxyPassword(u"pp");
  http->ProxyParams().SetBasicAuthentication(true);
  // A line the program adds with the proxy's header name stays out of the
  // tunnel as well.
  http->Request().CustomHeaders().AddValue(u"Proxy-Authorization", u"Basic Y3VzdG9t");
  tls->NextConnection()
      .Send("HTTP/1.1 200 Connection established\r\nSet-Cookie: proxy=1\r\n\r\n", 1)
      .Send(kOk, 2)
      .Send(kOk, 3);
  TMemoryStream out;
  http->Get(u"https://origin:8443/secret", &out);
  http->Get(u"https://origin:8443/again", &out);
  EXPECT_EQ(tls->Opens(), 1);
  const std::string& all = tls->Received(0);
  const std::string connect = all.substr(0, all.find("\r\n\r\n") + 4);
  EXPECT_EQ(Line(connect), "CONNECT origin:8443 HTTP/1.1");
  EXPECT_TRUE(Has(connect, "Proxy-Authorization: Basic cHU6cHA="));
  // Everything after the CONNECT went through TLS, without the proxy's
  // credentials.
  EXPECT_EQ(all.substr(connect.size()), tls->ReceivedInTls(0));
  EXPECT_EQ(tls->ReceivedInTls(0).find("Proxy-Authorization"), std::string::npos);
  EXPECT_EQ(Line(tls->ReceivedInTls(0)), "GET /secret HTTP/1.1");
  // The Set-Cookie on the proxy's CONNECT answer is not stored for the origin.
  ASSERT_NE(http->CookieManager(), nullptr);
  EXPECT_EQ(http->CookieManager()->CookieCollection()->Count(), 0);
}

// Three connections: a 403 to CONNECT, one closed after the first read, and a 407 with no handler.
// Each call fails, and nothing is sent through TLS.
TEST_F(HttpTlsTest, TunnelRefusalsAreErrors) {
  http->ProxyParams().SetProxyServer(u"proxy");
  http->ProxyParams().SetProxyPort(3128);
  tls->NextConnection().Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\n\r\nno");
  tls->NextConnection().CloseAfter(1);
  tls->NextConnection().Send(
      "HTTP/1.1 407 Proxy Auth\r\nProxy-Authenticate: Basic\r\nContent-Length: 0\r\n\r\n");
  TMemoryStream out;
  for (int i = 0; i < 3; ++i) {
    try {
      http->Get(u"https://origin/", &out);
      ADD_FAILURE() << "no exception " << i;
    } catch (const EIdHTTPProtocolException& e) {
      // The closed connection may surface as a protocol exception with code -1 or as
      // EIdConnClosedGracefully; either passes, but only for that index.
      const int expected[] = {403, -1, 407};
      EXPECT_EQ(e.ErrorCode(), expected[i]);
    } catch (const EIdConnClosedGracefully&) {
      EXPECT_EQ(i, 1);
    }
    EXPECT_EQ(tls->ReceivedInTls(i), "") << i;
  }
}

TEST_F(HttpTlsTest, AProxysPageSetsNothingForTheOrigin) {
  // A 407 answered without hoInProcessAuth ends the call with the proxy's
  // page; its META tags must not plant cookies or a charset for the origin.
  http->ProxyParams().SetProxyServer(u"proxy");
  http->ProxyParams().SetProxyPort(3128);
  http->SetOnProxyAuthorization(
      [](TComponent*, TIdAuthentication*, bool& AHandled) { AHandled = true; });
  const std::string page =
      "<html><head><meta http-equiv=\"Set-Cookie\" content=\"planted=1\">"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\"></head></html>";
  tls->NextConnection().Send(
      "HTTP/1.1 407 Proxy Auth\r\nProxy-Authenticate: Basic\r\nContent-Type: text/html\r\n"
      "Content-Length: " +
      std::to_string(page.size()) + "\r\n\r\n" + page);
  TMemoryStream out;
  EXPECT_THROW(http->Get(u"https://origin/", &out), EIdHTTPProtocolException);
  EXPECT_EQ(http->MetaHTTPEquiv().RawHeaders().Count(), 0);
  // No cookie manager need exist after this call; if one does, it must be empty.
  if (http->CookieManager()) {
    EXPECT_EQ(http->CookieManager()->CookieCollection()->Count(), 0);
  }
}

}  // namespace
}  // namespace wb::test

// Results a user checks first, over loopback against the fixture server:
// where a reference or a redirect goes (RFC 3986's examples, with the path
// the server sees), that header bytes survive both ways, which heads are
// refused, how proxies' answers and credentials are handled, and how a
// connection is kept after odd framings.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/IdExceptionCore.h"
#include "core/IdGlobal.h"
#include "http/IdCookieManager.h"
#include "http/IdHTTP.h"
#include "http/IdURI.h"
#include "net/IdSSLIOHandlerSocketBase.h"
#include "platform/Classes.h"
#include "support/FixtureServer.h"

namespace wb::test {
namespace {

// Each call returns a new client with a 5000 connect timeout and a 3000 read timeout, so no kept
// connection or cookie carries over from another case.
TComponentPtr<TIdHTTP> NewClient() {
  auto http = MakeComponent<TIdHTTP>();
  http->SetConnectTimeout(5000);
  http->SetReadTimeout(3000);
  return http;
}

// Sets the fixture server's DeadlineMs to 30000 and MaxConnections to 256 for every test in this
// file.
FixtureOptions Bounded() {
  FixtureOptions options;
  options.DeadlineMs = 30'000;
  options.MaxConnections = 256;
  return options;
}

String U(const std::string& AText) {
  return FromUtf8(AText);
}

// --- where a reference goes ----------------------------------------------------------

struct ReferenceCase {
  std::string Reference;
  std::string Target;  // the request target the server must see; empty: no request
};

// RFC 3986, 5.4.1 and 5.4.2, against the base http://a/b/c/d;p?q with the
// loopback server for "a". "g:h" names another scheme; "//g" is replaced by
// the loopback authority (no test resolves names); "http:g" is read the
// backward-compatible way (5.4.2).
std::vector<ReferenceCase> RfcCases(const std::string& AAuthority) {
  // Each Target is the path and query the server receives when the reference is resolved against
  // /b/c/d;p?q. For example, "../g" drops "d;p" to get /b/c/, then ".." climbs to /b/, which gives
  // /b/g. No Target ever holds a fragment.
  return {
      // normal examples
      {"g:h", ""},
      {"g", "/b/c/g"},
      {"./g", "/b/c/g"},
      {"g/", "/b/c/g/"},
      {"/g", "/g"},
      {"//" + AAuthority + "/g", "/g"},
      {"?y", "/b/c/d;p?y"},
      {"g?y", "/b/c/g?y"},
      {"#s", "/b/c/d;p?q"},
      {"g#s", "/b/c/g"},
      {"g?y#s", "/b/c/g?y"},
      {";x", "/b/c/;x"},
      {"g;x", "/b/c/g;x"},
      {"g;x?y#s", "/b/c/g;x?y"},
      {"", "/b/c/d;p?q"},
      {".", "/b/c/"},
      {"./", "/b/c/"},
      {"..", "/b/"},
      {"../", "/b/"},
      {"../g", "/b/g"},
      {"../..", "/"},
      {"../../", "/"},
      {"../../g", "/g"},
      // abnormal examples
      {"../../../g", "/g"},
      {"../../../../g", "/g"},
      {"/./g", "/g"},
      {"/../g", "/g"},
      {"g.", "/b/c/g."},
      {".g", "/b/c/.g"},
      {"g..", "/b/c/g.."},
      {"..g", "/b/c/..g"},
      {"./../g", "/b/g"},
      {"./g/.", "/b/c/g/"},
      {"g/./h", "/b/c/g/h"},
      {"g/../h", "/b/c/h"},
      {"g;x=1/./y", "/b/c/g;x=1/y"},
      {"g;x=1/../y", "/b/c/y"},
      {"g?y/./x", "/b/c/g?y/./x"},
      {"g?y/../x", "/b/c/g?y/../x"},
      {"g#s/./x", "/b/c/g"},
      {"g#s/../x", "/b/c/g"},
      {"http:g", "/b/c/g"},
  };
}

TEST(HttpResults, RfcReferencesResolveAsTheRfcSays) {
  FixtureServer server(Bounded());
  std::mutex mutex;
  std::string location;
  bool redirectNext = false;
  // While redirectNext is set, the handler answers one request with a 302 to the current reference
  // and clears the flag, so the followed request gets 200. The mutex is needed because the handler
  // reads location and redirectNext while the test thread writes them.
  server.SetHandler([&](const FixtureRequest&) -> FixtureResponse {
    std::lock_guard lock(mutex);
    if (!redirectNext) return HttpResponseBytes(200, "ok");
    redirectNext = false;
    return HttpResponseBytes(302, "", "Location: " + location + "\r\n");
  });
  const std::string base = server.Url("/b/c/d;p?q");
  for (const ReferenceCase& c : RfcCases(server.HostPort())) {
    // Each reference is resolved two ways: as a relative URL passed to Get after a GET of base, so
    // the client resolves it against its previous URL, and as the Location of a redirect from
    // base.
    for (const bool viaLocation : {false, true}) {
      SCOPED_TRACE((viaLocation ? "Location: " : "relative call: ") + c.Reference);
      auto http = NewClient();
      http->SetHandleRedirects(true);
      {
        std::lock_guard lock(mutex);
        location = c.Reference;
        redirectNext = viaLocation;
      }
      // A case that resolves makes exactly two requests, base and then the resolved target,
      // counted from this value.
      const size_t before = server.RequestCount();
      try {
        if (viaLocation) {
          http->Get(U(base));
        } else {
          http->Get(U(base));
          http->Get(U(c.Reference));
        }
        ASSERT_FALSE(c.Target.empty()) << "no exception";
      } catch (const EIdUnknownProtocol&) {
        EXPECT_TRUE(c.Target.empty());
        EXPECT_EQ(server.RequestCount(), before + 1);
        continue;
      } catch (const EIdException& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      ASSERT_EQ(server.RequestCount(), before + 2);
      // The last request recorded is the second one, the request sent to the resolved reference.
      EXPECT_EQ(server.Requests().back().Target, c.Target);
    }
  }
}

// Five requests reach the server: /from, the redirect to /target, /page, /p and the bare
// authority. The fragment is cut before the path is used. In "#x/../y" the dot segments belong to
// the fragment, so they never touch the path. An authority followed directly by "#" is sent as
// "/".
TEST(HttpResults, NoFragmentIsEverSent) {
  FixtureServer server(Bounded());
  server.SetResponse("/from", HttpResponseBytes(302, "", "Location: /target?x=1#frag\r\n"));
  server.SetDefaultResponse(HttpResponseBytes(200, "ok"));
  auto http = NewClient();
  http->SetHandleRedirects(true);
  http->Get(U(server.Url("/from")));
  http->Get(U(server.Url("/page#top")));
  http->Get(U(server.Url("/p?a=1#x/../y")));
  http->Get(U("http://" + server.HostPort() + "#nohost"));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[1].Target, "/target?x=1");
  EXPECT_EQ(requests[2].Target, "/page");
  EXPECT_EQ(requests[3].Target, "/p?a=1");
  EXPECT_EQ(requests[4].Target, "/");
}

// A redirect keeps the method and the body, whatever its status: only
// OnRedirect changes them.
TEST(HttpResults, RedirectsKeepMethodAndBodyForEveryStatus) {
  // There are 15 status and method pairs, each with its own server, so Requests() holds just that
  // pair's two requests.
  for (const int status : {301, 302, 303, 307, 308}) {
    for (const char* method : {"GET", "POST", "HEAD"}) {
      SCOPED_TRACE(std::to_string(status) + " " + method);
      FixtureServer server(Bounded());
      server.SetResponse("/from", HttpResponseBytes(status, "", "Location: /to\r\n"));
      server.SetResponse("/to", HttpResponseBytes(200, "landed"));
      auto http = NewClient();
      http->SetHandleRedirects(true);
      TMemoryStream out;
      const std::string m = method;
      if (m == "GET") {
        http->Get(U(server.Url("/from")), &out);
      } else if (m == "HEAD") {
        http->Head(U(server.Url("/from")));
      } else {
        TMemoryStream body;
        // A 3-byte form body, which the redirected POST must send again unchanged.
        body.WriteBuffer("k=v", 3);
        http->Post(U(server.Url("/from")), &body, &out);
      }
      EXPECT_EQ(http->ResponseCode(), 200);
      EXPECT_EQ(http->RedirectCount(), 1);
      const auto requests = server.Requests();
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1].Method, m);
      EXPECT_EQ(requests[1].Target, "/to");
      // The body is resent only for POST. The second GET or HEAD carries none.
      EXPECT_EQ(requests[1].Body, m == "POST" ? "k=v" : "");
      const TBytes& bytes = out.Bytes();
      // HEAD writes nothing to the stream, so only GET and POST land on "landed".
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), m == "HEAD" ? "" : "landed");
    }
  }
}

// --- bytes in heads --------------------------------------------------------------------

TEST(HttpResults, HeaderBytesGoBackAsTheyCame) {
  // The cookie set by /login must come back on the third request, the one that follows the
  // redirect from /go. Location bytes outside ASCII are sent percent-encoded one byte at a time,
  // including the byte that is not UTF-8.
  FixtureServer server(Bounded());
  // "café" in UTF-8, and a Location with a raw UTF-8 byte pair and a
  // byte that is not UTF-8.
  server.SetResponse("/login", HttpResponseBytes(200, "in", "Set-Cookie: name=caf\xC3\xA9\r\n"));
  server.SetResponse("/go", HttpResponseBytes(302, "", "Location: /caf\xC3\xA9/\xFF\r\n"));
  // The redirect target gets this default response, whose X-Raw header the last check reads.
  server.SetDefaultResponse(HttpResponseBytes(200, "ok", "X-Raw: \xC3\xA9\xFE\r\n"));
  auto http = NewClient();
  http->SetHandleRedirects(true);
  http->Get(U(server.Url("/login")));
  http->Get(U(server.Url("/go")));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].Header("Cookie"), "name=caf\xC3\xA9");
  EXPECT_EQ(requests[2].Target, "/caf%C3%A9/%FF");
  // Each byte of a head is one character of U+0000 to U+00FF.
  EXPECT_EQ(http->Response().RawHeaders().Values(u"X-Raw"), u"\u00C3\u00A9\u00FE");
}

// Each case sets a header holding a character above U+00FF. Get must throw with a message that
// names that header.
TEST(HttpResults, HeaderValuesThatCannotGoOutAreRefusedByName) {
  FixtureServer server(Bounded());
  server.SetDefaultResponse(HttpResponseBytes(200, "ok"));
  struct Case {
    const char* label;
    void (*setUp)(TIdHTTP&, const String&);
    String message;
  } cases[] = {
      {"custom header above U+00FF",
       [](TIdHTTP& h, const String&) { h.Request().CustomHeaders().Add(u"X-Name: \u4E2D"); },
       u"Header \"X-Name\" contains a character above U+00FF and cannot be sent"},
      {"user agent above U+00FF",
       [](TIdHTTP& h, const String&) { h.Request().SetUserAgent(u"agent \u20AC"); },
       u"Header \"User-Agent\" contains a character above U+00FF and cannot be sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto http = NewClient();
    const String url = U(server.Url("/x"));
    c.setUp(*http, url);
    const size_t before = server.RequestCount();
    try {
      http->Get(url);
      ADD_FAILURE() << "no exception";
    } catch (const EIdException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // An unchanged request count shows that the refusal happens before any bytes reach the server.
    EXPECT_EQ(server.RequestCount(), before);
  }
  // Latin-1 text is 8-bit text: it goes out as its bytes.
  auto http = NewClient();
  // U+00E9 fits in one byte, so it goes out as the single byte 0xE9.
  http->Request().CustomHeaders().Add(u"X-Name: caf\u00E9");
  http->Get(U(server.Url("/latin")));
  EXPECT_EQ(server.Requests().back().Header("X-Name"), "caf\xE9");
}

// Each case gives the server a malformed head, and the message in the thrown error must match the
// case's text. An empty first line counts as a missing status line: it is not skipped in search of
// the real one that follows it.
TEST(HttpResults, HeadsThatCannotBeRightAreRefused) {
  struct Case {
    const char* label;
    std::string response;
    String message;
  } cases[] = {
      {"empty status line", "\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
       u"The server sent no status line"},
      {"blank status line", "   \r\n", u"The server sent no status line"},
      {"NUL in a header line", std::string("HTTP/1.1 200 OK\r\nX-A: a\0b\r\n\r\n", 28),
       u"The server sent a NUL byte in a response head line"},
      {"bare CR in a header line", "HTTP/1.1 200 OK\r\nX-A: a\rSet-Cookie: b=c\r\n\r\n",
       u"The server sent a CR that does not end a response head line"},
      {"bare CR in the status line", "HTTP/1.1 200 OK\rX\r\nContent-Length: 0\r\n\r\n",
       u"The server sent a CR that does not end a response head line"},
      // Whichever comes first, a NUL is what the message names.
      {"bare CR, then a NUL, far into a line",
       std::string("HTTP/1.1 200 OK\r\nX-Long-Name: abcdefgh\rijklmnopq\0rs\r\n\r\n", 54),
       u"The server sent a NUL byte in a response head line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FixtureServer server(Bounded());
    server.SetDefaultResponse(FixtureResponse::Closing(c.response));
    auto http = NewClient();
    try {
      http->Get(U(server.Url("/")));
      ADD_FAILURE() << "no exception";
    } catch (const EIdException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// --- framing and reuse ---------------------------------------------------------------------

TEST(HttpResults, OddFramingsDecideReuse) {
  // connections counts the sockets the server accepted for two GETs on one client. A count of 1
  // means the second GET reused the first connection, and 2 means the client dropped it.
  struct Case {
    const char* label;
    std::string response;
    std::string body;
    size_t connections;  // for the two calls
  } cases[] = {
      // Bytes after a complete response are out of step: dropped with the
      // connection, never read as the next answer.
      {"extra bytes after the body",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\nContent-Length: "
       "4\r\n\r\nevil",
       "ok", 2},
      // Chunked wins over a length, and such a connection is not kept.
      {"chunked with Content-Length",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 100\r\n\r\n"
       "2\r\nok\r\n0\r\n\r\n",
       "ok", 2},
      {"one malformed Content-Length: body to the close",
       "HTTP/1.1 200 OK\r\nContent-Length: abc\r\nConnection: close\r\n\r\nwhole body",
       "whole body", 2},
      {"well framed", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FixtureServer server(Bounded());
    FixtureResponse response(c.response);
    response.After = AfterSend::Auto;
    server.SetDefaultResponse(response);
    auto http = NewClient();
    // The body must be the same on both calls. In the chunked case, "2\r\nok\r\n" gives "ok", the
    // zero chunk ends the body, and the Content-Length of 100 is ignored.
    for (int call = 0; call < 2; ++call) {
      TMemoryStream out;
      http->Get(U(server.Url("/")), &out);
      const TBytes& bytes = out.Bytes();
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.body);
    }
    EXPECT_EQ(server.AcceptedConnections(), c.connections);
  }
}

// The head holds two Content-Length headers, 5 and 6, that disagree. The error raised is still the
// 404 from the status line.
TEST(HttpResults, ContradictoryContentLengthKeepsTheStatusError) {
  FixtureServer server(Bounded());
  server.SetDefaultResponse(
      "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nmissing");
  auto http = NewClient();
  try {
    http->Get(U(server.Url("/")));
    ADD_FAILURE() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 404);
  }
  TMemoryStream out;
  // With 404 accepted, the call returns normally, but no body from this contradictory framing is
  // written to out.
  http->Get(U(server.Url("/")), &out, {404});
  EXPECT_EQ(http->ResponseCode(), 404);
  EXPECT_EQ(out.Size(), 0);
}

TEST(HttpResults, QuotedAndUpperCaseCharsetsDecode) {
  // The quoted value, the upper-case parameter name and the missing space must each be read as
  // UTF-8, so the three body bytes decode to the one character expected.
  for (const char* type : {"text/plain; charset=\"utf-8\"", "text/plain; CHARSET=UTF-8",
                           "text/plain;charset=\"UTF-8\""}) {
    SCOPED_TRACE(type);
    FixtureServer server(Bounded());
    server.SetDefaultResponse(
        HttpResponseBytes(200, "\xE7\xA2\xBA", std::string("Content-Type: ") + type + "\r\n"));
    EXPECT_EQ(NewClient()->Get(U(server.Url("/"))), u"\u78BA");
  }
}

// --- proxies ---------------------------------------------------------------------------------

class TPlainTLSHandler : public TIdSSLIOHandlerSocketBase {
 public:
  using TIdSSLIOHandlerSocketBase::TIdSSLIOHandlerSocketBase;
};

TEST(HttpResults, ProxyChallengeToConnectIsAnsweredWithoutInProcessAuth) {
  FixtureServer proxy(Bounded());
  // The first CONNECT is answered with a 407 Basic challenge and the retried CONNECT with "200
  // Connection established". Three requests reach the proxy: the two CONNECTs and then GET /s
  // through the tunnel.
  proxy.SetResponses("secure.example:443",
                     {HttpResponseBytes(407, "who?", "Proxy-Authenticate: Basic realm=\"p\"\r\n"),
                      "HTTP/1.1 200 Connection established\r\n\r\n"});
  proxy.SetResponse("/s", HttpResponseBytes(200, "secret"));
  auto tls = MakeComponent<TPlainTLSHandler>();
  auto http = NewClient();
  http->SetIOHandler(tls.get());
  // With the option set emptied, the proxy credentials can come only from the OnProxyAuthorization
  // handler below.
  http->SetHTTPOptions({});
  http->ProxyParams().SetProxyServer(u"127.0.0.1");
  http->ProxyParams().SetProxyPort(proxy.Port());
  // The handler fills in a username and password and sets AHandled, so the client sends the
  // CONNECT again with Basic credentials made from them.
  http->SetOnProxyAuthorization([](TComponent*, TIdAuthentication* AAuth, bool& AHandled) {
    AAuth->SetUsername(u"pu");
    AAuth->SetPassword(u"pp");
    AHandled = true;
  });
  EXPECT_EQ(http->Get(u"https://secure.example/s"), u"secret");
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].Method, "CONNECT");
  // The retried CONNECT carries the Basic credentials built from "pu" and "pp".
  EXPECT_EQ(requests[1].Header("Proxy-Authorization"), "Basic cHU6cHA=");
  EXPECT_EQ(requests[2].Target, "/s");
}

TEST(HttpResults, ProxyPortOutsideItsRangeIsRefused) {
  // 0, -1, 65536 and 70000 each lie outside 1 to 65535. Each must throw a message that echoes the
  // port as given.
  for (const int port : {0, -1, 65536, 70000}) {
    SCOPED_TRACE(port);
    auto http = NewClient();
    http->ProxyParams().SetProxyServer(u"127.0.0.1");
    http->ProxyParams().SetProxyPort(port);
    try {
      http->Get(u"http://127.0.0.1:1/");
      ADD_FAILURE() << "no exception";
    } catch (const EIdException& e) {
      EXPECT_EQ(e.Message(), u"Invalid proxy port " + U(std::to_string(port)) +
                                 u": a port is a number from 1 to 65535");
    }
  }
}

}  // namespace
}  // namespace wb::test

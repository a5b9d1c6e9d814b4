// What the client puts on the wire: request line, header lines in order,
// form bodies, URL resolution and the refusals of unusable URLs.
#include <gtest/gtest.h>
#include <unistd.h>
#include <functional>

#include <cstdio>

#include "http/IdCookieManager.h"
#include "http/IdHTTPTestDoubles.h"

namespace wb::test {
namespace {

constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// The stored settings of the test window's client.
void ConfigureLikeTheWindow(TIdHTTP& AHttp) {
  AHttp.Request().SetCharSet(u"utf-8");
  AHttp.Request().SetAccept(u"text/html, */*");
  AHttp.Request().SetAcceptCharSet(u"utf-8");
  AHttp.Request().SetAcceptEncoding(u"utf-8");
  AHttp.Request().SetUserAgent(u"Mozilla/3.0 (compatible; Wirebench Library)");
}

class HttpSendTest : public HttpTest {
 protected:
  // The head of the request sent on connection AConn (up to the blank line).
  std::string Head(int AConn = 0, int AIndex = 0) {
    const std::string& all = io->Received(AConn);
    size_t start = 0;
    // Each pass moves start just past one blank line, so AIndex 2 starts after the second
    // "\r\n\r\n"; this holds only while the earlier requests on that connection carry no body,
    // since body bytes would begin the next slice.
    for (int i = 0; i < AIndex; ++i) start = all.find("\r\n\r\n", start) + 4;
    // The slice keeps the terminating blank line, so a head can be compared byte for byte with
    // everything received when no body follows.
    return all.substr(start, all.find("\r\n\r\n", start) + 4 - start);
  }
  // Outcome of a request the client must refuse: the exception's text and the bytes the transport
  // got.
  struct RefusedGet {
    String Message;
    std::string Sent;
  };
  // Stores the cookie a=b for forum.example, lets AChange alter the stored
  // record in place (where no check of the store sees it), then asks for
  // the page: the refusal's message and what reached the server.
  RefusedGet GetWithChangedCookie(bool AVersion2,
                                  const std::function<void(TIdCookieRFC2109&)>& AChange) {
    // A separate client, transport and cookie manager, so the fixture's scripted connections stay
    // untouched.
    auto client = MakeComponent<TIdHTTP>();
    auto transport = MakeComponent<TScriptedIOHandler>();
    auto cookies = MakeComponent<TIdCookieManager>();
    client->SetIOHandler(transport.get());
    client->SetCookieManager(cookies.get());
    TIdCookies& store = *cookies->CookieCollection();
    // Add2 gives the record that is sent with "Cookie2", Add the plain one.
    TIdCookieRFC2109* record = AVersion2 ? store.Add2() : store.Add();
    record->SetCookieName(u"a");
    record->SetValue(u"b");
    record->SetPath(u"/");
    record->SetDomain(u"forum.example");
    // The store must accept the clean a=b record; the damaging change only comes after this check.
    EXPECT_TRUE(store.AddCookie(record));
    AChange(*record);
    // One answer is scripted, so if the client did send the request the Get succeeds and
    // ADD_FAILURE shows what went out.
    transport->NextConnection().Send(kOk);
    RefusedGet got;
    try {
      client->Get(u"http://forum.example/");
      ADD_FAILURE() << "no exception; sent: " << transport->Received(0);
    } catch (const EIdException& e) {
      got.Message = e.Message();
    }
    // Read after the throw, so it shows whether any byte left before the refusal.
    got.Sent = transport->Received(0);
    // Locals die in reverse order, so the transport and cookie manager go before the client;
    // detaching them first leaves the client no pointer to a destroyed component.
    client->SetIOHandler(nullptr);
    client->SetCookieManager(nullptr);
    return got;
  }

  // First line of the indexed head, without its CRLF.
  std::string RequestLine(int AConn = 0, int AIndex = 0) {
    const std::string head = Head(AConn, AIndex);
    return head.substr(0, head.find("\r\n"));
  }
};

// A GET goes out as HTTP/1.1 with Host first, then the configured lines in a fixed order and no
// Connection line; "identity" is appended to the configured Accept-Encoding.
TEST_F(HttpSendTest, FirstGetOfTheWindowIsByteExact) {
  ConfigureLikeTheWindow(*http);
  ServeConnection({kOk});
  EXPECT_EQ(http->Get(u"http://forum.example/"), u"ok");
  EXPECT_EQ(io->Received(0),
            "GET / HTTP/1.1\r\n"
            "Host: forum.example\r\n"
            "Accept: text/html, */*\r\n"
            "Accept-Charset: utf-8\r\n"
            "Accept-Encoding: utf-8, identity\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Wirebench Library)\r\n"
            "\r\n");
}

// A form POST goes out as HTTP/1.0 with Connection: keep-alive and the two content lines before
// Host; Content-Length 17 counts "user=bob" (8), "&" (1) and "pw=x%20y" (8), the space encoded
// under the client's default options.
TEST_F(HttpSendTest, LoginPostOfTheWindowIsByteExact) {
  ConfigureLikeTheWindow(*http);
  ServeConnection({kOk});
  TStringList form;
  form.Add(u"user=bob");
  form.Add(u"pw=x y");
  TMemoryStream out;
  http->Post(u"http://forum.example/userlogin.php?action=post", &form, &out);
  EXPECT_EQ(io->Received(0),
            "POST /userlogin.php?action=post HTTP/1.0\r\n"
            "Connection: keep-alive\r\n"
            "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"
            "Content-Length: 17\r\n"
            "Host: forum.example\r\n"
            "Accept: text/html, */*\r\n"
            "Accept-Charset: utf-8\r\n"
            "Accept-Encoding: utf-8, identity\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Wirebench Library)\r\n"
            "\r\n"
            "user=bob&pw=x%20y");
  // The HTTP/1.0 applied only to that POST; the client's setting reads 1.1 again afterwards.
  EXPECT_EQ(http->ProtocolVersion(), pv1_1);
}

// The port is dropped only when it is written exactly as 80: "080" equals 80 as a number yet is
// kept as written, and an IPv6 host keeps its brackets.
TEST_F(HttpSendTest, HostValueCarriesThePortUnlessItIsTheSchemeDefault) {
  struct Case {
    const char16_t* url;
    const char* host;
  } cases[] = {
      {u"http://h:81/", "Host: h:81\r\n"},
      {u"http://h:80/", "Host: h\r\n"},
      {u"http://h/", "Host: h\r\n"},
      {u"http://h:080/", "Host: h:080\r\n"},
      {u"http://[::1]:8080/", "Host: [::1]:8080\r\n"},
  };
  for (const auto& c : cases) {
    // A fresh client per case, so Received(0) holds just that case's request.
    auto client = MakeComponent<TIdHTTP>();
    auto transport = MakeComponent<TScriptedIOHandler>();
    client->SetIOHandler(transport.get());
    transport->NextConnection().Send(kOk);
    TMemoryStream out;
    client->Get(c.url, &out);
    EXPECT_NE(transport->Received(0).find(c.host), std::string::npos) << ToUtf8(c.url) << "\n"
                                                                      << transport->Received(0);
    client->SetIOHandler(nullptr);
  }
}

TEST_F(HttpSendTest, RelativeUrlsResolveAgainstThePreviousRequest) {
  TMemoryStream out;
  // With no earlier request a path-only URL has no scheme to inherit and is refused; no connection
  // is scripted yet, so nothing could be opened.
  EXPECT_THROW(http->Get(u"/dir/page.php", &out), EIdUnknownProtocol);
  ServeConnection({kOk, kOk, kOk});
  http->Get(u"http://h:8080/dir/page.php?x=1", &out);
  http->Get(u"next.php", &out);
  http->Get(u"../up.php", &out);
  // All three requests share one kept-alive connection.
  EXPECT_EQ(io->Opens(), 1);
  // "next.php" replaces the last segment of /dir/page.php and drops the query; the Host line keeps
  // the earlier port.
  EXPECT_EQ(RequestLine(0, 1), "GET /dir/next.php HTTP/1.1");
  EXPECT_NE(Head(0, 1).find("Host: h:8080\r\n"), std::string::npos);
  // "../up.php" climbs from /dir/ to the root.
  EXPECT_EQ(RequestLine(0, 2), "GET /up.php HTTP/1.1");
}

// Resolution starts from the previous request each time, so asking for the absolute page again
// never inherits anything from the relative ones between.
TEST_F(HttpSendTest, AUrlAskedForAgainResolvesAsTheFirstTime) {
  TMemoryStream out;
  ServeConnection({kOk, kOk, kOk, kOk, kOk, kOk});
  const String page = u"http://h:8080/a/b?x=1";
  // "c" resolves against /a/b to /a/c; "//h:8080/a/./d" keeps the scheme, drops the "." segment
  // and gives /a/d.
  for (const String& url : {page, String(u"c"), page, String(u"//h:8080/a/./d"), page, page}) {
    http->Get(url, &out);
  }
  EXPECT_EQ(io->Opens(), 1);
  const char* expected[] = {"GET /a/b?x=1 HTTP/1.1", "GET /a/c HTTP/1.1",
                            "GET /a/b?x=1 HTTP/1.1", "GET /a/d HTTP/1.1",
                            "GET /a/b?x=1 HTTP/1.1", "GET /a/b?x=1 HTTP/1.1"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(RequestLine(0, i), expected[i]) << i;
    EXPECT_NE(Head(0, i).find("Host: h:8080\r\n"), std::string::npos) << i;
  }
}

// An absolute URL with no path at all asks for "/".
TEST_F(HttpSendTest, UrlWithoutAPathAsksForTheRoot) {
  ServeConnection({kOk});
  TMemoryStream out;
  http->Get(u"http://h", &out);
  EXPECT_EQ(RequestLine(), "GET / HTTP/1.1");
}

TEST_F(HttpSendTest, OptionsOnStarSendsStarAsTheTarget) {
  ServeConnection({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
  http->Options(u"http://h/*");
  EXPECT_EQ(RequestLine(), "OPTIONS * HTTP/1.1");
}

TEST_F(HttpSendTest, MethodsThatNeedHttp11FailBeforeConnecting) {
  // With version 1.0 set, each of the three methods must raise before any connection is opened.
  http->SetProtocolVersion(pv1_0);
  // The unary + turns each captureless lambda into a plain function pointer, so the braced list
  // has one element type.
  for (auto call :
       {+[](TIdHTTP& h) { h.Delete(u"http://h/"); }, +[](TIdHTTP& h) { h.Options(u"http://h/"); },
        +[](TIdHTTP& h) { h.Trace(u"http://h/"); }}) {
    try {
      call(*http);
      ADD_FAILURE() << "no exception";
    } catch (const EIdException& e) {
      EXPECT_EQ(e.Message(), u"Request method requires HTTP version 1.1");
    }
  }
  // No connection opened shows the version check comes before connecting.
  EXPECT_EQ(io->Opens(), 0);
}

// Each case gets its own client with hoForceEncodeParams either on or off.
TEST_F(HttpSendTest, FormBodies) {
  struct Case {
    std::vector<String> lines;
    bool encode;
    std::string body;
  } cases[] = {
      {{u"a=1 2", u"b=x&y"}, true, "a=1%202&b=x&y"},
      {{u"a=1 2", u"b=x&y"}, false, "a=1 2&b=x&y"},
      {{u"  single=line  "}, false, "single=line"},
      {{u"v=\u00e9"}, true, "v=%C3%A9"},
      // Unencoded, a value keeps its characters as UTF-8.
      {{u"v=\u00e9"}, false, "v=\xC3\xA9"},
      {{}, true, ""},
  };
  for (const auto& c : cases) {
    auto client = MakeComponent<TIdHTTP>();
    auto transport = MakeComponent<TScriptedIOHandler>();
    client->SetIOHandler(transport.get());
    client->SetHTTPOptions(c.encode ? TIdHTTPOptions{hoForceEncodeParams} : TIdHTTPOptions{});
    transport->NextConnection().Send(kOk);
    TStringList form;
    for (const auto& line : c.lines) form.Add(line);
    TMemoryStream out;
    client->Post(u"http://h/f", &form, &out);
    const std::string& sent = transport->Received(0);
    // The body starts after the first blank line; a POST sends one head per connection here.
    const size_t bodyAt = sent.find("\r\n\r\n") + 4;
    EXPECT_EQ(sent.substr(bodyAt), c.body);
    // The length line must match the body, e.g. 13 for "a=1%202&b=x&y".
    EXPECT_NE(sent.find("Content-Length: " + std::to_string(c.body.size()) + "\r\n"),
              std::string::npos)
        << sent;
    client->SetIOHandler(nullptr);
  }
}

TEST_F(HttpSendTest, FormPostContentTypeRules) {
  // Four one-answer connections: the 1.1 answer to each HTTP/1.0 POST carries no keep-alive, so
  // each later request opens anew.
  for (int i = 0; i < 4; ++i) ServeConnection({kOk});
  TMemoryStream out;
  http->Request().SetContentType(u"text/html; charset=x");
  // The null list is cast so the TStrings overload is chosen; the form type replaces text/html but
  // the charset x set with it is kept.
  http->Post(u"http://h/a", static_cast<TStrings*>(nullptr), &out);
  // An absent list sends no body and no length.
  EXPECT_NE(Head(0).find("Content-Type: application/x-www-form-urlencoded; charset=x\r\n"),
            std::string::npos);
  EXPECT_EQ(Head(0).find("Content-Length"), std::string::npos);
  // The head is all that arrived, so no body followed.
  EXPECT_EQ(Head(0), io->Received(0));

  http->Request().SetContentType(u"text/plain");
  TStringList form;
  form.Add(u"a=b");
  http->Post(u"http://h/b", &form, &out);
  // A text/plain type stays as set and gets ISO-8859-1 appended when it names no charset.
  EXPECT_NE(Head(1).find("Content-Type: text/plain; charset=ISO-8859-1\r\n"), std::string::npos);

  // A later GET keeps the form's Content-Type and the HTTP/1.0 keep-alive
  // (the answer to the HTTP/1.0 Post did not allow keeping the connection).
  http->Request().SetContentType(u"");
  // An empty Content-Type falls back to the form type.
  http->Post(u"http://h/c", &form, &out);
  http->Get(u"http://h/d", &out);
  // Three POSTs and the GET, each on its own connection.
  EXPECT_EQ(io->Opens(), 4);
  const std::string get = Head(3);
  EXPECT_EQ(RequestLine(3), "GET /d HTTP/1.1");
  EXPECT_NE(get.find("Connection: keep-alive\r\n"), std::string::npos);
  EXPECT_NE(get.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);
  EXPECT_EQ(get.find("Content-Length"), std::string::npos);
}

TEST_F(HttpSendTest, PostClosesTheConnectionAndRestoresTheVersion) {
  ServeConnection({kOk});
  // The second connection answers the POST with an HTTP/1.0 500.
  ServeConnection({"HTTP/1.0 500 Oops\r\nContent-Length: 0\r\n\r\n"});
  ServeConnection({kOk});
  TMemoryStream out;
  http->Get(u"http://h/", &out);
  ASSERT_TRUE(http->Connected());
  TMemoryStream body;
  // A 500 raises the protocol exception after the body is read.
  EXPECT_THROW(http->Post(u"http://h/p", &body, &out), EIdHTTPProtocolException);
  // The kept-alive connection of the GET is not reused: the POST opened a second one.
  EXPECT_EQ(io->Opens(), 2);
  EXPECT_EQ(RequestLine(1), "POST /p HTTP/1.0");
  // The version is restored even when the POST ends in an exception.
  EXPECT_EQ(http->ProtocolVersion(), pv1_1);

  // hoKeepOrigProtocol sends the POST with the client's own 1.1; the 1.0 answer closed connection
  // two, so a third is opened.
  http->SetHTTPOptions({hoKeepOrigProtocol});
  http->Post(u"http://h/p", &body, &out);
  EXPECT_EQ(RequestLine(2), "POST /p HTTP/1.1");
}

TEST_F(HttpSendTest, HeaderLinesAndAcceptEncoding) {
  ServeConnection({kOk, kOk});
  http->Request().SetAcceptEncoding(u"utf-8");
  // An empty From sends no From line.
  http->Request().SetFrom(u"");
  http->Request().CustomHeaders().Add(u"X-Custom: one");
  TMemoryStream out;
  http->Get(u"http://h/", &out);
  http->Get(u"http://h/", &out);
  // Both heads are checked, so the appended "identity" does not grow on the second request.
  for (int i = 0; i < 2; ++i) {
    const std::string head = Head(0, i);
    EXPECT_NE(head.find("Accept-Encoding: utf-8, identity\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("From:"), std::string::npos);
    // Custom lines come before Host.
    EXPECT_LT(head.find("X-Custom: one\r\n"), head.find("Host:"));
  }

  // Only a compressor that is ready has the client ask for compressed bodies.
  for (const bool ready : {true, false}) {
    auto compressor = MakeComponent<TReadyCompressor>();
    compressor->Ready = ready;
    auto client = MakeComponent<TIdHTTP>();
    auto transport = MakeComponent<TScriptedIOHandler>();
    client->SetIOHandler(transport.get());
    client->SetCompressor(compressor.get());
    // With an empty Accept-Encoding, what is asked for depends only on the compressor's IsReady.
    client->Request().SetAcceptEncoding(u"");
    transport->NextConnection().Send(kOk);
    client->Get(u"http://h/", &out);
    const std::string expected =
        ready ? "Accept-Encoding: deflate, gzip, identity\r\n" : "Accept-Encoding: identity\r\n";
    EXPECT_NE(transport->Received(0).find(expected), std::string::npos) << transport->Received(0);
    client->SetIOHandler(nullptr);
  }
}

// The cookie store's lines get the same check as every other header line: a
// record the program changed after storing it, so that its name or value
// would break the line, is refused before any byte of the request is written.
TEST_F(HttpSendTest, CookieLinesThatWouldBreakTheHeadAreRefused) {
  struct Case {
    const char* Name;
    // Defaults false, so a case without this flag uses the plain record.
    bool Version2;  // stored as an RFC 2965 cookie, sent with "Cookie2"
    String CookieName, Value;
  } cases[] = {
      {"value", false, u"a", u"b\r\nX-Evil: 1"},
      {"NUL in value", false, u"a", String(u"b\0c", 3)},
      {"name", false, u"a\nX-Evil: 1", u"b"},
      {"version 1 value", true, u"a", u"b\rX-Evil: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const RefusedGet got = GetWithChangedCookie(c.Version2, [&](TIdCookieRFC2109& ARecord) {
      ARecord.SetCookieName(c.CookieName);
      ARecord.SetValue(c.Value);
    });
    // Matched by substring so the check does not depend on the header's name in the text.
    EXPECT_NE(ToUtf8(got.Message).find("CR, LF or NUL"), std::string::npos) << ToUtf8(got.Message);
    EXPECT_EQ(got.Sent, "");
  }
}

// A line added after the typed ones is refused under the name of the header
// it belongs to, whether it breaks the head or cannot be 8-bit text.
TEST_F(HttpSendTest, RefusedCookieLinesAreNamedByTheirHeader) {
  struct Case {
    const char* Name;
    bool Version2;
    String Value;
    String Message;
  } cases[] = {
      {"above U+00FF", false, u"b\u20AC",
       u"Header \"Cookie\" contains a character above U+00FF and cannot be sent"},
      {"line break and above U+00FF", false, u"\u20ACb\nc",
       u"Header \"Cookie\" contains a CR, LF or NUL character and cannot be sent"},
      {"version 1", true, u"b\r\n",
       u"Header \"Cookie\" contains a CR, LF or NUL character and cannot be sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const RefusedGet got = GetWithChangedCookie(
        c.Version2, [&](TIdCookieRFC2109& ARecord) { ARecord.SetValue(c.Value); });
    EXPECT_EQ(got.Message, c.Message);
    EXPECT_EQ(got.Sent, "");
  }
}

// Every character that 8-bit text carries, controls other than CR, LF and
// NUL among them, goes out as its byte wherever it stands in a line; one
// above U+00FF is refused wherever it stands.
TEST_F(HttpSendTest, HeadLinesGoOutAsTheirBytesOrAreRefused) {
  String value;
  std::string bytes;
  // Codes 1 to 0xFF minus CR and LF, 253 characters; NUL is left out by starting at 1.
  for (int c = 1; c <= 0xFF; ++c) {
    if (c == '\r' || c == '\n') continue;
    value += static_cast<Char>(c);
    bytes += static_cast<char>(c);
  }
  ServeConnection({kOk});
  http->Request().CustomHeaders().Add(u"X-All: " + value);
  TMemoryStream out;
  http->Get(u"http://h/", &out);
  // Each character arrives as the single byte of its code.
  EXPECT_NE(Head().find("\r\nX-All: " + bytes + "\r\n"), std::string::npos);

  for (const Char wide : {u'\u0100', u'\u8000', u'\uFFFF'}) {
    // The wide character is preceded by at copies of 'a', so it is tried at several offsets, the
    // first among them.
    for (const size_t at : {0, 1, 7, 8, 9, 16, 23}) {
      SCOPED_TRACE(std::to_string(at) + " " + std::to_string(wide));
      auto client = MakeComponent<TIdHTTP>();
      auto transport = MakeComponent<TScriptedIOHandler>();
      client->SetIOHandler(transport.get());
      transport->NextConnection().Send(kOk);
      client->Request().CustomHeaders().Add(u"X-W: " + String(at, u'a') + wide + u"b");
      try {
        client->Get(u"http://h/");
        ADD_FAILURE() << "no exception";
      } catch (const EIdException& e) {
        EXPECT_EQ(e.Message(),
                  u"Header \"X-W\" contains a character above U+00FF and cannot be sent");
      }
      // Nothing reaches the transport, so the refusal happens before writing.
      EXPECT_EQ(transport->Received(0), "");
      client->SetIOHandler(nullptr);
    }
  }
}

TEST_F(HttpSendTest, UnusableUrlsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    const char16_t* url;
    bool unknownProtocol;
    // Message expected when a case names none.
    const char16_t* message = u"Unknown Protocol";
  } cases[] = {
      {u"ftp://h/file", true},
      {u"http://h:70000/", true,
       u"Invalid port \"70000\" in the URL: a port is a number from 1 to 65535"},
      {u"http://h:8x/", true,
       u"Invalid port \"8x\" in the URL: a port is a number from 1 to 65535"},
      {u"mailto:someone", true},
      {u"http://bad\u0001host/", false},
      {u"http://b\u00e4d/", false},
  };
  TMemoryStream out;
  for (const auto& c : cases) {
    try {
      http->Get(c.url, &out);
      ADD_FAILURE() << ToUtf8(c.url);
    } catch (const EIdUnknownProtocol& e) {
      EXPECT_TRUE(c.unknownProtocol) << ToUtf8(c.url);
      EXPECT_EQ(e.Message(), c.message) << ToUtf8(c.url);
    } catch (const EIdException&) {
      EXPECT_FALSE(c.unknownProtocol) << ToUtf8(c.url);
    }
  }
  // No case opens a connection.
  EXPECT_EQ(io->Opens(), 0);
}

TEST_F(HttpSendTest, RequestTargetNeverCarriesSpacesOrControls) {
  ServeConnection({kOk});
  TMemoryStream out;
  http->Get(u"http://h/a b\r\nX-Injected: 1/\u00e9?q=%41 z", &out);
  // Space, CR and LF become %20, %0D and %0A, é becomes its UTF-8 escapes, and the existing %41 is
  // kept rather than escaped again.
  EXPECT_EQ(RequestLine(), "GET /a%20b%0D%0AX-Injected:%201/%C3%A9?q=%41%20z HTTP/1.1");
}

TEST_F(HttpSendTest, PlainProxyGetsTheAbsoluteUrlAndItsCredentials) {
  ServeConnection({kOk});
  http->ProxyParams().SetProxyServer(u"proxy");
  http->ProxyParams().SetProxyPort(3128);
  http->ProxyParams().SetProxyUsername(u"pu");
  http->ProxyParams().SetProxyPassword(u"pp");
  http->ProxyParams().SetBasicAuthentication(true);
  TMemoryStream out;
  http->Get(u"http://origin:81/x?y", &out);
  // Through a plain proxy the request target is the absolute URL, port included.
  EXPECT_EQ(RequestLine(), "GET http://origin:81/x?y HTTP/1.1");
  // The Basic value is built from the proxy username and password, pu and pp.
  EXPECT_NE(Head().find("Proxy-Authorization: Basic cHU6cHA=\r\n"), std::string::npos);
  // Host and Port report the proxy, the place the connection went to.
  EXPECT_EQ(http->Host(), u"proxy");
  EXPECT_EQ(http->Port(), 3128);
}

TEST_F(HttpSendTest, MultipartPostAnnouncesItsBoundary) {
  ServeConnection({kOk});
  TIdMultiPartFormDataStream form(u"XyZ");
  form.AddFormField(u"name", u"value");
  TMemoryStream out;
  http->Post(u"http://h/up", &form, &out);
  const std::string sent = io->Received(0);
  // The boundary given to the stream is announced in the Content-Type.
  EXPECT_NE(sent.find("Content-Type: multipart/form-data; boundary=XyZ\r\n"), std::string::npos);
  EXPECT_NE(sent.find("\r\n\r\n--XyZ\r\nContent-Disposition: form-data; name=\"name\"\r\n"),
            std::string::npos);
  // The body ends with the closing delimiter "--XyZ--\r\n", nine bytes.
  EXPECT_EQ(sent.substr(sent.size() - 9), "--XyZ--\r\n");
}

TEST_F(HttpSendTest, FilePostSendsTheFileAndReleasesIt) {
  char path[] = "/tmp/wb_http_post_XXXXXX";
  // mkstemp fills in the X's and opens a new file, returning -1 on failure.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "file body", 9), 9);
  close(fd);
  ServeConnection({kOk});
  // The filename overload posts the file's contents and returns the text of the answer.
  EXPECT_EQ(http->Post(u"http://h/up", FromUtf8(path)), u"ok");
  EXPECT_NE(io->Received(0).find("Content-Length: 9\r\n"), std::string::npos);
  EXPECT_EQ(io->Received(0).substr(io->Received(0).size() - 9), "file body");
  std::remove(path);
  // No connection is scripted for this call, so EFOpenError shows the file is opened before any
  // connection is tried.
  EXPECT_THROW(http->Post(u"http://h/up", FromUtf8(path)), EFOpenError);
}

}  // namespace
}  // namespace wb::test

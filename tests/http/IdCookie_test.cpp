/*
 * Covers single cookie records and the helper functions that parse them: cutting header values
 * into cookies, splitting attributes, reading expiry forms, writing server and client text,
 * defaults taken from the request URL, refusal rules, which requests a cookie goes with, port
 * lists, copying and version clamping. Most tests build a record with ServerCookie, which parses
 * Set-Cookie text and then resolves defaults from a URL, and check what the record reports or
 * writes. The CookieTest fixture switches the process to UTC for each test, so local and GMT times
 * coincide. Table-driven cases name their input with SCOPED_TRACE.
 */
#include "http/IdCookie.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/IdException.h"
#include "http/IdCookieManager.h"
#include "http/IdGlobalProtocolsDates.h"
#include "http/IdURI.h"
#include "platform/TimeZone.h"

namespace wb {
namespace {

// One second as a fraction of a TDateTime day, the unit Expires values are kept in.
constexpr double kSecond = 1.0 / 86400.0;

std::string U8(const String& s) {
  return ToUtf8(s);
}

// Runs each test in UTC so that expiry values are exact.
class CookieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TZ is saved only when it is set, so TearDown can tell an unset variable from a set one and
    // restore either state.
    if (const char* tz = std::getenv("TZ")) FSavedTZ = tz;
    setenv("TZ", "UTC", 1);
    // tzset makes the C library read TZ again; without it, local time conversions would keep the
    // old zone.
    tzset();
  }
  void TearDown() override {
    if (FSavedTZ)
      setenv("TZ", FSavedTZ->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> FSavedTZ;
};

// Parses AText as server text into a record of dialect T; given a URL, ResolveDefaults fills in
// what the text left out, such as domain and path, and without one the record keeps only what the
// text gave.
template <class T = TIdCookieRFC2109>
std::unique_ptr<T> ServerCookie(const String& AText, const String& AURL = String()) {
  auto cookie = std::make_unique<T>();
  cookie->SetCookieText(AText);
  if (!AURL.empty()) {
    TIdURI uri(AURL);
    cookie->ResolveDefaults(&uri);
  }
  return cookie;
}

// Takes cookies off the front of AInput until none remain, and expects the input to end empty, so
// no text is left over.
std::vector<String> Cut(String AInput, bool AServerSide) {
  std::vector<String> pieces;
  String piece;
  while (FetchNextCookie(AInput, piece, AServerSide)) pieces.push_back(piece);
  EXPECT_TRUE(AInput.empty());
  return pieces;
}

TEST(FetchNextCookie, CutsHeaderValuesIntoCookies) {
  struct Case {
    String input;
    bool server;
    std::vector<String> pieces;
  };
  // On the server side a comma separates cookies, except inside an expires date or a quoted value;
  // an unterminated quote takes the rest as one cookie, and blank input gives none.
  const Case cases[] = {
      {u"a=1, b=2", true, {u"a=1", u"b=2"}},
      {u"a=1; path=/, b=2", true, {u"a=1; path=/", u"b=2"}},
      {u"a=1;secure,b=2", true, {u"a=1;secure", u"b=2"}},
      {u"a=1; expires=Wed, 09-Jun-2021 10:18:14 GMT; path=/",
       true,
       {u"a=1; expires=Wed, 09-Jun-2021 10:18:14 GMT; path=/"}},
      {u"lang=en; Expires=Wed, 09 Jun 2021 10:18:14 GMT, b=2",
       true,
       {u"lang=en; Expires=Wed, 09 Jun 2021 10:18:14 GMT", u"b=2"}},
      {u"q=\"x,y\"; path=/, b=2", true, {u"q=\"x,y\"; path=/", u"b=2"}},
      {u"q=\"x,y\"", true, {u"q=\"x,y\""}},
      {u"q=\"unterminated, b=2", true, {u"q=\"unterminated, b=2"}},
      {u"   ", true, {}},
      {u"", true, {}},
      // Client text: a plain attribute after "$" attributes starts a cookie.
      {u"$Version=\"1\"; a=\"1\"; $Path=\"/\"; b=\"2\"",
       false,
       {u"$Version=\"1\"", u"a=\"1\"; $Path=\"/\"", u"b=\"2\""}},
      {u"$Version=\"1\"; a=\"1\"; $Path=\"/\"; b=\"2\"",
       true,
       {u"$Version=\"1\"; a=\"1\"; $Path=\"/\"; b=\"2\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.input));
    const auto pieces = Cut(c.input, c.server);
    ASSERT_EQ(pieces.size(), c.pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(U8(pieces[i]), U8(c.pieces[i]));
  }
}

// Spaces around the cookie and the comma are dropped, and the input keeps only the next cookie's
// text.
TEST(FetchNextCookie, LeavesTheRestInTheInput) {
  String input = u"  a=1; path=/ ,  b=2";
  String cookie;
  ASSERT_TRUE(FetchNextCookie(input, cookie, true));
  EXPECT_EQ(U8(cookie), "a=1; path=/");
  EXPECT_EQ(U8(input), "b=2");
}

TEST(SplitCookieAttributes, NamesValuesQuotesAndFlags) {
  TIdCookieAttributes list;
  // Names and values are trimmed and unquoted, so "x;y" stays one value with its semicolon. Text
  // after the closing quote is dropped, a bare word becomes a flag with an empty value, and case
  // is kept.
  SplitCookieAttributes(u" a = \"x;y\" junk ; secure;b= 2 ;HttpOnly", list);
  const TIdCookieAttributes expected = {
      {u"a", u"x;y"}, {u"secure", u""}, {u"b", u"2"}, {u"HttpOnly", u""}};
  EXPECT_EQ(list, expected);
}

TEST_F(CookieTest, ParsesServerText) {
  struct Case {
    String text;
    String name, value, path, domain;
    bool secure, httpOnly;
  };
  // Attribute names match regardless of case, a port in Domain is cut off, a missing path becomes
  // /, and a bare word is a name with an empty value.
  const Case cases[] = {
      {u"lang=en; path=/; HttpOnly", u"lang", u"en", u"/", u"", false, true},
      {u"lang=en; secure", u"lang", u"en", u"/", u"", true, false},
      {u"lang=en; secure; path=/x", u"lang", u"en", u"/x", u"", true, false},
      {u"q=\"a, b\"; Path=/a", u"q", u"a, b", u"/a", u"", false, false},
      {u"n=v; PaTh=/p; DoMaIn=example.com:8080; SeCuRe; hTTPonly", u"n", u"v", u"/p",
       u"example.com", true, true},
      {u"flag", u"flag", u"", u"/", u"", false, false},
      {u"", u"", u"", u"/", u"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.text));
    const auto cookie = ServerCookie(c.text);
    EXPECT_EQ(U8(cookie->CookieName()), U8(c.name));
    EXPECT_EQ(U8(cookie->Value()), U8(c.value));
    EXPECT_EQ(U8(cookie->Path()), U8(c.path));
    EXPECT_EQ(U8(cookie->Domain()), U8(c.domain));
    EXPECT_EQ(cookie->Secure(), c.secure);
    EXPECT_EQ(cookie->HttpOnly(), c.httpOnly);
  }
}

TEST_F(CookieTest, ParsesClientTextWithDollarAttributes) {
  TIdCookieRFC2109 cookie;
  cookie.SetClientCookie(u"a=\"1\"; $Path=\"/p\"; $Domain=\".example.com\"");
  EXPECT_EQ(U8(cookie.CookieName()), "a");
  EXPECT_EQ(U8(cookie.Value()), "1");
  EXPECT_EQ(U8(cookie.Path()), "/p");
  EXPECT_EQ(U8(cookie.Domain()), ".example.com");
}

TEST_F(CookieTest, ReadsExpiresInEachDateForm) {
  TDateTime date = 0, time = 0;
  ASSERT_TRUE(TryEncodeDate(2021, 6, 9, date));
  ASSERT_TRUE(TryEncodeTime(10, 18, 14, 0, time));
  // RFC 1123, RFC 850 with a two-digit year, asctime and a numeric zone offset must all come to
  // 10:18:14 UTC on 9 June 2021; 12:18:14 at +0200 is that same moment.
  for (const String attr : {u"Wed, 09 Jun 2021 10:18:14 GMT", u"Wednesday, 09-Jun-21 10:18:14 GMT",
                            u"Wed Jun  9 10:18:14 2021", u"Wed, 09 Jun 2021 12:18:14 +0200"}) {
    SCOPED_TRACE(U8(attr));
    String header = u"lang=en; Expires=" + attr + u"; path=/";
    String piece;
    ASSERT_TRUE(FetchNextCookie(header, piece, true));
    EXPECT_TRUE(header.empty()) << "the date's comma split the cookie";
    // The tolerance is a tenth of a second, and UTC from the fixture makes the encoded date
    // directly comparable.
    EXPECT_NEAR(ServerCookie(piece)->Expires(), date + time, 0.1 * kSecond);
  }
}

TEST_F(CookieTest, ExpiresAndMaxAge) {
  const TDateTime now = Now();
  struct Case {
    String text;
    double expectedSeconds;  // from now; NAN: no expiry
  };
  // A bare number in expires counts as seconds from now, and a negative or unreadable one leaves
  // no expiry. Max-Age of 0 or below lands within two seconds of one second ago, that is, already
  // expired.
  const Case cases[] = {
      {u"n=v; expires=0", 0},
      {u"n=v; expires=60", 60},
      {u"n=v; expires=-5", NAN},
      {u"n=v; expires=garbage", NAN},
      {u"n=v; Max-Age=3600; Version=1", 3600},
      {u"n=v; Max-Age=3600", 3600},  // Version 0 too
      // Max-Age wins over Expires, whichever comes first.
      {u"n=v; Max-Age=60; Expires=Wed, 09 Jun 2021 10:18:14 GMT", 60},
      {u"n=v; Expires=Wed, 09 Jun 2031 10:18:14 GMT; Max-Age=60", 60},
      {u"n=v; Max-Age=0", -1},
      {u"n=v; Max-Age=-30; Version=1", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.text));
    const auto cookie = ServerCookie(c.text);
    if (std::isnan(c.expectedSeconds))
      EXPECT_EQ(cookie->Expires(), 0);
    else
      EXPECT_NEAR(cookie->Expires(), now + c.expectedSeconds * kSecond, 2 * kSecond);
  }
  const auto rfc = ServerCookie(u"n=v; Max-Age=3600; Version=1");
  EXPECT_EQ(rfc->MaxAge(), 3600);
  // A Version 1 record writes Max-Age back as a quoted value.
  EXPECT_NE(U8(rfc->CookieText()).find("Max-Age=\"3600\""), std::string::npos);
  EXPECT_TRUE(ServerCookie(u"n=v; Max-Age=0")->IsExpired(Now()));
}

TEST_F(CookieTest, MaxAgeBecomesAFixedExpiryOnce) {
  // Expires is fixed once, at parse time, as now plus Max-Age, so reading it again 20 ms later
  // must give the same value.
  const auto cookie = ServerCookie(u"n=v; Max-Age=3600; Version=1");
  const TDateTime first = cookie->Expires();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(cookie->Expires(), first) << "an age counted from each read never runs out";
}

TEST_F(CookieTest, HugeAgesAreClampedNotOverflowed) {
  for (const String text :
       {u"n=v; Max-Age=99999999999999999999999; Version=1", u"n=v; Max-Age=9223372036854775807",
        u"n=v; expires=9223372036854775807"}) {
    SCOPED_TRACE(U8(text));
    const auto cookie = ServerCookie(text);
    EXPECT_GT(cookie->Expires(), Now() + 365 * 1000.0);
    EXPECT_LE(cookie->Expires(), 2958466.0);
    cookie->SetVersion(0);
    // Written as Netscape text, the clamped date shows the year 9999 after the month in the
    // dd-Mon-yyyy form.
    EXPECT_NE(U8(cookie->CookieText()).find("-9999 "), std::string::npos);
    EXPECT_GT(cookie->MaxAge(), 0);
  }
}

TEST_F(CookieTest, WritesServerAndClientText) {
  auto v0 = ServerCookie(u"lang=en; domain=.example.com; secure; HttpOnly");
  // Version 0 text gains an explicit path=/ and keeps its flags unquoted; the client form is just
  // name=value.
  EXPECT_EQ(U8(v0->CookieText()), "lang=en; path=/; domain=.example.com; secure; HttpOnly");
  EXPECT_EQ(U8(v0->ClientCookie()), "lang=en");

  TDateTime day = 0, time = 0;
  ASSERT_TRUE(TryEncodeDate(1994, 11, 6, day));
  ASSERT_TRUE(TryEncodeTime(8, 49, 37, 0, time));
  v0->SetExpires(day + time);
  // expires is written in the dashed GMT form, between path and domain.
  EXPECT_EQ(U8(v0->CookieText()),
            "lang=en; path=/; expires=Sun, 06-Nov-1994 08:49:37 GMT; domain=.example.com; secure; "
            "HttpOnly");

  auto v1 = ServerCookie(u"lang=en; Version=1; Domain=.example; Path=/");
  // Version 1 quotes every value and writes Path, Domain, then Version; the client form starts
  // with $Version and puts $ before each attribute.
  EXPECT_EQ(U8(v1->CookieText()), "lang=\"en\"; Path=\"/\"; Domain=\".example\"; Version=\"1\"");
  EXPECT_EQ(U8(v1->ClientCookie()),
            "$Version=\"1\"; lang=\"en\"; $Path=\"/\"; $Domain=\".example\"");

  auto ports = ServerCookie<TIdCookieRFC2965>(u"n=v; Version=1; Domain=.a.com; Port=\"80, 8080\"");
  EXPECT_EQ(U8(ports->CookieText()),
            "n=\"v\"; Path=\"/\"; Domain=\".a.com\"; Version=\"1\"; Port=\"80,8080\"");
  EXPECT_EQ(U8(ports->ClientCookie()),
            "$Version=\"1\"; n=\"v\"; $Path=\"/\"; $Domain=\".a.com\"; $Port=\"80,8080\"");
  auto flag = ServerCookie<TIdCookieRFC2965>(u"n=v; Version=1; Port; Discard");
  // A bare Port stays a flag, written after Discard in server text and as $Port with no value in
  // client text, where Discard does not appear.
  EXPECT_EQ(U8(flag->CookieText()), "n=\"v\"; Path=\"/\"; Version=\"1\"; Discard; Port");
  EXPECT_EQ(U8(flag->ClientCookie()), "$Version=\"1\"; n=\"v\"; $Path=\"/\"; $Port");
}

// What a client item carries must read back as the same one cookie.
TEST_F(CookieTest, ClientItemsReadBackAsTheSameCookie) {
  const struct {
    const char16_t* server;
    const char* item;
  } cases[] = {
      {u"n=\"v,w\"", "n=\"v,w\""},        // a comma would cut it in two
      {u"n=\"a; b=c\"", "n=\"a; b=c\""},  // a semicolon too
      {u"n=\" v \"", "n=\" v \""},        // white space would be trimmed
      {u"n=v; Version=1", "$Version=\"1\"; n=\"v\"; $Path=\"/\""},
  };
  // Each client item goes back through AddClientCookies; a value with a comma, a semicolon or edge
  // spaces is quoted, so it reads back as one cookie named n with the same value.
  for (const auto& c : cases) {
    auto cookie = ServerCookie(c.server);
    EXPECT_EQ(U8(cookie->ClientCookie()), c.item) << U8(c.server);
    TIdCookies back;
    back.AddClientCookies(cookie->ClientCookie());
    ASSERT_EQ(back.Count(), 1) << c.item;
    EXPECT_EQ(U8(back.Items(0)->CookieName()), "n") << c.item;
    EXPECT_EQ(U8(back.Items(0)->Value()), U8(cookie->Value())) << c.item;
  }
}

// A cookie the client would send back as an attribute, as two cookies or
// with its quotes ended early is not stored.
TEST_F(CookieTest, CookiesThatCannotBeSentBackAreNotStored) {
  const TIdURI uri(u"http://www.example.com/");
  TIdCookies store;
  // These are refused: a name starting with $, a name with a comma, an empty name followed by
  // $Path, and a value with a stray quote in either dialect; only ok=1 is stored.
  for (const char16_t* text :
       {u"$Path=x", u"a,b=1", u"=v; $Path=\"/x\"", u"q=a\"b", u"r=a\"b; Version=1", u"ok=1"}) {
    store.AddServerCookie(text, &uri);
  }
  TIdCookieList& list = store.LockCookieList(caRead);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(U8(list.Names(0)), "ok");
  store.UnlockCookieList(caRead);
}

TEST_F(CookieTest, DefaultsFromTheRequestURL) {
  struct Case {
    int dialect;  // 0: RFC 2109 record with Version 0, 1: Version 1, 2: RFC 2965
    String text, url, domain, path;
    bool hostOnly;
  };
  // Without a Domain attribute a cookie is the setting host's alone,
  // whatever its dots, in every dialect.
  const Case cases[] = {
      {0, u"n=v", u"http://shop.example.com/a/b.html", u"shop.example.com", u"/", true},
      {0, u"n=v", u"http://example.com/", u"example.com", u"/", true},
      {0, u"n=v", u"http://localhost/", u"localhost", u"/", true},
      {0, u"n=v", u"http://Example.DE./", u"example.de", u"/", true},
      {0, u"n=v", u"http://www.example.co.uk/", u"www.example.co.uk", u"/", true},
      {0, u"n=v", u"http://[::1]:8080/", u"::1", u"/", true},
      {0, u"n=v; domain=.given.com", u"http://www.example.com/", u".given.com", u"/", false},
      {0, u"n=v; domain=127.0.0.1", u"http://127.0.0.1/", u"127.0.0.1", u"/", true},
      {1, u"n=v; Version=1", u"http://www.example.com/", u"www.example.com", u"/", true},
      {2, u"n=v", u"http://localhost/", u"localhost", u"/", true},
      {2, u"n=v; Domain=example.com", u"http://www.example.com/", u".example.com", u"/", false},
  };
  // Host names are lowercased, and a trailing dot and IPv6 brackets are dropped. A Domain
  // attribute keeps its dot and clears host-only, RFC 2965 puts a dot in front of example.com, and
  // a Domain equal to an IP host still leaves the cookie host-only.
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.text + u" from " + c.url));
    auto cookie = c.dialect == 2 ? ServerCookie<TIdCookieRFC2965>(c.text, c.url)
                                 : ServerCookie<TIdCookieRFC2109>(c.text, c.url);
    EXPECT_EQ(U8(cookie->Domain()), U8(c.domain));
    EXPECT_EQ(U8(cookie->Path()), U8(c.path));
    EXPECT_EQ(cookie->HostOnly(), c.hostOnly);
  }

  // A path left empty takes the URL's: Netscape without its trailing slash.
  TIdURI uri(u"http://h.example.com/a/b/c.html");
  TIdCookieRFC2109 netscape;
  netscape.ResolveDefaults(&uri);
  EXPECT_EQ(U8(netscape.Path()), "/a/b");
  TIdCookieRFC2965 rfc2965;
  rfc2965.ResolveDefaults(&uri);
  EXPECT_EQ(U8(rfc2965.Path()), "/a/b/");
  EXPECT_TRUE(rfc2965.Discard()) << "no expiry and no Max-Age";
  rfc2965.ResolveDefaults(nullptr);  // no URL: nothing to take, nothing raised
}

TEST_F(CookieTest, RejectionRules) {
  struct Case {
    int dialect;  // as above
    String text, url;
    bool rejected;
  };
  // 5000 characters, beyond the size bound on name and value.
  const String big(5000, u'x');
  // Besides the labelled groups: for Version 1 and RFC 2965, Path must lie above the request path,
  // and Domain must start with a dot, must not be a top-level domain, and must not leave a dotted
  // part of the host before it, so a.b.example.com is refused for .example.com. RFC 2965 also
  // needs Version 1 and a readable port list that names the request port, and 70000 makes the list
  // unreadable.
  const Case cases[] = {
      // Host-only cookies, whatever the host's dots.
      {0, u"n=v", u"http://localhost/", false},
      {0, u"n=v", u"http://intranet/", false},
      {0, u"n=v", u"http://example.de/", false},
      {0, u"n=v", u"http://[::1]/", false},
      {1, u"n=v; Version=1", u"http://example.de/", false},
      {2, u"n=v; Version=1", u"http://localhost/", false},
      {0, u"n=v; domain=.example.org", u"http://www.example.org/", false},
      {0, u"n=v; domain=.example.co.tw", u"http://www.example.co.tw/", false},
      {0, u"n=v", u"http://example.com/", false},
      // Name prefixes.
      {0, u"__Secure-n=v; secure", u"https://www.example.com/", false},
      {0, u"__Secure-n=v", u"https://www.example.com/", true},
      {0, u"__secure-n=v", u"https://www.example.com/", true},
      {0, u"__Host-n=v; secure", u"https://www.example.com/", false},
      {0, u"__Host-n=v; secure; path=/", u"https://www.example.com/", false},
      {0, u"__Host-n=v", u"https://www.example.com/", true},
      {0, u"__Host-n=v; secure; path=/a", u"https://www.example.com/a/", true},
      {0, u"__Host-n=v; secure; domain=.example.com", u"https://www.example.com/", true},
      {0, u"__Host-n=v; secure", u"http://www.example.com/", true},
      // The host must lie in the domain it sets.
      {0, u"n=v; domain=.example.com", u"http://www.other.com/", true},
      {0, u"n=v; domain=.ample.com", u"http://www.example.com/", true},
      {0, u"n=v; domain=.www.example.com", u"http://example.com/", true},
      {0, u"n=v", u"http://127.0.0.1/", false},
      {0, u"n=v; domain=.0.0.1", u"http://127.0.0.1/", true},
      {0, u"n=v; domain=.example.com", u"http://www.example.com./", false},
      // Secure only from https.
      {0, u"n=v; secure", u"http://www.example.com/", true},
      {0, u"n=v; secure", u"https://www.example.com/", false},
      // Name and value: no control characters, bounded size.
      {0, u"n=a\001b", u"http://www.example.com/", true},
      {0, u"n=a\x7f", u"http://www.example.com/", true},
      {0, u"n=a\tb", u"http://www.example.com/", false},
      {0, u"n=" + big, u"http://www.example.com/", true},
      {1, u"n=v; Version=1; Domain=.example.com; Path=/a", u"http://www.example.com/b/", true},
      {1, u"n=v; Version=1; Domain=.example.com; Path=/a", u"http://www.example.com/a/", false},
      {1, u"n=v; Version=1; Domain=.example.com", u"http://a.b.example.com/", true},
      {1, u"n=v; Version=1; Domain=example.com", u"http://www.example.com/", true},
      {1, u"n=v; Version=1; Domain=.com", u"http://www.example.com/", true},
      {2, u"n=v; Version=1", u"http://www.example.com/", false},
      {2, u"n=v; Version=1; Port=\"81\"", u"http://www.example.com/", true},
      {2, u"n=v; Version=1; Port=\"80,81\"", u"http://www.example.com/", false},
      {2, u"n=v; Version=1; Port=\"8080\"", u"http://www.example.com:8080/", false},
      {2, u"n=v; Version=1; Port=\"abc\"", u"http://www.example.com/", true},
      {2, u"n=v; Version=1; Port=\"80,70000\"", u"http://www.example.com/", true},
      {2, u"n=v; Version=0", u"http://www.example.com/", true},
      {2, u"n=v; Version=1; Domain=.example.com", u"http://a.b.example.com/", true},
  };
  // Parsing never throws, whatever the text; only IsRejected against the request URL decides, and
  // the trace cuts the text to 60 characters to keep the 5000-character case readable.
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.text.substr(0, 60) + u" from " + c.url));
    TIdURI uri(c.url);
    std::unique_ptr<TIdCookieRFC2109> cookie;
    EXPECT_NO_THROW(cookie = c.dialect == 2 ? ServerCookie<TIdCookieRFC2965>(c.text, c.url)
                                            : ServerCookie<TIdCookieRFC2109>(c.text, c.url));
    ASSERT_TRUE(cookie);
    EXPECT_EQ(cookie->IsRejected(uri), c.rejected);
  }
}

// Domain attributes against the public suffix list; a build without the
// list keeps the dot rule (two dots under com/org/..., three elsewhere).
TEST_F(CookieTest, DomainAttributesAndThePublicSuffixList) {
  struct Case {
    String domain, url;
    bool withList, withoutList;  // accepted
    bool hostOnly;               // with the list
  };
  const Case cases[] = {
      {u"co.uk", u"http://www.example.co.uk/", false, false, false},
      {u".co.uk", u"http://www.example.co.uk/", false, false, false},
      {u"co.uk", u"http://co.uk/", true, false, true},  // the host itself: host-only
      {u"example.co.uk", u"http://www.example.co.uk/", true, false, false},
      {u".example.co.uk", u"http://www.example.co.uk/", true, true, false},
      {u"github.io", u"http://user.github.io/", false, false, false},
      {u"github.io", u"http://github.io/", true, false, true},
      {u"user.github.io", u"http://user.github.io/", true, false, false},
      {u".user.github.io", u"http://a.user.github.io/", true, true, false},
      {u".appspot.com", u"http://myapp.appspot.com/", false, true, false},
      {u"appspot.com", u"http://myapp.appspot.com/", false, false, false},
      {u"de", u"http://www.example.de/", false, false, false},
      {u".de", u"http://example.de/", false, false, false},
      {u"example.de", u"http://www.example.de/", true, false, false},
      {u".example.de", u"http://www.example.de/", true, false, false},
      {u"example.de", u"http://example.de/", true, false, false},
      {u"EXAMPLE.de.", u"http://www.example.de./", true, false, false},
      {u"example.de", u"http://www.other.de/", false, false, false},
  };
  // HasPublicSuffixList picks which expectation column applies, so the same table serves builds
  // with and without libpsl.
  const bool withList = TIdCookieManager::HasPublicSuffixList();
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(u"Domain=" + c.domain + u" from " + c.url));
    // Each text is parsed as Version 1, and the RFC 2109 record is then set back to Version 0, so
    // the Netscape rules and the RFC 2965 rules see the same Domain.
    for (bool rfc2965 : {false, true}) {
      // The same rule in every dialect that sets a domain.
      const String text = u"n=v; Version=1; Domain=" + c.domain;
      auto cookie = rfc2965 ? ServerCookie<TIdCookieRFC2965>(text, c.url)
                            : ServerCookie<TIdCookieRFC2109>(text, c.url);
      if (!rfc2965) cookie->SetVersion(0);
      const TIdURI uri(c.url);
      EXPECT_EQ(!cookie->IsRejected(uri), withList ? c.withList : c.withoutList) << rfc2965;
      // A domain that is a public suffix is accepted only when it is the host itself, and then the
      // cookie becomes host-only, as co.uk from co.uk shows.
      if (withList && c.withList) {
        EXPECT_EQ(cookie->HostOnly(), c.hostOnly) << rfc2965;
      }
    }
  }
}

TEST_F(CookieTest, PublicSuffixes) {
  // Without libpsl there is no list to ask, so the test is skipped; with it the check ignores case
  // and includes suffixes such as github.io.
  if (!PublicSuffixListAvailable()) GTEST_SKIP() << "a build without libpsl";
  for (const String name : {u"co.uk", u"de", u"github.io", u"appspot.com", u"CO.UK", u"test"})
    EXPECT_TRUE(IsPublicSuffix(name)) << U8(name);
  for (const String name : {u"example.co.uk", u"user.github.io", u"example.de"})
    EXPECT_FALSE(IsPublicSuffix(name)) << U8(name);
}

// A host-only cookie goes to its host alone; a domain cookie also to the
// hosts below its domain.
TEST_F(CookieTest, HostOnlyCookiesGoToTheirHostAlone) {
  struct Case {
    String text, from, to;
    bool sent;
  };
  // Host-only matching ignores port, case and a trailing dot but nothing else; a domain cookie
  // covers its subdomains and the domain host itself, even without a leading dot.
  const Case cases[] = {
      {u"n=v", u"http://example.de/", u"http://example.de/x", true},
      {u"n=v", u"http://example.de/", u"http://EXAMPLE.DE./", true},
      {u"n=v", u"http://example.de/", u"http://www.example.de/", false},
      {u"n=v", u"http://www.example.com/", u"http://a.www.example.com/", false},
      {u"n=v", u"http://localhost/", u"http://localhost:8080/", true},
      {u"n=v", u"http://localhost/", u"http://a.localhost/", false},
      {u"n=v", u"http://127.0.0.1/", u"http://127.0.0.1/", true},
      {u"n=v", u"http://127.0.0.1/", u"http://127.0.0.2/", false},
      {u"n=v", u"http://[::1]/", u"http://[::1]:81/", true},
      {u"n=v; Version=1", u"http://example.de/", u"http://www.example.de/", false},
      {u"n=v; domain=example.com", u"http://www.example.com/", u"http://a.example.com/", true},
      {u"n=v; domain=example.com", u"http://www.example.com/", u"http://example.com/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.text + u" from " + c.from + u" to " + c.to));
    auto cookie = ServerCookie(c.text, c.from);
    // Each cookie must first be acceptable from its own URL, or the matching below would mean
    // nothing.
    ASSERT_FALSE(cookie->IsRejected(TIdURI(c.from)));
    const TIdURI to(c.to);
    EXPECT_EQ(cookie->IsAllowed(to, false), c.sent);
    // For host-only cookies, MatchesHost alone gives the same answer as IsAllowed in these cases.
    if (cookie->HostOnly()) {
      EXPECT_EQ(cookie->MatchesHost(to.Host()), c.sent);
    }
  }
  auto rfc2965 = ServerCookie<TIdCookieRFC2965>(u"n=v; Version=1", u"http://example.de/");
  EXPECT_TRUE(rfc2965->IsAllowed(TIdURI(u"http://example.de/"), false));
  EXPECT_FALSE(rfc2965->IsAllowed(TIdURI(u"http://www.example.de/"), false));
  // Written back without a domain, so that it cannot widen.
  EXPECT_EQ(U8(rfc2965->ClientCookie()), "$Version=\"1\"; n=\"v\"; $Path=\"/\"");
  // The Netscape text of a host-only cookie also has no domain attribute.
  EXPECT_EQ(U8(ServerCookie(u"n=v", u"http://example.de/")->CookieText()), "n=v; path=/");
}

TEST_F(CookieTest, WhichRequestsACookieGoesWith) {
  struct Case {
    String domain, path;
    bool secure;
    String url;
    bool secureOnly, allowed;
  };
  // Path matching ignores case, and the request must lie under the cookie path, while an empty
  // path matches any. A domain needs a dot boundary, so badexample.com is out, and a secure cookie
  // goes only when IsAllowed is told the request is secure.
  const Case cases[] = {
      {u".example.com", u"/account", false, u"http://www.example.com/account/", false, true},
      {u".example.com", u"/account", false, u"http://www.example.com/ACCOUNT/", false, true},
      {u".example.com", u"/account", false, u"http://www.example.com/account", false, false},
      {u".example.com", u"/", false, u"http://example.com/", false, true},
      {u".example.com", u"/", false, u"http://a.b.example.com/", false, true},
      {u".example.com", u"/", false, u"http://badexample.com/", false, false},
      {u"example.com", u"/", false, u"http://www.example.com/", false, true},
      {u"www.example.com", u"/", false, u"http://example.com/", false, false},
      {u".example.com", u"", false, u"http://example.com/x/", false, true},
      {u".example.com", u"/", true, u"http://example.com/", false, false},
      {u".example.com", u"/", true, u"https://example.com/", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.domain + c.path + u" for " + c.url));
    TIdCookieRFC2109 cookie;
    cookie.SetCookieName(u"n");
    cookie.SetValue(u"v");
    cookie.SetDomain(c.domain);
    cookie.SetPath(c.path);
    cookie.SetSecure(c.secure);
    EXPECT_EQ(cookie.IsAllowed(TIdURI(c.url), c.secureOnly), c.allowed);
  }
  TIdCookieRFC2109 empty;
  empty.SetCookieName(u"n");
  empty.SetDomain(u".example.com");
  EXPECT_FALSE(empty.IsAllowed(TIdURI(u"http://example.com/"), false)) << "empty value";
}

TEST_F(CookieTest, PortListDecidesForRFC2965) {
  auto listed = ServerCookie<TIdCookieRFC2965>(u"n=v; Version=1; Port=\"8080\"",
                                               u"http://www.example.com:8080/");
  // An explicit port list decides by the request port: 8080 is listed and the default 80 is not.
  EXPECT_TRUE(listed->IsAllowed(TIdURI(u"http://www.example.com:8080/"), false));
  EXPECT_FALSE(listed->IsAllowed(TIdURI(u"http://www.example.com/"), false));

  auto received =
      ServerCookie<TIdCookieRFC2965>(u"n=v; Version=1; Port", u"http://www.example.com/");
  // A bare Port flag ties the cookie to the port it was received on, set here to 81.
  received->SetRecvPort(81);
  EXPECT_TRUE(received->IsAllowed(TIdURI(u"http://www.example.com:81/"), false));
  EXPECT_FALSE(received->IsAllowed(TIdURI(u"http://www.example.com/"), false));

  auto bad =
      ServerCookie<TIdCookieRFC2965>(u"n=v; Version=1; Port=\"x\"", u"http://www.example.com/");
  // An unreadable port list means the cookie goes with no request.
  EXPECT_FALSE(bad->PortListValid());
  EXPECT_FALSE(bad->IsAllowed(TIdURI(u"http://www.example.com/"), false));
}

TEST(CookiePortList, IndexOutOfRange) {
  TIdCookieRFC2965 cookie;
  // A new record has no ports, so index 0 is already out of range, and index 1 is past the count.
  EXPECT_THROW(cookie.PortList(0), EIdException);
  EXPECT_THROW(cookie.SetPortList(1, 80), EIdException);
  cookie.SetPortList(0, 80);  // the count itself appends
  cookie.SetPortList(1, 443);
  // Index 0 now exists and is overwritten, so 80 becomes 8080, leaving 8080 and 443.
  cookie.SetPortList(0, 8080);
  ASSERT_EQ(cookie.PortCount(), 2);
  EXPECT_EQ(cookie.PortList(0), 8080);
  EXPECT_EQ(cookie.PortList(1), 443);
  try {
    cookie.PortList(-1);
    FAIL() << "no exception";
  } catch (const EIdException& e) {
    EXPECT_EQ(U8(e.Message()), "Index out of range.");
  }
}

TEST(CookieHelpers, DomainMatchingAndHosts) {
  struct Case {
    String host, domain;
    bool netscape, hostDomain;
  };
  const Case cases[] = {
      {u"www.example.com", u".example.com", true, true},
      {u"WWW.EXAMPLE.COM", u".example.com", true, true},
      {u"example.com", u".example.com", false, true},
      {u"www.example.com", u"example.com", true, false},
      {u"example.com", u"example.com", true, true},
      {u"badexample.com", u"example.com", false, false},
      {u"127.0.0.1", u"127.0.0.1", true, true},
      {u"127.0.0.1", u".0.0.1", true, false},
      {u"x.com", u".com", true, true},  // the dot rules, not this match, keep ".com" out
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.host + u" in " + c.domain));
    EXPECT_EQ(NetscapeDomainMatch(c.host, c.domain), c.netscape);
    EXPECT_EQ(HostDomainMatch(c.host, c.domain), c.hostDomain);
  }
  // A name without dots gets .local appended, and a dotted one is returned unchanged.
  EXPECT_EQ(U8(EffectiveHost(u"localhost")), "localhost.local");
  EXPECT_EQ(U8(EffectiveHost(u"a.b")), "a.b");
  // A dotted name ending in a generic top-level label counts, regardless of case; the bare label
  // com does not.
  EXPECT_TRUE(IsGenericTopDomain(u"example.Org"));
  EXPECT_FALSE(IsGenericTopDomain(u"example.tw"));
  EXPECT_FALSE(IsGenericTopDomain(u"com"));
  // HasDots asks for at least that many dots, and .a.b has two.
  EXPECT_TRUE(HasDots(u".a.b", 2));
  EXPECT_FALSE(HasDots(u".a.b", 3));
  String s;
  // An empty value adds nothing, so only one a=1 appears; the fourth argument quotes the value,
  // flags go in bare, and all are joined by "; ".
  AppendCookieAttr(s, u"a", u"");
  AppendCookieAttr(s, u"a", u"1");
  AppendCookieAttr(s, u"b", u"2", true);
  AppendCookieFlag(s, u"f");
  EXPECT_EQ(U8(s), "a=1; b=\"2\"; f");
}

TEST_F(CookieTest, AssignCopiesSharedFields) {
  auto source = ServerCookie<TIdCookieRFC2965>(
      u"n=v; Version=1; Path=/p; Domain=.a.com; Max-Age=60; Comment=c; CommentURL=u; Discard; "
      u"Port=\"81\"; secure");
  source->SetRecvPort(81);

  // A record of the same class copies everything, including the received port and the fixed
  // expiry, so both write the same text.
  TIdCookieRFC2965 full;
  full.Assign(*source);
  EXPECT_EQ(U8(full.CookieText()), U8(source->CookieText()));
  EXPECT_EQ(full.RecvPort(), 81);
  EXPECT_EQ(full.Expires(), source->Expires());

  // An RFC 2109 destination takes only the shared fields, so Port, Discard and CommentURL drop out
  // of its text while Version, Comment, Max-Age and Secure remain.
  TIdCookieRFC2109 rfc2109;
  rfc2109.Assign(*source);
  EXPECT_EQ(rfc2109.Version(), 1);
  EXPECT_EQ(U8(rfc2109.Comment()), "c");
  EXPECT_EQ(U8(rfc2109.CookieText()),
            "n=\"v\"; Path=\"/p\"; Domain=\".a.com\"; Secure; Max-Age=\"60\"; Comment=\"c\"; "
            "Version=\"1\"");

  // A Netscape source leaves the RFC fields of the destination alone.
  TIdNetscapeCookie netscape;
  netscape.SetCookieName(u"x");
  // The name comes over, while RFC fields such as the one-entry port list stay as they were.
  full.Assign(netscape);
  EXPECT_EQ(U8(full.CookieName()), "x");
  EXPECT_EQ(full.PortCount(), 1);
}

TEST(CookieVersion, SettersClampPerDialect) {
  TIdCookieRFC2109 rfc2109;
  // RFC 2109 raises a negative version to 0, and RFC 2965 starts at 1 and never goes below it.
  rfc2109.SetVersion(-3);
  EXPECT_EQ(rfc2109.Version(), 0);
  TIdCookieRFC2965 rfc2965;
  EXPECT_EQ(rfc2965.Version(), 1);
  rfc2965.SetVersion(0);
  EXPECT_EQ(rfc2965.Version(), 1);
}

}  // namespace
}  // namespace wb

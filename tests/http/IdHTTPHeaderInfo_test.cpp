/*
 * Checks the HTTP header records through their public calls. Request records turn typed fields and
 * custom lines into RawHeaders through SetHeaders, and response records read RawHeaders back into
 * typed fields through ParseRawHeaders. Separate groups cover the authentication schemes and their
 * registry, the proxy record, byte ranges, and what Assign copies between record kinds. Most tests
 * build a fresh record, set fields, run one of the two calls and compare whole line lists as UTF-8
 * through Lines. Date tests run under the UtcZone fixture so HTTP-date text and encoded TDateTime
 * values match exactly.
 */
#include "http/IdHTTPHeaderInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "platform/TimeZone.h"

namespace wb {
namespace {

// Copies each entry of a TStrings into a UTF-8 std::string in index order, so EXPECT_EQ can
// compare a whole header list against a literal vector and print both on failure; an empty list
// gives an empty vector.
std::vector<std::string> Lines(const TStrings& AList) {
  std::vector<std::string> lines;
  for (int i = 0; i < AList.Count(); ++i) lines.push_back(ToUtf8(AList.Get(i)));
  return lines;
}

// Fixes the local zone to UTC so that written and parsed dates are exact.
class UtcZone : public ::testing::Test {
 protected:
  // Saves TZ only when it was set, so TearDown can tell whether to restore it or unset it; tzset
  // must follow setenv, or the C time functions keep using the zone they read before.
  void SetUp() override {
    const char* old = std::getenv("TZ");
    if (old != nullptr) FOldTz = old;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Puts back the saved TZ, or removes it when SetUp found none, then calls tzset again so later
  // tests run in the zone the process started with.
  void TearDown() override {
    if (FOldTz) {
      setenv("TZ", FOldTz->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // Adds the encoded date (whole days) to the encoded time (a fraction of a day). A failed encode
  // is reported as a test failure but still returns the sum, with the failed part left at 0.
  static TDateTime At(int y, int mo, int d, int h, int mi, int s) {
    TDateTime date = 0;
    TDateTime time = 0;
    EXPECT_TRUE(TryEncodeDate(y, mo, d, date));
    EXPECT_TRUE(TryEncodeTime(h, mi, s, 0, time));
    return date + time;
  }

 private:
  // Holds TZ as SetUp found it; stays empty when TZ was not set at all.
  std::optional<std::string> FOldTz;
};

// One second as a fraction of a day, 1/86400 or about 1.16e-5; date checks allow a tenth of it, so
// whole-second values survive floating-point error.
constexpr double kSecond = 1.0 / 86400.0;

// --- Request lines ---------------------------------------------------------------

TEST(RequestHeaders, FreshRecordWritesAcceptThenUserAgentOnly) {
  // With nothing set, SetHeaders still writes the default Accept and User-Agent values, and only
  // those two lines.
  TIdRequestHeaderInfo request;
  request.SetHeaders();
  EXPECT_EQ(Lines(request.RawHeaders()),
            (std::vector<std::string>{"Accept: text/html, */*",
                                      "User-Agent: Mozilla/3.0 (compatible; Wirebench Library)"}));
}

// Sets every request field so the expected list fixes the order SetHeaders writes: general and
// entity lines, then custom lines, then request lines, with Range, If-Modified-Since,
// Authorization and the method override last.
TEST_F(UtcZone, RequestWithEveryFieldWritesEveryLineInOrder) {
  TIdRequestHeaderInfo r;
  r.SetConnection(u"keep-alive");
  r.SetContentVersion(u"1.0");
  r.SetContentDisposition(u"inline");
  r.SetContentEncoding(u"gzip");
  r.SetContentLanguage(u"en");
  // Content-Type and CharSet come out as one line, the charset joined with '; charset='.
  r.SetContentType(u"application/x-www-form-urlencoded");
  r.SetCharSet(u"utf-8");
  r.SetContentLength(17);
  r.SetCacheControl(u"no-cache");
  // Under UTC this value is written as 'Sun, 06 Nov 1994 08:49:37 GMT'; in another zone the
  // written hour would shift.
  r.SetDate(At(1994, 11, 6, 8, 49, 37));
  r.SetETag(u"\"abc\"");
  r.SetExpires(At(1994, 11, 7, 8, 49, 37));
  r.SetPragma(u"no-cache");
  r.SetTransferEncoding(u"chunked");
  r.CustomHeaders().AddValue(u"X-Custom", u"1");
  r.SetProxyConnection(u"keep-alive");
  r.SetHost(u"example.com:81");
  r.SetAcceptCharSet(u"utf-8");
  r.SetAcceptEncoding(u"identity");
  r.SetAcceptLanguage(u"de");
  r.SetFrom(u"me@example.com");
  r.SetReferer(u"http://example.com/");
  r.SetRange(u"bytes=0-499,-200");
  // On a request, LastModified is written as If-Modified-Since, not as Last-Modified.
  r.SetLastModified(At(1994, 11, 5, 1, 2, 3));
  r.SetUsername(u"user");
  r.SetPassword(u"pass");
  // The Authorization line appears only because this flag is on; username and password alone write
  // nothing, as the authorization test below shows.
  r.SetBasicAuthentication(true);
  r.SetMethodOverride(u"PUT");
  r.SetHeaders();
  EXPECT_EQ(Lines(r.RawHeaders()),
            (std::vector<std::string>{
                "Connection: keep-alive",
                "Content-Version: 1.0",
                "Content-Disposition: inline",
                "Content-Encoding: gzip",
                "Content-Language: en",
                "Content-Type: application/x-www-form-urlencoded; charset=utf-8",
                "Content-Length: 17",
                "Cache-control: no-cache",
                "Date: Sun, 06 Nov 1994 08:49:37 GMT",
                "ETag: \"abc\"",
                "Expires: Mon, 07 Nov 1994 08:49:37 GMT",
                "Pragma: no-cache",
                "Transfer-Encoding: chunked",
                "X-Custom: 1",
                "Proxy-Connection: keep-alive",
                "Host: example.com:81",
                "Accept: text/html, */*",
                "Accept-Charset: utf-8",
                "Accept-Encoding: identity",
                "Accept-Language: de",
                "From: me@example.com",
                "Referer: http://example.com/",
                "User-Agent: Mozilla/3.0 (compatible; Wirebench Library)",
                "Range: bytes=0-499,-200",
                "If-Modified-Since: Sat, 05 Nov 1994 01:02:03 GMT",
                "Authorization: Basic dXNlcjpwYXNz",
                "X-HTTP-Method-Override: PUT",
            }));
}

// Each case pairs a charset with a length. An empty charset leaves Content-Type bare, 0 is still a
// length and is written, and -1 means none, so neither the line nor HasContentLength appears.
TEST(RequestHeaders, ContentTypeAndLengthLines) {
  struct Case {
    const char16_t* charset;
    int64_t length;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {u"", 17, {"Content-Type: application/x-www-form-urlencoded", "Content-Length: 17"}},
      {u"utf-8",
       17,
       {"Content-Type: application/x-www-form-urlencoded; charset=utf-8", "Content-Length: 17"}},
      {u"", 0, {"Content-Type: application/x-www-form-urlencoded", "Content-Length: 0"}},
      {u"", -1, {"Content-Type: application/x-www-form-urlencoded"}},
  };
  for (const Case& c : cases) {
    TIdRequestHeaderInfo r;
    // Blanking Accept and UserAgent stops their default lines, leaving only the two content lines
    // to compare.
    r.SetAccept(u"");
    r.SetUserAgent(u"");
    r.SetContentType(u"application/x-www-form-urlencoded");
    r.SetCharSet(c.charset);
    r.SetContentLength(c.length);
    r.SetHeaders();
    EXPECT_EQ(Lines(r.RawHeaders()), c.expected) << ToUtf8(c.charset) << " " << c.length;
    EXPECT_EQ(r.HasContentLength(), c.length >= 0);
  }
}

// The custom Accept line keeps its place among the custom lines but carries the typed Accept
// value, and no second Accept follows in the request part. The custom Connection is not replaced
// by the typed Connection, so both lines go out.
TEST(RequestHeaders, CustomLinesAreReplacedInPlaceOrKeptBesideEntityLines) {
  TIdRequestHeaderInfo r;
  r.CustomHeaders().AddValue(u"Accept", u"*/*");
  r.CustomHeaders().AddValue(u"Connection", u"close");
  r.CustomHeaders().AddValue(u"X-Last", u"z");
  r.SetConnection(u"keep-alive");
  r.SetHeaders();
  EXPECT_EQ(Lines(r.RawHeaders()),
            (std::vector<std::string>{"Connection: keep-alive", "Accept: text/html, */*",
                                      "Connection: close", "X-Last: z",
                                      "User-Agent: Mozilla/3.0 (compatible; Wirebench Library)"}));
  // The custom list itself is untouched by SetHeaders.
  EXPECT_EQ(r.CustomHeaders().Values(u"Accept"), u"*/*");
}

// A custom continuation line goes onto the line above it, past the white
// space at that line's end and past lines that are nothing else.
TEST(RequestHeaders, CustomContinuationLinesJoinTheLineAboveThem) {
  // Traces of the join: 'X: a' then '\t b ' give 'X: a b', trailing space trimmed and one space
  // between. Empty or space-only lines between a header and its continuation are dropped, and 'Y:
  // ' plus ' 2' gives 'Y: 2'. An empty line before a named line stays. A continuation with no
  // header above stays as it is.
  struct Case {
    std::vector<String> Custom;
    std::vector<std::string> Expected;
  } cases[] = {
      {{u"X: a", u"\t b "}, {"X: a b"}},
      {{u"X: a  ", u"", u" ", u"\tb"}, {"X: a b"}},
      {{u"X: 1", u"Y: ", u" 2"}, {"X: 1", "Y: 2"}},
      {{u"X: 1", u"", u"Y: 2"}, {"X: 1", "", "Y: 2"}},
      {{u" lead", u"Y: 1"}, {" lead", "Y: 1"}},
      {{u" ", u"", u" b"}, {" b"}},
  };
  for (const Case& c : cases) {
    TIdRequestHeaderInfo r;
    for (const String& line : c.Custom) r.CustomHeaders().Add(line);
    r.SetHeaders();
    std::vector<std::string> expected = c.Expected;
    // The default Accept and User-Agent lines follow every case's custom lines, so they are
    // appended to the expected list.
    expected.insert(expected.end(), {"Accept: text/html, */*",
                                     "User-Agent: Mozilla/3.0 (compatible; Wirebench Library)"});
    EXPECT_EQ(Lines(r.RawHeaders()), expected) << c.Expected.front();
  }
}

// SetHeaders gives the same lines whatever RawHeaders held before: a longer
// head, lines the program added (a continuation line after the place of the
// typed "Content-Type", a line carrying an object); and a refused field
// leaves just the lines written before it.
TEST(RequestHeaders, SetHeadersGivesTheSameLinesWhateverTheListHeld) {
  // One set of settings applied to both records, so the fresh record's output is the reference the
  // reused record must match line for line.
  const auto configure = [](TIdRequestHeaderInfo& r) {
    r.SetContentType(u"text/plain");
    r.SetCharSet(u"utf-8");
    r.CustomHeaders().Add(u"accept: */*");
    r.CustomHeaders().Add(u"X-Custom: 1");
    r.SetHost(u"h");
  };
  TIdRequestHeaderInfo fresh;
  configure(fresh);
  fresh.SetHeaders();
  const std::vector<std::string> expected = Lines(fresh.RawHeaders());
  // Content-Type is the first line, so the stale continuation put at index 1 lands right after its
  // place.
  ASSERT_EQ(expected.front(), "Content-Type: text/plain; charset=utf-8");

  // The reused record first writes a longer head: a 300-character Referer, an Accept-Language and
  // eight 47-character custom lines. Those settings are then cleared, so RawHeaders starts out
  // holding more lines than the reference.
  TIdRequestHeaderInfo reused;
  reused.SetReferer(String(300, u'r'));
  reused.SetAcceptLanguage(u"en");
  for (int i = 0; i < 8; ++i) reused.CustomHeaders().Add(u"X-Old: " + String(40, u'o'));
  reused.SetHeaders();
  reused.SetReferer(u"");
  reused.SetAcceptLanguage(u"");
  reused.CustomHeaders().Clear();
  TObject mark;
  TIdHeaderList& raw = reused.RawHeaders();
  // Index 1 gets a continuation, index 2 an object pointer and the end a stale Content-Type; the
  // result must still equal the reference and carry no object on any line.
  raw.Put(1, u" stale continuation");
  raw.PutObject(2, &mark);
  raw.Add(u"Content-Type: stale");
  configure(reused);
  reused.SetHeaders();
  EXPECT_EQ(Lines(raw), expected);
  for (int i = 0; i < raw.Count(); ++i) EXPECT_EQ(raw.Objects(i), nullptr) << i;

  // A CR LF in User-Agent makes SetHeaders throw midway. The lines written before User-Agent stay
  // in RawHeaders, so the list equals the reference up to, but not including, the User-Agent line.
  reused.SetUserAgent(u"agent\r\n");
  EXPECT_THROW(reused.SetHeaders(), EIdException);
  // rfind with position 0 only matches at the start, so this finds the first line that begins with
  // User-Agent.
  const auto agent = std::find_if(expected.begin(), expected.end(), [](const std::string& l) {
    return l.rfind("User-Agent", 0) == 0;
  });
  EXPECT_EQ(Lines(raw), std::vector<std::string>(expected.begin(), agent));
}

TEST(RequestHeaders, LongValuesGoOutOnOneLine) {
  String cookie;
  // Each pass adds 'name', one letter cycling a to z, and '=value; ', 13 characters, so 200 passes
  // plus 'last=1' make 2606 characters.
  for (int i = 0; i < 200; ++i) cookie += u"name" + String(1, u'a' + i % 26) + u"=value; ";
  cookie += u"last=1";
  TIdRequestHeaderInfo r;
  r.SetReferer(cookie);
  r.CustomHeaders().AddValue(u"X-Long", cookie);
  r.CustomHeaders().AddValue(u"X-Short", u"1");
  // Two AddValue calls give more than three entries only if the long value was folded over several
  // lines, which has to hold before SetHeaders can show it unfolded.
  ASSERT_GT(r.CustomHeaders().Count(), 3) << "the custom list folds for its own users";
  r.SetHeaders();
  // Lines added after SetHeaders, as the cookie manager adds its own, too.
  r.RawHeaders().AddValue(u"Cookie", cookie);
  // Every long value comes out as a single line, whether it came from the custom list, a typed
  // field or an AddValue on RawHeaders after SetHeaders.
  EXPECT_EQ(Lines(r.RawHeaders()),
            (std::vector<std::string>{"X-Long: " + ToUtf8(cookie), "X-Short: 1",
                                      "Accept: text/html, */*", "Referer: " + ToUtf8(cookie),
                                      "User-Agent: Mozilla/3.0 (compatible; Wirebench Library)",
                                      "Cookie: " + ToUtf8(cookie)}));
  // Values on the custom list still returns the whole cookie, so its folding keeps every
  // character.
  EXPECT_EQ(r.CustomHeaders().Values(u"X-Long"), cookie);

  // A response record keeps the list's folding.
  TIdResponseHeaderInfo p;
  // A single SetValue giving Count above 1 shows the value was split across lines.
  p.RawHeaders().SetValue(u"X-Long", cookie);
  EXPECT_GT(p.RawHeaders().Count(), 1);
}

TEST(RequestHeaders, LineBreaksOrNulInsideAHeaderAreRefused) {
  using Setter = void (*)(TIdRequestHeaderInfo&);
  // Captureless lambdas convert to plain function pointers, so one array can hold every setter.
  // Each puts CR, LF or NUL into a different source: typed fields, the charset joined into
  // Content-Type, the ETag, custom lines and the method override. String with an explicit length
  // keeps the embedded NUL a plain literal would end at.
  const Setter setters[] = {
      [](TIdRequestHeaderInfo& r) { r.SetUserAgent(u"agent\r\nX-Evil: 1"); },
      [](TIdRequestHeaderInfo& r) { r.SetReferer(u"http://a/\nX-Evil: 1"); },
      [](TIdRequestHeaderInfo& r) { r.SetHost(u"a\rb"); },
      [](TIdRequestHeaderInfo& r) { r.SetContentType(u"text/plain"), r.SetCharSet(u"a\r\nb"); },
      [](TIdRequestHeaderInfo& r) { r.SetETag(String(u"a\0b", 3)); },
      [](TIdRequestHeaderInfo& r) { r.CustomHeaders().Add(u"X-A: 1\r\nX-Evil: 2"); },
      [](TIdRequestHeaderInfo& r) { r.CustomHeaders().Add(String(u"X-\0A: 1", 7)); },
      [](TIdRequestHeaderInfo& r) { r.SetMethodOverride(u"GET\n"); },
  };
  for (const Setter& set : setters) {
    TIdRequestHeaderInfo r;
    set(r);
    // The message must name the refused characters and must not repeat the value, so 'Evil' from
    // the values never shows in it.
    try {
      r.SetHeaders();
      ADD_FAILURE() << "no exception";
    } catch (const EIdException& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("CR, LF or NUL"), std::string::npos) << message;
      EXPECT_EQ(message.find("Evil"), std::string::npos) << message;
    }
  }
  // One case checks the full message, which names the header by its wire name.
  TIdRequestHeaderInfo r;
  r.SetUserAgent(u"agent\r\nX-Evil: 1");
  try {
    r.SetHeaders();
    ADD_FAILURE() << "no exception";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(),
              u"Header \"User-Agent\" contains a CR, LF or NUL character and cannot be sent");
  }
}

// --- Authorization ------------------------------------------------------------------

TEST(RequestHeaders, BasicAuthorizationObjectIsMadeOnceAndReused) {
  // Username and password alone write no Authorization, and Values on an absent name gives an
  // empty string. Once BasicAuthentication is on, SetHeaders makes a TIdBasicAuthentication held
  // by Authentication(), and a later SetHeaders reuses that same object instead of making a new
  // one.
  TIdRequestHeaderInfo r;
  r.SetUsername(u"Aladdin");
  r.SetPassword(u"open sesame");
  r.SetHeaders();
  EXPECT_EQ(r.RawHeaders().Values(u"Authorization"), u"");
  r.SetBasicAuthentication(true);
  r.SetHeaders();
  EXPECT_EQ(r.RawHeaders().Values(u"Authorization"), u"Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  TIdAuthentication* made = r.Authentication();
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<TIdBasicAuthentication*>(made), nullptr);
  r.SetHeaders();
  EXPECT_EQ(r.Authentication(), made);
}

// Credentials go through UTF-8 before Base64, so the non-ASCII letter takes two bytes; the '=' and
// trailing space in the password are kept, and Password returns the text exactly as set.
TEST(Authentication, BasicEncodesUtf8Credentials) {
  TIdBasicAuthentication basic;
  basic.SetUsername(u"user");
  basic.SetPassword(u"p\u00e4ss=word ");
  EXPECT_EQ(basic.Authentication(), u"Basic dXNlcjpww6Rzcz13b3JkIA==");
  EXPECT_EQ(basic.Password(), u"p\u00e4ss=word ");
}

TEST(Authentication, Base64MatchesStandardVectors) {
  // Inputs of 0 to 6 bytes cover every padding case: one byte past a multiple of three ends in
  // '==', two past ends in '=', an exact multiple has none. The last check uses bytes above 0x7F,
  // which no text step can alter.
  const std::pair<const char*, const char16_t*> cases[] = {
      {"", u""},
      {"f", u"Zg=="},
      {"fo", u"Zm8="},
      {"foo", u"Zm9v"},
      {"foob", u"Zm9vYg=="},
      {"fooba", u"Zm9vYmE="},
      {"foobar", u"Zm9vYmFy"},
  };
  for (const auto& [in, out] : cases) {
    const std::string text(in);
    EXPECT_EQ(EncodeBase64(TBytes(text.begin(), text.end())), out) << in;
  }
  EXPECT_EQ(EncodeBase64(TBytes{0xFF, 0xFE, 0xFD}), u"//79");
}

// With no password the first Next asks the program and the second fails. After a password is set
// Next returns wnDoRequest and CurrentStep reaches Steps. Reset puts the step back to 0, and with
// the password emptied the first Next asks the program again.
TEST(Authentication, BasicStepsEndWithOrWithoutCredentials) {
  TIdBasicAuthentication basic;
  EXPECT_EQ(basic.Next(), wnAskTheProgram);
  EXPECT_EQ(basic.Next(), wnFail);
  basic.SetPassword(u"secret");
  EXPECT_EQ(basic.Next(), wnDoRequest);
  EXPECT_EQ(basic.CurrentStep(), basic.Steps());
  basic.Reset();
  EXPECT_EQ(basic.CurrentStep(), 0);
  basic.SetPassword(u"");
  EXPECT_EQ(basic.Next(), wnAskTheProgram);
}

// Scheme used only to check registration: a fixed Authentication value and a Next that always asks
// for the request.
class TestScheme : public TIdAuthentication {
 public:
  String Authentication() override { return u"Test"; }
  TIdAuthWhatsNext Next() override { return wnDoRequest; }
};

// FindAuthClass returns a factory, called with () to make a new scheme object. Names match
// regardless of case in lookup and in unregistering. The test removes the scheme it adds, so
// FindAuthClass(u"Test") is back to nullptr at its end.
TEST(Authentication, RegistryFindsSchemesByNameIgnoringCase) {
  const TIdAuthenticationClass basic = FindAuthClass(u"bAsIc");
  ASSERT_NE(basic, nullptr);
  EXPECT_NE(dynamic_cast<TIdBasicAuthentication*>(basic().get()), nullptr);
  EXPECT_EQ(FindAuthClass(u"Test"), nullptr);
  RegisterAuthenticationMethod(u"Test", &CreateAuthentication<TestScheme>);
  const TIdAuthenticationClass test = FindAuthClass(u"TEST");
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(test()->Authentication(), u"Test");
  UnregisterAuthenticationMethod(u"test");
  EXPECT_EQ(FindAuthClass(u"Test"), nullptr);
}

// --- Proxy ------------------------------------------------------------------------

TEST(ProxyHeaders, AuthorizationGoesOnlyToTheProxy) {
  // Proxy credentials go out only when a proxy server is set and the second argument is true; with
  // either missing the list stays empty.
  TIdProxyConnectionInfo proxy;
  proxy.SetProxyUsername(u"u");
  proxy.SetProxyPassword(u"p");
  proxy.SetBasicAuthentication(true);
  TIdHeaderList headers(QuoteHTTP);
  proxy.SetHeaders(headers, true);
  EXPECT_EQ(headers.Count(), 0) << "no proxy server";
  proxy.SetProxyServer(u"proxy.local");
  proxy.SetHeaders(headers, false);
  EXPECT_EQ(headers.Count(), 0) << "request to the origin server";
  proxy.SetHeaders(headers, true);
  EXPECT_EQ(Lines(headers), (std::vector<std::string>{"Proxy-Authorization: Basic dTpw"}));
}

// The authentication made by SetHeaders survives a server name differing only in letter case and a
// port set to its current value. A different server or port drops it to nullptr, and the next
// SetHeaders with a proxy target makes a new one. Clear empties server and port but leaves
// BasicAuthentication on.
TEST(ProxyHeaders, ChangingServerOrPortDropsTheAuthentication) {
  TIdProxyConnectionInfo proxy;
  proxy.SetProxyServer(u"proxy.local");
  proxy.SetProxyPort(3128);
  proxy.SetBasicAuthentication(true);
  TIdHeaderList headers(QuoteHTTP);
  proxy.SetHeaders(headers, true);
  ASSERT_NE(proxy.Authentication(), nullptr);
  proxy.SetProxyServer(u"PROXY.local");
  proxy.SetProxyPort(3128);
  EXPECT_NE(proxy.Authentication(), nullptr);
  proxy.SetProxyServer(u"other.local");
  EXPECT_EQ(proxy.Authentication(), nullptr);
  proxy.SetHeaders(headers, true);
  ASSERT_NE(proxy.Authentication(), nullptr);
  proxy.SetProxyPort(8080);
  EXPECT_EQ(proxy.Authentication(), nullptr);

  proxy.Clear();
  EXPECT_EQ(proxy.ProxyServer(), u"");
  EXPECT_EQ(proxy.ProxyPort(), 0);
  EXPECT_TRUE(proxy.BasicAuthentication());
}

// Assign copies server, port, username, password and the BasicAuthentication flag.
TEST(ProxyHeaders, CopyTakesServerPortCredentialsAndFlag) {
  TIdProxyConnectionInfo a;
  a.SetProxyServer(u"p");
  a.SetProxyPort(1);
  a.SetProxyUsername(u"u");
  a.SetProxyPassword(u"w");
  a.SetBasicAuthentication(true);
  TIdProxyConnectionInfo b;
  b.Assign(a);
  EXPECT_EQ(b.ProxyServer(), u"p");
  EXPECT_EQ(b.ProxyPort(), 1);
  EXPECT_EQ(b.ProxyUsername(), u"u");
  EXPECT_EQ(b.ProxyPassword(), u"w");
  EXPECT_TRUE(b.BasicAuthentication());
}

// --- Response parsing ------------------------------------------------------------

TEST_F(UtcZone, ResponseBlockParsesIntoEveryTypedField) {
  // A full response block. The two WWW-Authenticate lines and the one Proxy-Authenticate collect
  // every value in order into their own lists, while each other field takes its line. Content-Type
  // is split into the bare type and the charset, and Content-Range into units and three numbers.
  TIdResponseHeaderInfo p;
  p.RawHeaders().SetText(
      u"Cache-Control: private\r\n"
      u"Connection: close\r\n"
      u"Content-Version: 2\r\n"
      u"Content-Disposition: attachment\r\n"
      u"Content-Encoding: gzip\r\n"
      u"Content-Language: fr\r\n"
      u"Content-Type: text/html; charset=UTF-8\r\n"
      u"Content-Length: 500\r\n"
      u"Content-Range: bytes 0-499/1234\r\n"
      u"Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
      u"Last-Modified: Sat, 05 Nov 1994 08:49:37 GMT\r\n"
      u"Expires: Mon, 07 Nov 1994 08:49:37 GMT\r\n"
      u"ETag: \"v1\"\r\n"
      u"Pragma: no-cache\r\n"
      u"Transfer-Encoding: chunked\r\n"
      u"Location: /next\r\n"
      u"Server: test\r\n"
      u"Proxy-Connection: keep-alive\r\n"
      u"WWW-Authenticate: Basic realm=\"a\"\r\n"
      u"Proxy-Authenticate: Basic realm=\"p\"\r\n"
      u"WWW-Authenticate: Digest realm=\"b\"\r\n"
      u"Accept-Ranges: bytes\r\n");
  p.ParseRawHeaders();
  EXPECT_EQ(p.CacheControl(), u"private");
  EXPECT_EQ(p.Connection(), u"close");
  EXPECT_EQ(p.ContentVersion(), u"2");
  EXPECT_EQ(p.ContentDisposition(), u"attachment");
  EXPECT_EQ(p.ContentEncoding(), u"gzip");
  EXPECT_EQ(p.ContentLanguage(), u"fr");
  EXPECT_EQ(p.ContentType(), u"text/html");
  EXPECT_EQ(p.CharSet(), u"UTF-8");
  EXPECT_EQ(p.ContentLength(), 500);
  EXPECT_TRUE(p.HasContentLength());
  EXPECT_EQ(p.ContentRangeUnits(), u"bytes");
  EXPECT_EQ(p.ContentRangeStart(), 0);
  EXPECT_EQ(p.ContentRangeEnd(), 499);
  EXPECT_EQ(p.ContentRangeInstanceLength(), 1234);
  // Dates compare within a tenth of a second because a TDateTime holds time of day as a fraction.
  EXPECT_NEAR(p.Date(), At(1994, 11, 6, 8, 49, 37), kSecond / 10);
  EXPECT_NEAR(p.LastModified(), At(1994, 11, 5, 8, 49, 37), kSecond / 10);
  EXPECT_NEAR(p.Expires(), At(1994, 11, 7, 8, 49, 37), kSecond / 10);
  EXPECT_EQ(p.ETag(), u"\"v1\"");
  EXPECT_EQ(p.Pragma(), u"no-cache");
  EXPECT_EQ(p.TransferEncoding(), u"chunked");
  EXPECT_EQ(p.Location(), u"/next");
  EXPECT_EQ(p.Server(), u"test");
  EXPECT_EQ(p.ProxyConnection(), u"keep-alive");
  EXPECT_EQ(Lines(p.WWWAuthenticate()),
            (std::vector<std::string>{"Basic realm=\"a\"", "Digest realm=\"b\""}));
  EXPECT_EQ(Lines(p.ProxyAuthenticate()), (std::vector<std::string>{"Basic realm=\"p\""}));
  EXPECT_EQ(p.AcceptRanges(), u"bytes");
}

TEST(ResponseHeaders, CharSetFollowsContentTypeAcrossResponses) {
  struct Step {
    const char16_t* contentType;  // nullptr: no header at all
    bool clearFirst;
    const char16_t* type;
    const char16_t* charset;
  };
  // One record parses successive responses. A type without charset keeps the previous charset
  // unless it begins with text/ in any case, which falls back to ISO-8859-1. A quoted charset is
  // unquoted and removed while other parameters stay. No Content-Type empties both, and after
  // Clear application/json gets ISO-8859-1.
  const Step steps[] = {
      {u"text/html; charset=UTF-8", false, u"text/html", u"UTF-8"},
      {u"application/json", false, u"application/json", u"UTF-8"},
      {u"TEXT/plain", false, u"TEXT/plain", u"ISO-8859-1"},
      {u"application/octet-stream; charset=\"big5\"; x=1", false, u"application/octet-stream; x=1",
       u"big5"},
      {nullptr, false, u"", u""},
      {u"application/json", true, u"application/json", u"ISO-8859-1"},
  };
  TIdResponseHeaderInfo p;
  for (const Step& s : steps) {
    // Only the clearFirst step resets typed fields; clearing just RawHeaders keeps the previous
    // CharSet, which the second step relies on.
    if (s.clearFirst) p.Clear();
    p.RawHeaders().Clear();
    if (s.contentType != nullptr) p.RawHeaders().SetValue(u"Content-Type", s.contentType);
    p.ParseRawHeaders();
    EXPECT_EQ(p.ContentType(), s.type) << (s.contentType ? ToUtf8(s.contentType) : "none");
    EXPECT_EQ(p.CharSet(), s.charset) << (s.contentType ? ToUtf8(s.contentType) : "none");
  }
}

// Which line a typed field reads: the first of its name (even when empty),
// unfolded, compared without regard to case; never a continuation line, a
// name with a space before the colon or a look-alike with a Cyrillic letter.
TEST(ResponseHeaders, TypedFieldsReadTheFirstHeaderOfTheirNameUnfolded) {
  struct Case {
    const char* label;
    std::vector<const char16_t*> lines;
    const char16_t* type;
    const char16_t* charset;
    int64_t length;
    bool ignored;
    const char16_t* location;
    const char16_t* server;
  };
  // 'first wins, even empty': the empty Location beats '/b'. In 'folded values' '5,' plus '\t5'
  // unfolds to '5, 5', two equal values giving 5. In the next case '5' plus ' 6' unfolds to '5 6',
  // one value that is no number, so it is ignored rather than invalid.
  const Case cases[] = {
      {"first wins, even empty",
       {u"Location:", u"Location: /b", u"Server: a", u"server: b", u"Content-Type: text/plain",
        u"Content-Type: application/json"},
       u"text/plain",
       u"ISO-8859-1",
       -1,
       false,
       u"",
       u"a"},
      {"folded values",
       {u"Content-Type: text/plain;", u" charset=koi8-r", u"Content-Length: 5,", u"\t5",
        u"Server: a", u"  b"},
       u"text/plain",
       u"koi8-r",
       5,
       false,
       u"",
       u"a b"},
      {"folded length that is no length",
       {u"Content-Length: 5", u" 6"},
       u"",
       u"",
       -1,
       true,
       u"",
       u""},
      {"space before the colon",
       {u"Content-Type : text/plain", u"Content-Length : 5", u"Location : /x"},
       u"",
       u"",
       -1,
       false,
       u"",
       u""},
      {"continuation that looks like a header",
       {u"Server: a", u" Content-Length: 9"},
       u"",
       u"",
       -1,
       false,
       u"",
       u"a Content-Length: 9"},
      {"look-alike names",
       {u"C\u043Entent-Length: 5", u"Serv\u0435r: x"},
       u"",
       u"",
       -1,
       false,
       u"",
       u""},
      {"letter case",
       {u"CONTENT-type: TEXT/PLAIN", u"content-LENGTH: 3", u"LOCATION: /up"},
       u"TEXT/PLAIN",
       u"ISO-8859-1",
       3,
       false,
       u"/up",
       u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TIdResponseHeaderInfo p;
    for (const char16_t* line : c.lines) p.RawHeaders().Add(line);
    p.ParseRawHeaders();
    EXPECT_EQ(p.ContentType(), c.type);
    EXPECT_EQ(p.CharSet(), c.charset);
    EXPECT_EQ(p.ContentLength(), c.length);
    EXPECT_EQ(p.ContentLengthIgnored(), c.ignored);
    // No case has conflicting lengths, so ContentLengthInvalid stays false throughout.
    EXPECT_FALSE(p.ContentLengthInvalid());
    EXPECT_EQ(p.Location(), c.location);
    EXPECT_EQ(p.Server(), c.server);
  }
}

// The short forms of a content type (no parameter; only a plain charset)
// end as the general parameter parser ends them; the other forms go
// through it. Each value is set after 'application/x; charset=prev', so an
// unchanged CharSet shows as "prev".
TEST(ResponseHeaders, ContentTypeFormsSplitOffTheCharset) {
  struct Case {
    const char16_t* value;
    const char16_t* type;
    const char16_t* charset;
  };
  // ' text/plain ' is trimmed and, as a text/ type, resets CharSet. 'text' has no slash and keeps
  // 'prev'. 'text;plain' keeps only the part before ';'. A charset value stops at '/' or a space,
  // so 'a/b' and 'a b' give 'a'. An empty charset value falls back to ISO-8859-1, and 'charsets='
  // is a different parameter that stays in the type.
  const Case cases[] = {
      {u" text/plain ", u"text/plain", u"ISO-8859-1"},
      {u"TEXT/", u"TEXT/", u"ISO-8859-1"},
      {u"text", u"text", u"prev"},
      {u"text;plain", u"text", u"prev"},
      {u"image/png", u"image/png", u"prev"},
      {u" ", u"", u"prev"},
      {u"text/html; charset=utf-8", u"text/html", u"utf-8"},
      {u"text/html;CHARSET=UTF-8 ", u"text/html", u"UTF-8"},
      {u"; charset=x", u"", u"x"},
      {u"text/html; charset=\"utf-8\"", u"text/html", u"utf-8"},
      {u"text/html; charset = utf-8", u"text/html", u"utf-8"},
      {u"text/html; charset=", u"text/html", u"ISO-8859-1"},
      {u"text/html; charset=utf-8; level=1", u"text/html; level=1", u"utf-8"},
      {u"application/json; charset=a/b", u"application/json", u"a"},
      {u"application/json; charset=a b", u"application/json", u"a"},
      {u"application/json; charsets=a", u"application/json; charsets=a", u"prev"},
      {u"text/x; charset=\u00E9t\u00E9", u"text/x", u"\u00E9t\u00E9"},
  };
  for (const Case& c : cases) {
    TIdResponseHeaderInfo p;
    p.SetContentType(u"application/x; charset=prev");
    p.SetContentType(c.value);
    EXPECT_EQ(p.ContentType(), c.type) << ToUtf8(c.value);
    EXPECT_EQ(p.CharSet(), c.charset) << ToUtf8(c.value);
  }
}

// A fresh response record starts as text/html with ISO-8859-1 and length -1; Clear brings those
// defaults back and empties Location and the WWWAuthenticate list.
TEST(ResponseHeaders, FreshAndClearedResponseDefaults) {
  TIdResponseHeaderInfo p;
  EXPECT_EQ(p.ContentType(), u"text/html");
  EXPECT_EQ(p.CharSet(), u"ISO-8859-1");
  EXPECT_EQ(p.ContentLength(), -1);
  p.SetLocation(u"x");
  p.WWWAuthenticate().Add(u"Basic");
  p.SetContentType(u"application/json; charset=utf-8");
  p.Clear();
  EXPECT_EQ(p.Location(), u"");
  EXPECT_EQ(p.WWWAuthenticate().Count(), 0);
  EXPECT_EQ(p.ContentType(), u"text/html");
  EXPECT_EQ(p.CharSet(), u"ISO-8859-1");
}

TEST(ResponseHeaders, ContentLengthIsReadStrictly) {
  struct Case {
    std::vector<const char16_t*> values;
    int64_t length;
    bool invalid;
    bool ignored = false;
  };
  // Anything but decimal digits after trimming, or a number above INT64_MAX (9223372036854775807),
  // is ignored when it is the only value. Two or more values that are not all the same number make
  // the length invalid, whether on separate lines or joined by a comma, and so does '5,', whose
  // second part is empty.
  const Case cases[] = {
      {{}, -1, false},
      {{u"42"}, 42, false},
      {{u" 42 "}, 42, false},
      {{u"0"}, 0, false},
      {{u"9223372036854775807"}, INT64_MAX, false},
      // One value that is no length counts as absent (the body runs to the
      // close); only values that contradict each other are invalid.
      {{u"9223372036854775808"}, -1, false, true},
      {{u"99999999999999999999999"}, -1, false, true},
      {{u"abc"}, -1, false, true},
      {{u"-1"}, -1, false, true},
      {{u"+5"}, -1, false, true},
      {{u"0x10"}, -1, false, true},
      {{u"$10"}, -1, false, true},
      {{u"1 2"}, -1, false, true},
      {{u""}, -1, false, true},
      {{u"abc", u"5"}, -1, true},
      {{u"5", u"5"}, 5, false},
      {{u"5", u"6"}, -1, true},
      {{u"5, 5"}, 5, false},
      {{u"5, 6"}, -1, true},
      {{u"5,"}, -1, true},
  };
  for (const Case& c : cases) {
    TIdResponseHeaderInfo p;
    p.RawHeaders().Add(u"Server: x");
    for (const char16_t* v : c.values) p.RawHeaders().Add(String(u"Content-Length: ") + v);
    p.ParseRawHeaders();
    const std::string label = c.values.empty() ? "absent" : ToUtf8(c.values[0]);
    EXPECT_EQ(p.ContentLength(), c.length) << label;
    EXPECT_EQ(p.HasContentLength(), c.length >= 0) << label;
    EXPECT_EQ(p.ContentLengthInvalid(), c.invalid) << label;
    EXPECT_EQ(p.ContentLengthIgnored(), c.ignored) << label;
  }
}

// Parsing: '*' in place of start-end leaves both at -1, '*' as total leaves the instance length at
// -1, and text after the total is skipped. Units alone, or parts that are not numbers, leave all
// three at -1 while the units are still read.
TEST(ResponseHeaders, ContentRangeParsesAndWritesBack) {
  struct Case {
    const char16_t* value;
    const char16_t* units;
    int64_t start, end, length;
  };
  const Case cases[] = {
      {u"bytes 0-499/1234", u"bytes", 0, 499, 1234},
      {u"bytes */1234", u"bytes", -1, -1, 1234},
      {u"bytes 500-999/*", u"bytes", 500, 999, -1},
      {u"bytes 1-2/3 trailing", u"bytes", 1, 2, 3},
      {u"bytes", u"bytes", -1, -1, -1},
      {u"items x-y/z", u"items", -1, -1, -1},
  };
  for (const Case& c : cases) {
    TIdResponseHeaderInfo p;
    p.RawHeaders().SetValue(u"Content-Range", c.value);
    p.ParseRawHeaders();
    EXPECT_EQ(p.ContentRangeUnits(), c.units) << ToUtf8(c.value);
    EXPECT_EQ(p.ContentRangeStart(), c.start) << ToUtf8(c.value);
    EXPECT_EQ(p.ContentRangeEnd(), c.end) << ToUtf8(c.value);
    EXPECT_EQ(p.ContentRangeInstanceLength(), c.length) << ToUtf8(c.value);
  }

  // Writing back joins the numbers as 'units start-end/length', with '*' for a -1 pair or length
  // and bytes as units when none were set.
  const std::pair<std::array<int64_t, 3>, const char16_t*> written[] = {
      {{0, 499, 1234}, u"bytes 0-499/1234"},
      {{-1, -1, 1234}, u"bytes */1234"},
      {{500, 999, -1}, u"bytes 500-999/*"},
  };
  for (const auto& [numbers, text] : written) {
    TIdResponseHeaderInfo p;
    p.SetContentRangeStart(numbers[0]);
    p.SetContentRangeEnd(numbers[1]);
    p.SetContentRangeInstanceLength(numbers[2]);
    p.SetAcceptRanges(u"bytes");
    p.SetHeaders();
    EXPECT_EQ(p.RawHeaders().Values(u"Content-Range"), text);
    EXPECT_EQ(p.RawHeaders().Values(u"Accept-Ranges"), u"bytes");
  }
}

TEST(ResponseHeaders, ExpiresAndDateRelativeToNow) {
  const auto parse = [](const String& block) {
    auto p = std::make_unique<TIdResponseHeaderInfo>();
    p->RawHeaders().SetText(block);
    p->ParseRawHeaders();
    return p;
  };
  // The before and after timestamps bracket all three parses, so values read as now must fall
  // between them.
  const TDateTime before = Now();
  auto zero = parse(u"Expires: 0\r\n");
  auto hour = parse(u"Expires: 3600\r\n");
  auto bad = parse(u"Expires: not a date\r\n");
  const TDateTime after = Now();
  EXPECT_GE(zero->Expires(), before);
  EXPECT_LE(zero->Expires(), after);
  EXPECT_GE(zero->Date(), before) << "absent Date reads as now";
  EXPECT_LE(zero->Date(), after);
  // Expires 3600 reads as an hour after the parse, checked within 5 seconds; unparsable text and
  // -1 both give 0.
  EXPECT_NEAR(hour->Expires() - before, 3600 * kSecond, 5 * kSecond);
  EXPECT_EQ(bad->Expires(), 0);
  EXPECT_EQ(parse(u"Expires: -1\r\n")->Expires(), 0);
}

// --- Ranges -------------------------------------------------------------------------

TEST(Ranges, RangeTextRoundTrips) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
    int64_t start, end, suffix;
  };
  // 'N' sets only the start and writes back as 'N-', '-N' sets only the suffix, and leading space
  // and trailing text are skipped. A start of 3000000000 is refused, leaving all three fields at
  // -1 and Text empty.
  const Case cases[] = {
      {u"500", u"500-", 500, -1, -1},    {u"-200", u"-200", -1, -1, 200},
      {u"0-499", u"0-499", 0, 499, -1},  {u" 7-9 rest", u"7-9", 7, 9, -1},
      {u"3000000000-", u"", -1, -1, -1}, {u"", u"", -1, -1, -1},
  };
  for (const Case& c : cases) {
    TIdEntityRange range;
    range.SetText(c.in);
    EXPECT_EQ(range.StartPos(), c.start) << ToUtf8(c.in);
    EXPECT_EQ(range.EndPos(), c.end) << ToUtf8(c.in);
    EXPECT_EQ(range.SuffixLength(), c.suffix) << ToUtf8(c.in);
    EXPECT_EQ(range.Text(), c.out) << ToUtf8(c.in);
  }
}

TEST(Ranges, RangesTextSplitsAndJoins) {
  // Empty text gives no ranges, with units defaulting to bytes.
  TIdEntityRanges ranges;
  ranges.SetText(u"");
  EXPECT_EQ(ranges.Count(), 0);
  EXPECT_EQ(ranges.Units(), u"bytes");
  EXPECT_EQ(ranges.Text(), u"");

  // Empty entries between commas are dropped, so '0-1,,5-' gives 2 ranges.
  ranges.SetText(u"bytes=0-1,,5-");
  EXPECT_EQ(ranges.Count(), 2);
  EXPECT_EQ(ranges.Text(), u"bytes=0-1,5-");

  // Spaces around the units, the '=' and each range are trimmed, and Text joins the ranges with
  // bare commas.
  ranges.SetText(u" items = 0-499, 500-, -200 ");
  EXPECT_EQ(ranges.Units(), u"items");
  EXPECT_EQ(ranges.Text(), u"items=0-499,500-,-200");

  ranges.SetUnits(u"  ");
  EXPECT_EQ(ranges.Units(), u"bytes");
}

TEST(Ranges, CopyTakesUnitsAndEveryRange) {
  TIdRequestHeaderInfo a;
  a.Ranges().SetUnits(u"items");
  // The third range has both a start and a suffix; Text writes it as '4-', so the start wins in
  // text, yet the copy keeps both numbers.
  TIdEntityRange& first = a.Ranges().Add();
  first.SetStartPos(1);
  first.SetEndPos(2);
  a.Ranges().Add().SetSuffixLength(30);
  TIdEntityRange& odd = a.Ranges().Add();
  odd.SetStartPos(4);
  odd.SetSuffixLength(5);

  TIdRequestHeaderInfo b;
  b.SetRange(u"bytes=9-");
  // Assign replaces b's own 'bytes=9-' range rather than appending to it, so the count is 3.
  b.Assign(a);
  ASSERT_EQ(b.Ranges().Count(), 3);
  EXPECT_EQ(b.Ranges().Units(), u"items");
  EXPECT_EQ(b.Ranges().Items(0).StartPos(), 1);
  EXPECT_EQ(b.Ranges().Items(0).EndPos(), 2);
  EXPECT_EQ(b.Ranges().Items(1).SuffixLength(), 30);
  EXPECT_EQ(b.Ranges().Items(2).StartPos(), 4);
  EXPECT_EQ(b.Ranges().Items(2).SuffixLength(), 5);
  EXPECT_EQ(b.Range(), u"items=1-2,-30,4-");
  // A deep copy: changing the source afterwards leaves the copy alone.
  first.SetEndPos(99);
  EXPECT_EQ(b.Ranges().Items(0).EndPos(), 2);
}

// --- Copy rules -----------------------------------------------------------------------

TEST(CopyRules, EntityCopyLeavesConnectionPragmaAndTransferEncoding) {
  TIdResponseHeaderInfo src;
  src.RawHeaders().Add(u"X-Raw: 1");
  src.SetContentType(u"text/plain; charset=koi8-r");
  src.SetContentLength(10);
  src.SetContentRangeStart(1);
  src.SetETag(u"e");
  src.SetDate(100);
  src.SetConnection(u"close");
  src.SetPragma(u"no-cache");
  src.SetTransferEncoding(u"chunked");
  src.CustomHeaders().Add(u"X-Custom: 1");

  TIdMetaHTTPEquiv dest;
  dest.Assign(src);
  EXPECT_EQ(Lines(dest.RawHeaders()), (std::vector<std::string>{"X-Raw: 1"}));
  EXPECT_EQ(dest.ContentType(), u"text/plain");
  EXPECT_EQ(dest.CharSet(), u"koi8-r");
  EXPECT_EQ(dest.ContentLength(), 10);
  EXPECT_FALSE(dest.HasContentLength());
  EXPECT_EQ(dest.ContentRangeStart(), 1);
  EXPECT_EQ(dest.ETag(), u"e");
  EXPECT_EQ(dest.Date(), 100);
  EXPECT_EQ(dest.Connection(), u"");
  EXPECT_EQ(dest.Pragma(), u"");
  EXPECT_EQ(dest.TransferEncoding(), u"");
  EXPECT_EQ(dest.CustomHeaders().Count(), 0);
}

// Between request records Assign copies only the request settings set first. Host,
// ProxyConnection, ContentType and the authentication object keep the destination's own values.
TEST(CopyRules, RequestCopyTakesOnlyRequestSettings) {
  TIdRequestHeaderInfo src;
  src.SetAccept(u"a");
  src.SetAcceptCharSet(u"b");
  src.SetAcceptEncoding(u"c");
  src.SetAcceptLanguage(u"d");
  src.SetFrom(u"e");
  src.SetUsername(u"f");
  src.SetPassword(u"g");
  src.SetReferer(u"h");
  src.SetUserAgent(u"i");
  src.SetBasicAuthentication(true);
  src.SetMethodOverride(u"j");
  src.SetHost(u"host");
  src.SetProxyConnection(u"pc");
  src.SetContentType(u"text/plain");
  src.SetAuthentication(std::make_unique<TIdBasicAuthentication>());

  TIdRequestHeaderInfo dest;
  dest.Assign(src);
  EXPECT_EQ(dest.Accept(), u"a");
  EXPECT_EQ(dest.AcceptCharSet(), u"b");
  EXPECT_EQ(dest.AcceptEncoding(), u"c");
  EXPECT_EQ(dest.AcceptLanguage(), u"d");
  EXPECT_EQ(dest.From(), u"e");
  EXPECT_EQ(dest.Username(), u"f");
  EXPECT_EQ(dest.Password(), u"g");
  EXPECT_EQ(dest.Referer(), u"h");
  EXPECT_EQ(dest.UserAgent(), u"i");
  EXPECT_TRUE(dest.BasicAuthentication());
  EXPECT_EQ(dest.MethodOverride(), u"j");
  EXPECT_EQ(dest.Host(), u"");
  EXPECT_EQ(dest.ProxyConnection(), u"");
  EXPECT_EQ(dest.ContentType(), u"");
  EXPECT_EQ(dest.Authentication(), nullptr);

  // Onto a record of another kind the entity rule applies.
  src.Assign(src);
  EXPECT_EQ(src.Accept(), u"a");
  TIdResponseHeaderInfo response;
  response.Assign(src);
  EXPECT_EQ(response.ContentType(), u"text/plain");
}

TEST(RequestHeaders, ParseRawHeadersReadsRequestLines) {
  // ParseRawHeaders on a request fills each request field from its line; Range reads back as the
  // same text it was given.
  TIdRequestHeaderInfo r;
  r.RawHeaders().SetText(
      u"Accept: a\r\nAccept-Charset: b\r\nAccept-Encoding: c\r\nAccept-Language: d\r\n"
      u"Host: h\r\nFrom: f\r\nReferer: r\r\nUser-Agent: u\r\nRange: bytes=1-2\r\n"
      u"X-HTTP-Method-Override: DELETE\r\n");
  r.ParseRawHeaders();
  EXPECT_EQ(r.Accept(), u"a");
  EXPECT_EQ(r.AcceptCharSet(), u"b");
  EXPECT_EQ(r.AcceptEncoding(), u"c");
  EXPECT_EQ(r.AcceptLanguage(), u"d");
  EXPECT_EQ(r.Host(), u"h");
  EXPECT_EQ(r.From(), u"f");
  EXPECT_EQ(r.Referer(), u"r");
  EXPECT_EQ(r.UserAgent(), u"u");
  EXPECT_EQ(r.Range(), u"bytes=1-2");
  EXPECT_EQ(r.MethodOverride(), u"DELETE");
}

}  // namespace
}  // namespace wb

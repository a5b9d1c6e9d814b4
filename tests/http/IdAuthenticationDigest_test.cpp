// Digest authentication: the challenge parser, the answers against RFC 7616's
// example and independently computed values, the choice among challenges,
// nonce counting and the refusal and stale rules, and the scheme inside
// the client's challenge loop.
#include <gtest/gtest.h>

#include "http/IdAuthenticationDigest.h"
#include "http/IdHTTPTestDoubles.h"

namespace wb::test {
namespace {

// --- the challenge parser ---------------------------------------------------------

TEST(AuthChallenges, ParsesSchemesParamsAndToken68) {
  // Each case is a header value and the challenges expected from it, as scheme, token68 and
  // parameters.
  struct Case {
    const char16_t* Value;
    std::vector<TIdAuthChallenge> Expected;
  };
  // The rows show commas kept inside quotes, a token68 without parameters, empty list elements and
  // spaces around "=" ignored, backslash escapes removed (giving q"\), a quoted string with no
  // scheme dropped, an unclosed quote taking the rest of the value, and an empty value giving no
  // challenges.
  const Case cases[] = {
      {u"Basic realm=\"a b\"", {{u"Basic", u"", {{u"realm", u"a b"}}}}},
      {u"Basic realm=x, Digest nonce=\"1,2\", qop=\"auth, auth-int\"",
       {{u"Basic", u"", {{u"realm", u"x"}}},
        {u"Digest", u"", {{u"nonce", u"1,2"}, {u"qop", u"auth, auth-int"}}}}},
      {u"Negotiate abc+/==, Basic", {{u"Negotiate", u"abc+/==", {}}, {u"Basic", u"", {}}}},
      {u"  ,Digest a = \"q\\\"\\\\\" ,, b=c  ",
       {{u"Digest", u"", {{u"a", u"q\"\\"}, {u"b", u"c"}}}}},
      // An unreadable stretch is skipped up to the next comma.
      {u"Digest a=b junk, c=d", {{u"Digest", u"", {{u"a", u"b"}, {u"c", u"d"}}}}},
      {u"\"x\", Basic", {{u"Basic", u"", {}}}},
      {u"Digest a=\"unclosed", {{u"Digest", u"", {{u"a", u"unclosed"}}}}},
      {u"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Value));
    EXPECT_EQ(ParseAuthChallenges(StringView(c.Value)), c.Expected);
  }
  // Parameter names match without regard to case: "Nonce" is found as "NONCE".
  const TIdAuthChallenge digest = ParseAuthChallenges(u"Digest Nonce=1")[0];
  EXPECT_EQ(digest.Param(u"NONCE"), u"1");
  EXPECT_FALSE(digest.HasParam(u"realm"));
}

// --- answers ------------------------------------------------------------------------

// A client nonce of the test's choosing.
class TFixedNonceDigest : public TIdDigestAuthentication {
 public:
  // The client nonce returned on every request. Tests that check published or precomputed
  // responses overwrite it.
  String CNonce = u"c1";

 protected:
  // Replacing the random client nonce makes the response hashes reproducible.
  String NewClientNonce() override { return CNonce; }
};

// The Authorization value has the same shape as a challenge, "Digest name=value, ...", so the
// parser reads its fields. An answer that parses to nothing gives an empty String.
String ParamOf(const String& AAnswer, StringView AName) {
  const auto challenges = ParseAuthChallenges(AAnswer);
  return challenges.empty() ? String() : challenges[0].Param(AName);
}

// Each entry becomes one header line, so tests can offer several challenges either on separate
// lines or as a list within one line.
void Challenge(TIdAuthentication& AAuth, std::initializer_list<const char16_t*> ALines) {
  TIdHeaderList lines(QuoteHTTP);
  for (const char16_t* line : ALines) lines.Add(line);
  AAuth.SetAuthParams(lines);
}

// The two challenge constants differ only in the algorithm.
constexpr const char16_t* kRfcSha256 =
    u"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, "
    u"nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
    u"opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
constexpr const char16_t* kRfcMd5 =
    u"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
    u"nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
    u"opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";

// The required order is: challenge, then Next returning wnDoRequest, then PrepareRequest with the
// method, URI and body, then Authentication.
TEST(DigestAuthentication, Rfc7616ExampleResponses) {
  struct Case {
    const char16_t* ChallengeLine;
    const char16_t* Response;
  };
  // RFC 7616, 3.9.1, both responses as printed there.
  const Case cases[] = {
      {kRfcMd5, u"8ca523f5e9506fed4657c9700eebdbec"},
      {kRfcSha256, u"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
  };
  for (const Case& c : cases) {
    TFixedNonceDigest auth;
    auth.CNonce = u"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
    auth.SetUsername(u"Mufasa");
    auth.SetPassword(u"Circle of Life");
    Challenge(auth, {c.ChallengeLine});
    ASSERT_EQ(auth.Next(), wnDoRequest);
    auth.PrepareRequest(u"GET", u"/dir/index.html", nullptr);
    const String answer = auth.Authentication();
    EXPECT_EQ(ParamOf(answer, u"response"), c.Response);
    // A pointer comparison, which is enough because the cases hold the constants themselves.
    if (c.ChallengeLine == kRfcMd5) {
      // The full MD5 answer fixes the field order, the first nonce count 00000001, and the choice
      // of qop=auth from the offered "auth, auth-int".
      EXPECT_EQ(answer,
                u"Digest username=\"Mufasa\", realm=\"http-auth@example.org\", "
                u"uri=\"/dir/index.html\", algorithm=MD5, "
                u"nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", nc=00000001, "
                u"cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", qop=auth, "
                u"response=\"8ca523f5e9506fed4657c9700eebdbec\", "
                u"opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
    }
  }
}

TEST(DigestAuthentication, SessionAuthIntUserhashAndLegacyForms) {
  // Expected values computed independently (Python's hashlib).
  struct Case {
    const char16_t* ChallengeLine;
    const char16_t* User;
    const char16_t* Password;
    const char16_t* Method;
    const char16_t* Uri;
    const char* Body;
    const char16_t* Response;
    const char16_t* UsernameField;
  };
  // The rows cover MD5-sess with auth-int over a body, the form without qop, and SHA-512-256 with
  // userhash, where the username field carries a hash instead of the name.
  const Case cases[] = {
      {u"Digest realm=\"r\", nonce=\"n1\", qop=\"auth-int\", algorithm=MD5-sess", u"ann", u"pw",
       u"POST", u"/form", "a=1", u"b3bd672f3286a62afd7338e7776fe03e", u"ann"},
      // No qop: the RFC 2069 form, without nc and cnonce.
      {u"Digest realm=\"r\", nonce=\"n1\"", u"ann", u"pw", u"GET", u"/x", nullptr,
       u"f25e5bfad5f18a7e0a2b4f20a4b8bd56", u"ann"},
      // RFC 7616, 3.9.2's inputs (the values printed there are known to be
      // wrong: see the RFC's errata).
      {u"Digest realm=\"api@example.org\", qop=\"auth\", algorithm=SHA-512-256, "
       u"nonce=\"5TsQWLVdgBdmrQ0XsxbDODV+57QdFR34I9HAbC/RVvkK\", userhash=true",
       u"J\u00e4s\u00f8n Doe", u"Secret, or not?", u"GET", u"/doe.json", nullptr,
       u"3798d4131c277846293534c3edc11bd8a5e4cdcbff78b05db9d95eeb1cec68a5",
       u"793263caabb707a56211940d90411ea4a575adeccb7e360aeb624ed06ece9b0b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.ChallengeLine));
    TFixedNonceDigest auth;
    // Only the userhash case's response starts with '3', and that case alone gets its own client
    // nonce; the other cases keep "c1".
    if (c.Response[0] == u'3') auth.CNonce = u"NTg6RKcb9boFIAS3KrFK9BGeh+iDa/sm6jUMp2wds69v";
    auth.SetUsername(c.User);
    auth.SetPassword(c.Password);
    Challenge(auth, {c.ChallengeLine});
    ASSERT_EQ(auth.Next(), wnDoRequest);
    TMemoryStream body;
    if (c.Body) body.WriteBuffer(c.Body, static_cast<int64_t>(strlen(c.Body)));
    // The position is left at 1 to check that hashing the body for auth-int puts the stream
    // position back.
    body.SetPosition(1);
    auth.PrepareRequest(c.Method, c.Uri, c.Body ? &body : nullptr);
    const String answer = auth.Authentication();
    EXPECT_EQ(ParamOf(answer, u"response"), c.Response);
    EXPECT_EQ(ParamOf(answer, u"username"), c.UsernameField);
    EXPECT_EQ(body.Position(), 1);
    const bool legacy = auth.Qop().empty();
    // An answer without qop must have no "nc=". Otherwise the first "nc=" must be the one reading
    // 00000001.
    EXPECT_EQ(answer.find(u"nc="), legacy ? String::npos : answer.find(u"nc=00000001"));
  }
}

TEST(DigestAuthentication, NonAsciiUserNameGoesAsExtValue) {
  TFixedNonceDigest auth;
  auth.SetUsername(u"J\u00e4s\u00f8n Doe");
  auth.SetPassword(u"pw");
  Challenge(auth, {u"Digest realm=\"r\", nonce=\"n\", qop=auth"});
  ASSERT_EQ(auth.Next(), wnDoRequest);
  auth.PrepareRequest(u"GET", u"/", nullptr);
  // A non-ASCII name goes as username* in UTF-8 percent-encoding: ä becomes %C3%A4 and the space
  // becomes %20.
  EXPECT_EQ(ParamOf(auth.Authentication(), u"username*"), u"UTF-8''J%C3%A4s%C3%B8n%20Doe");
}

TEST(DigestAuthentication, TakesTheStrongestAlgorithmItKnows) {
  struct Case {
    std::initializer_list<const char16_t*> Lines;
    const char16_t* Algorithm;
  };
  // The first two rows show that line order does not matter. The third row mixes Basic and unknown
  // SHA-3 into one line, and SHA-512-256-sess wins over MD5-sess. In the fourth row the unknown
  // algorithm and qop are skipped, which leaves the plain challenge with MD5.
  const Case cases[] = {
      {{kRfcMd5, kRfcSha256}, u"SHA-256"},
      {{kRfcSha256, kRfcMd5}, u"SHA-256"},
      {{u"Basic realm=x, Digest realm=r, nonce=a, algorithm=MD5-sess, "
        u"Digest realm=r, nonce=b, algorithm=SHA-512-256-sess, qop=auth, "
        u"Digest realm=r, nonce=c, algorithm=SHA-3"},
       u"SHA-512-256-sess"},
      // Unknown algorithms and qop kinds are passed over.
      {{u"Digest realm=r, nonce=a, algorithm=SHA-3", u"Digest realm=r, nonce=b, qop=\"x\"",
        u"Digest realm=r, nonce=c"},
       u"MD5"},
  };
  for (const Case& c : cases) {
    TFixedNonceDigest auth;
    auth.SetPassword(u"pw");
    Challenge(auth, c.Lines);
    ASSERT_EQ(auth.Next(), wnDoRequest);
    EXPECT_EQ(auth.AlgorithmName(), c.Algorithm);
  }
  TFixedNonceDigest none;
  none.SetPassword(u"pw");
  // Basic, an unknown algorithm and a Digest without a nonce leave nothing to answer, so Next
  // fails.
  Challenge(none,
            {u"Basic realm=x", u"Digest realm=r, algorithm=SHA-3, nonce=a", u"Digest realm=r"});
  EXPECT_EQ(none.Next(), wnFail);
}

TEST(DigestAuthentication, NonceCountGrowsWithAFreshClientNonceEachRequest) {
  // The plain class is used here, so the client nonces are really generated.
  TIdDigestAuthentication auth;
  auth.SetUsername(u"ann");
  auth.SetPassword(u"pw");
  // Before any challenge there is no answer to give.
  EXPECT_EQ(auth.Authentication(), u"");
  Challenge(auth, {u"Digest realm=r, nonce=n1, qop=auth"});
  ASSERT_EQ(auth.Next(), wnDoRequest);
  std::vector<String> cnonces;
  for (int i = 1; i <= 3; ++i) {
    auth.PrepareRequest(u"GET", u"/x", nullptr);
    const String answer = auth.Authentication();
    // The count advances in PrepareRequest, not in Authentication, so reading the answer twice
    // gives the same value.
    EXPECT_EQ(answer, auth.Authentication()) << "computing twice changes nothing";
    // Builds "nc=00000001" to "nc=00000003" from i, which only holds for a single digit.
    EXPECT_NE(answer.find(u"nc=0000000" + String(1, static_cast<Char>(u'0' + i))), String::npos);
    cnonces.push_back(ParamOf(answer, u"cnonce"));
    EXPECT_EQ(cnonces.back().size(), 32u);
  }
  EXPECT_NE(cnonces[0], cnonces[1]);
  EXPECT_NE(cnonces[1], cnonces[2]);
  EXPECT_EQ(auth.CurrentStep(), auth.Steps());
}

TEST(DigestAuthentication, RefusalsAndStaleNonces) {
  // Each step: the challenge that came back, how many requests were signed
  // since the previous one, and what the scheme says.
  struct Step {
    const char16_t* Line;
    int Sent;
    TIdAuthWhatsNext Expected;
  };
  struct Case {
    const char* Name;
    std::vector<Step> Steps;
  };
  // Sent is the number of requests signed since the previous challenge. After one request, a new
  // nonce fails unless stale=true, and a second stale in a row fails. A stale challenge with an
  // unchanged nonce fails. After three requests a new nonce is answered again, but the same nonce
  // is not.
  const Case cases[] = {
      {"first answer refused",
       {{u"Digest realm=r, nonce=a", 1, wnDoRequest}, {u"Digest realm=r, nonce=b", 1, wnFail}}},
      {"stale answered once",
       {{u"Digest realm=r, nonce=a", 1, wnDoRequest},
        {u"Digest realm=r, nonce=b, stale=true", 1, wnDoRequest},
        {u"Digest realm=r, nonce=c, stale=TRUE", 1, wnFail}}},
      {"stale with the same nonce",
       {{u"Digest realm=r, nonce=a", 1, wnDoRequest},
        {u"Digest realm=r, nonce=a, stale=true", 1, wnFail}}},
      {"a reused nonce that ran out",
       {{u"Digest realm=r, nonce=a", 3, wnDoRequest},
        {u"Digest realm=r, nonce=b", 3, wnDoRequest},
        {u"Digest realm=r, nonce=c, stale=true", 1, wnDoRequest},
        {u"Digest realm=r, nonce=d", 1, wnFail}}},
      {"a reused nonce refused as such",
       {{u"Digest realm=r, nonce=a", 3, wnDoRequest}, {u"Digest realm=r, nonce=a", 1, wnFail}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFixedNonceDigest auth;
    auth.SetUsername(u"ann");
    auth.SetPassword(u"pw");
    for (const Step& step : c.Steps) {
      Challenge(auth, {step.Line});
      ASSERT_EQ(auth.Next(), step.Expected) << ToUtf8(step.Line);
      for (int i = 0; i < step.Sent; ++i) auth.PrepareRequest(u"GET", u"/", nullptr);
    }
  }
}

TEST(DigestAuthentication, AsksTheProgramOnceWithoutCredentials) {
  TIdDigestAuthentication auth;
  Challenge(auth, {u"Digest realm=r, nonce=a"});
  // Without credentials the program is asked once, and a second Next gives up.
  EXPECT_EQ(auth.Next(), wnAskTheProgram);
  EXPECT_EQ(auth.Next(), wnFail);
  // After Reset and with a password set, the same challenge is answered.
  auth.Reset();
  auth.SetPassword(u"pw");
  EXPECT_EQ(auth.Next(), wnDoRequest);
  EXPECT_EQ(auth.SchemeName(), u"Digest");
  EXPECT_EQ(TIdBasicAuthentication().SchemeName(), u"Basic");
  // FindAuthClass finds the scheme from a lower-case name and returns a factory; calling it gives
  // the new object.
  EXPECT_NE(dynamic_cast<TIdDigestAuthentication*>(FindAuthClass(u"digest")().get()), nullptr);
}

// --- inside the client's challenge loop ----------------------------------------------

std::string Challenge401(const std::string& AParams, const std::string& ABody = "deny") {
  // Content-Length follows the body: "deny" gives 4.
  return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", " + AParams +
         "\r\nContent-Length: " + std::to_string(ABody.size()) + "\r\n\r\n" + ABody;
}
constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

class DigestCycleTest : public HttpTest {
 protected:
  DigestCycleTest() {
    // hoInProcessAuth lets the client answer challenges itself with the request's user name and
    // password.
    http->SetHTTPOptions({hoInProcessAuth});
    http->Request().SetUsername(u"ann");
    http->Request().SetPassword(u"pw");
  }
  // The Authorization values sent on connection AConn, one per request
  // ("" for a request without one).
  std::vector<std::string> Authorizations(int AConn = 0) {
    std::vector<std::string> out;
    const std::string& all = io->Received(AConn);
    // Each request head ends at a blank line. 17 is the length of "\r\nAuthorization: ", which is
    // skipped to reach the value.
    for (size_t start = 0, end; (end = all.find("\r\n\r\n", start)) != std::string::npos;
         start = end + 4) {
      const std::string head = all.substr(start, end - start);
      const size_t at = head.find("\r\nAuthorization: ");
      out.push_back(at == std::string::npos
                        ? std::string()
                        : head.substr(at + 17, head.find("\r\n", at + 17) - at - 17));
    }
    return out;
  }
  static std::string Field(const std::string& AAnswer, const char16_t* AName) {
    return ToUtf8(ParamOf(FromUtf8(AAnswer), AName));
  }
};

TEST_F(DigestCycleTest, AnswersAndReusesTheNonceOnLaterCalls) {
  // One connection serves all three calls. The first GET takes two requests (a bare one and then
  // the answer), so four requests are sent in all.
  ServeConnection({Challenge401("nonce=\"n1\", qop=\"auth\", opaque=\"op\""), kOk, kOk, kOk});
  TMemoryStream out;
  http->Get(u"http://a/one", &out);
  http->Get(u"http://a/two", &out);
  TStringStream body(u"x=1");
  http->Put(u"http://a/three", &body, &out);
  const auto sent = Authorizations();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], "");
  EXPECT_EQ(Field(sent[1], u"uri"), "/one");
  EXPECT_EQ(Field(sent[1], u"opaque"), "op");
  // The later calls reuse nonce n1 without a new challenge, and the count goes 1, 2, 3.
  EXPECT_EQ(Field(sent[1], u"nc"), "00000001");
  EXPECT_EQ(Field(sent[2], u"nc"), "00000002");
  EXPECT_EQ(Field(sent[3], u"nc"), "00000003");
  EXPECT_EQ(Field(sent[3], u"uri"), "/three");
  EXPECT_NE(Field(sent[2], u"cnonce"), Field(sent[3], u"cnonce"));
  EXPECT_EQ(http->Request().Authentication()->SchemeName(), u"Digest");
}

TEST_F(DigestCycleTest, WrongPasswordEndsAsA401WithItsBody) {
  // The answer is refused with a second 401, whose body becomes the exception message.
  ServeConnection({Challenge401("nonce=\"n1\""), Challenge401("nonce=\"n2\"", "refused")});
  TMemoryStream out;
  try {
    http->Get(u"http://a/", &out);
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
    EXPECT_EQ(e.ErrorMessage(), u"refused");
  }
  // Exactly two requests were sent: no third attempt followed the refusal.
  EXPECT_EQ(Authorizations().size(), 2u);
}

TEST_F(DigestCycleTest, StaleNonceIsAnsweredOnceWithTheSameCredentials) {
  // The second GET is signed ahead of time with n1, receives a stale 401, and is answered again
  // with n2, with the count restarting at 00000001.
  ServeConnection({Challenge401("nonce=\"n1\", qop=auth"), kOk,
                   Challenge401("nonce=\"n2\", qop=auth, stale=true", "stale"), kOk});
  TMemoryStream out;
  http->Get(u"http://a/", &out);
  http->Get(u"http://a/", &out);
  EXPECT_EQ(http->ResponseCode(), 200);
  const auto sent = Authorizations();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(Field(sent[2], u"nonce"), "n1");
  EXPECT_EQ(Field(sent[3], u"nonce"), "n2");
  EXPECT_EQ(Field(sent[3], u"nc"), "00000001");
  EXPECT_EQ(Field(sent[3], u"username"), "ann");
}

TEST_F(DigestCycleTest, AnswerSurvivesAServerThatClosesAfterItsChallenge) {
  // The first connection closes after its 401, so the answer has to go out on connection 1.
  io->NextConnection()
      .Send(
          "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nWWW-Authenticate: Digest "
          "realm=r, nonce=n1\r\nContent-Length: 0\r\n\r\n")
      .CloseAfter(1);
  ServeConnection({kOk});
  TMemoryStream out;
  http->Get(u"http://a/", &out);
  EXPECT_EQ(http->ResponseCode(), 200);
  EXPECT_EQ(Field(Authorizations(1).at(0), u"nonce"), "n1");
}

TEST_F(DigestCycleTest, CredentialsNeverFollowARedirectToAnotherOrigin) {
  http->SetHandleRedirects(true);
  ServeConnection({Challenge401("nonce=\"n1\""),
                   "HTTP/1.1 302 Found\r\nLocation: http://b/\r\nContent-Length: 0\r\n\r\n"});
  // The redirect leads to host b on a second connection, which challenges as well.
  ServeConnection({Challenge401("nonce=\"n9\"", "elsewhere")});
  TMemoryStream out;
  EXPECT_THROW(http->Get(u"http://a/", &out), EIdHTTPProtocolException);
  EXPECT_NE(Authorizations(0).at(1), "");
  // The request to b carries no Authorization header, and b's challenge is not answered, so the
  // call ends in the exception.
  EXPECT_EQ(Authorizations(1), std::vector<std::string>{""});
}

TEST_F(DigestCycleTest, AProxysChallengeSignsTheAbsoluteTarget) {
  http->ProxyParams().SetProxyServer(u"proxy");
  http->ProxyParams().SetProxyPort(3128);
  http->ProxyParams().SetProxyUsername(u"pat");
  http->ProxyParams().SetProxyPassword(u"secret");
  // The handler reports the challenge as handled. With the origin password cleared, only the
  // proxy's credentials can produce the answer.
  http->SetOnProxyAuthorization(
      [](TComponent*, TIdAuthentication*, bool& AHandled) { AHandled = true; });
  http->Request().SetPassword(String());
  ServeConnection(
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest "
       "realm=\"p\", nonce=\"pn\", qop=auth, algorithm=SHA-256\r\n"
       "Content-Length: 0\r\n\r\n",
       kOk});
  TMemoryStream out;
  http->Get(u"http://a/x", &out);
  EXPECT_EQ(http->ResponseCode(), 200);
  // The first request is a GET without a body, so the second head begins right after the first
  // blank line.
  const std::string second = io->Received(0).substr(io->Received(0).find("\r\n\r\n") + 4);
  const size_t at = second.find("\r\nProxy-Authorization: ");
  ASSERT_NE(at, std::string::npos) << second;
  // 23 is the length of "\r\nProxy-Authorization: ".
  const std::string answer = second.substr(at + 23, second.find("\r\n", at + 23) - at - 23);
  // Through the proxy, the signed URI is the absolute target and the user is the proxy's. No
  // origin Authorization header is sent.
  EXPECT_EQ(Field(answer, u"uri"), "http://a/x");
  EXPECT_EQ(Field(answer, u"username"), "pat");
  EXPECT_EQ(Field(answer, u"algorithm"), "SHA-256");
  EXPECT_EQ(second.find("\r\nAuthorization:"), std::string::npos);
}

}  // namespace
}  // namespace wb::test

// Authentication and proxies against real peers: Apache httpd asking for
// Digest, Squid asking for Basic proxy credentials, and microsocks as a
// SOCKS5 proxy. Every peer runs from a configuration made for the test.
#include <gtest/gtest.h>

#include <string>

#include "core/IdExceptionCore.h"
#include "core/IdGlobal.h"
#include "http/IdAuthenticationDigest.h"
#include "http/IdHTTP.h"
#include "platform/Classes.h"
#include "support/Peers.h"
#include "support/ProxyPeers.h"

namespace wb::test {
namespace {

String U(const std::string& AText) {
  return FromUtf8(AText);
}

std::string Url(uint16_t APort, const std::string& APath) {
  return "http://127.0.0.1:" + std::to_string(APort) + APath;
}

TComponentPtr<TIdHTTP> DigestClient(const String& APassword) {
  auto http = MakeComponent<TIdHTTP>();
  http->SetConnectTimeout(5000);
  http->SetReadTimeout(5000);
  http->SetHTTPOptions({hoInProcessAuth});
  http->Request().SetUsername(u"ann");
  http->Request().SetPassword(APassword);
  return http;
}

// The value of a Digest parameter in an access log line.
std::string LoggedParam(const std::string& ALine, const std::string& AName) {
  const size_t at = ALine.find(" " + AName + "=");
  if (at == std::string::npos) return {};
  size_t start = at + AName.size() + 2;
  if (ALine.compare(start, 2, "\\\"") == 0) start += 2;
  const size_t end = ALine.find_first_of(",\\\"", start);
  return ALine.substr(start, end - start);
}

TEST(ApacheDigest, GetAndPostReusingTheNonceOnOneConnection) {
  if (!ApacheDigestServer::Available()) WB_PEER_MISSING("apache2 with mod_auth_digest");
  ApacheDigestServer apache("ann", "pw");
  auto http = DigestClient(u"pw");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(http->Get(U(Url(apache.Port(), "/hello.txt"))), u"hello from apache\n")
        << apache.Log();
  }
  EXPECT_EQ(http->Request().Authentication()->SchemeName(), u"Digest");
  TStringList form;
  form.Add(u"a=1");
  EXPECT_EQ(http->Post(U(Url(apache.Port(), "/hello.txt")), &form), u"hello from apache\n");
  const auto lines = apache.AccessLines();
  ASSERT_EQ(lines.size(), 6u) << apache.Log();
  // One challenge, then three answers on the same connection (the count
  // before each request on it grows), with one nonce and a growing count.
  EXPECT_EQ(lines[0].substr(0, 6), "0 401 ");
  std::string nonce = LoggedParam(lines[1], "nonce");
  EXPECT_FALSE(nonce.empty());
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(lines[i].substr(0, 6), std::to_string(i) + " 200 ") << lines[i];
    EXPECT_EQ(LoggedParam(lines[i], "nonce"), nonce);
    EXPECT_EQ(LoggedParam(lines[i], "nc"), "0000000" + std::to_string(i));
    EXPECT_EQ(LoggedParam(lines[i], "algorithm"), "MD5");
  }
  // A Post starts on a new connection, where the server asks again.
  EXPECT_NE(lines[4].find("401 \"POST"), std::string::npos) << lines[4];
  EXPECT_NE(lines[5].find("200 \"POST"), std::string::npos) << lines[5];
}

TEST(ApacheDigest, WrongPasswordEndsAsTheServers401) {
  if (!ApacheDigestServer::Available()) WB_PEER_MISSING("apache2 with mod_auth_digest");
  ApacheDigestServer apache("ann", "pw");
  auto http = DigestClient(u"wrong");
  try {
    http->Get(U(Url(apache.Port(), "/hello.txt")));
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
    EXPECT_NE(e.ErrorMessage().find(u"Unauthorized"), String::npos);
  }
  // The challenge and one refused answer.
  EXPECT_EQ(apache.AccessLines().size(), 2u) << apache.Log();
  EXPECT_NE(apache.Log().find("password mismatch"), std::string::npos);
}

}  // namespace
}  // namespace wb::test

// Authentication and proxies against real peers: Apache httpd asking for
// Digest, Squid asking for Basic proxy credentials, and microsocks as a
// SOCKS5 proxy. Every peer runs from a configuration made for the test.
#include <gtest/gtest.h>

#include <string>

#include "core/IdExceptionCore.h"
#include "core/IdGlobal.h"
#include "http/IdAuthenticationDigest.h"
#include "http/IdHTTP.h"
#include "net/IdIOHandlerSocketProxy.h"
#include "net/IdTLSIOHandler.h"
#include "platform/Classes.h"
#include "support/FixtureServer.h"
#include "support/Peers.h"
#include "support/ProxyPeers.h"

namespace wb::test {
namespace {

// Turns UTF-8 test text into the library's String type, so URLs built as std::string can be passed
// to Get and Post.
String U(const std::string& AText) {
  return FromUtf8(AText);
}

std::string Url(uint16_t APort, const std::string& APath) {
  return "http://127.0.0.1:" + std::to_string(APort) + APath;
}

// hoInProcessAuth lets the client answer a 401 challenge by itself, using the fixed user name and
// APassword. Connect and read timeouts are both 5000.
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
  // The leading space keeps "nonce" from matching the end of "cnonce=".
  const size_t at = ALine.find(" " + AName + "=");
  // A missing parameter gives an empty string, which the callers' checks then reject.
  if (at == std::string::npos) return {};
  // Skips the space, the name and the '='.
  size_t start = at + AName.size() + 2;
  // The log writes quotes as backslash-quote, so a quoted value starts two characters later.
  if (ALine.compare(start, 2, "\\\"") == 0) start += 2;
  // The value ends at the first comma, backslash or quote, because find_first_of treats the
  // argument as a set of characters. With none found, substr takes the rest of the line.
  const size_t end = ALine.find_first_of(",\\\"", start);
  return ALine.substr(start, end - start);
}

// One challenge on a connection has to serve three Gets there, and the log then shows the nonce
// count rising.
TEST(ApacheDigest, GetAndPostReusingTheNonceOnOneConnection) {
  if (!ApacheDigestServer::Available()) WB_PEER_MISSING("apache2 with mod_auth_digest");
  ApacheDigestServer apache("ann", "pw");
  auto http = DigestClient(u"pw");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(http->Get(U(Url(apache.Port(), "/hello.txt"))), u"hello from apache\n")
        << apache.Log();
  }
  // After the exchange, the request keeps the Digest handler that was chosen from the challenge.
  EXPECT_EQ(http->Request().Authentication()->SchemeName(), u"Digest");
  TStringList form;
  form.Add(u"a=1");
  EXPECT_EQ(http->Post(U(Url(apache.Port(), "/hello.txt")), &form), u"hello from apache\n");
  const auto lines = apache.AccessLines();
  // Six lines in total: the 401, three Gets answered 200, and then a 401 and a 200 for the Post.
  ASSERT_EQ(lines.size(), 6u) << apache.Log();
  // One challenge, then three answers on the same connection (the count
  // before each request on it grows), with one nonce and a growing count.
  EXPECT_EQ(lines[0].substr(0, 6), "0 401 ");
  // Read from the first answered request; each later answer must repeat this nonce.
  std::string nonce = LoggedParam(lines[1], "nonce");
  EXPECT_FALSE(nonce.empty());
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(lines[i].substr(0, 6), std::to_string(i) + " 200 ") << lines[i];
    EXPECT_EQ(LoggedParam(lines[i], "nonce"), nonce);
    // nc is eight hex digits. Gluing "0000000" to i works only while i stays a single digit, as 1
    // to 3 does here.
    EXPECT_EQ(LoggedParam(lines[i], "nc"), "0000000" + std::to_string(i));
    EXPECT_EQ(LoggedParam(lines[i], "algorithm"), "MD5");
  }
  // A Post starts on a new connection, where the server asks again.
  EXPECT_NE(lines[4].find("401 \"POST"), std::string::npos) << lines[4];
  EXPECT_NE(lines[5].find("200 \"POST"), std::string::npos) << lines[5];
}

// With a wrong password the client answers once, the server refuses, and Get throws the server's
// 401 as a protocol exception.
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

const TestPki& Pki() {
  // Built once, on first use, and shared by the Squid and SOCKS tests.
  static const TestPki pki;
  return pki;
}

// --- Squid -------------------------------------------------------------------------

TComponentPtr<TIdHTTP> SquidClient(const SquidProxy& AProxy, const String& APassword) {
  // The proxy's credentials are set through ProxyParams with Basic authentication, apart from the
  // request's own user name and password.
  auto http = MakeComponent<TIdHTTP>();
  http->SetConnectTimeout(5000);
  http->SetReadTimeout(5000);
  http->ProxyParams().SetProxyServer(u"127.0.0.1");
  http->ProxyParams().SetProxyPort(AProxy.Port());
  http->ProxyParams().SetProxyUsername(u"ann");
  http->ProxyParams().SetProxyPassword(APassword);
  http->ProxyParams().SetBasicAuthentication(true);
  return http;
}

TEST(Squid, ProxyCredentialsForPlainRequestsAndTunnels) {
  if (!SquidProxy::Available()) WB_PEER_MISSING("squid with basic_ncsa_auth and htpasswd");
  SquidProxy squid("ann", "pw");
  FixtureServer origin;
  origin.SetDefaultResponse(HttpResponseBytes(200, "origin ok"));
  const TestPki& pki = Pki();
  // The script replies once, and its Content-Length of 9 matches "origin ok".
  ScriptedTlsServer tlsOrigin(pki.CertPath("good"), pki.KeyPath("good"),
                              TlsScript{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\norigin ok"});
  auto http = SquidClient(squid, u"pw");
  // The TLS handler is owned by the client and trusts the test CA, so the origin's certificate can
  // be checked. It also carries the plain http requests.
  auto* tls = CreateComponent<TIdTLSIOHandler>(http.get());
  tls->SetCAFile(U(pki.CAPath()));
  http->SetIOHandler(tls);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(http->Get(U(origin.Url("/plain"))), u"origin ok") << squid.Log();
  }
  // An https URL through the proxy goes through a CONNECT tunnel.
  EXPECT_EQ(http->Get(U("https://127.0.0.1:" + std::to_string(tlsOrigin.Port()) + "/tunnel")),
            u"origin ok")
      << squid.Log();
  // The proxy's credentials reach the proxy only.
  for (const FixtureRequest& request : origin.Requests()) {
    EXPECT_EQ(request.Header("Proxy-Authorization"), "") << request.Head;
    EXPECT_EQ(request.Header("Authorization"), "");
  }
  // Inside the tunnel the origin sees the request heads as sent, and none may mention
  // Authorization.
  for (const std::string& head : tlsOrigin.Heads()) {
    EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
  }
  // (Lines of other kinds come from the probe that saw Squid listening.)
  std::vector<std::string> lines;
  // Keeps only the lines that log the test user.
  for (const std::string& line : squid.AccessLines()) {
    if (line.find(" ann ") != std::string::npos) lines.push_back(line);
  }
  // Two plain Gets and one CONNECT, in that order.
  ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("/200 "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" ann "), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find(" CONNECT 127.0.0.1:"), std::string::npos) << lines[2];

  // A wrong password ends as Squid's 407, with its page as the error text.
  auto refused = SquidClient(squid, u"wrong");
  try {
    refused->Get(U(origin.Url("/refused")));
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 407);
    EXPECT_NE(e.ErrorMessage().find(u"ERR_CACHE_ACCESS_DENIED"), String::npos);
  }
  // The origin saw only the two plain Gets, so the refused request was never passed on.
  EXPECT_EQ(origin.RequestCount(), 2u);
}

// --- SOCKS5 ------------------------------------------------------------------------

// A client whose TLS handler (plain for http URLs) goes through the SOCKS5
// proxy on APort.
struct SocksClient {
  // socks is the handler's own transparent proxy object, so the settings made on it apply to every
  // connection the handler opens.
  explicit SocksClient(uint16_t APort) {
    http->SetConnectTimeout(5000);
    http->SetReadTimeout(5000);
    io = CreateComponent<TIdTLSIOHandler>(http.get());
    io->SetCAFile(U(Pki().CAPath()));
    http->SetIOHandler(io);
    socks = dynamic_cast<TIdSocksInfo*>(io->TransparentProxy());
    socks->SetVersion(svSocks5);
    socks->SetHost(u"127.0.0.1");
    socks->SetPort(APort);
  }
  // Switches the handshake to user name and password, so it must be called before the first Get.
  void SetCredentials(const String& AUser, const String& APassword) {
    socks->SetAuthentication(saUsernamePassword);
    socks->SetUsername(AUser);
    socks->SetPassword(APassword);
  }
  // The default member initializer creates http before the constructor body runs. io is owned by
  // http and socks by io.
  TComponentPtr<TIdHTTP> http = MakeComponent<TIdHTTP>();
  TIdTLSIOHandler* io = nullptr;
  TIdSocksInfo* socks = nullptr;
};

TEST(Microsocks, HttpAndHttpsWithAndWithoutAPassword) {
  if (!MicrosocksProxy::Available()) WB_PEER_MISSING("microsocks");
  WB_REQUIRE_NGINX();
  NginxServer plain;
  NginxTlsServer tls(Pki().CertPath("good"), Pki().KeyPath("good"));
  // Each pass starts its own proxy, with or without a password.
  for (const bool withPassword : {false, true}) {
    SCOPED_TRACE(withPassword ? "user and password" : "no authentication");
    MicrosocksProxy proxy(withPassword ? "ann" : "", withPassword ? "pw" : "");
    SocksClient client(proxy.Port());
    if (withPassword) client.SetCredentials(u"ann", u"pw");
    // With resolveOnProxy the proxy looks up the host name; without it the client sends the
    // address itself.
    for (const bool resolveOnProxy : {true, false}) {
      client.socks->SetResolveOnProxy(resolveOnProxy);
      EXPECT_EQ(client.http->Get(U(Url(plain.Port(), "/hello.txt"))), u"hello from nginx\n")
          << proxy.Log();
      EXPECT_EQ(
          client.http->Get(U("https://127.0.0.1:" + std::to_string(tls.Port()) + "/hello.txt")),
          u"hello from nginx\n")
          << proxy.Log();
      // Verification "ok" shows the TLS session went from end to end through the SOCKS tunnel.
      EXPECT_EQ(client.io->ConnectionInfo().Verification, u"ok");
      // Disconnecting makes the next pass open a new connection, with a new handshake that uses
      // the changed setting.
      client.http->Disconnect();
    }
  }
}

TEST(Microsocks, RefusedCredentialsAndAnUnreachableDestination) {
  if (!MicrosocksProxy::Available()) WB_PEER_MISSING("microsocks");
  MicrosocksProxy proxy("ann", "pw");
  SocksClient wrong(proxy.Port());
  wrong.SetCredentials(u"ann", u"nope");
  // Authentication fails before any destination is tried, so port 1 is never reached.
  EXPECT_THROW(wrong.http->Get(U(Url(1, "/"))), EIdSocksAuthError);
  SocksClient none(proxy.Port());
  // No credentials against a proxy that requires them fails at choosing an authentication method.
  EXPECT_THROW(none.http->Get(U(Url(1, "/"))), EIdSocksAuthMethodError);
  // A port where nothing listens: the proxy says so.
  const RefusingPort closed;
  SocksClient right(proxy.Port());
  right.SetCredentials(u"ann", u"pw");
  try {
    right.http->Get(U(Url(closed.Port(), "/")));
    FAIL() << "no exception";
  } catch (const EIdSocksError& e) {
    EXPECT_NE(std::string(e.what()).find("SOCKS5 proxy refused the connection: "),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace wb::test

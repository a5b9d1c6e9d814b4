// The client over https against real peers: nginx with TLS, Python's ssl
// server, openssl s_server for protocol cases, and tinyproxy as a proxy
// for plain requests and CONNECT tunnels. Certificates are made per run.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/IdExceptionCore.h"
#include "core/IdGlobal.h"
#include "http/IdHTTP.h"
#include "net/IdTLSIOHandler.h"
#include "platform/Classes.h"
#include "support/ExternalServers.h"
#include "support/TlsPeers.h"
#include "support/ZeroTimeLooks.h"

namespace wb::test {
namespace {

// Fails under CI, skips elsewhere.
#define REQUIRE_PEER(available, what)                      \
  do {                                                     \
    if (!(available)) {                                    \
      if (RequirePeers()) FAIL() << what << " is missing"; \
      GTEST_SKIP() << what << " is missing";               \
    }                                                      \
  } while (false)

const TestPki& Pki() {
  static const TestPki pki;
  return pki;
}

String U(const std::string& AText) {
  return FromUtf8(AText);
}

std::string Body(const TMemoryStream& AStream) {
  const TBytes& bytes = AStream.Bytes();
  return std::string(bytes.begin(), bytes.end());
}

// A client with a TLS handler that trusts the test authority.
struct TlsClient {
  TlsClient() {
    http->SetConnectTimeout(5000);
    http->SetReadTimeout(5000);
    io = CreateComponent<TIdTLSIOHandler>(http.get());
    io->SetCAFile(U(Pki().CAPath()));
    http->SetIOHandler(io);
  }
  TComponentPtr<TIdHTTP> http = MakeComponent<TIdHTTP>();
  TIdTLSIOHandler* io = nullptr;
};

std::string Base(uint16_t APort) {
  return "https://127.0.0.1:" + std::to_string(APort);
}

bool IsPattern(const std::string& ABytes) {
  for (size_t i = 0; i < ABytes.size(); ++i) {
    if (static_cast<unsigned char>(ABytes[i]) != i % 251) return false;
  }
  return true;
}

TEST(HttpsPeers, NginxKeepAliveChunkedLargeAndUntilCloseBodies) {
  REQUIRE_PEER(NginxServer::Available(), NginxServer::kBinary);
  NginxTlsServer nginx(Pki().CertPath("good"), Pki().KeyPath("good"));
  TlsClient client;
  TIdHTTP& http = *client.http;
  const std::string base = Base(nginx.Port());

  EXPECT_EQ(http.Get(U(base + "/hello.txt")), u"hello from nginx\n");
  TMemoryStream big;
  http.Get(U(base + "/big.bin"), &big);
  EXPECT_EQ(big.Size(), 4 * 1024 * 1024 + 17);
  EXPECT_TRUE(IsPattern(Body(big)));
  TMemoryStream chunked;
  http.Get(U(base + "/chunked/page.txt"), &chunked);
  EXPECT_EQ(http.Response().TransferEncoding(), u"chunked");
  EXPECT_EQ(Body(chunked), std::string(100000, 'c') + "\n");
  EXPECT_EQ(http.Get(U(base + "/hello.txt")), u"hello from nginx\n");
  EXPECT_EQ(nginx.ConnectionCount(), 1);
  const TIdTLSConnectionInfo& info = client.io->ConnectionInfo();
  EXPECT_EQ(info.ALPN, u"http/1.1");
  EXPECT_EQ(info.Verification, u"ok");
  EXPECT_NE(info.Subject.find(u"localhost"), String::npos);

  // HTTP/1.0: no length for the substituted page, so it ends with the
  // connection (and nginx's close_notify); the next connection resumes.
  http.SetProtocolVersion(pv1_0);
  TMemoryStream untilClose;
  http.Get(U(base + "/chunked/page.txt"), &untilClose);
  EXPECT_EQ(Body(untilClose), std::string(100000, 'c') + "\n");
  EXPECT_EQ(http.Get(U(base + "/hello.txt")), u"hello from nginx\n");
  EXPECT_TRUE(client.io->ConnectionInfo().SessionReused);
  // The HTTP/1.0 request went on the kept connection, which then closed.
  EXPECT_EQ(nginx.ConnectionCount(), 2);
}

TEST(HttpsPeers, NginxWithABadCertificateSeesNoRequest) {
  REQUIRE_PEER(NginxServer::Available(), NginxServer::kBinary);
  struct Case {
    const char* Cert;
    const char* Words;
  };
  for (const Case& c : {Case{"expired", "has expired"}, Case{"unknownca", "unknown authority"}}) {
    NginxTlsServer nginx(Pki().CertPath(c.Cert), Pki().KeyPath(c.Cert));
    TlsClient client;
    try {
      client.http->Get(U(Base(nginx.Port()) + "/hello.txt"));
      ADD_FAILURE() << c.Cert << " was accepted";
    } catch (const EIdOSSLCertificateError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Words), std::string::npos) << e.what();
    }
    EXPECT_TRUE(nginx.AccessLines().empty()) << c.Cert;
  }
}

// An https URL on the host and port of a kept-alive plain connection gets
// a connection of its own: TLS is not started inside the plain one, where
// the server would never answer it.
TEST(HttpsPeers, AnHttpsUrlDoesNotReuseAPlainConnection) {
  LoopbackListener plain;
  std::atomic<int> accepted{0};
  std::thread server([&] {
    UniqueFd first = plain.Accept();
    if (!first.Valid()) return;
    ++accepted;
    ReceiveUpTo(first.Get(), 1, 2000);
    SendAll(first.Get(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // The plain connection stays open and silent; a second one is closed.
    if (plain.Accept(3000).Valid()) ++accepted;
  });
  TlsClient client;
  client.http->SetReadTimeout(1000);
  const std::string origin = "127.0.0.1:" + std::to_string(plain.Port()) + "/";
  EXPECT_EQ(client.http->Get(U("http://" + origin)), u"ok");
  EXPECT_THROW(client.http->Get(U("https://" + origin)), EIdException);
  server.join();
  EXPECT_EQ(accepted.load(), 2);
}

TEST(HttpsPeers, PythonSslServerAnswersHttp10) {
  const std::string python = PythonHttpServer::Interpreter();
  REQUIRE_PEER(!python.empty(), "python3");
  TempDir dir("wirebench-pyssl");
  const std::string script =
      "import http.server, ssl, sys\n"
      "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
      "ctx.load_cert_chain(sys.argv[2], sys.argv[3])\n"
      "class H(http.server.BaseHTTPRequestHandler):\n"
      "    def do_GET(self):\n"
      "        body = b'hello from python ssl\\n'\n"
      "        self.send_response(200)\n"
      "        self.send_header('Content-Length', str(len(body)))\n"
      "        self.end_headers()\n"
      "        self.wfile.write(body)\n"
      "    def log_message(self, *a):\n"
      "        sys.stderr.write('request\\n')\n"
      "s = http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H)\n"
      "s.socket = ctx.wrap_socket(s.socket, server_side=True)\n"
      "s.timeout = 30\n"
      "s.serve_forever()\n";
  PeerProcess server(
      "python-ssl", {python, "-c", script, "{port}", Pki().CertPath("good"), Pki().KeyPath("good")},
      dir.Path());
  TlsClient client;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(client.http->Get(U(Base(server.Port()) + "/")), u"hello from python ssl\n");
  }
}

std::string OpenSsl() {
  return FindProgram("openssl");
}

TEST(HttpsPeers, AServerThatSpeaksOnlyOldTlsIsRefused) {
  REQUIRE_PEER(!OpenSsl().empty(), "openssl");
  TempDir dir("wirebench-sserver");
  for (const char* version : {"-tls1", "-tls1_1"}) {
    PeerProcess server("s_server",
                       {OpenSsl(), "s_server", "-accept", "127.0.0.1:{port}", "-cert",
                        Pki().CertPath("good"), "-key", Pki().KeyPath("good"), version, "-cipher",
                        "DEFAULT:@SECLEVEL=0", "-www", "-naccept", "3"},
                       dir.Path());
    TlsClient client;
    try {
      client.http->Get(U(Base(server.Port()) + "/"));
      ADD_FAILURE() << version << " was accepted";
    } catch (const EIdOSSLConnectError& e) {
      EXPECT_NE(std::string(e.what()).find("TLS handshake with 127.0.0.1 failed"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(HttpsPeers, AServerThatRequiresAClientCertificate) {
  REQUIRE_PEER(!OpenSsl().empty(), "openssl");
  TempDir dir("wirebench-sserver");
  PeerProcess server("s_server",
                     {OpenSsl(), "s_server", "-accept", "127.0.0.1:{port}", "-cert",
                      Pki().CertPath("good"), "-key", Pki().KeyPath("good"), "-Verify", "1",
                      "-CAfile", Pki().CAPath(), "-verify_return_error", "-www", "-naccept", "4"},
                     dir.Path());
  {
    TlsClient client;
    try {
      client.http->Get(U(Base(server.Port()) + "/"));
      ADD_FAILURE() << "answered without a client certificate";
    } catch (const EIdOpenSSLError& e) {
      EXPECT_NE(std::string(e.what()).find("certificate required"), std::string::npos) << e.what();
    }
  }
  TlsClient client;
  client.io->SetCertFile(U(Pki().CertPath("client")));
  client.io->SetKeyFile(U(Pki().KeyPath("client")));
  client.io->SetOnGetPassword(
      [](TComponent*, String& VPassword) { VPassword = U(TestPki::ClientKeyPassword()); });
  const String page = client.http->Get(U(Base(server.Port()) + "/"));
  EXPECT_EQ(client.http->ResponseCode(), 200);
  EXPECT_NE(page.find(u"Client certificate"), String::npos);
}

TEST(HttpsPeers, TinyproxyTunnelsHttpsAndForwardsPlainRequests) {
  REQUIRE_PEER(NginxServer::Available(), NginxServer::kBinary);
  REQUIRE_PEER(!FindProgram("tinyproxy").empty(), "tinyproxy");
  NginxTlsServer tlsNginx(Pki().CertPath("good"), Pki().KeyPath("good"));
  NginxServer plainNginx;
  for (const bool withAuth : {false, true}) {
    SCOPED_TRACE(withAuth ? "with Basic authentication" : "open proxy");
    TinyProxy proxy(withAuth ? "ann" : "", withAuth ? "pw" : "");
    TlsClient client;
    TIdHTTP& http = *client.http;
    http.ProxyParams().SetProxyServer(u"127.0.0.1");
    http.ProxyParams().SetProxyPort(proxy.Port());
    if (withAuth) {
      http.ProxyParams().SetProxyUsername(u"ann");
      http.ProxyParams().SetProxyPassword(u"pw");
      http.ProxyParams().SetBasicAuthentication(true);
    }
    // The certificate names localhost; the tunnel goes to 127.0.0.1.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(http.Get(U(Base(tlsNginx.Port()) + "/hello.txt")), u"hello from nginx\n")
          << proxy.Log();
    }
    EXPECT_EQ(client.io->ConnectionInfo().Verification, u"ok");
    const String plain =
        http.Get(U("http://127.0.0.1:" + std::to_string(plainNginx.Port()) + "/hello.txt"));
    EXPECT_EQ(plain, u"hello from nginx\n") << proxy.Log();
  }
}

// --- a kept-alive connection against the scripted TLS server ---------------------------

const std::string kHello = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nhello\n";

// A stray byte 150 microseconds after an answer, and the next call as soon
// as it is in: the call goes out on a new connection and reads a clean
// status line, not "XHTTP/1.1 200 OK".
TEST(HttpsScripted, AStrayByteAfterAnAnswerStopsTheReuse) {
  TlsScript script{kHello, TlsClose::KeepOpen};
  script.Stray = "X";
  ScriptedTlsServer server(Pki().CertPath("good"), Pki().KeyPath("good"), script);
  TlsClient client;
  const String url = U(Base(server.Port()) + "/r");
  EXPECT_EQ(client.http->Get(url), u"hello\n");
  if (client.io->InputBufferIsEmpty()) {  // most often, the byte has not come yet
    ASSERT_TRUE(SocketHasInput(*client.io));
  }
  EXPECT_EQ(client.http->Get(url), u"hello\n");
  EXPECT_EQ(client.http->ResponseText(), u"HTTP/1.1 200 OK");
  EXPECT_EQ(server.Connections(), 2);
}

TEST(HttpsScripted, ConnectedReadsFalseRightAfterTheServerClosed) {
  for (TlsClose close : {TlsClose::CloseNotify, TlsClose::Abrupt}) {
    SCOPED_TRACE(close == TlsClose::Abrupt ? "abrupt" : "close_notify");
    ScriptedTlsServer server(Pki().CertPath("good"), Pki().KeyPath("good"), {kHello, close});
    TlsClient client;
    EXPECT_EQ(client.http->Get(U(Base(server.Port()) + "/")), u"hello\n");
    if (client.http->Connected()) {  // most often, the close has not come yet
      ASSERT_TRUE(SocketHasInput(*client.io));
    }
    EXPECT_FALSE(client.http->Connected());
  }
}

// A name with its final dot: the server name sent has none (RFC 6066
// forbids it) and the certificate is checked for the name without it, while
// the request's Host and the proxy's CONNECT keep what the URL gave. The proxy,
// a relay to the scripted server, stands in for a name server.
TEST(HttpsScripted, AFinalDotIsLeftOutOfTheServerNameOnly) {
  ScriptedTlsServer server(Pki().CertPath("good"), Pki().KeyPath("good"), {kHello});
  LoopbackListener proxy;
  std::string connect;
  std::thread relay([&] {
    UniqueFd near = proxy.Accept(5000);
    if (!near.Valid()) return;
    connect = ReceiveHead(near.Get());
    SendAll(near.Get(), "HTTP/1.1 200 Connection established\r\n\r\n");
    UniqueFd far = ConnectTo(server.Port());
    RelayBothWays(near.Get(), far.Get());
  });
  TlsClient client;
  client.http->ProxyParams().SetProxyServer(u"127.0.0.1");
  client.http->ProxyParams().SetProxyPort(proxy.Port());
  EXPECT_EQ(client.http->Get(u"https://example.test./"), u"hello\n");
  EXPECT_EQ(client.io->ConnectionInfo().Verification, u"ok");
  client.http->Disconnect();
  relay.join();
  EXPECT_TRUE(connect.starts_with("CONNECT example.test.:443 HTTP/1.")) << connect;
  EXPECT_EQ(server.ServerNames(), std::vector<std::string>{"example.test"});
  const std::vector<std::string> heads = server.Heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_NE(heads[0].find("\r\nHost: example.test.\r\n"), std::string::npos) << heads[0];
}

}  // namespace
}  // namespace wb::test

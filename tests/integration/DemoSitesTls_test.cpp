// The demo sites over https: the certificate authority made for the run,
// the server's TLS path under load and misuse, the bench's commands through
// the library's TLS handler (and nothing sent to a site the run's authority
// does not vouch for), and wirebench-cli bench --demo --tls as a program.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchCommands.h"
#include "core/IdExceptionCore.h"
#include "demo/DemoServer.h"
#include "demo/DemoSites.h"
#include "demo/DemoTls.h"
#include "net/IdTLSIOHandler.h"
#include "platform/Component.h"
#include "support/FixtureServer.h"
#include "support/Loopback.h"

namespace wb {
namespace {

namespace fs = std::filesystem;
using test::UniqueFd;

constexpr char kStockPath[] = "/ch/trading/indices/MI_5MINS_HIST/MI_5MINS_HIST.php";

struct SslCtxFree {
  void operator()(SSL_CTX* ACtx) const { SSL_CTX_free(ACtx); }
};
struct SslFree {
  void operator()(SSL* ASsl) const { SSL_free(ASsl); }
};

// A blocking TLS client written on OpenSSL alone, that verifies the server
// against one CA file and the address 127.0.0.1. Every read and write is
// bounded by the socket's 5 s time-outs.
class TlsTestClient {
 public:
  TlsTestClient(uint16_t APort, const std::string& ACAFile) : FFd(test::ConnectTo(APort)) {
    const timeval limit{5, 0};
    ::setsockopt(FFd.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(FFd.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    FCtx.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_load_verify_file(FCtx.get(), ACAFile.c_str());
    SSL_CTX_set_verify(FCtx.get(), SSL_VERIFY_PEER, nullptr);
    FSsl.reset(SSL_new(FCtx.get()));
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(FSsl.get()), "127.0.0.1");
    SSL_set_fd(FSsl.get(), FFd.Get());
    FConnected = SSL_connect(FSsl.get()) == 1;
    ERR_clear_error();
  }

  bool Connected() const { return FConnected; }

  bool Send(const std::string& AData) {
    size_t done = 0;
    while (done < AData.size()) {
      size_t written = 0;
      if (SSL_write_ex(FSsl.get(), AData.data() + done, AData.size() - done, &written) != 1) {
        return false;
      }
      done += written;
    }
    return true;
  }

  // One response framed by its Content-Length (the demo server always
  // sends one); the body, or "" when the connection ended first.
  std::string ReadBody() {
    size_t headEnd;
    while ((headEnd = FPending.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return {};
    }
    const std::string head = FPending.substr(0, headEnd + 4);
    const size_t field = head.find("Content-Length: ");
    if (field == std::string::npos) return {};
    const size_t length = std::stoul(head.substr(field + 16));
    while (FPending.size() < headEnd + 4 + length) {
      if (!Fill()) return {};
    }
    std::string body = FPending.substr(headEnd + 4, length);
    FPending.erase(0, headEnd + 4 + length);
    return body;
  }

 private:
  bool Fill() {
    char buffer[16384];
    size_t n = 0;
    if (SSL_read_ex(FSsl.get(), buffer, sizeof buffer, &n) != 1) return false;
    FPending.append(buffer, n);
    return true;
  }

  UniqueFd FFd;
  std::unique_ptr<SSL_CTX, SslCtxFree> FCtx;
  std::unique_ptr<SSL, SslFree> FSsl;
  bool FConnected = false;
  std::string FPending;
};

std::string Get(const std::string& APath) {
  return "GET " + APath + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// --- the certificate authority ------------------------------------------------------

TEST(DemoAuthority, IsPrivateShortLivedAndGoneWithTheRun) {
  std::string folder;
  {
    const demo::DemoAuthority authority;
    const fs::path caFile = authority.CAFile();
    folder = caFile.parent_path();
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    FILE* file = std::fopen(caFile.c_str(), "r");
    ASSERT_NE(file, nullptr);
    X509* ca = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    ASSERT_NE(ca, nullptr);
    EXPECT_EQ(X509_check_ca(ca), 1);
    // Valid now, and no longer than a day from now.
    std::time_t now = std::time(nullptr);
    EXPECT_LT(X509_cmp_time(X509_get0_notBefore(ca), &now), 0);
    EXPECT_GT(X509_cmp_time(X509_get0_notAfter(ca), &now), 0);
    std::time_t dayAndAMinute = now + 24 * 3600 + 60;
    EXPECT_LT(X509_cmp_time(X509_get0_notAfter(ca), &dayAndAMinute), 0);
    X509_free(ca);
  }
  EXPECT_FALSE(fs::exists(folder)) << folder;
}

TEST(DemoAuthority, EachRunHasItsOwnAuthority) {
  const demo::DemoAuthority first;
  const demo::DemoAuthority second;
  demo::DemoServer server([](const demo::HttpRequest&) {
    return demo::HttpResponse{200, {}, "ok"};
  });
  server.UseTls(first.ServerContext());
  const uint16_t port = server.AddListener(0);
  server.Start();
  EXPECT_TRUE(TlsTestClient(port, first.CAFile()).Connected());
  EXPECT_FALSE(TlsTestClient(port, second.CAFile()).Connected());
}

// --- the server's TLS path -----------------------------------------------------------

TEST(DemoServerTls, LargeAnswersAndPipelinedRequestsGoThroughInOrder) {
  const demo::DemoAuthority authority;
  // Several TLS records per answer, more than the socket takes at once.
  const std::string big(3 * 1024 * 1024 + 17, 'x');
  demo::DemoServer server([&big](const demo::HttpRequest& r) {
    return demo::HttpResponse{200, {}, r.Path == "/big" ? big : r.Path};
  });
  server.UseTls(authority.ServerContext());
  const uint16_t port = server.AddListener(0);
  server.Start();

  TlsTestClient client(port, authority.CAFile());
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Send(Get("/big")));
  EXPECT_EQ(client.ReadBody(), big);
  std::string pipeline;
  for (int i = 0; i < 400; ++i) pipeline += Get("/" + std::to_string(i));
  ASSERT_TRUE(client.Send(pipeline));
  for (int i = 0; i < 400; ++i) ASSERT_EQ(client.ReadBody(), "/" + std::to_string(i));
  ASSERT_TRUE(client.Send(Get("/big")));
  EXPECT_EQ(client.ReadBody().size(), big.size());
}

TEST(DemoServerTls, PlainOrSilentPeersAreClosedWithinTheIdleTime) {
  const demo::DemoAuthority authority;
  demo::ServerLimits limits;
  limits.IdleTimeoutMs = 500;
  demo::DemoServer server(
      [](const demo::HttpRequest&) {
        return demo::HttpResponse{200, {}, "ok"};
      },
      limits);
  server.UseTls(authority.ServerContext());
  const uint16_t port = server.AddListener(0);
  server.Start();

  // Plain http on the https port gets no answer of http, only the close.
  test::RawHttpClient plain(port);
  ASSERT_TRUE(plain.Send(Get("/")));
  EXPECT_EQ(plain.ReadUntilClose(3000).find("HTTP/1.1"), std::string::npos);
  // A peer that never starts its handshake holds the server for the idle
  // time at most.
  test::RawHttpClient silent(port);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.PeerClosed(3000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  // And the server still serves.
  TlsTestClient good(port, authority.CAFile());
  ASSERT_TRUE(good.Connected());
  ASSERT_TRUE(good.Send(Get("/")));
  EXPECT_EQ(good.ReadBody(), "ok");
}

// --- the bench's commands over https ----------------------------------------------

class BenchOverHttps : public ::testing::Test {
 protected:
  BenchOverHttps() : FHTTP(MakeComponent<TIdHTTP>()) {
    ApplyStoredSettings(*FHTTP);
    FHTTP->SetReadTimeout(10000);
    FHTTP->SetConnectTimeout(10000);
  }

  void PointAt(const DemoSites& ASites, const std::string& ACAFile) {
    FSettings.SetForumHost(FromUtf8(ASites.ForumHost()));
    FSettings.SetStockExchangeHost(FromUtf8(ASites.StockHost()));
    FSettings.SetForumUserName(FromUtf8(ASites.UserName()));
    FSettings.SetForumPassword(FromUtf8(ASites.Password()));
    FSettings.SetTrustedCAFile(FromUtf8(ACAFile));
  }

  String Run(TBenchCommand ACommand, const String& AText = String()) {
    return RunBenchCommand(ACommand, *FHTTP, FSettings, AText);
  }

  TIdTLSIOHandler* Tls() const { return dynamic_cast<TIdTLSIOHandler*>(FHTTP->IOHandler()); }

  TComponentPtr<TIdHTTP> FHTTP;
  TBenchSettings FSettings;
};

bool Contains(const String& AText, const String& APart) {
  return AText.find(APart) != String::npos;
}

TEST_F(BenchOverHttps, TheSixCommandsRunAgainstTheDemoSites) {
  const auto sites = DemoSites::Start(0, 0, DemoScheme::Https);
  ASSERT_TRUE(sites->ForumHost().starts_with("https://127.0.0.1:")) << sites->ForumHost();
  PointAt(*sites, sites->CAFile());

  EXPECT_TRUE(Contains(Run(TBenchCommand::Login), u"登入成功"));
  ASSERT_NE(Tls(), nullptr);
  EXPECT_EQ(Tls()->ConnectionInfo().Verification, u"ok");
  // The session cookie came back over TLS and is sent again: the page greets.
  EXPECT_TRUE(Contains(Run(TBenchCommand::Get), u"您好，demo"));
  const int handshakes = Tls()->HandshakeCount();
  const String memory = Run(TBenchCommand::Memory, u"before");
  EXPECT_TRUE(memory.starts_with(u"before\r\n<!DOCTYPE html>")) << ToUtf8(memory.substr(0, 40));
  // The two GETs share one kept-alive TLS connection.
  EXPECT_EQ(Tls()->HandshakeCount(), handshakes);
  EXPECT_EQ(Run(TBenchCommand::Charset), u"<");
  EXPECT_TRUE(Contains(Run(TBenchCommand::Stock), u"100/06/30"));
  Run(TBenchCommand::Agent);
  Run(TBenchCommand::Get);
  EXPECT_NE(sites->LastRequestHead("/").find("User-Agent: Mozilla/3.0 (compatible)\r\n"),
            std::string::npos);
  EXPECT_NE(sites->LastRequestHead(kStockPath).find("POST "), std::string::npos);
}

TEST_F(BenchOverHttps, NothingIsSentUnlessTheRunsAuthorityVouchesForTheSite) {
  const auto sites = DemoSites::Start(0, 0, DemoScheme::Https);
  const auto otherRun = DemoSites::Start(0, 0, DemoScheme::Https);
  // Another run's authority, and the system's trust store, which knows
  // neither.
  for (const std::string& trusted : {otherRun->CAFile(), std::string()}) {
    SCOPED_TRACE("trusting '" + trusted + "'");
    PointAt(*sites, trusted);
    for (const TBenchCommand command :
         {TBenchCommand::Login, TBenchCommand::Get, TBenchCommand::Stock}) {
      try {
        Run(command);
        ADD_FAILURE() << BenchCommandName(command) << " succeeded";
      } catch (const EIdOSSLCertificateError& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("unknown authority"), std::string::npos) << e.what();
      }
    }
  }
  for (const char* path : {"/userlogin.php", "/", kStockPath}) {
    EXPECT_EQ(sites->LastRequestHead(path), "") << path;
  }
}

TEST_F(BenchOverHttps, HostsWithoutSchemeStayPlainAndMixWithHttps) {
  const auto plain = DemoSites::Start();
  const auto secure = DemoSites::Start(0, 0, DemoScheme::Https);
  PointAt(*plain, secure->CAFile());
  EXPECT_TRUE(Contains(Run(TBenchCommand::Get), u"ruma"));
  // Exactly as before: the client's own plain handler.
  EXPECT_EQ(Tls(), nullptr);
  EXPECT_NE(FHTTP->IOHandler(), nullptr);

  FSettings.SetForumHost(FromUtf8(secure->ForumHost()));
  EXPECT_TRUE(Contains(Run(TBenchCommand::Get), u"ruma"));
  ASSERT_NE(Tls(), nullptr);
  EXPECT_TRUE(Tls()->TLSActive());
  // The TLS handler passes the plain stock site through.
  EXPECT_TRUE(Contains(Run(TBenchCommand::Stock), u"100/06/30"));
  EXPECT_FALSE(Tls()->TLSActive());
  EXPECT_NE(plain->LastRequestHead(kStockPath), "");
  EXPECT_NE(secure->LastRequestHead("/"), "");
}

// --- wirebench-cli bench --demo --tls ---------------------------------------------

std::string CliPath() {
  if (const char* path = std::getenv("WIREBENCH_CLI")) return path;
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "wirebench-cli")
      .string();
}

struct ShellResult {
  int Exit = -1;
  std::string Output;  // standard output and error
};

// Runs the program under coreutils' timeout, so that it cannot hang the test.
ShellResult RunCli(const std::string& AArgs) {
  ShellResult result;
  const std::string command = "timeout 60 '" + CliPath() + "' " + AArgs + " 2>&1 </dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.Output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) result.Exit = WEXITSTATUS(status);
  return result;
}

TEST(CliBenchTls, RunsTheCommandsOverHttpsAndRemovesItsAuthority) {
  if (!fs::exists(CliPath())) FAIL() << "wirebench-cli not found at " << CliPath();
  const ShellResult r = RunCli("bench --demo --tls login get stock");
  EXPECT_EQ(r.Exit, 0) << r.Output;
  EXPECT_NE(r.Output.find("forum https://127.0.0.1:"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("您好，demo"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("100/06/30"), std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.find("error box"), std::string::npos) << r.Output;
  const std::string label = "certificate authority: ";
  const size_t at = r.Output.find(label);
  ASSERT_NE(at, std::string::npos) << r.Output;
  const std::string path =
      r.Output.substr(at + label.size(), r.Output.find(' ', at + label.size()) - at - label.size());
  EXPECT_TRUE(path.ends_with(".pem")) << path;
  EXPECT_FALSE(fs::exists(fs::path(path).parent_path())) << path;

  const ShellResult usage = RunCli("bench --tls get");
  EXPECT_EQ(usage.Exit, 2) << usage.Output;
  EXPECT_NE(usage.Output.find("needs --demo"), std::string::npos) << usage.Output;
}

}  // namespace
}  // namespace wb

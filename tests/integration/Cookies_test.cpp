// Cookies end to end: which hosts get a cookie back, the one Cookie line as
// servers' cookie parsers read it, and jar files exchanged with curl.
//
// Host names need no resolver: the fixture server also acts as the HTTP
// proxy, so the client sends "GET http://example.de/..." to 127.0.0.1 and
// keeps its cookies under the URL's host name.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "http/IdCookieManager.h"
#include "http/IdHTTP.h"
#include "http/IdURI.h"
#include "platform/Classes.h"
#include "support/FixtureServer.h"
#include "support/Peers.h"
#include "support/TlsPeers.h"

namespace wb::test {
namespace {

// Converts the test's UTF-8 text into the library's String type, for URLs and jar paths.
String U(const std::string& AText) {
  return FromUtf8(AText);
}

// "/set" sets the cookies given; any other path echoes the request's
// Cookie header as the body.
FixtureHandler SetAndEcho(std::string ASetCookies) {
  // The Set-Cookie lines are moved into the handler once and sent on every "/set" request. They go
  // in as the header block, so each line must end in CRLF.
  return [cookies = std::move(ASetCookies)](const FixtureRequest& r) -> FixtureResponse {
    if (r.Target.ends_with("/set")) return HttpResponseBytes(200, "set", cookies);
    return HttpResponseBytes(200, r.Header("Cookie"));
  };
}

// The 5 s connect and read time-outs make a stalled fixture fail the test instead of hanging it.
TComponentPtr<TIdHTTP> NewClient() {
  auto http = MakeComponent<TIdHTTP>();
  http->SetConnectTimeout(5000);
  http->SetReadTimeout(5000);
  return http;
}

// Every request goes to the fixture whatever the URL's host is. The host name then only decides
// under which name the client files its cookies.
void ThroughProxy(TIdHTTP& AHttp, const FixtureServer& AServer) {
  AHttp.ProxyParams().SetProxyServer(u"127.0.0.1");
  AHttp.ProxyParams().SetProxyPort(AServer.Port());
}

std::string Echo(TIdHTTP& AHttp, const std::string& AURL) {
  return ToUtf8(AHttp.Get(U(AURL)));
}

// Compares Cookie lines without regard to order: leading spaces are stripped and empty items
// dropped. Example "a=1; b=2;": "a=1" ends at 3, " b=2" becomes "b=2", the empty tail after the
// last ';' is dropped, and at=10 ends the loop.
std::set<std::string> SplitAtSemicolons(const std::string& AValue) {
  std::set<std::string> items;
  size_t at = 0;
  // The <= bound is what reads the last item when no ';' follows it. An empty value yields one
  // empty item, which is dropped, so the set comes back empty.
  while (at <= AValue.size()) {
    size_t end = AValue.find(';', at);
    if (end == std::string::npos) end = AValue.size();
    std::string item = AValue.substr(at, end - at);
    item.erase(0, item.find_first_not_of(' '));
    if (!item.empty()) items.insert(item);
    at = end + 1;
  }
  return items;
}

// Runs a shell command (bounded by its own time-out); its standard output.
std::string RunShell(const std::string& ACommand, int& VExit) {
  std::string out;
  FILE* pipe = ::popen(ACommand.c_str(), "r");
  if (!pipe) {
    VExit = -1;
    return out;
  }
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  // pclose waits for the child. The exit stays -1 when popen fails or the child was ended by a
  // signal.
  const int status = ::pclose(pipe);
  VExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(Cookies, ASessionCookieComesBackToEveryKindOfHost) {
  FixtureServer server;
  server.SetHandler(SetAndEcho("Set-Cookie: sid=abc123\r\n"));
  struct Case {
    std::string host;
    bool viaProxy;
  };
  // The literal address with its port is reached directly. Every other host is reached through the
  // proxy.
  const Case cases[] = {
      {"127.0.0.1:" + std::to_string(server.Port()), false},
      {"example.org", true},
      {"www.example.de", true},
      {"a.example.test", true},
      {"localhost", true},
      {"example.de", true},
      {"example.io", true},
      {"example.test", true},
      {"intranet", true},
      {"Example.DE.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto http = NewClient();
    if (c.viaProxy) ThroughProxy(*http, server);
    Echo(*http, "http://" + c.host + "/set");
    EXPECT_EQ(Echo(*http, "http://" + c.host + "/echo"), "sid=abc123");
    if (c.viaProxy) {
      EXPECT_EQ(Echo(*http, "http://www." + c.host + "/echo"), "") << "host-only";
    }
  }
}

TEST(Cookies, DomainCookiesFollowThePublicSuffixList) {
  if (!TIdCookieManager::HasPublicSuffixList()) GTEST_SKIP() << "a build without libpsl";
  FixtureServer server;
  server.SetHandler([](const FixtureRequest& r) -> FixtureResponse {
    if (r.Target.ends_with("/set"))
      return HttpResponseBytes(200, "set",
                               "Set-Cookie: shared=1; Domain=example.de\r\n"
                               "Set-Cookie: wide=1; Domain=.appspot.com\r\n");
    return HttpResponseBytes(200, r.Header("Cookie"));
  });
  auto http = NewClient();
  ThroughProxy(*http, server);
  Echo(*http, "http://www.example.de/set");
  EXPECT_EQ(Echo(*http, "http://login.example.de/echo"), "shared=1");
  Echo(*http, "http://myapp.appspot.com/set");
  EXPECT_EQ(Echo(*http, "http://other.appspot.com/echo"), "");
}

TEST(Cookies, OneCookieLineReadsRightInServersParsers) {
  FixtureServer server;
  server.SetHandler(
      SetAndEcho("Set-Cookie: a=1\r\nSet-Cookie: b=2; Path=/\r\n"
                 "Set-Cookie: c=3\r\n"));
  auto http = NewClient();
  Echo(*http, server.Url("/set"));
  Echo(*http, server.Url("/echo"));
  const FixtureRequest last = server.Requests().back();
  size_t lines = 0;
  // Each match moves the search one byte past its start. Any second "\r\nCookie:" header would
  // therefore be counted.
  for (size_t at = 0; (at = last.Head.find("\r\nCookie:", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << last.Head;
  const std::string value = last.Header("Cookie");
  EXPECT_EQ(SplitAtSemicolons(value), (std::set<std::string>{"a=1", "b=2", "c=3"}));

  if (FindProgram("python3").empty()) WB_PEER_MISSING(PythonMissing());
  // Python's own cookie parser, on that line and on one with a versioned
  // cookie among plain ones.
  http->CookieManager()->AddServerCookies(u"v=4; Version=1", TIdURI(U(server.Url("/"))));
  Echo(*http, server.Url("/echo"));
  const std::string versioned = server.Requests().back().Header("Cookie");
  for (const auto& [line, expected] :
       {std::pair{value, std::string("a=1 b=2 c=3")}, {versioned, "a=1 b=2 c=3 v=4"}}) {
    SCOPED_TRACE(line);
    int exit = 0;
    // The line is wrapped in single quotes for the shell; the values here contain none. Python
    // prints the sorted name=value pairs and a newline, which is why the expected text gets "\n"
    // appended.
    const std::string parsed = RunShell(
        "timeout 20 python3 -c 'import sys; from http.cookies import SimpleCookie; "
        "c = SimpleCookie(); c.load(sys.argv[1]); "
        "print(\" \".join(sorted(k + \"=\" + m.value for k, m in c.items())))' '" +
            line + "'",
        exit);
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(parsed, expected + "\n");
  }
}

class CookieJarWithCurl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FindProgram("curl").empty())
      WB_PEER_MISSING("curl is not installed (apt-get install curl)");
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/wb-curljar-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    FDir = pattern;
    // The four cookies differ only in their attributes (Path, HttpOnly, Max-Age). The Cookie line
    // carries just name=value, which is what FExpected lists.
    FServer.SetHandler(
        SetAndEcho("Set-Cookie: sid=abc123\r\nSet-Cookie: lang=en; Path=/\r\n"
                   "Set-Cookie: tok=t; HttpOnly\r\nSet-Cookie: keep=1; Max-Age=3600\r\n"));
  }
  void TearDown() override {
    // FDir stays empty when SetUp stopped before mkdtemp succeeded, so there is nothing to remove.
    if (!FDir.empty()) std::filesystem::remove_all(FDir);
  }

  const std::set<std::string> FExpected{"sid=abc123", "lang=en", "tok=t", "keep=1"};
  FixtureServer FServer;
  std::string FDir;
};

TEST_F(CookieJarWithCurl, AJarCurlWroteLoadsAndItsCookiesGoOut) {
  const std::string jar = FDir + "/curl.txt";
  int exit = 0;
  // -c writes curl's jar after the request, and -o /dev/null discards the body.
  RunShell("timeout 20 curl -s -o /dev/null -c " + jar + " " + FServer.Url("/set"), exit);
  ASSERT_EQ(exit, 0);
  auto http = NewClient();
  auto* manager = CreateComponent<TIdCookieManager>(http.get());
  http->SetCookieManager(manager);
  const TIdCookieJarLoadResult result = manager->LoadCookieJar(U(jar));
  // The HttpOnly cookie must load too: curl writes it as a "#HttpOnly_" line, and the test counts
  // no skip.
  EXPECT_EQ(result.Loaded, 4);
  EXPECT_EQ(result.Skipped, 0);
  EXPECT_EQ(SplitAtSemicolons(Echo(*http, FServer.Url("/echo"))), FExpected);
}

TEST_F(CookieJarWithCurl, AJarWeWroteIsReadByCurlWhichSendsTheSameCookies) {
  auto http = NewClient();
  Echo(*http, FServer.Url("/set"));
  // The assert ensures the jar is only written once the client really holds all four cookies.
  ASSERT_EQ(SplitAtSemicolons(Echo(*http, FServer.Url("/echo"))), FExpected);
  const std::string jar = FDir + "/ours.txt";
  http->CookieManager()->SaveCookieJar(U(jar));
  int exit = 0;
  const std::string body =
      RunShell("timeout 20 curl -s -b " + jar + " " + FServer.Url("/from-curl"), exit);
  ASSERT_EQ(exit, 0);
  EXPECT_EQ(SplitAtSemicolons(body), FExpected);
}

}  // namespace
}  // namespace wb::test

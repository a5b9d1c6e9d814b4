// Clients on eight threads sharing one cookie manager and one decompressor:
// each thread creates clients, links the shared components, fetches
// kept-alive pages that set, change and delete cookies, unlinks, relinks and
// frees its clients, while the other threads do the same. Every body (in
// UTF-8, Big5 or Shift_JIS, plain or gzip) and every Cookie line the server
// saw is checked. Built under ThreadSanitizer as well (WIREBENCH_TSAN).
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/IdGlobal.h"
#include "http/IdCookieManager.h"
#include "http/IdHTTP.h"
#include "net/IdZLibDecompressor.h"
#include "platform/Component.h"
#include "support/Compressors.h"
#include "support/FixtureServer.h"

namespace wb::test {
namespace {

constexpr int kThreads = 8;
constexpr int kClientsPerThread = 4;
constexpr int kRequestsPerClient = 9;

// "中文" in each charset the pages come in.
struct Charset {
  const char* Name;
  const char* Suffix;
};
constexpr Charset kCharsets[] = {
    {"utf-8", "\xE4\xB8\xAD\xE6\x96\x87"},
    {"big5", "\xA4\xA4\xA4\xE5"},
    {"shift_jis", "\x92\x86\x95\xB6"},
};

// A request target: /t<thread>/<step>.
std::string Target(int AThread, int AStep) {
  return "/t" + std::to_string(AThread) + "/" + std::to_string(AStep);
}

// The thread's own cookie, on its own path, cycles through set, changed and
// deleted; "site=1" (path /) is there throughout.
std::string SetCookieFor(int AThread, int AStep) {
  const std::string name = "n" + std::to_string(AThread);
  const std::string path = "; Path=/t" + std::to_string(AThread) + "/";
  switch (AStep % 3) {
    case 0:
      return name + "=v" + std::to_string(AStep) + path;
    case 1:
      return name + "=w" + std::to_string(AStep) + path;
    default:
      return name + "=; Max-Age=0" + path;
  }
}

// Cookies sorted and joined with spaces.
std::string SortedList(std::vector<std::string> ACookies) {
  std::sort(ACookies.begin(), ACookies.end());
  std::string out;
  for (const std::string& cookie : ACookies) out += (out.empty() ? "" : " ") + cookie;
  return out;
}

// The cookies a step's request carries, sorted: what the step before set.
std::string ExpectedCookies(int AThread, int AStep) {
  std::vector<std::string> cookies{"site=1"};
  const std::string name = "n" + std::to_string(AThread);
  if (AStep % 3 == 1) cookies.push_back(name + "=v" + std::to_string(AStep - 1));
  if (AStep % 3 == 2) cookies.push_back(name + "=w" + std::to_string(AStep - 1));
  return SortedList(std::move(cookies));
}

// The pairs of every "Cookie" line of a request head, sorted, so that
// neither their order nor how they are spread over lines matters.
std::string SortedCookies(const std::string& AHead) {
  std::vector<std::string> cookies;
  size_t line = 0;
  while (line < AHead.size()) {
    size_t end = AHead.find("\r\n", line);
    if (end == std::string::npos) end = AHead.size();
    const std::string text = AHead.substr(line, end - line);
    line = end + 2;
    if (text.size() < 7 || strncasecmp(text.c_str(), "Cookie:", 7) != 0) continue;
    size_t at = 7;
    while (at < text.size()) {
      size_t stop = text.find(';', at);
      if (stop == std::string::npos) stop = text.size();
      std::string cookie = text.substr(at, stop - at);
      cookie.erase(0, cookie.find_first_not_of(' '));
      if (!cookie.empty()) cookies.push_back(cookie);
      at = stop + 1;
    }
  }
  return SortedList(std::move(cookies));
}

// The page for /t<thread>/<step>: it names the target and the cookies the
// request carried, ends in "中文", and comes in a charset and coding chosen
// by the step.
FixtureResponse Page(const FixtureRequest& ARequest) {
  const std::string path = ARequest.Target;
  const size_t slash = path.find('/', 1);
  if (path.rfind("/t", 0) != 0 || slash == std::string::npos) {
    return HttpResponseBytes(200, "site", "Set-Cookie: site=1; Path=/\r\n");
  }
  const int thread = std::stoi(path.substr(2, slash - 2));
  const int step = std::stoi(path.substr(slash + 1));
  const Charset& charset = kCharsets[(thread + step) % 3];
  const std::string text = path + " [" + SortedCookies(ARequest.Head) + "] ";
  std::string body = text + charset.Suffix;
  std::string headers = "Content-Type: text/html; charset=" + std::string(charset.Name) +
                        "\r\nSet-Cookie: " + SetCookieFor(thread, step) + "\r\n";
  if (step % 2 == 1) {
    const Bytes packed =
        Deflate(reinterpret_cast<const uint8_t*>(body.data()), body.size(), Wrap::GZip);
    body.assign(packed.begin(), packed.end());
    headers += "Content-Encoding: gzip\r\n";
  }
  return HttpResponseBytes(200, body, headers);
}

struct SharedParts {
  TComponentPtr<TIdCookieManager> Cookies = MakeComponent<TIdCookieManager>();
  TComponentPtr<TIdZLibDecompressor> Decompressor = MakeComponent<TIdZLibDecompressor>();
};

class Failures {
 public:
  void Add(std::string AWhat) {
    const std::lock_guard lock(FMutex);
    FList.push_back(std::move(AWhat));
  }
  std::vector<std::string> List() const {
    const std::lock_guard lock(FMutex);
    return FList;
  }

 private:
  mutable std::mutex FMutex;
  std::vector<std::string> FList;
};

TIdHTTP* NewLinkedClient(SharedParts& AShared) {
  TIdHTTP* client = CreateComponent<TIdHTTP>();
  client->SetConnectTimeout(5000);
  client->SetReadTimeout(5000);
  client->SetCookieManager(AShared.Cookies.get());
  client->SetCompressor(AShared.Decompressor.get());
  return client;
}

// One worker: its clients one after another, each freed while the other
// threads still link and use the shared components.
void Work(int AThread, const FixtureServer& AServer, SharedParts& AShared, Failures& AFailures) {
  int step = 0;
  for (int c = 0; c < kClientsPerThread; ++c) {
    TIdHTTP* client = NewLinkedClient(AShared);
    try {
      for (int r = 0; r < kRequestsPerClient; ++r, ++step) {
        if (r == kRequestsPerClient / 2) {
          // Unlink and link again in the middle of the client's life.
          client->SetCookieManager(nullptr);
          client->SetCompressor(nullptr);
          client->SetCookieManager(AShared.Cookies.get());
          client->SetCompressor(AShared.Decompressor.get());
        }
        const std::string target = Target(AThread, step);
        const std::string got = ToUtf8(client->Get(FromUtf8(AServer.Url(target))));
        const std::string want = target + " [" + ExpectedCookies(AThread, step) + "] 中文";
        if (got != want) AFailures.Add("got \"" + got + "\", want \"" + want + "\"");
      }
    } catch (const std::exception& e) {
      AFailures.Add(Target(AThread, step) + ": " + e.what());
    }
    client->Free();
  }
}

TEST(SharedComponents, ClientsOnEightThreadsLinkOneCookieManagerAndDecompressor) {
  FixtureOptions options;
  options.DeadlineMs = 60'000;
  options.MaxConnections = 4 * kThreads * kClientsPerThread;
  FixtureServer server(options);
  server.SetHandler(Page);
  SharedParts shared;
  {
    TComponentPtr<TIdHTTP> first(NewLinkedClient(shared));
    first->Get(FromUtf8(server.Url("/")));
  }

  Failures failures;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { Work(t, server, shared, failures); });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<std::string> found = failures.List();
  for (const std::string& failure : found) ADD_FAILURE() << failure;
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(server.RequestCount(), 1u + kThreads * kClientsPerThread * kRequestsPerClient);
  // Each thread's last step deleted its cookie.
  EXPECT_EQ(shared.Cookies->CookieCollection()->Count(), 1) << "only site=1 is left";
}

}  // namespace
}  // namespace wb::test

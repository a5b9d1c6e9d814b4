// Loopback end to end: our client and libcurl against the same small
// server in one run. Figures are printed side by side with their ratio
// (ours / libcurl), because the machines are shared and only a ratio
// measured in the same run means anything.
//
//   small GETs: 20,000 requests over one kept-alive connection (requests/s)
//   bodies:     256 MiB by length, chunked (16 KiB chunks), until close, and
//               a text/html page by length that the client scans (MB/s)
//   https:      the small GETs and the 256 MiB body by length from nginx over
//               TLS, with a certificate authority made for the run (both
//               clients on OpenSSL)
//   with a raw-socket reader as a third column:
//   small GETs again, 2,000 responses with 100 header lines (responses/s),
//   256 MiB by length into memory (MB/s, and peak resident memory over the
//   body size)
//   gzip:       256 MiB of text served gzip-compressed by length, decoded by
//               both clients into nothing (MB/s of decoded text)
//   threads:    kept-alive small GETs carrying 20 cookies from 1, 2, 4 and 8
//               threads, a client each, with one shared cookie store and
//               with a store per thread (libcurl: a CURLSH cookie share)
//   charsets:   text results of 1.3 KB pages alternating Big5 and Shift_JIS
//               against pages all in Big5 (decodes and whole GETs)
// inflate and deflate take their input as const.
#define ZLIB_CONST
#include <zlib.h>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ManyHeaderHead.h"
#include "core/IdGlobal.h"
#include "http/IdCookieManager.h"
#include "http/IdHTTP.h"
#include "http/IdURI.h"
#include "net/IdTLSIOHandler.h"
#include "net/IdZLibDecompressor.h"
#include "platform/Classes.h"
#include "support/TlsPeers.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSmallGets = 20'000;
constexpr int64_t kBodyBytes = 256LL * 1024 * 1024;
constexpr size_t kChunkBytes = 16 * 1024;
constexpr int kManyHeaderResponses = 2'000;
const std::string kSmallBody = "hello, world\n";

// The number of the benchmark's cookies ("cN=valueN") a request carried, as a
// small plain body.
std::string CookieCountResponse(const std::string& AHead);
// A 1.3 KB Chinese page in Big5, or in Shift_JIS, with its charset declared.
std::string CharsetPageResponse(bool ABig5);

// A response with the head of a busy site.
std::string ManyHeaderResponse() {
  return "HTTP/1.1 200 OK\r\n" + wb::benchmarks::ManyHeaderLines(kSmallBody.size()) + "\r\n" +
         kSmallBody;
}

bool SendGzipText(int AFd);

// --- the server -------------------------------------------------------------------------

bool SendAll(int AFd, const char* AData, size_t ASize) {
  while (ASize > 0) {
    const ssize_t n = ::send(AFd, AData, ASize, MSG_NOSIGNAL);
    if (n <= 0) return false;
    AData += n;
    ASize -= static_cast<size_t>(n);
  }
  return true;
}

bool SendAll(int AFd, const std::string& AData) {
  return SendAll(AFd, AData.data(), AData.size());
}

// Client and server each on a core of their own, as the figures are meant:
// left to the scheduler, the two sometimes share a core and sometimes not,
// and the same client measures twice as fast in one case as in the other.
// The client takes the first allowed CPU, the server the last; with one
// CPU nothing is pinned.
struct CpuPlan {
  int Client = -1;
  int Server = -1;
  cpu_set_t Allowed{};
};

const CpuPlan& Cpus() {
  static const CpuPlan plan = [] {
    CpuPlan chosen;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return chosen;
    chosen.Allowed = allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      if (chosen.Client < 0) chosen.Client = cpu;
      chosen.Server = cpu;
    }
    if (chosen.Client == chosen.Server) chosen.Client = chosen.Server = -1;
    return chosen;
  }();
  return plan;
}

void PinThisThread(int ACpu) {
  if (ACpu < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(ACpu, &one);
  ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
}

// Every CPU the process was given, for rows that measure how threads scale.
void UnpinThisThread() {
  if (Cpus().Client < 0) return;
  ::pthread_setaffinity_np(::pthread_self(), sizeof Cpus().Allowed, &Cpus().Allowed);
}

// A server on 127.0.0.1 with a thread per connection. Every socket wait is
// bounded, and Stop (or destruction) ends every thread.
class LoopbackServer {
 public:
  // APinned: on the server's CPU; else on any CPU, like the threads of the
  // rows that measure scaling.
  explicit LoopbackServer(bool APinned = true) : FPinned(APinned), FPayload(1 << 20) {
    for (size_t i = 0; i < FPayload.size(); ++i) FPayload[i] = static_cast<char>('a' + i % 26);
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListen < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(FListen, 16) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(FListen);
      throw std::runtime_error("bind/listen");
    }
    FPort = ntohs(address.sin_port);
    FAcceptor = std::thread([this] {
      PlaceThisThread();
      AcceptLoop();
    });
  }
  ~LoopbackServer() {
    FStop = true;
    FAcceptor.join();
    std::lock_guard lock(FMutex);
    for (auto& worker : FWorkers) worker.join();
    ::close(FListen);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t Port() const { return FPort; }
  std::string Url(const std::string& APath) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + APath;
  }

 private:
  void PlaceThisThread() const {
    if (FPinned) {
      PinThisThread(Cpus().Server);
    } else {
      UnpinThisThread();
    }
  }

  void AcceptLoop() {
    while (!FStop) {
      pollfd p{FListen, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(FMutex);
      FWorkers.emplace_back([this, fd] {
        PlaceThisThread();
        Serve(fd);
        ::close(fd);
      });
    }
  }

  // Reads one request head; false when the peer is gone or we stop.
  bool ReadHead(int AFd, std::string& VPending, std::string& VTarget, std::string& VHead) {
    for (;;) {
      const size_t end = VPending.find("\r\n\r\n");
      if (end != std::string::npos) {
        const size_t space = VPending.find(' ');
        VTarget = VPending.substr(space + 1, VPending.find(' ', space + 1) - space - 1);
        VHead.assign(VPending, 0, end + 4);
        VPending.erase(0, end + 4);
        return true;
      }
      pollfd p{AFd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 100);
      if (FStop) return false;
      if (ready <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(AFd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      VPending.append(buffer, static_cast<size_t>(n));
    }
  }

  bool SendBody(int AFd, int64_t ABytes) {
    while (ABytes > 0) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(ABytes, FPayload.size()));
      if (!SendAll(AFd, FPayload.data(), n)) return false;
      ABytes -= static_cast<int64_t>(n);
    }
    return true;
  }

  bool SendChunked(int AFd) {
    char size[16];
    const int sizeLength = std::snprintf(size, sizeof size, "%zx\r\n", kChunkBytes);
    std::string chunk(size, static_cast<size_t>(sizeLength));
    chunk.append(FPayload.data(), kChunkBytes);
    chunk += "\r\n";
    // Several chunks per send, as a server with an output buffer would.
    std::string block;
    for (int i = 0; i < 16; ++i) block += chunk;
    for (int64_t sent = 0; sent < kBodyBytes; sent += 16 * static_cast<int64_t>(kChunkBytes)) {
      if (!SendAll(AFd, block)) return false;
    }
    return SendAll(AFd, "0\r\n\r\n");
  }

  void Serve(int AFd) {
    const int one = 1;
    ::setsockopt(AFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string pending;
    std::string target;
    std::string head;
    const std::string small = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(kSmallBody.size()) + "\r\n\r\n" + kSmallBody;
    const std::string manyHeaders = ManyHeaderResponse();
    while (ReadHead(AFd, pending, target, head)) {
      bool ok = true;
      if (target == "/small") {
        ok = SendAll(AFd, small);
      } else if (target == "/cookies") {
        ok = SendAll(AFd, CookieCountResponse(head));
      } else if (target == "/big5" || target == "/sjis") {
        ok = SendAll(AFd, CharsetPageResponse(target == "/big5"));
      } else if (target == "/headers") {
        ok = SendAll(AFd, manyHeaders);
      } else if (target == "/length") {
        ok = SendAll(AFd,
                     "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                     "Content-Length: " +
                         std::to_string(kBodyBytes) + "\r\n\r\n") &&
             SendBody(AFd, kBodyBytes);
      } else if (target == "/html") {
        // A page the client scans for META tags before it hands it on.
        ok = SendAll(AFd,
                     "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                     "Content-Length: " +
                         std::to_string(kBodyBytes) + "\r\n\r\n<html><head><title>t</title>") &&
             SendBody(AFd, kBodyBytes - 28);
      } else if (target == "/chunked") {
        ok = SendAll(AFd,
                     "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n") &&
             SendChunked(AFd);
      } else if (target == "/gzip") {
        ok = SendGzipText(AFd);
      } else if (target == "/close") {
        if (SendAll(AFd,
                    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                    "Connection: close\r\n\r\n")) {
          SendBody(AFd, kBodyBytes);
        }
        return;
      } else {
        ok = SendAll(AFd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      }
      if (!ok) return;
    }
  }

  bool FPinned;
  std::vector<char> FPayload;
  int FListen = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::mutex FMutex;
  std::vector<std::thread> FWorkers;
  std::thread FAcceptor;
};

LoopbackServer& Server() {
  static LoopbackServer server;
  static const bool pinned = [] {
    PinThisThread(Cpus().Client);
    if (Cpus().Client >= 0) {
      std::printf("client on CPU %d, loopback server on CPU %d\n", Cpus().Client, Cpus().Server);
    }
    return true;
  }();
  (void)pinned;
  return server;
}

// --- the two clients ---------------------------------------------------------------------

// Counts what is written and keeps nothing, so that a large body measures
// the transfer and not the memory.
class TCountingStream : public wb::TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    FPosition += count;
    FSize = std::max(FSize, FPosition);
    return count;
  }
  int64_t Seek(int64_t offset, wb::TSeekOrigin origin) override {
    if (origin == wb::soBeginning) FPosition = offset;
    if (origin == wb::soCurrent) FPosition += offset;
    if (origin == wb::soEnd) FPosition = FSize + offset;
    return FPosition;
  }
  int64_t Size() override { return FSize; }
  void SetSize(int64_t size) override {
    FSize = size;
    FPosition = std::min(FPosition, FSize);
  }

 private:
  int64_t FPosition = 0;
  int64_t FSize = 0;
};

wb::TComponentPtr<wb::TIdHTTP> OurClient(const std::string& ACAFile = {}) {
  auto http = wb::MakeComponent<wb::TIdHTTP>();
  http->SetReadTimeout(30'000);
  if (!ACAFile.empty()) {
    auto* tls = wb::CreateComponent<wb::TIdTLSIOHandler>(http.get());
    tls->SetCAFile(wb::FromUtf8(ACAFile));
    http->SetIOHandler(tls);
  }
  return http;
}

// nginx over TLS serving the same small body and a 256 MiB file.
struct TlsSite {
  TlsSite() : nginx(pki.CertPath("good"), pki.KeyPath("good")) {
    nginx.WriteFile("small", kSmallBody);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
    std::string body;
    body.reserve(static_cast<size_t>(kBodyBytes));
    for (int64_t i = 0; i < kBodyBytes / static_cast<int64_t>(block.size()); ++i) body += block;
    nginx.WriteFile("length", body);
  }
  std::string Url(const std::string& APath) const {
    return "https://127.0.0.1:" + std::to_string(nginx.Port()) + APath;
  }
  wb::test::TestPki pki;
  wb::test::NginxTlsServer nginx;
};

TlsSite& Tls() {
  static TlsSite site;
  return site;
}

size_t CountBytes(char*, size_t ASize, size_t ACount, void* AUser) {
  *static_cast<int64_t*>(AUser) += static_cast<int64_t>(ASize * ACount);
  return ASize * ACount;
}

struct Curl {
  explicit Curl(const std::string& ACAFile = {}) : handle(curl_easy_init()) {
    if (!handle) throw std::runtime_error("curl_easy_init");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, CountBytes);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 60'000L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (!ACAFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ACAFile.c_str());
  }
  ~Curl() { curl_easy_cleanup(handle); }
  Curl(const Curl&) = delete;
  Curl& operator=(const Curl&) = delete;
  int64_t Get(const std::string& AUrl) {
    received = 0;
    curl_easy_setopt(handle, CURLOPT_URL, AUrl.c_str());
    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) throw std::runtime_error(curl_easy_strerror(code));
    return received;
  }
  CURL* handle;
  int64_t received = 0;
};

double Seconds(Clock::time_point AStart) {
  return std::chrono::duration<double>(Clock::now() - AStart).count();
}

// CPU time (user and system) of the calling thread, in seconds: the client
// runs on this thread and the server on others, so it is the client's alone.
double ThreadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void Report(benchmark::State& AState, const char* AWhat, const char* AUnit, double AOurs,
            double ACurl) {
  AState.counters["ours"] = AOurs;
  AState.counters["libcurl"] = ACurl;
  AState.counters["ratio"] = AOurs / ACurl;
  std::printf("%-24s ours %12.1f %s   libcurl %12.1f %s   ratio %.3f\n", AWhat, AOurs, AUnit, ACurl,
              AUnit, AOurs / ACurl);
  std::fflush(stdout);
}

// --- the comparisons --------------------------------------------------------------------

void BM_SmallKeepAliveGets(benchmark::State& AState) {
  const bool https = AState.range(0) == 1;
  const std::string url = https ? Tls().Url("/small") : Server().Url("/small");
  const std::string caFile = https ? Tls().pki.CAPath() : std::string();
  const wb::String wideUrl = wb::FromUtf8(url);
  double ours = 0;
  double curl = 0;
  for (auto _ : AState) {
    {
      auto http = OurClient(caFile);
      wb::TMemoryStream body;
      const auto start = Clock::now();
      for (int i = 0; i < kSmallGets; ++i) {
        body.Clear();
        http->Get(wideUrl, &body);
        if (body.Size() != static_cast<int64_t>(kSmallBody.size())) {
          AState.SkipWithError("short body from our client");
          return;
        }
      }
      ours = kSmallGets / Seconds(start);
    }
    {
      Curl client(caFile);
      const auto start = Clock::now();
      for (int i = 0; i < kSmallGets; ++i) {
        if (client.Get(url) != static_cast<int64_t>(kSmallBody.size())) {
          AState.SkipWithError("short body from libcurl");
          return;
        }
      }
      curl = kSmallGets / Seconds(start);
    }
  }
  Report(AState, https ? "20000 small GETs https" : "20000 small GETs", "req/s", ours, curl);
}

void BM_LargeBody(benchmark::State& AState) {
  static const char* const kPaths[] = {"/length", "/chunked", "/close", "/length", "/html"};
  static const char* const kNames[] = {"256 MiB by length", "256 MiB chunked",
                                       "256 MiB until close", "256 MiB by length https",
                                       "256 MiB text/html by length"};
  const auto which = static_cast<size_t>(AState.range(0));
  const bool https = which == 3;
  const std::string url = https ? Tls().Url(kPaths[which]) : Server().Url(kPaths[which]);
  const std::string caFile = https ? Tls().pki.CAPath() : std::string();
  const double megabytes = static_cast<double>(kBodyBytes) / 1e6;
  double ours = 0;
  double curl = 0;
  for (auto _ : AState) {
    {
      auto http = OurClient(caFile);
      TCountingStream body;
      const auto start = Clock::now();
      http->Get(wb::FromUtf8(url), &body);
      ours = megabytes / Seconds(start);
      if (body.Size() != kBodyBytes) {
        AState.SkipWithError("wrong body size from our client");
        return;
      }
    }
    {
      Curl client(caFile);
      const auto start = Clock::now();
      const int64_t received = client.Get(url);
      curl = megabytes / Seconds(start);
      if (received != kBodyBytes) {
        AState.SkipWithError("wrong body size from libcurl");
        return;
      }
    }
  }
  Report(AState, kNames[which], "MB/s", ours, curl);
}

BENCHMARK(BM_SmallKeepAliveGets)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeBody)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// --- three columns: ours, libcurl and a raw-socket reader ------------------------------

// The least a client can do: one send per request, recv until the head has
// arrived, Content-Length found by a plain search, the body appended to a
// growing buffer. It checks nothing else, so it bounds what any client can
// reach on this server.
class RawClient {
 public:
  explicit RawClient(uint16_t APort) : FFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(APort);
    if (FFd < 0 || ::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("raw connect");
    }
  }
  ~RawClient() { ::close(FFd); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // The body goes to VBody, grown as bytes arrive (by the vector's own
  // doubling, like any growing buffer without a size hint).
  void Get(const std::string& APath, std::vector<char>& VBody) {
    const std::string request = "GET " + APath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (!SendAll(FFd, request)) throw std::runtime_error("raw send");
    size_t headEnd = std::string::npos;
    while ((headEnd = FPending.find("\r\n\r\n")) == std::string::npos) Receive();
    const size_t field = FPending.find("Content-Length: ");
    if (field == std::string::npos || field > headEnd) throw std::runtime_error("raw length");
    int64_t remaining = std::strtoll(FPending.c_str() + field + 16, nullptr, 10);
    VBody.clear();
    const size_t buffered = std::min<size_t>(FPending.size() - headEnd - 4, remaining);
    VBody.insert(VBody.end(), FPending.begin() + static_cast<ptrdiff_t>(headEnd + 4),
                 FPending.begin() + static_cast<ptrdiff_t>(headEnd + 4 + buffered));
    FPending.erase(0, headEnd + 4 + buffered);
    remaining -= static_cast<int64_t>(buffered);
    while (remaining > 0) {
      const size_t old = VBody.size();
      VBody.resize(old + std::min<int64_t>(remaining, 1 << 16));
      const ssize_t n = ::recv(FFd, VBody.data() + old, VBody.size() - old, 0);
      if (n <= 0) throw std::runtime_error("raw body");
      VBody.resize(old + static_cast<size_t>(n));
      remaining -= n;
    }
  }

 private:
  void Receive() {
    char buffer[16384];
    const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
    if (n <= 0) throw std::runtime_error("raw receive");
    FPending.append(buffer, static_cast<size_t>(n));
  }

  int FFd;
  std::string FPending;
};

size_t AppendBytes(char* AData, size_t ASize, size_t ACount, void* AUser) {
  auto& body = *static_cast<std::vector<char>*>(AUser);
  body.insert(body.end(), AData, AData + ASize * ACount);
  return ASize * ACount;
}

// Resident memory: the peak since the last reset, and resetting it, so that
// one process can measure each client's peak in turn.
int64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

int64_t CurrentResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

void ResetPeakResident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// One client's run of kept-alive GETs: requests per second, and the
// client thread's CPU time per request in microseconds.
struct GetRate {
  double PerSecond = 0;
  double CpuMicros = 0;
};

void Report3(benchmark::State& AState, const char* AWhat, const char* AUnit, double AOurs,
             double ACurl, double ARaw) {
  AState.counters["ours"] = AOurs;
  AState.counters["libcurl"] = ACurl;
  AState.counters["raw"] = ARaw;
  AState.counters["ratio"] = AOurs / ACurl;
  AState.counters["of_raw"] = AOurs / ARaw;
  std::printf(
      "%-24s ours %12.1f %s   libcurl %12.1f %s   raw %12.1f %s   ratio %.3f   "
      "ours/raw %.3f   libcurl/raw %.3f\n",
      AWhat, AOurs, AUnit, ACurl, AUnit, ARaw, AUnit, AOurs / ACurl, AOurs / ARaw, ACurl / ARaw);
  std::fflush(stdout);
}

// Times AGets calls of AGet (which checks its own result and returns false
// on a short body) on this thread.
template <typename GetOne>
GetRate TimeGets(int AGets, GetOne&& AGet) {
  const double cpuStart = ThreadCpuSeconds();
  const auto start = Clock::now();
  for (int i = 0; i < AGets; ++i) {
    if (!AGet()) return {};
  }
  const double seconds = Seconds(start);
  return {AGets / seconds, (ThreadCpuSeconds() - cpuStart) * 1e6 / AGets};
}

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  const size_t middle = AValues.size() / 2;
  return AValues.size() % 2 == 1 ? AValues[middle] : (AValues[middle - 1] + AValues[middle]) / 2;
}

// The three clients' rounds of one comparison: each round gives a rate for
// every client, and the ratios are taken within a round, so that a slow
// phase of the machine weighs on all three alike.
struct RoundRates {
  std::vector<GetRate> Rounds[3];

  double MedianRate(int AClient) const {
    std::vector<double> rates;
    for (const GetRate& round : Rounds[AClient]) rates.push_back(round.PerSecond);
    return Median(rates);
  }
  double MedianCpu(int AClient) const {
    std::vector<double> micros;
    for (const GetRate& round : Rounds[AClient]) micros.push_back(round.CpuMicros);
    return Median(micros);
  }
  // The median, lowest and highest of the per-round ratios of two clients.
  std::array<double, 3> Ratio(int AClient, int AOver) const {
    std::vector<double> ratios;
    for (size_t r = 0; r < Rounds[AClient].size(); ++r) {
      ratios.push_back(Rounds[AClient][r].PerSecond / Rounds[AOver][r].PerSecond);
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    return {Median(ratios), *low, *high};
  }
};

constexpr int kOurs = 0;
constexpr int kCurl = 1;
constexpr int kRaw = 2;

void ReportRounds(benchmark::State& AState, const char* AWhat, const RoundRates& ARates) {
  const auto ratio = ARates.Ratio(kOurs, kCurl);
  const auto ofRaw = ARates.Ratio(kOurs, kRaw);
  const auto curlOfRaw = ARates.Ratio(kCurl, kRaw);
  AState.counters["ours"] = ARates.MedianRate(kOurs);
  AState.counters["libcurl"] = ARates.MedianRate(kCurl);
  AState.counters["raw"] = ARates.MedianRate(kRaw);
  AState.counters["ratio"] = ratio[0];
  AState.counters["of_raw"] = ofRaw[0];
  AState.counters["ours_cpu_us"] = ARates.MedianCpu(kOurs);
  std::printf(
      "%-24s ours %12.1f req/s   libcurl %12.1f req/s   raw %12.1f req/s   ratio %.3f   "
      "ours/raw %.3f   libcurl/raw %.3f\n",
      AWhat, ARates.MedianRate(kOurs), ARates.MedianRate(kCurl), ARates.MedianRate(kRaw), ratio[0],
      ofRaw[0], curlOfRaw[0]);
  std::printf("%-24s %zu paired rounds, ranges: ratio %.3f-%.3f   ours/raw %.3f-%.3f\n", "",
              ARates.Rounds[kOurs].size(), ratio[1], ratio[2], ofRaw[1], ofRaw[2]);
  std::printf("%-24s client CPU per request: ours %.1f us   libcurl %.1f us   raw %.1f us\n", "",
              ARates.MedianCpu(kOurs), ARates.MedianCpu(kCurl), ARates.MedianCpu(kRaw));
  std::fflush(stdout);
}

// AGets GETs of APath for each of the three clients, each on its own
// kept-alive connection opened beforehand, in kRounds rounds; the body is
// kept in memory by each. Within a round the clients take turns, and the
// one that starts moves on from round to round.
void CompareKeptAliveGets(benchmark::State& AState, const char* AWhat, const char* APath,
                          int AGets) {
  constexpr int kRounds = 5;
  const int perRound = AGets / kRounds;
  const std::string url = Server().Url(APath);
  const wb::String wideUrl = wb::FromUtf8(url);
  const auto expected = static_cast<int64_t>(kSmallBody.size());
  for (auto _ : AState) {
    auto http = OurClient();
    wb::TMemoryStream ourBody;
    Curl curl;
    std::vector<char> curlBody;
    curl_easy_setopt(curl.handle, CURLOPT_WRITEFUNCTION, AppendBytes);
    curl_easy_setopt(curl.handle, CURLOPT_WRITEDATA, &curlBody);
    curl_easy_setopt(curl.handle, CURLOPT_URL, url.c_str());
    RawClient raw(Server().Port());
    std::vector<char> rawBody;
    const auto runOne = [&](int AClient, int AGets) {
      switch (AClient) {
        case kOurs:
          return TimeGets(AGets, [&] {
            ourBody.Clear();
            http->Get(wideUrl, &ourBody);
            return ourBody.Size() == expected;
          });
        case kCurl:
          return TimeGets(AGets, [&] {
            curlBody.clear();
            return curl_easy_perform(curl.handle) == CURLE_OK &&
                   static_cast<int64_t>(curlBody.size()) == expected;
          });
        default:
          return TimeGets(AGets, [&] {
            raw.Get(APath, rawBody);
            return static_cast<int64_t>(rawBody.size()) == expected;
          });
      }
    };
    static const char* const kShort[] = {"short body from our client", "short body from libcurl",
                                         "short body from the raw reader"};
    // A first GET each, untimed, opens the connections.
    for (int client = 0; client < 3; ++client) {
      if (runOne(client, 1).PerSecond == 0) return AState.SkipWithError(kShort[client]);
    }
    RoundRates rates;
    for (int round = 0; round < kRounds; ++round) {
      for (int turn = 0; turn < 3; ++turn) {
        const int client = (round + turn) % 3;
        const GetRate rate = runOne(client, perRound);
        if (rate.PerSecond == 0) return AState.SkipWithError(kShort[client]);
        rates.Rounds[client].push_back(rate);
      }
    }
    ReportRounds(AState, AWhat, rates);
  }
}

void BM_SmallGetsThreeWay(benchmark::State& AState) {
  CompareKeptAliveGets(AState, "20000 small GETs (raw)", "/small", kSmallGets);
}

void BM_ManyHeaderLines(benchmark::State& AState) {
  CompareKeptAliveGets(AState, "2000 x 100 header lines", "/headers", kManyHeaderResponses);
}

// 256 MiB by length into memory: our memory stream, a vector grown by
// libcurl's write callback, and the raw reader's vector.
void BM_BodyIntoMemory(benchmark::State& AState) {
  const std::string url = Server().Url("/length");
  const double megabytes = static_cast<double>(kBodyBytes) / 1e6;
  double rates[3] = {};
  double peaks[3] = {};
  for (auto _ : AState) {
    for (int client = 0; client < 3; ++client) {
      const int64_t before = CurrentResidentBytes();
      ResetPeakResident();
      int64_t received = 0;
      const auto start = Clock::now();
      if (client == 0) {
        auto http = OurClient();
        wb::TMemoryStream body;
        http->Get(wb::FromUtf8(url), &body);
        received = body.Size();
        rates[client] = megabytes / Seconds(start);
      } else if (client == 1) {
        Curl curl;
        std::vector<char> body;
        curl_easy_setopt(curl.handle, CURLOPT_WRITEFUNCTION, AppendBytes);
        curl_easy_setopt(curl.handle, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl.handle, CURLOPT_URL, url.c_str());
        if (curl_easy_perform(curl.handle) == CURLE_OK)
          received = static_cast<int64_t>(body.size());
        rates[client] = megabytes / Seconds(start);
      } else {
        RawClient raw(Server().Port());
        std::vector<char> body;
        raw.Get("/length", body);
        received = static_cast<int64_t>(body.size());
        rates[client] = megabytes / Seconds(start);
      }
      peaks[client] = static_cast<double>(PeakResidentBytes() - before) / kBodyBytes;
      if (received != kBodyBytes) return AState.SkipWithError("wrong body size into memory");
    }
  }
  Report3(AState, "256 MiB into memory", "MB/s", rates[0], rates[1], rates[2]);
  std::printf("%-24s ours %12.2f x      libcurl %12.2f x      raw %12.2f x   (peak RSS / body)\n",
              "", peaks[0], peaks[1], peaks[2]);
  AState.counters["ours_peak"] = peaks[0];
  AState.counters["libcurl_peak"] = peaks[1];
  AState.counters["raw_peak"] = peaks[2];
}

BENCHMARK(BM_SmallGetsThreeWay)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyHeaderLines)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BodyIntoMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- a gzip-compressed body -------------------------------------------------------------

// Text as a web page compresses: words from a small vocabulary in a seeded
// order, in lines. deflate looks back 32 KiB at most, so a few MiB of it,
// repeated, compress as well as 256 MiB of fresh text would.
std::string TextBlock() {
  static const char* const kWords[] = {"the ",    "wire ",       "bench ", "client ",
                                       "<p>",     "</p>\n",      "body ",  "gzip ",
                                       "header ", "length ",     "of ",    "and ",
                                       "0123 ",   "2024 ",       "data ",  "<a href=\"/next\">",
                                       "</a> ",   "connection ", "\n"};
  std::string text;
  text.reserve(4 << 20);
  uint32_t seed = 12345;
  while (text.size() < (4u << 20)) {
    seed = seed * 1103515245u + 12345u;
    text += kWords[(seed >> 16) % std::size(kWords)];
  }
  text.resize(4u << 20);
  return text;
}

// 256 MiB of that text as one gzip member, compressed once (level 6, as a
// server compresses static files ahead of time).
const std::string& GzipText() {
  static const std::string packed = [] {
    const std::string block = TextBlock();
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflateInit2");
    }
    std::string out;
    std::vector<unsigned char> piece(1 << 20);
    const int64_t blocks = kBodyBytes / static_cast<int64_t>(block.size());
    for (int64_t i = 0; i <= blocks; ++i) {
      const bool last = i == blocks;
      stream.next_in = reinterpret_cast<const Bytef*>(block.data());
      stream.avail_in = last ? 0 : static_cast<uInt>(block.size());
      do {
        stream.next_out = piece.data();
        stream.avail_out = static_cast<uInt>(piece.size());
        deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
        out.append(reinterpret_cast<const char*>(piece.data()), piece.size() - stream.avail_out);
      } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
  }();
  return packed;
}

bool SendGzipText(int AFd) {
  const std::string& body = GzipText();
  return SendAll(AFd,
                 "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\n"
                 "Content-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n") &&
         SendAll(AFd, body);
}

// Decoded MB/s of the gzip body: ours with the decompressor set, libcurl
// with its decoding on. inflate checks the member's CRC and length, so a
// full decoded size from a call that succeeded is the right text.
void BM_GzipBody(benchmark::State& AState) {
  const std::string url = Server().Url("/gzip");
  const double megabytes = static_cast<double>(kBodyBytes) / 1e6;
  std::printf("gzip body: %.1f MiB compressed, %.2fx\n",
              static_cast<double>(GzipText().size()) / (1 << 20),
              static_cast<double>(kBodyBytes) / static_cast<double>(GzipText().size()));
  double ours = 0;
  double curl = 0;
  for (auto _ : AState) {
    {
      auto http = OurClient();
      auto decompressor = wb::MakeComponent<wb::TIdZLibDecompressor>();
      http->SetCompressor(decompressor.get());
      TCountingStream body;
      const auto start = Clock::now();
      http->Get(wb::FromUtf8(url), &body);
      ours = megabytes / Seconds(start);
      if (body.Size() != kBodyBytes) return AState.SkipWithError("wrong size from our client");
    }
    {
      Curl client;
      curl_easy_setopt(client.handle, CURLOPT_ACCEPT_ENCODING, "gzip");
      const auto start = Clock::now();
      const int64_t received = client.Get(url);
      curl = megabytes / Seconds(start);
      if (received != kBodyBytes) return AState.SkipWithError("wrong size from libcurl");
    }
  }
  Report(AState, "256 MiB gzip text", "MB/s", ours, curl);
}

BENCHMARK(BM_GzipBody)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- threads sharing one cookie store ----------------------------------------------------

constexpr int kThreadGets = 6'000;  // per measurement, split between the threads
constexpr int kThreadRounds = 5;
constexpr int kBenchCookies = 20;

std::string CookieCountResponse(const std::string& AHead) {
  int count = 0;
  for (size_t at = AHead.find("=value"); at != std::string::npos; at = AHead.find("=value", at + 1))
    ++count;
  const std::string body = std::to_string(count);
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kCookieCountBody = std::to_string(kBenchCookies);

// The loopback server of these rows: its threads run on any CPU, as the
// clients' threads do.
LoopbackServer& ThreadServer() {
  static LoopbackServer server(false);
  return server;
}

// The 20 session cookies every client carries, as a server of the page
// would have set them.
void FillCookies(wb::TIdCookieManager& AManager, const std::string& AUrl) {
  const wb::TIdURI uri(wb::FromUtf8(AUrl));
  for (int i = 0; i < kBenchCookies; ++i) {
    const std::string cookie = "c" + std::to_string(i) + "=value" + std::to_string(i) + "; Path=/";
    AManager.AddServerCookie(wb::FromUtf8(cookie), uri);
  }
}

void FillCookies(CURL* AHandle) {
  for (int i = 0; i < kBenchCookies; ++i) {
    const std::string line =
        "127.0.0.1\tFALSE\t/\tFALSE\t0\tc" + std::to_string(i) + "\tvalue" + std::to_string(i);
    curl_easy_setopt(AHandle, CURLOPT_COOKIELIST, line.c_str());
  }
}

// One GET on a thread's own client; false on a wrong body.
using GetOnce = std::function<bool()>;
// Makes a thread's client (on that thread) and returns its GET.
using MakeGetter = std::function<GetOnce()>;

// AThreads threads make their clients and open their connections with one
// untimed GET each, then all start together; requests per second over all
// threads, 0 when a body was wrong.
double ThreadedRate(int AThreads, const MakeGetter& AMake) {
  const int each = kThreadGets / AThreads;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < AThreads; ++t) {
    threads.emplace_back([&] {
      UnpinThisThread();
      GetOnce get = AMake();
      if (!get()) failed = true;
      ++ready;
      while (!go) std::this_thread::yield();
      for (int i = 0; i < each && !failed; ++i) {
        if (!get()) failed = true;
      }
    });
  }
  while (ready < AThreads) std::this_thread::yield();
  const auto start = Clock::now();
  go = true;
  for (std::thread& thread : threads) thread.join();
  return failed ? 0 : each * AThreads / Seconds(start);
}

// Our client on the cookie page, with AShared or, when it is null, a store
// of its own with the same cookies.
GetOnce OurCookieGetter(const std::string& AUrl, wb::TIdCookieManager* AShared) {
  struct Client {
    wb::TComponentPtr<wb::TIdHTTP> Http = OurClient();
    wb::TComponentPtr<wb::TIdCookieManager> Own;
    wb::TMemoryStream Body;
    wb::String Url;
  };
  auto client = std::make_shared<Client>();
  client->Url = wb::FromUtf8(AUrl);
  if (AShared) {
    client->Http->SetCookieManager(AShared);
  } else {
    client->Own = wb::MakeComponent<wb::TIdCookieManager>();
    FillCookies(*client->Own, AUrl);
    client->Http->SetCookieManager(client->Own.get());
  }
  return [client] {
    client->Body.Clear();
    client->Http->Get(client->Url, &client->Body);
    const auto size = static_cast<size_t>(client->Body.Size());
    return size == kCookieCountBody.size() &&
           std::memcmp(client->Body.Memory(), kCookieCountBody.data(), size) == 0;
  };
}

// libcurl's cookie share, its lock honouring shared and exclusive access.
struct CurlCookieShare {
  CurlCookieShare() : share(curl_share_init()) {
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
  }
  ~CurlCookieShare() { curl_share_cleanup(share); }
  CurlCookieShare(const CurlCookieShare&) = delete;
  CurlCookieShare& operator=(const CurlCookieShare&) = delete;

  static void Lock(CURL*, curl_lock_data AData, curl_lock_access AAccess, void* AUser) {
    auto* self = static_cast<CurlCookieShare*>(AUser);
    std::shared_mutex& mutex = self->locks[AData % self->locks.size()];
    if (AAccess == CURL_LOCK_ACCESS_SHARED) {
      mutex.lock_shared();
    } else {
      mutex.lock();
    }
    self->exclusive[AData % self->locks.size()] = AAccess != CURL_LOCK_ACCESS_SHARED;
  }
  static void Unlock(CURL*, curl_lock_data AData, void* AUser) {
    auto* self = static_cast<CurlCookieShare*>(AUser);
    const size_t slot = AData % self->locks.size();
    // Read before unlocking: only the holder of an exclusive lock wrote it.
    if (self->exclusive[slot]) {
      self->exclusive[slot] = false;
      self->locks[slot].unlock();
    } else {
      self->locks[slot].unlock_shared();
    }
  }

  CURLSH* share;
  std::array<std::shared_mutex, CURL_LOCK_DATA_LAST> locks;
  std::array<bool, CURL_LOCK_DATA_LAST> exclusive{};
};

// libcurl on the cookie page, with AShare or, when it is null, a cookie
// engine of its own with the same cookies.
GetOnce CurlCookieGetter(const std::string& AUrl, CurlCookieShare* AShare) {
  struct Client {
    Curl Handle;
    std::vector<char> Body;
  };
  auto client = std::make_shared<Client>();
  CURL* handle = client->Handle.handle;
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendBytes);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &client->Body);
  curl_easy_setopt(handle, CURLOPT_URL, AUrl.c_str());
  curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
  if (AShare) {
    curl_easy_setopt(handle, CURLOPT_SHARE, AShare->share);
  } else {
    FillCookies(handle);
  }
  return [client] {
    client->Body.clear();
    return curl_easy_perform(client->Handle.handle) == CURLE_OK &&
           std::string(client->Body.begin(), client->Body.end()) == kCookieCountBody;
  };
}

// For 1, 2, 4 and 8 threads: ours and libcurl, each with one shared cookie
// store and with a store per thread, in rounds that take turns; the ratios
// shared / per thread are paired within a round.
void BM_ThreadsSharedCookies(benchmark::State& AState) {
  const int threads = static_cast<int>(AState.range(0));
  const std::string url = ThreadServer().Url("/cookies");
  for (auto _ : AState) {
    auto sharedManager = wb::MakeComponent<wb::TIdCookieManager>();
    FillCookies(*sharedManager, url);
    CurlCookieShare share;
    {
      Curl loader;
      curl_easy_setopt(loader.handle, CURLOPT_SHARE, share.share);
      curl_easy_setopt(loader.handle, CURLOPT_COOKIEFILE, "");
      FillCookies(loader.handle);
    }
    const MakeGetter makers[4] = {
        [&] { return OurCookieGetter(url, sharedManager.get()); },
        [&] { return OurCookieGetter(url, nullptr); },
        [&] { return CurlCookieGetter(url, &share); },
        [&] { return CurlCookieGetter(url, nullptr); },
    };
    std::vector<double> rates[4];
    for (int round = 0; round < kThreadRounds; ++round) {
      for (int turn = 0; turn < 4; ++turn) {
        const int which = (round + turn) % 4;
        const double rate = ThreadedRate(threads, makers[which]);
        if (rate == 0) return AState.SkipWithError("a wrong body (or cookies missing)");
        rates[which].push_back(rate);
      }
    }
    std::vector<double> oursShared;
    std::vector<double> curlShared;
    std::vector<double> oursOverCurl;
    for (int round = 0; round < kThreadRounds; ++round) {
      oursShared.push_back(rates[0][round] / rates[1][round]);
      curlShared.push_back(rates[2][round] / rates[3][round]);
      oursOverCurl.push_back(rates[0][round] / rates[2][round]);
    }
    AState.counters["ours_shared"] = Median(rates[0]);
    AState.counters["ours_own"] = Median(rates[1]);
    AState.counters["curl_shared"] = Median(rates[2]);
    AState.counters["curl_own"] = Median(rates[3]);
    AState.counters["ours_shared_of_own"] = Median(oursShared);
    AState.counters["curl_shared_of_own"] = Median(curlShared);
    std::printf(
        "%d thread(s), 20 cookies   ours shared %9.1f  own %9.1f req/s  shared/own %.3f   "
        "libcurl shared %9.1f  own %9.1f req/s  shared/own %.3f   ours/libcurl shared %.3f\n",
        threads, Median(rates[0]), Median(rates[1]), Median(oursShared), Median(rates[2]),
        Median(rates[3]), Median(curlShared), Median(oursOverCurl));
    std::fflush(stdout);
  }
}

BENCHMARK(BM_ThreadsSharedCookies)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- text results in two charsets ---------------------------------------------------------

constexpr int kCharsetDecodes = 4'000;
constexpr int kCharsetGets = 4'000;

// "中文" and plain text, repeated to 1.3 KB.
std::string CharsetBody(bool ABig5) {
  const std::string word = ABig5 ? "\xA4\xA4\xA4\xE5" : "\x92\x86\x95\xB6";
  std::string body = "<html><body>";
  while (body.size() < 1300) body += "<p>" + word + " text " + word + "</p>\n";
  return body + "</body></html>\n";
}

std::string CharsetPageResponse(bool ABig5) {
  const std::string body = CharsetBody(ABig5);
  return std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=") +
         (ABig5 ? "big5" : "shift_jis") + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Microseconds per decode of the body by its charset, as a text result
// decodes it, for AAlternate (Big5 and Shift_JIS in turn) or Big5 alone.
double MicrosPerDecode(bool AAlternate, size_t& VLength) {
  wb::TMemoryStream bodies[2];
  for (int i = 0; i < 2; ++i) {
    const std::string body = CharsetBody(i == 0);
    bodies[i].Write(body.data(), static_cast<int64_t>(body.size()));
  }
  const wb::String charsets[2] = {u"big5", u"shift_jis"};
  const auto start = Clock::now();
  for (int i = 0; i < kCharsetDecodes; ++i) {
    const int which = AAlternate ? i % 2 : 0;
    bodies[which].SetPosition(0);
    VLength = wb::ReadTextInCharset(bodies[which], charsets[which]).size();
  }
  return Seconds(start) * 1e6 / kCharsetDecodes;
}

// Text results per second from one client, alternating the two pages or
// taking the Big5 one alone.
double TextResultRate(bool AAlternate, size_t& VLength) {
  auto http = OurClient();
  const wb::String urls[2] = {wb::FromUtf8(Server().Url("/big5")),
                              wb::FromUtf8(Server().Url("/sjis"))};
  VLength = http->Get(urls[0]).size();
  const auto start = Clock::now();
  for (int i = 0; i < kCharsetGets; ++i) {
    const size_t length = http->Get(urls[AAlternate ? i % 2 : 0]).size();
    if (length != VLength) return 0;
  }
  return kCharsetGets / Seconds(start);
}

void BM_AlternatingCharsets(benchmark::State& AState) {
  for (auto _ : AState) {
    size_t alternating = 0;
    size_t single = 0;
    const double singleMicros = MicrosPerDecode(false, single);
    const double alternateMicros = MicrosPerDecode(true, alternating);
    // Both pages have the same characters, so the same length as text.
    if (single == 0 || single != alternating) return AState.SkipWithError("wrong text");
    const double singleRate = TextResultRate(false, single);
    const double alternateRate = TextResultRate(true, alternating);
    if (singleRate == 0 || alternateRate == 0) return AState.SkipWithError("wrong text result");
    AState.counters["decode_us_single"] = singleMicros;
    AState.counters["decode_us_alternating"] = alternateMicros;
    AState.counters["gets_single"] = singleRate;
    AState.counters["gets_alternating"] = alternateRate;
    std::printf(
        "1.3 KB text, Big5/Shift_JIS   decode: alternating %.1f us  single %.1f us  "
        "alternating/single %.2f   text GETs: alternating %.1f  single %.1f req/s  "
        "alternating/single %.3f\n",
        alternateMicros, singleMicros, alternateMicros / singleMicros, alternateRate, singleRate,
        alternateRate / singleRate);
    std::fflush(stdout);
  }
}

BENCHMARK(BM_AlternatingCharsets)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

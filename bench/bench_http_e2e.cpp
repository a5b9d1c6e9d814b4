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
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ManyHeaderHead.h"
#include "core/IdGlobal.h"
#include "http/IdHTTP.h"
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

// A response with the head of a busy site.
std::string ManyHeaderResponse() {
  return "HTTP/1.1 200 OK\r\n" + wb::bench::ManyHeaderLines(kSmallBody.size()) + "\r\n" +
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
};

const CpuPlan& Cpus() {
  static const CpuPlan plan = [] {
    CpuPlan chosen;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return chosen;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      if (chosen.Client < 0) chosen.Client = cpu;
      chosen.Server = cpu;
    }
    if (chosen.Client == chosen.Server) chosen = CpuPlan{};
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

// A server on 127.0.0.1 with a thread per connection. Every socket wait is
// bounded, and Stop (or destruction) ends every thread.
class LoopbackServer {
 public:
  LoopbackServer() : FPayload(1 << 20) {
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
      PinThisThread(Cpus().Server);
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
  void AcceptLoop() {
    while (!FStop) {
      pollfd p{FListen, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(FMutex);
      FWorkers.emplace_back([this, fd] {
        PinThisThread(Cpus().Server);
        Serve(fd);
        ::close(fd);
      });
    }
  }

  // Reads one request head; false when the peer is gone or we stop.
  bool ReadHead(int AFd, std::string& VPending, std::string& VTarget) {
    for (;;) {
      const size_t end = VPending.find("\r\n\r\n");
      if (end != std::string::npos) {
        const size_t space = VPending.find(' ');
        VTarget = VPending.substr(space + 1, VPending.find(' ', space + 1) - space - 1);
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
    const std::string small = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(kSmallBody.size()) + "\r\n\r\n" + kSmallBody;
    const std::string manyHeaders = ManyHeaderResponse();
    while (ReadHead(AFd, pending, target)) {
      bool ok = true;
      if (target == "/small") {
        ok = SendAll(AFd, small);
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

}  // namespace

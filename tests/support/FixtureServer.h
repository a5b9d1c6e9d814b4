// A scriptable loopback HTTP server for the client's integration tests, and a
// raw socket client to talk to servers without the library.
//
// The server answers each request with scripted bytes, sent exactly as given
// (so a test can send malformed heads) in one of several delivery modes, and
// captures every request's raw bytes. It listens on 127.0.0.1 or ::1 on an
// ephemeral port and has a hard deadline: when it passes, every connection
// and the listener are closed and its threads end, so a test can never hang
// on it.
//
// Proxy tests: a CONNECT request is looked up by its target ("host:port")
// like any other; after the scripted answer (say "HTTP/1.1 200 Connection
// established\r\n\r\n") the same connection goes on serving requests, which
// is a tunnel to the fixture itself.
//
// Its request parser is its own, apart from the client's, so one fault cannot hide in both.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/Loopback.h"

namespace wb::test {

// A captured request.
struct FixtureRequest {
  std::string Raw;   // the bytes as received: head and body with any chunk framing
  std::string Head;  // request line and header lines, up to and including the empty line
  std::string Body;  // with chunk framing removed
  std::string Method;
  std::string Target;
  std::string Version;
  size_t Connection = 0;  // 0-based index of the connection, in order of acceptance

  // The first header of that name (ignoring case); empty when absent.
  std::string Header(std::string_view AName) const;
};

enum class Delivery {
  AllAtOnce,       // Bytes in one write
  Slow,            // SlowBytes bytes every SlowIntervalMs
  Truncate,        // the first TruncateAt bytes, then close
  ResetAfterHead,  // the bytes up to the end of the head, then a reset (RST)
  Silent,   // Bytes, then nothing: the connection stays open until the peer or deadline ends it
  Endless,  // Bytes, then EndlessChunk over and over until the peer or deadline ends it
};

// What happens to the connection after AllAtOnce or Slow delivery. Auto
// closes when the response itself says the body ends with the connection
// ("Connection: close", HTTP/1.0 without keep-alive, or no length) or its
// head is incomplete.
enum class AfterSend { Auto, KeepOpen, Close };

struct FixtureResponse {
  FixtureResponse() = default;
  FixtureResponse(std::string ABytes) : Bytes(std::move(ABytes)) {}  // NOLINT: implicit by design
  FixtureResponse(const char* ABytes) : Bytes(ABytes) {}             // NOLINT: implicit by design

  // AFastBytes of ABytes at once, then AChunk bytes every AIntervalMs.
  static FixtureResponse Slowly(std::string ABytes, size_t AChunk, int AIntervalMs,
                                size_t AFastBytes = 0);
  static FixtureResponse Truncated(std::string ABytes, size_t AKeep);
  static FixtureResponse ResetAfterHead(std::string ABytes);
  static FixtureResponse Silent(std::string ABytes = {});
  static FixtureResponse Endless(std::string APrefix, std::string AChunk);
  static FixtureResponse Closing(std::string ABytes);

  std::string Bytes;
  Delivery Mode = Delivery::AllAtOnce;
  AfterSend After = AfterSend::Auto;
  size_t SlowBytes = 1;
  int SlowIntervalMs = 5;
  size_t SlowFrom = 0;  // Slow: the bytes before this go at once
  size_t TruncateAt = 0;
  std::string EndlessChunk = "X-Filler: endless\r\n";
};

// "HTTP/1.1 <status> <reason>" with AExtraHeaders (each line ending in CR LF),
// a Content-Length for ABody, and ABody.
std::string HttpResponseBytes(int AStatus, std::string_view ABody,
                              std::string_view AExtraHeaders = {});

struct FixtureOptions {
  bool Ipv6 = false;
  int DeadlineMs = 20'000;
  size_t MaxConnections = 64;
  size_t MaxRequestBytes = 16 * 1024 * 1024;
};

using FixtureHandler = std::function<FixtureResponse(const FixtureRequest&)>;

class FixtureServer {
 public:
  explicit FixtureServer(FixtureOptions AOptions = {});
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  uint16_t Port() const { return FPort; }
  // "127.0.0.1" or "::1".
  std::string Address() const { return FOptions.Ipv6 ? "::1" : "127.0.0.1"; }
  // "127.0.0.1:<port>" or "[::1]:<port>".
  std::string HostPort() const;
  // "http://" + HostPort() + APath.
  std::string Url(std::string_view APath) const;

  // Responses by request target: first the target as sent, then its path
  // without the query (and without scheme and authority for absolute
  // targets). A sequence answers one request each; its last entry repeats.
  void SetResponse(const std::string& ATarget, FixtureResponse AResponse);
  void SetResponses(const std::string& ATarget, std::vector<FixtureResponse> AResponses);
  // For targets with no response; a 404 until set.
  void SetDefaultResponse(FixtureResponse AResponse);
  // When set, decides every answer; runs on a connection's thread.
  void SetHandler(FixtureHandler AHandler);

  std::vector<FixtureRequest> Requests() const;
  size_t RequestCount() const;
  size_t AcceptedConnections() const;
  // True once ACount requests were captured, false after ATimeoutMs.
  bool WaitForRequests(size_t ACount, int ATimeoutMs = 5000) const;

  // Closes everything and joins the threads; idempotent.
  void Stop();

 private:
  struct Script {
    std::vector<FixtureResponse> Responses;
    size_t Next = 0;
  };

  void AcceptLoop(std::chrono::steady_clock::time_point ADeadline);
  void ServeConnection(UniqueFd AFd, size_t AIndex);
  FixtureResponse Choose(const FixtureRequest& ARequest);
  void SignalStop();

  FixtureOptions FOptions;
  uint16_t FPort = 0;  // before FListenFd, which sets it
  UniqueFd FListenFd;
  UniqueFd FStopRead;
  UniqueFd FStopWrite;
  std::atomic<bool> FStopped{false};
  mutable std::mutex FMutex;
  mutable std::condition_variable FRequestArrived;
  std::map<std::string, Script> FScripts;
  FixtureResponse FDefault;
  FixtureHandler FHandler;
  std::vector<FixtureRequest> FRequests;
  size_t FAccepted = 0;
  std::vector<std::thread> FWorkers;
  std::thread FAcceptor;
};

// A response read by RawHttpClient.
struct RawResponse {
  int Status = 0;         // 0 when no status line could be read
  std::string Head;       // status line and header lines, up to and including the empty line
  std::string Body;       // chunk framing removed
  bool Complete = false;  // the whole head and body (by its framing) arrived

  std::string Header(std::string_view AName) const;
};

// A blocking loopback client on a plain socket; every call is bounded by its
// time-out.
class RawHttpClient {
 public:
  // Connects to 127.0.0.1 (or ::1); Connected() is false on failure.
  explicit RawHttpClient(uint16_t APort, bool AIpv6 = false);

  bool Connected() const { return FFd.Valid(); }
  int Fd() const { return FFd.Get(); }
  bool Send(std::string_view AData);
  // Reads one response. ANoBody for answers to HEAD and for 1xx, 204 and 304.
  RawResponse Read(bool ANoBody = false, int ATimeoutMs = 5000);
  // Everything until the peer closes, or what came within the time-out.
  std::string ReadUntilClose(int ATimeoutMs = 5000);
  // At most AMax bytes, whatever arrives first within the time-out.
  std::string ReadSome(size_t AMax, int ATimeoutMs = 5000);
  // True when the peer closed (or reset) the connection within the time-out;
  // data that arrives meanwhile is kept for the next read.
  bool PeerClosed(int ATimeoutMs = 5000);

 private:
  enum class FillResult { Data, Closed, Failed };
  // Reads what arrives into FPending: Closed on an orderly close or a reset,
  // Failed on another error or the time-out.
  FillResult Fill(std::chrono::steady_clock::time_point ADeadline);

  UniqueFd FFd;
  std::string FPending;
};

}  // namespace wb::test

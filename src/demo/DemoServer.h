// A small HTTP/1.1 server on plain POSIX sockets for the demo sites: a few
// listeners on 127.0.0.1, served by one background thread with poll().
// Every connection is bounded in head size, body size and idle time, and the
// number of connections is capped, so a misbehaving client cannot make it
// grow without bound or keep it busy.
// Its request parser is its own, apart from the client's, so one fault cannot hide in both.
// With a TLS context it serves https: each connection's handshake, reads and
// writes run without blocking under the same poll() loop and the same bounds;
// the handshake has to finish within the idle time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "demo/DemoTls.h"

namespace wb::demo {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string Method;
  std::string Target;   // as sent, e.g. "/userlogin.php?action=post"
  std::string Path;     // target up to "?"
  std::string Query;    // target after "?", without it
  std::string Version;  // "HTTP/1.0" or "HTTP/1.1"
  std::string Head;     // request line and header lines up to and including the empty line
  HeaderFields Headers;
  std::string Body;
  size_t Listener = 0;  // index of the listener that accepted the connection

  // The first field of that name (ignoring case); empty when absent.
  std::string Header(std::string_view AName) const;
};

struct HttpResponse {
  int Status = 200;
  HeaderFields Headers;  // Content-Length, Connection and Date are added by the server
  std::string Body;
};

struct ServerLimits {
  size_t MaxHeadBytes = 64 * 1024;
  size_t MaxBodyBytes = 1024 * 1024;
  int IdleTimeoutMs = 10'000;
  size_t MaxConnections = 64;
};

using RequestHandler = std::function<HttpResponse(const HttpRequest&)>;

// The standard reason phrase for the status codes the server uses.
std::string_view ReasonPhrase(int AStatus);

class DemoServer {
 public:
  DemoServer(RequestHandler AHandler, ServerLimits ALimits = {});
  ~DemoServer();
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  // Binds and listens on 127.0.0.1:APort (0 for an ephemeral port) and
  // returns the port bound. Only before Start. Throws std::runtime_error.
  uint16_t AddListener(uint16_t APort);
  // Serves every listener over TLS with AContext (the server keeps a
  // reference of its own). Only before Start.
  void UseTls(ssl_ctx_st* AContext);
  void Start();
  // Closes every connection and listener and joins the thread; idempotent.
  void Stop();

 private:
  struct Connection;
  struct Listener;

  void Run();
  short PollEvents(const Connection& AConn) const;
  bool HasBufferedInput(const Connection& AConn) const;
  void AcceptFrom(size_t AListener);
  void Service(Connection& AConn, short AEvents);
  void ProcessInput(Connection& AConn);
  void QueueResponse(Connection& AConn, const HttpResponse& AResponse, bool AHeadOnly, bool AClose);
  void QueueError(Connection& AConn, int AStatus);
  void ReadInput(Connection& AConn);
  void Flush(Connection& AConn);
  void EndWrites(Connection& AConn);
  void Drain(Connection& AConn);
  std::chrono::steady_clock::time_point CloseTime(const Connection& AConn) const;
  int PollTimeoutMs() const;
  void DropIdle();

  RequestHandler FHandler;
  ServerLimits FLimits;
  ServerContextPtr FTls;
  std::vector<std::unique_ptr<Listener>> FListeners;
  std::vector<std::unique_ptr<Connection>> FConnections;
  int FWakeRead = -1;
  int FWakeWrite = -1;
  std::thread FThread;
  std::atomic<bool> FStopping{false};
};

}  // namespace wb::demo

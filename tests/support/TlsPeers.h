// TLS peers for tests: a certificate authority and leaf certificates made
// at test time, a small TLS server with scripted answers (for the cases a
// real server will not produce, like a close without close_notify), and
// real TLS servers (nginx, Python's ssl, openssl s_server) and tinyproxy,
// each on an ephemeral 127.0.0.1 port. Everything is removed on destruction.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ExternalServers.h"
#include "support/Loopback.h"

struct ssl_ctx_st;

namespace wb::test {

// Under CI a missing peer program fails the test; elsewhere it skips.
bool RequirePeers();

// The certificates, in PEM files under Dir(). "ca" is the trusted
// authority; leaves signed by it: "good" (localhost, example.test and 127.0.0.1),
// "expired", "notyet", "wronghost" (other.example only), "iponly"
// (127.0.0.1 only, no name), "cnonly" (CN=example.test, no subjectAltName) and "client" (for client
// authentication, its key encrypted with ClientKeyPassword()). "selfsigned" signs itself and
// "unknownca" is signed by an authority nobody trusts.
class TestPki {
 public:
  TestPki();
  const std::string& Dir() const { return FDir.Path(); }
  std::string CertPath(const std::string& AName) const { return Dir() + "/" + AName + ".pem"; }
  std::string KeyPath(const std::string& AName) const { return Dir() + "/" + AName + ".key"; }
  std::string CAPath() const { return CertPath("ca"); }
  static const char* ClientKeyPassword() { return "s3cret-key"; }

 private:
  TempDir FDir;
};

// How the scripted server ends a connection after its answer.
enum class TlsClose { CloseNotify, Abrupt, KeepOpen };

struct TlsScript {
  TlsScript(std::string AResponse = {},
            TlsClose AClose = TlsClose::CloseNotify)  // NOLINT: implicit by design
      : Response(std::move(AResponse)), Close(AClose) {}
  std::string Response;  // raw bytes sent after each request head
  TlsClose Close = TlsClose::CloseNotify;
  // Sent StrayDelayUs microseconds after each response the connection
  // outlives: bytes no request asked for.
  std::string Stray;
  int StrayDelayUs = 150;
};

// Accepts TLS connections on 127.0.0.1 with the given certificate and
// answers each request head with the script. Runs at most 30 seconds.
class ScriptedTlsServer {
 public:
  ScriptedTlsServer(const std::string& ACertFile, const std::string& AKeyFile, TlsScript AScript);
  ~ScriptedTlsServer();
  ScriptedTlsServer(const ScriptedTlsServer&) = delete;
  ScriptedTlsServer& operator=(const ScriptedTlsServer&) = delete;

  uint16_t Port() const { return FListener.Port(); }
  int Connections() const { return FConnections.load(); }
  int Requests() const { return FRequests.load(); }
  // The raw request heads received, in order.
  std::vector<std::string> Heads();
  // The server name each connection's client sent (empty for none), in
  // order.
  std::vector<std::string> ServerNames();

 private:
  void Run();
  void Serve(ssl_ctx_st* ACtx, int AFd);

  LoopbackListener FListener;
  std::string FCertFile;
  std::string FKeyFile;
  TlsScript FScript;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  std::atomic<int> FRequests{0};
  std::mutex FLock;
  std::vector<std::string> FHeads;
  std::vector<std::string> FServerNames;
  std::thread FThread;
};

// nginx over TLS with the given certificate. Root holds hello.txt
// ("hello from nginx\n") and big.bin; /chunked/ answers without a length
// (chunked for HTTP/1.1, until close for HTTP/1.0). The access log gives
// one line per request: "connection-serial request-line status".
class NginxTlsServer {
 public:
  NginxTlsServer(const std::string& ACertFile, const std::string& AKeyFile);
  ~NginxTlsServer();
  NginxTlsServer(const NginxTlsServer&) = delete;
  NginxTlsServer& operator=(const NginxTlsServer&) = delete;

  uint16_t Port() const { return FPort; }
  void WriteFile(const std::string& ARelativePath, const std::string& AContent) const;
  // The access log's lines.
  std::vector<std::string> AccessLines() const;
  // How many different connections the logged requests came on.
  int ConnectionCount() const;

 private:
  TempDir FDir;
  uint16_t FPort = 0;
  std::unique_ptr<ChildProcess> FProcess;
};

// Any program run as a TLS or proxy peer on an ephemeral port: started
// with "{port}" in its arguments replaced, and waited for until it listens.
class PeerProcess {
 public:
  // Throws std::runtime_error with the program's output when it does not
  // come up.
  // APrepare runs before each start with the port chosen (to write a
  // configuration file).
  PeerProcess(const std::string& AName, std::vector<std::string> AArgv, const std::string& ADir,
              const std::function<void(uint16_t)>& APrepare = {});
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  uint16_t Port() const { return FPort; }
  std::string Output() const;

 private:
  std::string FLog;
  uint16_t FPort = 0;
  std::unique_ptr<ChildProcess> FProcess;
};

// The path of a program found in /usr/bin, /usr/sbin or $PATH; empty if
// none.
std::string FindProgram(const std::string& AName);

// tinyproxy on 127.0.0.1, allowing CONNECT to any port; with a user name,
// it asks for Basic authentication.
class TinyProxy {
 public:
  explicit TinyProxy(const std::string& AUser = {}, const std::string& APassword = {});
  uint16_t Port() const { return FProcess->Port(); }
  std::string Log() const;

 private:
  TempDir FDir;
  std::unique_ptr<PeerProcess> FProcess;
};

}  // namespace wb::test

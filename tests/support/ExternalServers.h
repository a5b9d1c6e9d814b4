// Real HTTP servers for integration tests: nginx and Python's http.server,
// each started on an ephemeral 127.0.0.1 port with everything it writes in a
// temporary folder, and ended and cleaned up on destruction. A test that
// needs one checks Available() first (see Peers.h for what it then does).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wb::test {

// A fresh folder under $TMPDIR (or /tmp), removed with its content on
// destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& APrefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// A program run by a test. It dies with the test process, and is ended
// (SIGTERM, then SIGKILL after a grace period) and reaped on destruction.
class ChildProcess {
 public:
  // Runs AArgv (AArgv[0] a path) with standard output and error appended to
  // ALogPath. Throws std::runtime_error when it cannot be started.
  ChildProcess(const std::vector<std::string>& AArgv, const std::string& ALogPath);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Running();
  void Terminate();

 private:
  pid_t FPid = -1;
};

class NginxServer {
 public:
  static constexpr const char* kBinary = "/usr/sbin/nginx";
  // kBinary, or the program WIREBENCH_NGINX names.
  static std::string Binary();
  static bool Available();

  // Serves Root() with keep-alive, HEAD, If-Modified-Since (304), 404 and a
  // redirect: GET /old answers 301 to /index.html. Files under /gz/ are
  // sent gzip-compressed when asked for; under /static/ a file.gz next to a
  // file is sent in its place (gzip_static). The root holds
  // index.html, hello.txt ("hello from nginx\n") and big.bin (256 KiB,
  // byte i = i % 251). Throws std::runtime_error, with nginx's error log,
  // when it does not come up.
  NginxServer();
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  uint16_t Port() const { return FPort; }
  std::string Root() const;
  // Adds or replaces a file under the root (folders are created).
  void WriteFile(const std::string& ARelativePath, const std::string& AContent) const;
  std::string ErrorLog() const;

 private:
  TempDir FDir;
  uint16_t FPort = 0;
  std::unique_ptr<ChildProcess> FProcess;
};

// Python's http.server speaking HTTP/1.0: every response ends by closing the
// connection. Files under /until-close/ are sent without "Content-Length",
// so their bodies end only with the connection.
class PythonHttpServer {
 public:
  // The interpreter found (the program WIREBENCH_PYTHON names when set,
  // else /usr/bin/python3 first, then $PATH); empty when there is none.
  static std::string Interpreter();
  // Where Interpreter() looks, for messages.
  static std::string Searched();
  static bool Available() { return !Interpreter().empty(); }

  // Serves Root(), which holds hello.txt and until-close/hello.txt (both
  // "hello from python\n"). Throws
  // std::runtime_error, with the server's output, when it does not come up.
  PythonHttpServer();
  ~PythonHttpServer();
  PythonHttpServer(const PythonHttpServer&) = delete;
  PythonHttpServer& operator=(const PythonHttpServer&) = delete;

  uint16_t Port() const { return FPort; }
  std::string Root() const;
  void WriteFile(const std::string& ARelativePath, const std::string& AContent) const;

 private:
  TempDir FDir;
  uint16_t FPort = 0;
  std::unique_ptr<ChildProcess> FProcess;
};

}  // namespace wb::test

/*
 * Runs nginx and a small Python http.server as child processes for integration tests, each inside
 * its own temporary folder. A server's constructor writes its files into a TempDir, takes a port
 * that was free a moment ago, starts a ChildProcess and polls that port until it accepts a
 * connection or the child exits. If that fails it tries again with a new port, up to three
 * attempts. ChildProcess forks and execs with its output appended to a log in the folder, and ends
 * the child with SIGTERM, then SIGKILL. Each server's destructor ends its process first, so the
 * folder is removed only after the server has stopped.
 */
#include "support/ExternalServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/Loopback.h"

namespace wb::test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A server start tries up to three ports and gives each attempt ten seconds to accept a
// connection; a child being stopped gets three seconds after SIGTERM before SIGKILL.
constexpr int kStartAttempts = 3;
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopGrace = std::chrono::seconds(3);

// Parent folders are created first, so a nested path such as "until-close/hello.txt" can be
// written into a fresh root. A failed stream is reported as an exception, not ignored.
void WriteText(const fs::path& APath, const std::string& AContent) {
  fs::create_directories(APath.parent_path());
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out << AContent;
  if (!out) throw std::runtime_error("cannot write " + APath.string());
}

// A file that does not exist gives an empty string rather than an exception, so failure messages
// can still be built from logs that were never written.
std::string ReadText(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A port that was free a moment ago. The server binds it after we let it
// go, so a start can lose a race with another program; callers retry.
uint16_t FreePort() {
  LoopbackListener probe;
  return probe.Port();
}

// Only the connect is tested, not an HTTP exchange: a server that accepts on the loopback port
// counts as listening.
bool Accepts(uint16_t APort) {
  const UniqueFd fd = ConnectTo(APort);
  return fd.Valid();
}

// Waits until the child accepts connections on APort; false when it exits
// or the time runs out.
bool WaitUntilListening(ChildProcess& AChild, uint16_t APort) {
  // The deadline applies to each start attempt. The child's exit is checked before each probe, so
  // a server that dies at once fails the attempt without waiting out the ten seconds; probes are
  // 20 ms apart.
  const auto deadline = Clock::now() + kStartTimeout;
  while (Clock::now() < deadline) {
    if (!AChild.Running()) return false;
    if (Accepts(APort)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Used to find a binary before starting it, so a missing program is reported as unavailable
// instead of as a failed start.
bool IsExecutable(const std::string& APath) {
  return ::access(APath.c_str(), X_OK) == 0;
}

// Every path nginx writes (pid, logs, temp folders, document root) lies inside ADir, so nothing
// outside the test folder is touched. "daemon off" and "master_process off" keep nginx as the one
// process that ChildProcess started, watches and signals.
std::string NginxConfig(const std::string& ADir, uint16_t APort) {
  std::ostringstream c;
  c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
    << "pid " << ADir << "/nginx.pid;\n"
    << "error_log " << ADir << "/error.log warn;\n";
  // Run as root, nginx would hand its work to an unprivileged user who
  // cannot read our private folder; as another user the line is ignored
  // with a warning, so it is only written for root.
  if (::geteuid() == 0) c << "user root;\n";
  // A location block matches one kind of fixture file. /old gives the 301; /gz/ compresses
  // text/plain on the fly, and gzip_min_length 1 means even a tiny file is compressed. /static/
  // serves a prepared .gz file next to the requested one.
  c << "events { worker_connections 64; }\n"
    << "http {\n"
    << "  access_log " << ADir << "/access.log;\n"
    << "  client_body_temp_path " << ADir << "/tmp/body;\n"
    << "  proxy_temp_path " << ADir << "/tmp/proxy;\n"
    << "  fastcgi_temp_path " << ADir << "/tmp/fastcgi;\n"
    << "  uwsgi_temp_path " << ADir << "/tmp/uwsgi;\n"
    << "  scgi_temp_path " << ADir << "/tmp/scgi;\n"
    << "  types { text/html html; text/plain txt; application/octet-stream bin; }\n"
    << "  default_type application/octet-stream;\n"
    << "  keepalive_timeout 15s;\n  keepalive_requests 1000;\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << APort << ";\n"
    << "    server_name localhost;\n"
    << "    root " << ADir << "/www;\n"
    << "    location = /old { return 301 /index.html; }\n"
    << "    location /gz/ { gzip on; gzip_types text/plain; gzip_min_length 1; }\n"
    << "    location /static/ { gzip_static on; }\n"
    << "    location / { }\n"
    << "  }\n}\n";
  return c.str();
}

// The bytes repeat every 251 positions: byte 250 is 250, byte 251 is 0, byte 300 is 49.
std::string PatternBytes(size_t ACount) {
  std::string bytes(ACount, '\0');
  for (size_t i = 0; i < ACount; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

}  // namespace

// mkdtemp replaces the XXXXXX in place inside pattern's own buffer, so after success pattern holds
// the created path. An empty TMPDIR counts as unset.
TempDir::TempDir(const std::string& APrefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + APrefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
  }
  FPath = pattern;
}

// The error code overload is used because a destructor must not throw, and a folder that is
// already gone is not a failure here.
TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(FPath, ignored);
}

// The argv pointers point into AArgv's strings, which stay alive until execv. Both descriptors are
// close-on-exec, so the program inherits them only as the copies that dup2 places on 0, 1 and 2.
ChildProcess::ChildProcess(const std::vector<std::string>& AArgv, const std::string& ALogPath) {
  // Everything the child needs is prepared before fork: between fork and
  // exec only async-signal-safe calls are allowed.
  std::vector<char*> argv;
  for (const auto& a : AArgv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int log = ::open(ALogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (log < 0 || null < 0) {
    if (log >= 0) ::close(log);
    if (null >= 0) ::close(null);
    throw std::runtime_error("cannot open " + ALogPath);
  }
  const pid_t parent = ::getpid();
  FPid = ::fork();
  // In the child, _exit is used instead of exit so that no buffers or handlers copied from the
  // test run twice. Status 126 means the test was already gone when the death signal was set, and
  // 127 means execv failed.
  if (FPid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);  // the test died before the prctl
    ::dup2(null, STDIN_FILENO);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(log);
  ::close(null);
  // The parent's copies of the log and /dev/null descriptors are closed on both paths, before a
  // fork failure is thrown.
  if (FPid < 0) throw std::runtime_error("fork failed: " + std::string(std::strerror(errno)));
}

ChildProcess::~ChildProcess() {
  Terminate();
}

// The check does not block (WNOHANG). Once waitpid reports the child reaped, or fails, FPid
// becomes -1, so later calls and Terminate never signal a pid the system may have reused.
bool ChildProcess::Running() {
  if (FPid <= 0) return false;
  int status = 0;
  if (::waitpid(FPid, &status, WNOHANG) == 0) return true;
  FPid = -1;
  return false;
}

// The child's exit is polled every 10 ms during the grace period. After SIGKILL, a blocking
// waitpid reaps the child so no zombie is left.
void ChildProcess::Terminate() {
  if (!Running()) return;
  ::kill(FPid, SIGTERM);
  const auto deadline = Clock::now() + kStopGrace;
  while (Clock::now() < deadline) {
    if (!Running()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(FPid, SIGKILL);
  int status = 0;
  ::waitpid(FPid, &status, 0);
  FPid = -1;
}

// An empty WIREBENCH_NGINX counts as unset.
std::string NginxServer::Binary() {
  const char* path = std::getenv("WIREBENCH_NGINX");
  return path != nullptr && *path != '\0' ? path : kBinary;
}

bool NginxServer::Available() {
  return IsExecutable(Binary());
}

// The site files are written once. nginx.conf is rewritten on each attempt because the port is
// part of it. "-e" sends nginx's early startup errors into the folder as well.
NginxServer::NginxServer() : FDir("wirebench-nginx") {
  const std::string dir = FDir.Path();
  fs::create_directories(dir + "/tmp");
  WriteText(dir + "/www/index.html",
            "<!DOCTYPE html>\n<html><head><title>nginx fixture</title></head>"
            "<body><p>index</p></body></html>\n");
  WriteText(dir + "/www/hello.txt", "hello from nginx\n");
  WriteText(dir + "/www/big.bin", PatternBytes(256 * 1024));
  // The loop ends as soon as FProcess is set. A process that failed its attempt is destroyed at
  // the end of that iteration, which ends it before the next port is tried.
  for (int attempt = 0; attempt < kStartAttempts && !FProcess; ++attempt) {
    const uint16_t port = FreePort();
    WriteText(dir + "/nginx.conf", NginxConfig(dir, port));
    auto process = std::make_unique<ChildProcess>(
        std::vector<std::string>{Binary(), "-p", dir + "/", "-c", dir + "/nginx.conf", "-e",
                                 dir + "/error.log"},
        dir + "/output.log");
    if (WaitUntilListening(*process, port)) {
      FPort = port;
      FProcess = std::move(process);
    }
  }
  // The message joins the last attempt's error.log and the child's captured output.
  if (!FProcess) {
    throw std::runtime_error("nginx did not start:\n" + ErrorLog() + ReadText(dir + "/output.log"));
  }
}

NginxServer::~NginxServer() {
  FProcess.reset();
}

std::string NginxServer::Root() const {
  return FDir.Path() + "/www";
}

void NginxServer::WriteFile(const std::string& ARelativePath, const std::string& AContent) const {
  WriteText(Root() + "/" + ARelativePath, AContent);
}

std::string NginxServer::ErrorLog() const {
  return ReadText(FDir.Path() + "/error.log");
}

// Lists the same places Interpreter() searches, in the same order.
std::string PythonHttpServer::Searched() {
  const char* named = std::getenv("WIREBENCH_PYTHON");
  if (named != nullptr && *named != '\0') return std::string(named) + " (WIREBENCH_PYTHON)";
  return "/usr/bin/python3 and python3 on PATH";
}

// A WIREBENCH_PYTHON that is set but not executable gives an empty result; the other places are
// not searched then. In $PATH, empty entries are skipped: "/a::/b" tries /a/python3, then
// /b/python3.
std::string PythonHttpServer::Interpreter() {
  const char* named = std::getenv("WIREBENCH_PYTHON");
  if (named != nullptr && *named != '\0') return IsExecutable(named) ? named : "";
  if (IsExecutable("/usr/bin/python3")) return "/usr/bin/python3";
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && IsExecutable(dir + "/python3")) return dir + "/python3";
  }
  return {};
}

// The standard file server, but without a length under /until-close/.
constexpr const char kPythonServer[] = R"(import functools, http.server, sys

class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def send_header(self, name, value):
        if name.lower() == "content-length" and self.path.startswith("/until-close/"):
            return
        super().send_header(name, value)

handler = functools.partial(Handler, directory=sys.argv[2])
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), handler).serve_forever()
)";

// The script takes the port as argv[1] and the folder it serves as argv[2], so one script file
// works for every attempt.
PythonHttpServer::PythonHttpServer() : FDir("wirebench-python") {
  const std::string dir = FDir.Path();
  WriteFile("hello.txt", "hello from python\n");
  WriteFile("until-close/hello.txt", "hello from python\n");
  WriteText(dir + "/server.py", kPythonServer);
  const std::string python = Interpreter();
  if (python.empty()) throw std::runtime_error("python3 not found");
  for (int attempt = 0; attempt < kStartAttempts && !FProcess; ++attempt) {
    const uint16_t port = FreePort();
    auto process = std::make_unique<ChildProcess>(
        std::vector<std::string>{python, dir + "/server.py", std::to_string(port), Root()},
        dir + "/output.log");
    if (WaitUntilListening(*process, port)) {
      FPort = port;
      FProcess = std::move(process);
    }
  }
  // Only output.log is attached, because the Python server writes its errors to standard error.
  if (!FProcess) {
    throw std::runtime_error("the python3 http.server did not start:\n" +
                             ReadText(dir + "/output.log"));
  }
}

PythonHttpServer::~PythonHttpServer() {
  FProcess.reset();
}

std::string PythonHttpServer::Root() const {
  return FDir.Path() + "/www";
}

void PythonHttpServer::WriteFile(const std::string& ARelativePath,
                                 const std::string& AContent) const {
  WriteText(Root() + "/" + ARelativePath, AContent);
}

}  // namespace wb::test

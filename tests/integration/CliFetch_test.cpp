// wirebench-cli fetch, run as a program against the loopback fixture server:
// what reaches standard output, standard error and the wire, and the exit
// status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/AsciiText.h"
#include "support/Compressors.h"
#include "support/ExternalServers.h"
#include "support/FixtureServer.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/ProxyPeers.h"
#include "support/TlsPeers.h"

extern char** environ;

namespace wb::test {
namespace {

// A child that streams its body stays far below the body's size. Under
// AddressSanitizer the shadow memory and the allocator's quarantine add a few
// tens of MiB, still well below any copy of the bodies these tests send.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kFlatRssKb = 160L * 1024;
#else
constexpr long kFlatRssKb = 48L * 1024;
#endif

namespace fs = std::filesystem;

struct CliResult {
  int Exit = -1;
  std::string Out;
  std::string Err;
  bool TimedOut = false;
  long MaxRssKb = 0;  // the child's peak resident memory
};

// The program is built next to the test programs' folder; WIREBENCH_CLI
// names it explicitly.
std::string CliPath() {
  if (const char* path = std::getenv("WIREBENCH_CLI")) return path;
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "wirebench-cli")
      .string();
}

// The test's environment without the variables the program reads, plus
// AExtra ("NAME=value").
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& AExtra) {
  const auto replaced = [&AExtra](const std::string& AEntry) {
    const std::string name = AEntry.substr(0, AEntry.find('=') + 1);
    return std::any_of(AExtra.begin(), AExtra.end(),
                       [&name](const std::string& AOwn) { return AOwn.starts_with(name); });
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The proxy variables of the machine running the tests would send the
    // program elsewhere.
    const std::string name = AsciiLowerText(entry.substr(0, entry.find('=')));
    const bool proxy =
        name == "http_proxy" || name == "https_proxy" || name == "all_proxy" || name == "no_proxy";
    if (entry.starts_with("WIREBENCH_PASSWORD=") || entry.starts_with("WIREBENCH_ANSI_CODEPAGE=") ||
        proxy || replaced(entry)) {
      continue;
    }
    env.push_back(entry);
  }
  env.insert(env.end(), AExtra.begin(), AExtra.end());
  return env;
}

// The sanitizer build keeps freed blocks resident for a while to catch late
// uses; a peak-memory check measures what the program holds, so it turns
// that off (the variable is ignored by an ordinary build).
std::string AsanOptionsWithoutQuarantine() {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string options = inherited ? std::string(inherited) + ":" : std::string();
  return options + "quarantine_size_mb=0";
}

std::vector<char*> CStrings(std::vector<std::string>& AStrings) {
  std::vector<char*> result;
  for (auto& s : AStrings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Reads both pipes until they close or the deadline passes.
void Drain(int AOut, int AErr, CliResult& VResult, std::chrono::steady_clock::time_point AEnd) {
  pollfd fds[2] = {{AOut, POLLIN, 0}, {AErr, POLLIN, 0}};
  std::string* sinks[2] = {&VResult.Out, &VResult.Err};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        AEnd - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      VResult.TimedOut = true;
      return;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[8192];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// Runs wirebench-cli with AArgs; AStderrFd replaces the stderr pipe when set
// (a terminal for the progress bar).
CliResult RunCli(std::vector<std::string> AArgs, const std::vector<std::string>& AEnv = {},
                 int AStderrFd = -1, int ATimeoutMs = 20000, const std::string& ACwd = {},
                 int AStdoutFd = -1) {
  CliResult result;
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, AStdoutFd >= 0 ? AStdoutFd : outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, AStderrFd >= 0 ? AStderrFd : errPipe[1], 2);
  if (!ACwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, ACwd.c_str());

  std::string path = CliPath();
  AArgs.insert(AArgs.begin(), path);
  std::vector<std::string> env = ChildEnvironment(AEnv);
  auto argv = CStrings(AArgs);
  auto envp = CStrings(env);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (spawned == 0) {
    Drain(outPipe[0], errPipe[0], result,
          std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs));
    if (result.TimedOut) ::kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    result.MaxRssKb = usage.ru_maxrss;
    if (WIFEXITED(status)) result.Exit = WEXITSTATUS(status);
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  return result;
}

std::string ReadFile(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A temporary folder removed with everything in it.
struct TempDir {
  TempDir() {
    char name[] = "/tmp/wirebench-cli-test-XXXXXX";
    Path = ::mkdtemp(name) ? fs::path(name) : fs::path();
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(Path, ignored);
  }
  fs::path Path;
};

size_t Occurrences(const std::string& AText, const std::string& APart) {
  size_t count = 0;
  for (size_t pos = AText.find(APart); pos != std::string::npos; pos = AText.find(APart, pos + 1)) {
    ++count;
  }
  return count;
}

class CliFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(CliPath())) FAIL() << "wirebench-cli not found at " << CliPath();
  }
  // "/big": a text/html page of ABytes, which the client scans for META tags.
  void ServeLargePage(long ABytes) {
    Server.SetResponse("/big",
                       FixtureResponse::Endless("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                                "Connection: close\r\nContent-Length: " +
                                                    std::to_string(ABytes) + "\r\n\r\n<html><head>",
                                                std::string(64 * 1024, 'p')));
  }
  FixtureServer Server{FixtureOptions{.DeadlineMs = 90'000}};
};

TEST_F(CliFetch, BodiesGoUnchangedToStandardOutputOrTheOutputFile) {
  const std::string first("\x00\x01\xff\r\nbinary", 10);
  Server.SetResponse("/one", HttpResponseBytes(200, first, "Content-Type: text/plain\r\n"));
  Server.SetResponse("/two", HttpResponseBytes(200, "second"));

  const CliResult toStdout = RunCli({"fetch", Server.Url("/one")});
  EXPECT_EQ(toStdout.Exit, 0) << toStdout.Err;
  EXPECT_EQ(toStdout.Out, first);
  EXPECT_EQ(toStdout.Err, "");

  TempDir dir;
  const fs::path file = dir.Path / "out.bin";
  const CliResult toFile =
      RunCli({"fetch", "-o", file.string(), Server.Url("/one"), Server.Url("/two")});
  EXPECT_EQ(toFile.Exit, 0) << toFile.Err;
  EXPECT_EQ(toFile.Out, "");
  EXPECT_EQ(ReadFile(file), first + "second");
}

TEST_F(CliFetch, EachDecodeModeTurnsAKnownBodyIntoItsText) {
  const std::string unit("\xE7\xA2\xBA\x00x", 5);  // U+78BA, a zero byte, "x"
  Server.SetResponse("/utf8",
                     HttpResponseBytes(200, unit, "Content-Type: text/plain; charset=utf-8\r\n"));
  Server.SetResponse("/plain", HttpResponseBytes(200, unit, "Content-Type: text/plain\r\n"));
  Server.SetResponse("/latin", HttpResponseBytes(200, "\xE9t\xE9", "Content-Type: text/plain\r\n"));
  Server.SetResponse("/bom8", HttpResponseBytes(200,
                                                "\xEF\xBB\xBF"
                                                "A\xC3\xA9"));
  Server.SetResponse("/bom16", HttpResponseBytes(200, std::string("\xFF\xFE"
                                                                  "A\x00",
                                                                  4)));
  const std::string asCp1252("\xC3\xA7\xC2\xA2\xC2\xBA\x00x", 8);  // each byte a character

  struct Case {
    const char* Mode;
    const char* Path;
    std::string Expected;
  } cases[] = {
      {"bytes", "/utf8", unit},
      {"utf8", "/utf8", unit},
      {"utf8", "/latin", ""},  // not UTF-8: the strict decoder gives no text
      {"cstring", "/utf8", "\xE7\xA2\xBA"},
      {"bom", "/plain", asCp1252},  // no mark: the ANSI code page
      {"bom", "/bom8", "A\xC3\xA9"},
      {"bom", "/bom16", "A"},
      {"charset", "/utf8", unit},
      {"charset", "/plain", asCp1252},  // text/ without charset: ISO-8859-1
      {"charset", "/latin", "\xC3\xA9t\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Mode) + " " + c.Path);
    const CliResult r =
        RunCli({"fetch", "--decode", c.Mode, Server.Url(c.Path)}, {"WIREBENCH_ANSI_CODEPAGE=1252"});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, c.Expected);
  }

  const CliResult compare =
      RunCli({"fetch", "--compare", Server.Url("/latin")}, {"WIREBENCH_ANSI_CODEPAGE=1252"});
  EXPECT_EQ(compare.Exit, 0) << compare.Err;
  EXPECT_EQ(compare.Out,
            "=== utf8 ===\n\n=== cstring ===\n\n=== bom ===\n\xC3\xA9t\xC3\xA9\n"
            "=== charset (ISO-8859-1) ===\n\xC3\xA9t\xC3\xA9\n");
}

TEST_F(CliFetch, ExitStatusTellsUsageHttpNetworkAndOtherFailures) {
  Server.SetResponse("/ok", HttpResponseBytes(200, "ok"));
  Server.SetResponse("/silent", FixtureResponse::Silent());
  RefusingPort refusing;
  const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/";

  struct Case {
    std::vector<std::string> Args;
    int Exit;
    std::string ErrPart;
  } cases[] = {
      {{"fetch"}, 2, "no URL"},
      {{"fetch", "--bogus", Server.Url("/ok")}, 2, "unknown option"},
      {{"fetch", "--repeat", "0", Server.Url("/ok")}, 2, "--repeat"},
      {{"fetch", "-H", "X-Bad: a\rb", Server.Url("/ok")}, 2, "control character"},
      {{"fetch", "-X", "BREW", Server.Url("/ok")}, 2, "unknown method"},
      {{"nonsense"}, 2, "unknown command"},
      // Each failure names what failed and keeps the library's own text.
      {{"fetch", Server.Url("/missing")}, 3, Server.Url("/missing") + ": HTTP/1.1 404 Not Found\n"},
      {{"fetch", refused},
       4,
       "wirebench-cli: connect to 127.0.0.1:" + std::to_string(refusing.Port()) +
           " refused (Socket Error # 10061: Connection refused.)\n"},
      // An empty label is refused by the resolver itself, so no name server
      // is asked.
      {{"fetch", "http://ann:secret@no-such-host..invalid/"},
       4,
       "wirebench-cli: cannot resolve no-such-host..invalid (Socket Error # 11001: Host not "
       "found.)\n"},
      {{"fetch", "--read-timeout", "0.3", Server.Url("/silent")},
       4,
       Server.Url("/silent") + ": Read timed out.\n"},
      {{"fetch", "ftp://ann:secret@127.0.0.1/x"}, 1, "ftp://127.0.0.1/x: Unknown Protocol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.size() > 1 ? c.Args[1] : c.Args[0]);
    const CliResult r = RunCli(c.Args);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.Exit, c.Exit) << r.Err;
    EXPECT_NE(r.Err.find(c.ErrPart), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("secret"), std::string::npos) << r.Err;
  }
  // Only the 404 and the silent answer came from the fixture.
  EXPECT_EQ(Server.RequestCount(), 2u);
}

TEST_F(CliFetch, HeadOfAMissingPageOnAKeptAliveServerExitsThreeAtOnce) {
  // The length of the page a GET would get, no body, and the connection
  // left open: the status is the whole answer.
  FixtureResponse missing("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n");
  missing.After = AfterSend::KeepOpen;
  Server.SetResponse("/missing", missing);
  const CliResult r = RunCli(
      {"fetch", "-X", "HEAD", "--read-timeout", "5000", Server.Url("/missing")}, {}, -1, 4000);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.Exit, 3) << r.Err;
  EXPECT_NE(r.Err.find("404 Not Found"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Out, "");
}

TEST_F(CliFetch, VersionNamesTheProgram) {
  const CliResult r = RunCli({"--version"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_TRUE(r.Out.starts_with("wirebench-cli ")) << r.Out;
  EXPECT_GT(r.Out.size(), std::string("wirebench-cli \n").size()) << r.Out;
  EXPECT_EQ(r.Err, "");
}

TEST_F(CliFetch, AnEndlessBodyToDecodeFailsInsteadOfFillingMemory) {
  Server.SetResponse("/endless",
                     FixtureResponse::Endless("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
                                              std::string(64 * 1024, 'e')));
  const CliResult r = RunCli({"fetch", "--decode", "utf8", Server.Url("/endless")});
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("too large to decode"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Out, "");
}

// A page is streamed to its destination: the META scan looks at a bounded
// prefix, so memory stays flat whatever the size of the page.
TEST_F(CliFetch, ALargePageToADiscardedOutputKeepsMemoryFlat) {
  constexpr long kBodyBytes = 256L * 1024 * 1024;
  ServeLargePage(kBodyBytes);
  const CliResult r = RunCli({"fetch", "-o", "/dev/null", Server.Url("/big")}, {}, -1, 60'000);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_LT(r.MaxRssKb, kFlatRssKb) << "peak RSS in KiB";
}

// --compare makes its four decodings one after the other, each written out
// and released before the next, so a large page costs a few bytes of memory
// per body byte instead of a dozen.
TEST_F(CliFetch, ComparingALargePageHoldsOneDecodingAtATime) {
  constexpr long kBodyBytes = 60L * 1024 * 1024;
  ServeLargePage(kBodyBytes);
  const CliResult r =
      RunCli({"fetch", "--compare", "-o", "/dev/null", Server.Url("/big")},
             {"WIREBENCH_ANSI_CODEPAGE=1252", "ASAN_OPTIONS=" + AsanOptionsWithoutQuarantine()}, -1,
             240'000);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_LT(r.MaxRssKb, 400L * 1024) << "peak RSS in KiB";
}

// A server that refuses an upload answers at once and resets the connection
// while the body is still going out: the answer is what the user sees.
TEST_F(CliFetch, AnEarlyAnswerToAnUploadExitsWithItsStatus) {
  TempDir dir;
  const fs::path file = dir.Path / "upload.bin";
  {
    std::ofstream out(file, std::ios::binary);
    const std::string block(1024 * 1024, 'u');
    for (int i = 0; i < 50; ++i) out << block;
  }
  LoopbackListener listener;
  std::thread server([&listener] { AnswerEarlyAndGo(listener, true); });
  const CliResult r = RunCli({"fetch", "-d", "@" + file.string(),
                              "http://127.0.0.1:" + std::to_string(listener.Port()) + "/upload"});
  server.join();
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.Exit, 3) << r.Err;
  EXPECT_NE(r.Err.find("HTTP/1.1 413 Payload Too Large"), std::string::npos) << r.Err;
}

// Each row ends as a person would want it to, fast, with an exit status
// that tells what happened.
TEST_F(CliFetch, CutSlowOrRefusedAnswersExitWithTheirStatus) {
  Server.SetResponse("/short",
                     FixtureResponse::Closing("HTTP/1.1 200 OK\r\nContent-Length: 2048\r\n\r\n" +
                                              std::string(1024, 's')));
  Server.SetResponse("/zz",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "3\r\nabc\r\nzz\r\n");
  Server.SetResponse(
      "/trickle",
      FixtureResponse::Slowly(
          "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + std::string(500, 't'), 1, 40));
  Server.SetResponse("/private",
                     HttpResponseBytes(401, "no", "WWW-Authenticate: Basic realm=\"r\"\r\n"));
  struct Case {
    std::vector<std::string> Args;
    int Exit;
    std::string ErrPart;
    size_t OutBytes;
  } cases[] = {
      {{"fetch", Server.Url("/short")}, 4, "after 1024 of 2048 bytes", 1024},
      {{"fetch", Server.Url("/zz")}, 4, "hexadecimal", 3},
      {{"fetch", "--read-timeout", "3", "--max-time", "0.8", Server.Url("/trickle")},
       4,
       "time limit of 800 ms",
       0},
      {{"fetch", "--speed-limit", "1000", "--speed-time", "1", Server.Url("/trickle")},
       4,
       "slower than 1000 bytes per second",
       0},
      {{"fetch", "-u", "user:wrong", Server.Url("/private")}, 3, "401", 2},
      {{"fetch", "--max-time", "1.2345", Server.Url("/short")}, 2, "--max-time", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[1]);
    const CliResult r = RunCli(c.Args);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.Exit, c.Exit) << r.Err;
    EXPECT_NE(r.Err.find(c.ErrPart), std::string::npos) << r.Err;
    // What arrived of a trickle before the limit varies; everything else
    // is exact.
    if (c.Exit == 4 && c.OutBytes == 0) {
      EXPECT_LT(r.Out.size(), 500u);
    } else {
      EXPECT_EQ(r.Out.size(), c.OutBytes);
    }
  }
}

TEST_F(CliFetch, AFailureStopsTheList) {
  Server.SetResponse("/ok", HttpResponseBytes(200, "ok"));
  const CliResult r =
      RunCli({"fetch", Server.Url("/ok"), Server.Url("/missing"), Server.Url("/ok")});
  EXPECT_EQ(r.Exit, 3);
  // The 404's own body is written too.
  EXPECT_EQ(r.Out, "oknot scripted\n");
  EXPECT_EQ(Server.RequestCount(), 2u);
}

TEST_F(CliFetch, VerboseMasksCredentialsButTheyStillGoOnTheWire) {
  Server.SetResponse("/set",
                     HttpResponseBytes(200, "", "Set-Cookie: sid=cookievalue42; Path=/\r\n"));
  Server.SetResponse("/next", HttpResponseBytes(200, "done"));
  const CliResult r =
      RunCli({"fetch", "-v", "-u", "user", "-H",
              "Proxy-Authorization: Basic cHJveHk6cHc=", Server.Url("/set"), "/next"},
             {"WIREBENCH_PASSWORD=envS3cret"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "done");

  // "user:envS3cret" in Base64.
  const std::string credentials = "dXNlcjplbnZTM2NyZXQ=";
  const auto requests = Server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Authorization"), "Basic " + credentials);
  EXPECT_EQ(requests[1].Header("Cookie"), "sid=cookievalue42");

  EXPECT_NE(r.Err.find("> GET /set HTTP/1.1\n"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("< HTTP/1.1 200 OK\n"), std::string::npos) << r.Err;
  EXPECT_EQ(Occurrences(r.Err, "> Authorization: Basic ****\n"), 2u) << r.Err;
  EXPECT_EQ(Occurrences(r.Err, "> Proxy-Authorization: Basic ****\n"), 2u) << r.Err;
  EXPECT_EQ(Occurrences(r.Err, "> Cookie: ****\n"), 1u) << r.Err;
  for (const char* secret :
       {"envS3cret", "dXNlcjplbnZTM2NyZXQ", "cHJveHk6cHc", "sid=cookievalue42\n"}) {
    EXPECT_EQ(r.Err.find(secret), std::string::npos) << secret;
  }
}

TEST_F(CliFetch, LocationFollowsRedirectsAndLimitsThem) {
  Server.SetResponse("/old", HttpResponseBytes(302, "", "Location: /new\r\n"));
  Server.SetResponse("/new", HttpResponseBytes(200, "moved here"));
  Server.SetResponse("/loop", HttpResponseBytes(302, "", "Location: /loop\r\n"));

  const CliResult followed = RunCli({"fetch", "-L", Server.Url("/old")});
  EXPECT_EQ(followed.Exit, 0) << followed.Err;
  EXPECT_EQ(followed.Out, "moved here");

  // Not followed: the redirect's own answer, and where it leads.
  Server.SetResponse("/said", HttpResponseBytes(301, "see /new", "Location: /new\r\n"));
  const CliResult notFollowed = RunCli({"fetch", Server.Url("/said")});
  EXPECT_EQ(notFollowed.Exit, 0) << notFollowed.Err;
  EXPECT_EQ(notFollowed.Out, "see /new");
  EXPECT_NE(notFollowed.Err.find("301 Moved Permanently redirects to /new (-L follows it)"),
            std::string::npos)
      << notFollowed.Err;

  const CliResult ignored = RunCli({"fetch", "--ignore", "302", Server.Url("/old")});
  EXPECT_EQ(ignored.Exit, 0) << ignored.Err;
  EXPECT_EQ(ignored.Out, "");

  const size_t before = Server.RequestCount();
  const CliResult looping = RunCli({"fetch", "-L", "--max-redirs", "3", Server.Url("/loop")});
  EXPECT_EQ(looping.Exit, 1);
  EXPECT_NE(looping.Err.find("Stopped after 3 redirects"), std::string::npos) << looping.Err;
  EXPECT_EQ(Server.RequestCount() - before, 3u);
}

TEST_F(CliFetch, CustomCredentialsDoNotFollowARedirectToAnotherServer) {
  FixtureServer other;
  other.SetResponse("/landing", HttpResponseBytes(200, "landed"));
  Server.SetResponse("/away",
                     HttpResponseBytes(302, "", "Location: " + other.Url("/landing") + "\r\n"));
  const CliResult r = RunCli({"fetch", "-L", "-H", "Authorization: Bearer tok", "-H", "Cookie: c=1",
                              "-H", "X-Trace: 7", Server.Url("/away")});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "landed");
  ASSERT_EQ(Server.RequestCount(), 1u);
  EXPECT_EQ(Server.Requests()[0].Header("Authorization"), "Bearer tok");
  ASSERT_EQ(other.RequestCount(), 1u);
  const FixtureRequest landing = other.Requests()[0];
  EXPECT_EQ(landing.Header("Authorization"), "");
  EXPECT_EQ(landing.Header("Cookie"), "");
  EXPECT_EQ(landing.Header("X-Trace"), "7");
}

// The origin of a redirect is the one the client will request, however
// the Location is spelt: the custom lines reach the first server only.
TEST_F(CliFetch, CustomCredentialsFollowTheResolvedTargetOfARedirect) {
  FixtureServer other;
  other.SetDefaultResponse(HttpResponseBytes(200, "landed"));
  Server.SetDefaultResponse(HttpResponseBytes(200, "stayed"));
  for (const std::string prefix : {"/\\", "\\\\", "\\/", "//", "http://"}) {
    SCOPED_TRACE(prefix);
    Server.SetResponse(
        "/away",
        HttpResponseBytes(302, "", "Location: " + prefix + other.HostPort() + "/landing\r\n"));
    const size_t otherBefore = other.RequestCount();
    const size_t before = Server.RequestCount();
    const CliResult r = RunCli({"fetch", "-L", "-H", "Cookie: c=1", "-H",
                                "Proxy-Authorization: Basic eDp5", Server.Url("/away")});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    if (other.RequestCount() > otherBefore) {
      EXPECT_EQ(r.Out, "landed");
      EXPECT_EQ(other.Requests().back().Header("Cookie"), "");
      EXPECT_EQ(other.Requests().back().Header("Proxy-Authorization"), "");
    } else {
      ASSERT_EQ(Server.RequestCount(), before + 2);
      EXPECT_EQ(r.Out, "stayed");
      EXPECT_EQ(Server.Requests().back().Header("Cookie"), "c=1");
    }
  }
  // The plain spellings do leave the first server.
  EXPECT_GE(other.RequestCount(), 2u);
}

TEST_F(CliFetch, CookiesCarryAcrossTheUrlsOfOneRun) {
  Server.SetResponse("/set", HttpResponseBytes(200, "", "Set-Cookie: sid=42; Path=/\r\n"));
  Server.SetResponse("/check", HttpResponseBytes(200, "ok"));
  ASSERT_EQ(RunCli({"fetch", Server.Url("/set"), Server.Url("/check")}).Exit, 0);
  ASSERT_EQ(RunCli({"fetch", "--no-cookies", Server.Url("/set"), Server.Url("/check")}).Exit, 0);
  const auto requests = Server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].Header("Cookie"), "sid=42");
  EXPECT_EQ(requests[3].Header("Cookie"), "");
}

TEST_F(CliFetch, RepeatReusesOneKeptAliveConnection) {
  Server.SetResponse("/a", HttpResponseBytes(200, "a"));
  Server.SetResponse("/b", HttpResponseBytes(200, "b"));
  const CliResult r = RunCli({"fetch", "--repeat", "3", Server.Url("/a"), "/b"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "ababab");
  EXPECT_EQ(Server.RequestCount(), 6u);
  EXPECT_EQ(Server.AcceptedConnections(), 1u);
}

TEST_F(CliFetch, DataOptionsMakeTheRequestBodyAsCurlDoes) {
  TempDir dir;
  const fs::path file = dir.Path / "body.bin";
  const std::string fileBody("line1\nline2\x00end", 15);
  std::ofstream(file, std::ios::binary) << fileBody;
  const fs::path text = dir.Path / "text.txt";
  std::ofstream(text, std::ios::binary) << "a b&c";
  Server.SetDefaultResponse(HttpResponseBytes(200, "ok"));

  const std::string form = "application/x-www-form-urlencoded";
  struct Case {
    std::vector<std::string> Args;
    std::string Method;
    std::string Version;
    std::string Body;
    std::string ContentType;
  } cases[] = {
      {{"-d", "a=1&b=2"}, "POST", "HTTP/1.1", "a=1&b=2", form},
      {{"-d", "a=1", "--data-raw", "@b", "-d", "c=3"}, "POST", "HTTP/1.1", "a=1&@b&c=3", form},
      {{"-d", "@" + file.string()}, "POST", "HTTP/1.1", fileBody, form},
      {{"--data-binary", "@" + file.string(), "-H", "Content-Type: application/octet-stream"},
       "POST",
       "HTTP/1.1",
       fileBody,
       "application/octet-stream"},
      {{"--data-urlencode", "q=a b&c/é", "--data-urlencode", "=x+y", "--data-urlencode",
        "f@" + text.string()},
       "POST",
       "HTTP/1.1",
       "q=a%20b%26c%2F%C3%A9&x%2By&f=a%20b%26c",
       form},
      {{"--http1.0", "-d", "v=1"}, "POST", "HTTP/1.0", "v=1", form},
      {{"-X", "PUT", "-d", "@" + file.string()}, "PUT", "HTTP/1.1", fileBody, form},
      {{"-X", "PATCH", "-d", "{}", "-H", "Content-Type: application/json"},
       "PATCH",
       "HTTP/1.1",
       "{}",
       "application/json"},
      {{"-T", file.string()}, "PUT", "HTTP/1.1", fileBody, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Body);
    std::vector<std::string> args = {"fetch"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.push_back(Server.Url("/submit"));
    const size_t before = Server.RequestCount();
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    ASSERT_EQ(Server.RequestCount(), before + 1);
    const FixtureRequest request = Server.Requests().back();
    EXPECT_EQ(request.Method, c.Method);
    EXPECT_EQ(request.Version, c.Version);
    EXPECT_EQ(request.Body, c.Body);
    EXPECT_EQ(request.Header("Content-Length"), std::to_string(c.Body.size()));
    EXPECT_EQ(request.Header("Content-Type"), c.ContentType);
  }
  // -T to a folder URL puts the file under its own name.
  ASSERT_EQ(RunCli({"fetch", "-T", file.string(), Server.Url("/up/")}).Exit, 0);
  EXPECT_EQ(Server.Requests().back().Target, "/up/body.bin");
}

TEST_F(CliFetch, IncludeWritesTheHeadBeforeTheBodyAndHeadersReplaceTypedValues) {
  Server.SetResponse("/page", HttpResponseBytes(200, "body", "X-Served: yes\r\n"));
  const CliResult r = RunCli(
      {"fetch", "-i", "-H", "Accept: application/json", "-A", "probe/1", Server.Url("/page")});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "HTTP/1.1 200 OK\r\nX-Served: yes\r\nContent-Length: 4\r\n\r\nbody");
  const std::string head = Server.Requests()[0].Head;
  EXPECT_EQ(Occurrences(head, "Accept:"), 1u) << head;
  EXPECT_NE(head.find("Accept: application/json\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("User-Agent: probe/1\r\n"), std::string::npos) << head;
}

TEST_F(CliFetch, ProxyGetsTheAbsoluteUrl) {
  Server.SetResponse("/page", HttpResponseBytes(200, "via proxy"));
  const CliResult r =
      RunCli({"fetch", "--proxy", Server.HostPort(), "http://origin.invalid:8080/page?q=1"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "via proxy");
  ASSERT_EQ(Server.RequestCount(), 1u);
  EXPECT_EQ(Server.Requests()[0].Target, "http://origin.invalid:8080/page?q=1");
  EXPECT_EQ(RunCli({"fetch", "--proxy", "127.0.0.1:0", "http://a/"}).Exit, 2);
}

// The progress line goes to a terminal, unless the body goes there too or
// -s asks for silence.
TEST_F(CliFetch, ProgressLineShowsOnATerminalTheBodyIsNotGoingTo) {
  // 3000 bytes at 100 bytes every 50 ms: about 1.5 s.
  Server.SetResponse(
      "/slow", FixtureResponse::Slowly(HttpResponseBytes(200, std::string(3000, 'z')), 100, 50));
  struct Case {
    const char* Option;
    bool BodyToTerminal;
    bool Progress;
  } cases[] = {{"-L", false, true}, {"-s", false, false}, {"-L", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Option) + (c.BodyToTerminal ? " to the terminal" : ""));
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    const CliResult r = RunCli({"fetch", c.Option, Server.Url("/slow")}, {}, slave, 20000, {},
                               c.BodyToTerminal ? slave : -1);
    ::close(slave);
    std::string terminal;
    char buffer[4096];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) break;
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      terminal.append(buffer, static_cast<size_t>(n));
    }
    ::close(master);
    EXPECT_EQ(r.Exit, 0);
    EXPECT_EQ(c.BodyToTerminal ? terminal.size() : r.Out.size(), 3000u);
    const bool shown = terminal.find("receiving [") != std::string::npos;
    EXPECT_EQ(shown, c.Progress) << terminal;
    if (c.Progress) {
      EXPECT_NE(terminal.find("/ 2.9 KiB  "), std::string::npos) << terminal;
      EXPECT_NE(terminal.find("B/s, 0:00:0"), std::string::npos) << terminal;
      EXPECT_NE(terminal.find(" left"), std::string::npos) << terminal;
    }
  }
}

// --- https ---------------------------------------------------------------------------

const TestPki& Pki() {
  static const TestPki pki;
  return pki;
}

bool NginxMissing() {
  if (NginxServer::Available()) return false;
  if (RequirePeers()) ADD_FAILURE() << NginxServer::kBinary << " is missing";
  return true;
}

TEST(CliFetchTls, HttpsWorksWithTheTestAuthorityAndShowsTheConnectionWithV) {
  if (NginxMissing()) GTEST_SKIP() << "nginx is missing";
  NginxTlsServer nginx(Pki().CertPath("good"), Pki().KeyPath("good"));
  const std::string url = "https://127.0.0.1:" + std::to_string(nginx.Port()) + "/hello.txt";
  const CliResult r = RunCli({"fetch", "-v", "--cacert", Pki().CAPath(), url, url});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "hello from nginx\nhello from nginx\n");
  for (const char* line : {"* TLS TLSv1.3, ", "ALPN http/1.1", "* Certificate subject: ",
                           "CN = localhost", "* Certificate issuer: ", "Wirebench Test CA",
                           "* Certificate valid from ", "* Certificate verification: ok"}) {
    EXPECT_NE(r.Err.find(line), std::string::npos) << line << "\n" << r.Err;
  }
  // One connection, shown once.
  EXPECT_EQ(r.Err.find("* TLS "), r.Err.rfind("* TLS "));
  EXPECT_EQ(nginx.ConnectionCount(), 1);

  const CliResult old = RunCli({"fetch", "--tlsv1.3", "--cacert", Pki().CAPath(), url});
  EXPECT_EQ(old.Exit, 0) << old.Err;
}

TEST(CliFetchTls, EachCertificateFailureExitsFourWithItsReason) {
  if (NginxMissing()) GTEST_SKIP() << "nginx is missing";
  struct Case {
    const char* Cert;
    const char* Words;
  };
  for (const Case& c :
       {Case{"expired", "has expired"}, Case{"notyet", "not yet valid"},
        Case{"wronghost", "does not match the IP address"}, Case{"selfsigned", "self-signed"},
        Case{"unknownca", "unknown authority"}}) {
    NginxTlsServer nginx(Pki().CertPath(c.Cert), Pki().KeyPath(c.Cert));
    const std::string url = "https://127.0.0.1:" + std::to_string(nginx.Port()) + "/hello.txt";
    const CliResult r = RunCli({"fetch", "--cacert", Pki().CAPath(), url});
    EXPECT_EQ(r.Exit, 4) << c.Cert << ": " << r.Err;
    EXPECT_NE(r.Err.find(c.Words), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("127.0.0.1"), std::string::npos) << r.Err;
    EXPECT_TRUE(r.Out.empty());
    EXPECT_TRUE(nginx.AccessLines().empty()) << c.Cert;
    if (std::string(c.Cert) == "selfsigned") {
      const CliResult k = RunCli({"fetch", "-k", url});
      EXPECT_EQ(k.Exit, 0) << k.Err;
      EXPECT_EQ(k.Out, "hello from nginx\n");
      EXPECT_NE(k.Err.find("warning: --insecure"), std::string::npos) << k.Err;
    }
  }
}

TEST(CliFetchTls, TheSystemTrustStoreDoesNotKnowTheTestAuthority) {
  if (NginxMissing()) GTEST_SKIP() << "nginx is missing";
  NginxTlsServer nginx(Pki().CertPath("good"), Pki().KeyPath("good"));
  const std::string url = "https://127.0.0.1:" + std::to_string(nginx.Port()) + "/hello.txt";
  const CliResult r = RunCli({"fetch", url});
  EXPECT_EQ(r.Exit, 4) << r.Err;
  EXPECT_NE(r.Err.find("unknown authority"), std::string::npos) << r.Err;
  const CliResult folder = RunCli({"fetch", "--capath", Pki().Dir(), url});
  // A folder is looked up by hashed names, which the test folder lacks.
  EXPECT_EQ(folder.Exit, 4) << folder.Err;
  // A missing file is the user's to fix, found before anything is sent.
  const CliResult missing = RunCli({"fetch", "--cacert", Pki().Dir() + "/none.pem", url});
  EXPECT_EQ(missing.Exit, 1);
  EXPECT_NE(missing.Err.find("cannot read the CA file " + Pki().Dir() +
                             "/none.pem: No such file or directory"),
            std::string::npos)
      << missing.Err;
  EXPECT_TRUE(nginx.AccessLines().empty());
}

TEST(CliFetchTls, HttpsThroughTinyproxy) {
  if (NginxMissing()) GTEST_SKIP() << "nginx is missing";
  if (FindProgram("tinyproxy").empty()) {
    if (RequirePeers()) FAIL() << "tinyproxy is missing";
    GTEST_SKIP() << "tinyproxy is missing";
  }
  NginxTlsServer nginx(Pki().CertPath("good"), Pki().KeyPath("good"));
  TinyProxy proxy;
  const std::string url = "https://127.0.0.1:" + std::to_string(nginx.Port()) + "/hello.txt";
  const CliResult r = RunCli({"fetch", "--cacert", Pki().CAPath(), "--proxy",
                              "127.0.0.1:" + std::to_string(proxy.Port()), url, url});
  EXPECT_EQ(r.Exit, 0) << r.Err << proxy.Log();
  EXPECT_EQ(r.Out, "hello from nginx\nhello from nginx\n");
  EXPECT_EQ(nginx.ConnectionCount(), 1);
}

}  // namespace
}  // namespace wb::test

namespace wb::test {
namespace {

std::string CompressibleText() {
  std::string text;
  for (int i = 0; text.size() < 300'000; ++i) text += "row " + std::to_string(i) + " of text\n";
  return text;
}

std::string Gzip(const std::string& AText) {
  const Bytes bytes =
      Deflate(reinterpret_cast<const uint8_t*>(AText.data()), AText.size(), Wrap::GZip);
  return std::string(bytes.begin(), bytes.end());
}

// 1 GiB and 1 MiB of zeros as one gzip member of about 1 MiB, built in
// pieces so that the test never holds the decoded size.
std::string GzipBomb() {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, MAX_WBITS + 16, 9, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> zeros(1 << 20, 0);
  std::string out;
  std::vector<uint8_t> chunk(1 << 16);
  for (int piece = 0; piece <= 1025; ++piece) {
    stream.next_in = zeros.data();
    stream.avail_in = piece < 1025 ? static_cast<uInt>(zeros.size()) : 0;
    const int flush = piece < 1025 ? Z_NO_FLUSH : Z_FINISH;
    do {
      stream.next_out = chunk.data();
      stream.avail_out = static_cast<uInt>(chunk.size());
      deflate(&stream, flush);
      out.append(reinterpret_cast<char*>(chunk.data()), chunk.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return out;
}

TEST_F(CliFetch, CompressedDecodesEveryCodingAndShowsTheRatio) {
  const std::string text = CompressibleText();
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  const Bytes br = Brotli(data, text.size());
  const Bytes zstd = Zstd(data, text.size());
  Server.SetResponse("/gzip", HttpResponseBytes(200, Gzip(text), "Content-Encoding: gzip\r\n"));
  Server.SetResponse(
      "/br", HttpResponseBytes(200, std::string(br.begin(), br.end()), "Content-Encoding: br\r\n"));
  Server.SetResponse("/zstd", HttpResponseBytes(200, std::string(zstd.begin(), zstd.end()),
                                                "Content-Encoding: zstd\r\n"));
  for (const char* coding : {"gzip", "br", "zstd"}) {
    SCOPED_TRACE(coding);
    const CliResult r =
        RunCli({"fetch", "--compressed", "-v", Server.Url(std::string("/") + coding)});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(r.Out == text) << "decoded body differs, " << r.Out.size() << " bytes";
    EXPECT_NE(r.Err.find("> Accept-Encoding: deflate, gzip, br, zstd, identity"), std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find(std::string("* Decoded ") + coding + " body: "), std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find(" -> " + std::to_string(text.size()) + " bytes ("), std::string::npos)
        << r.Err;
  }
  // Without the option the body is written as sent.
  const CliResult plain = RunCli({"fetch", Server.Url("/br")});
  EXPECT_EQ(plain.Exit, 0) << plain.Err;
  EXPECT_TRUE(plain.Out == std::string(br.begin(), br.end()));
}

// A body that does not decode is a failed transfer: exit 4 with the
// decoder's reason, and what decoded before the fault is still written.
TEST_F(CliFetch, CompressedCorruptOrCutBodiesExitWithTheReason) {
  const std::string text = CompressibleText();
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  const std::string gzip = Gzip(text);
  std::string badHeader = gzip;
  badHeader[0] = 'X';
  std::string badCrc = gzip;
  badCrc[gzip.size() - 6] ^= 1;
  const Bytes br = Brotli(data, text.size());
  const Bytes zstd = Zstd(data, text.size());
  struct Case {
    const char* Path;
    std::string Body;
    const char* Coding;
    std::string ErrPart;
    bool WholeTextOut;  // the fault comes after the last decoded byte
  } cases[] = {
      {"/corrupt", badHeader, "gzip", "Corrupt gzip data", false},
      {"/cut", gzip.substr(0, gzip.size() / 2), "gzip", "ends before the end of its stream", false},
      {"/crc", badCrc, "gzip", "Corrupt gzip data", true},
      {"/br-cut", std::string(br.begin(), br.end() - 4), "br", "ends before the end", false},
      {"/zstd-extra", std::string(zstd.begin(), zstd.end()) + "junk", "zstd", "Corrupt zstd data",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    Server.SetResponse(
        c.Path,
        HttpResponseBytes(200, c.Body, std::string("Content-Encoding: ") + c.Coding + "\r\n"));
    const CliResult r = RunCli({"fetch", "--compressed", Server.Url(c.Path)});
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.Exit, 4) << r.Err;
    EXPECT_NE(r.Err.find(Server.Url(c.Path) + ": "), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(c.ErrPart), std::string::npos) << r.Err;
    EXPECT_TRUE(text.starts_with(r.Out)) << r.Out.size() << " bytes out";
    if (c.WholeTextOut) {
      EXPECT_EQ(r.Out.size(), text.size());
    }
  }
}

// A coding the client does not undo (an unknown or a stacked one) fails
// the command with exit 4 after the body was written as it came.
TEST_F(CliFetch, CompressedBodiesInACodingNotUndoneExitWithTheReason) {
  const std::string text = CompressibleText();
  const std::string twice = Gzip(Gzip(text));
  for (const char* coding : {"x-foo", "gzip, gzip"}) {
    SCOPED_TRACE(coding);
    Server.SetResponse(
        "/other",
        HttpResponseBytes(200, twice, std::string("Content-Encoding: ") + coding + "\r\n"));
    const CliResult r = RunCli({"fetch", "--compressed", Server.Url("/other")});
    EXPECT_EQ(r.Exit, 4) << r.Err;
    EXPECT_NE(r.Err.find(std::string("Body not decoded: its Content-Encoding \"") + coding),
              std::string::npos)
        << r.Err;
    EXPECT_TRUE(r.Out == twice) << r.Out.size() << " bytes out";
  }
  Server.SetResponse("/empty", HttpResponseBytes(200, "", "Content-Encoding: x-foo\r\n"));
  EXPECT_EQ(RunCli({"fetch", "--compressed", Server.Url("/empty")}).Exit, 0);
}

// The bomb decodes to its limit (1 GiB) and stops there with an error;
// decoded bytes stream out, so memory stays flat.
TEST_F(CliFetch, CompressedBombStopsAtTheLimitWithFlatMemory) {
  Server.SetResponse("/bomb", HttpResponseBytes(200, GzipBomb(), "Content-Encoding: gzip\r\n"));
  const CliResult r =
      RunCli({"fetch", "--compressed", "-o", "/dev/null", Server.Url("/bomb")}, {}, -1, 80'000);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.Exit, 4);
  EXPECT_NE(r.Err.find("exceeds the limit of 1073741824 bytes"), std::string::npos) << r.Err;
  EXPECT_LT(r.MaxRssKb, kFlatRssKb) << "peak RSS in KiB";
}

TEST(CliFetchCompressed, NginxGzipAndGzipStaticGiveTheFileBytes) {
  if (NginxMissing()) GTEST_SKIP() << "nginx is missing";
  NginxServer nginx;
  const std::string text = CompressibleText();
  nginx.WriteFile("gz/page.txt", text);
  nginx.WriteFile("static/file.txt", text);
  nginx.WriteFile("static/file.txt.gz", Gzip(text));
  const std::string base = "http://127.0.0.1:" + std::to_string(nginx.Port());
  for (const char* path : {"/gz/page.txt", "/static/file.txt"}) {
    SCOPED_TRACE(path);
    const CliResult r = RunCli({"fetch", "--compressed", "-v", base + path});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(r.Out == text) << "decoded body differs, " << r.Out.size() << " bytes";
    EXPECT_NE(r.Err.find("< Content-Encoding: gzip"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("* Decoded gzip body: "), std::string::npos) << r.Err;
    const CliResult plain = RunCli({"fetch", "-v", base + path});
    EXPECT_EQ(plain.Exit, 0) << plain.Err;
    EXPECT_TRUE(plain.Out == text);
    EXPECT_EQ(plain.Err.find("Content-Encoding"), std::string::npos) << plain.Err;
  }
}

}  // namespace
}  // namespace wb::test

// --- what a curl user types -------------------------------------------------------

namespace wb::test {
namespace {

std::string Hex(std::string_view ABytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char c : ABytes) {
    text += kDigits[static_cast<unsigned char>(c) >> 4];
    text += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return text;
}

// Each line of ARgs against AServer's ATarget: the exit status, standard
// output and a piece of standard error.
struct OptionCase {
  std::vector<std::string> Args;
  int Exit;
  std::string Out;
  std::string ErrPart;  // "" : standard error must be empty
};

void RunCases(FixtureServer& AServer, const std::vector<OptionCase>& ACases,
              const std::string& ATarget) {
  for (const OptionCase& c : ACases) {
    std::vector<std::string> args = {"fetch"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.push_back(AServer.Url(ATarget));
    std::string trace;
    for (const std::string& arg : c.Args) trace += arg + " ";
    SCOPED_TRACE(trace + ATarget);
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.Exit, c.Exit) << r.Err;
    EXPECT_EQ(r.Out, c.Out);
    if (c.ErrPart.empty()) {
      EXPECT_EQ(r.Err, "");
    } else {
      EXPECT_NE(r.Err.find(c.ErrPart), std::string::npos) << r.Err;
    }
  }
}

TEST_F(CliFetch, SilentShowErrorAndFailBundlesMeanWhatTheyMeanToCurl) {
  const std::string json = "{\"error\":\"no such item\"}";
  Server.SetResponse("/missing",
                     HttpResponseBytes(404, json, "Content-Type: application/json\r\n"));
  Server.SetResponse("/moved", HttpResponseBytes(302, "go", "Location: /missing\r\n"));
  Server.SetResponse("/ok", HttpResponseBytes(200, "fine"));
  const std::string line = Server.Url("/missing") + ": HTTP/1.1 404 Not Found";
  RunCases(Server,
           {
               {{"-s"}, 0, "fine", ""},
               {{"-sS"}, 0, "fine", ""},
               {{"-fsSL"}, 0, "fine", ""},
           },
           "/ok");
  RunCases(Server,
           {
               // The body of an error status is written, and the status fails.
               {{}, 3, json, line},
               {{"-s"}, 3, json, ""},
               {{"-sS"}, 3, json, line},
               {{"-f"}, 3, "", line},
               {{"-fs"}, 3, "", ""},
               {{"-i"},
                3,
                "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(json.size()) + "\r\n\r\n" + json,
                line},
               {{"--ignore", "404"}, 0, "", ""},
           },
           "/missing");
  RunCases(Server,
           {
               {{"-sSL"}, 3, json, line},
               {{"-fsSL"}, 3, "", line},
               {{"-fsL"}, 3, "", ""},
               {{"-fs"}, 0, "go", ""},
           },
           "/moved");
}

TEST_F(CliFetch, HeadDumpHeaderRefererWriteOutAndSchemelessUrls) {
  Server.SetResponse("/page", HttpResponseBytes(200, "body!", "Content-Type: text/plain\r\n"));
  Server.SetResponse("/hop", HttpResponseBytes(301, "", "Location: /page\r\n"));
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n";
  const CliResult headOnly = RunCli({"fetch", "-I", Server.Url("/page")});
  EXPECT_EQ(headOnly.Exit, 0) << headOnly.Err;
  EXPECT_EQ(headOnly.Out, head);
  EXPECT_EQ(Server.Requests().back().Method, "HEAD");

  TempDir dir;
  const fs::path heads = dir.Path / "heads.txt";
  const CliResult r =
      RunCli({"fetch", "-L", "-e", "http://from.example/", "-D", heads.string(), "-w",
              "\\n%{http_code} %{size_download} %{num_redirects} %{content_type} "
              "%{url_effective} %%",
              Server.HostPort() + "/hop"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "body!\n200 5 1 text/plain " + Server.Url("/page") + " %");
  EXPECT_EQ(
      ReadFile(heads),
      "HTTP/1.1 301 Moved Permanently\r\nLocation: /page\r\nContent-Length: 0\r\n\r\n" + head);
  EXPECT_EQ(Server.Requests().back().Header("Referer"), "http://from.example/");

  const CliResult timed = RunCli({"fetch", "-o", "/dev/null", "-w", "%{time_total}",
                                  "--connect-timeout", "2.5", Server.Url("/page")});
  EXPECT_EQ(timed.Exit, 0) << timed.Err;
  EXPECT_GT(std::stod(timed.Out), 0.0);
  EXPECT_LT(std::stod(timed.Out), 10.0);
}

TEST_F(CliFetch, RemoteNameAndSafeOutputFiles) {
  TempDir dir;
  const fs::path page = dir.Path / "page.html";
  Server.SetResponse("/page.html", HttpResponseBytes(200, "new copy"));
  Server.SetResponse("/gone", HttpResponseBytes(404, "not here"));
  Server.SetResponse("/cut",
                     FixtureResponse::Closing("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" +
                                              std::string(40, 'c')));
  RefusingPort refusing;
  const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/";
  const auto good = [&page] { std::ofstream(page, std::ios::binary) << "good copy"; };

  // A failure before any byte, or -f on an error status, leaves the file.
  good();
  EXPECT_EQ(RunCli({"fetch", "-o", page.string(), refused}).Exit, 4);
  EXPECT_EQ(ReadFile(page), "good copy");
  EXPECT_EQ(RunCli({"fetch", "-f", "-o", page.string(), Server.Url("/gone")}).Exit, 3);
  EXPECT_EQ(ReadFile(page), "good copy");
  // A cut body stays beside it, named in the message.
  const CliResult cut = RunCli({"fetch", "-o", page.string(), Server.Url("/cut")});
  EXPECT_EQ(cut.Exit, 4);
  EXPECT_EQ(ReadFile(page), "good copy");
  EXPECT_EQ(ReadFile(page.string() + ".part"), std::string(40, 'c'));
  EXPECT_NE(cut.Err.find("the 40 bytes that arrived are in " + page.string() + ".part"),
            std::string::npos)
      << cut.Err;
  // A complete body replaces it; an error's complete body too, as curl.
  EXPECT_EQ(RunCli({"fetch", "-o", page.string(), Server.Url("/page.html")}).Exit, 0);
  EXPECT_EQ(ReadFile(page), "new copy");
  EXPECT_EQ(RunCli({"fetch", "-o", page.string(), Server.Url("/gone")}).Exit, 3);
  EXPECT_EQ(ReadFile(page), "not here");
  // No temporary file is left behind.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path)) ++files;
  EXPECT_EQ(files, 2u);

  const CliResult dash = RunCli({"fetch", "-o", "-", Server.Url("/page.html")});
  EXPECT_EQ(dash.Out, "new copy");
  const CliResult remote =
      RunCli({"fetch", "-sO", Server.Url("/page.html?x=1")}, {}, -1, 20000, dir.Path.string());
  EXPECT_EQ(remote.Exit, 0) << remote.Err;
  EXPECT_EQ(ReadFile(page), "new copy");
  EXPECT_EQ(RunCli({"fetch", "-O", Server.Url("/")}, {}, -1, 20000, dir.Path.string()).Exit, 2);
}

TEST_F(CliFetch, ResolveIpVersionsAndCookiesOnTheCommandLine) {
  Server.SetDefaultResponse(HttpResponseBytes(200, "ok"));
  const std::string port = std::to_string(Server.Port());
  const CliResult r = RunCli({"fetch", "--resolve", "Shop.Test:" + port + ":127.0.0.1", "-b",
                              "a=1; b=2", "-4", "http://shop.test:" + port + "/x"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  const FixtureRequest request = Server.Requests().back();
  EXPECT_EQ(request.Header("Host"), "shop.test:" + port);
  EXPECT_EQ(request.Header("Cookie"), "a=1; b=2");
  // -6 looks for an IPv6 address of an IPv4 literal, and -4 the other way.
  const CliResult six = RunCli({"fetch", "-6", Server.Url("/x")});
  EXPECT_EQ(six.Exit, 4) << six.Err;
  EXPECT_NE(six.Err.find("cannot resolve 127.0.0.1"), std::string::npos) << six.Err;
  EXPECT_EQ(RunCli({"fetch", "-4", "http://[::1]:" + port + "/"}).Exit, 4);
  EXPECT_EQ(RunCli({"fetch", "--resolve", "a.test:x:127.0.0.1", "http://a.test/"}).Exit, 2);
}

TEST_F(CliFetch, ProxyOptionAndTheEnvironmentAsCurlReadsThem) {
  Server.SetDefaultResponse(HttpResponseBytes(200, "via"));
  const std::string proxy = "http://" + Server.HostPort();
  const std::string target = "http://origin.invalid/p";
  struct Case {
    std::vector<std::string> Args;
    std::vector<std::string> Env;
    bool ThroughProxy;
  } cases[] = {
      {{"-x", proxy}, {}, true},
      {{"-x", Server.HostPort()}, {}, true},
      {{}, {"http_proxy=" + proxy}, true},
      {{}, {"ALL_PROXY=" + proxy}, true},
      // HTTP_PROXY is not read: a CGI program gets the client's "Proxy:"
      // header under that name.
      {{}, {"HTTP_PROXY=" + proxy}, false},
      {{}, {"http_proxy=" + proxy, "NO_PROXY=.invalid"}, false},
      {{"-x", proxy, "--noproxy", "*"}, {}, false},
      {{"-x", "http://u:p%40ss@" + Server.HostPort()}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.empty() ? c.Env[0] : c.Args[1]);
    std::vector<std::string> args = {"fetch", "--connect-timeout", "2"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.push_back(target);
    const size_t before = Server.RequestCount();
    const CliResult r = RunCli(args, c.Env);
    if (c.ThroughProxy) {
      EXPECT_EQ(r.Exit, 0) << r.Err;
      ASSERT_EQ(Server.RequestCount(), before + 1);
      EXPECT_EQ(Server.Requests().back().Target, target);
    } else {
      EXPECT_EQ(r.Exit, 4) << r.Err;
      EXPECT_NE(r.Err.find("cannot resolve origin.invalid"), std::string::npos) << r.Err;
      EXPECT_EQ(Server.RequestCount(), before);
    }
  }
  // "u:p@ss" in Base64, to the proxy only.
  EXPECT_EQ(Server.Requests().back().Header("Proxy-Authorization"), "Basic dTpwQHNz");
  EXPECT_EQ(RunCli({"fetch", "-x", "ftp://p:1", target}).Exit, 2);
  EXPECT_EQ(RunCli({"fetch", target}, {"http_proxy=http://p:0"}).Exit, 2);
}

TEST(CliFetchProxy, TheProxyEnvironmentThroughTinyproxyWithItsPassword) {
  if (FindProgram("tinyproxy").empty()) {
    if (RequirePeers()) FAIL() << "tinyproxy is missing";
    GTEST_SKIP() << "tinyproxy is missing";
  }
  FixtureServer origin;
  origin.SetResponse("/p", HttpResponseBytes(200, "origin"));
  TinyProxy proxy("ann", "pw1");
  const std::string at = "127.0.0.1:" + std::to_string(proxy.Port());
  const CliResult r =
      RunCli({"fetch", "-v", origin.Url("/p")}, {"http_proxy=http://ann:pw1@" + at});
  EXPECT_EQ(r.Exit, 0) << r.Err << proxy.Log();
  EXPECT_EQ(r.Out, "origin");
  EXPECT_NE(r.Err.find("* Using HTTP proxy " + at + ", as user ann"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find("pw1"), std::string::npos) << r.Err;
  ASSERT_EQ(origin.RequestCount(), 1u);
  // The proxy's credentials stay with the proxy.
  EXPECT_EQ(origin.Requests()[0].Header("Proxy-Authorization"), "");
  EXPECT_NE(origin.Requests()[0].Header("Via"), "");

  const CliResult refused =
      RunCli({"fetch", "--proxy-user", "ann:wrong", "-x", at, origin.Url("/p")});
  EXPECT_EQ(refused.Exit, 3) << refused.Err;
  // tinyproxy refuses with a 401 of its own.
  EXPECT_NE(refused.Err.find(origin.Url("/p") + ": HTTP/1.0 401"), std::string::npos)
      << refused.Err;
  EXPECT_EQ(origin.RequestCount(), 1u);
}

// The SOCKS5 negotiation itself is the socket layer's; here: the options
// reach it, and the connection goes to the proxy, not to the target.
TEST_F(CliFetch, SocksProxyOptionsConnectToTheProxy) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-x", "socks5h://u:p@127.0.0.1:PORT"},
        std::vector<std::string>{"--socks5-hostname", "127.0.0.1:PORT"},
        std::vector<std::string>{"-x", "socks5://127.0.0.1:PORT", "--proxy-user", "u:p"}}) {
    SCOPED_TRACE(options[1]);
    LoopbackListener listener;
    std::vector<std::string> args = {"fetch", "-v", "--max-time", "2"};
    for (std::string option : options) {
      const size_t port = option.find("PORT");
      if (port != std::string::npos) option.replace(port, 4, std::to_string(listener.Port()));
      args.push_back(option);
    }
    args.push_back("http://target.invalid/x");
    std::thread accept([&listener] { listener.Accept(3000); });
    const CliResult r = RunCli(args, {"ALL_PROXY=http://127.0.0.1:1"});
    accept.join();
    EXPECT_NE(r.Exit, 0);
    const bool remote = options[1].starts_with("socks5h") || options[0] == "--socks5-hostname";
    EXPECT_NE(r.Err.find("* Using SOCKS5 proxy 127.0.0.1:" + std::to_string(listener.Port()) +
                         (remote ? " (the proxy resolves" : " (the host name is resolved here")),
              std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("* Connecting to 127.0.0.1"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("cannot resolve target.invalid"), std::string::npos) << r.Err;
  }
}

TEST_F(CliFetch, CredentialsFromTheUrlAndAuthSchemeOptions) {
  FixtureServer other;
  other.SetDefaultResponse(HttpResponseBytes(200, "other"));
  Server.SetResponse("/away",
                     HttpResponseBytes(302, "", "Location: " + other.Url("/landing") + "\r\n"));
  Server.SetResponse("/in", HttpResponseBytes(200, "in"));
  const std::string withUser = "http://alice:s%3Acret@" + Server.HostPort();
  const CliResult r = RunCli({"fetch", "-v", "-L", withUser + "/in", withUser + "/away"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "inother");
  // "alice:s:cret" in Base64.
  EXPECT_EQ(Server.Requests()[0].Header("Authorization"), "Basic YWxpY2U6czpjcmV0");
  ASSERT_EQ(other.RequestCount(), 1u);
  EXPECT_EQ(other.Requests()[0].Header("Authorization"), "");
  for (const char* secret : {"s%3Acret", "s:cret", "YWxpY2U6czpjcmV0"}) {
    EXPECT_EQ(r.Err.find(secret), std::string::npos) << secret << "\n" << r.Err;
  }

  // -u NAME with no password and no terminal: an error, nothing sent.
  const size_t before = Server.RequestCount();
  const CliResult noPassword = RunCli({"fetch", "-u", "alice", Server.Url("/in")});
  EXPECT_EQ(noPassword.Exit, 2);
  EXPECT_NE(noPassword.Err.find("without a password"), std::string::npos) << noPassword.Err;
  EXPECT_EQ(Server.RequestCount(), before);

  // --anyauth and --digest send nothing before the server asks.
  Server.SetResponses("/private",
                      {HttpResponseBytes(401, "who?", "WWW-Authenticate: Basic realm=\"r\"\r\n"),
                       HttpResponseBytes(200, "welcome")});
  const CliResult any = RunCli({"fetch", "--anyauth", "-u", "a:b", Server.Url("/private")});
  EXPECT_EQ(any.Exit, 0) << any.Err;
  EXPECT_EQ(any.Out, "welcome");
  const auto requests = Server.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2].Header("Authorization"), "");
  EXPECT_EQ(requests.back().Header("Authorization"), "Basic YTpi");
}

// Each part as Python's email package reads it: name, file name, type and
// the content in hex.
std::string PartsByPython(const std::string& AContentType, const std::string& ABody) {
  TempDir dir;
  const fs::path message = dir.Path / "message";
  std::ofstream(message, std::ios::binary) << "Content-Type: " << AContentType << "\r\n\r\n"
                                           << ABody;
  const fs::path script = dir.Path / "parse.py";
  std::ofstream(script) << "import email, email.policy, sys\n"
                           "m = email.message_from_binary_file(open(sys.argv[1], 'rb'),\n"
                           "    policy=email.policy.HTTP)\n"
                           "assert m.is_multipart() and not m.defects, m.defects\n"
                           "for p in m.iter_parts():\n"
                           "    assert not p.defects, p.defects\n"
                           "    print(p.get_param('name', header='content-disposition'),\n"
                           "          p.get_filename() or '-', p.get('content-type', '-'),\n"
                           "          p.get_payload(decode=True).hex())\n";
  const CliResult parsed = [&] {
    CliResult r;
    const std::string command =
        PythonHttpServer::Interpreter() + " " + script.string() + " " + message.string() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    size_t n = 0;
    while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.Out.append(buffer, n);
    r.Exit = pipe ? ::pclose(pipe) : -1;
    return r;
  }();
  EXPECT_EQ(parsed.Exit, 0) << parsed.Out;
  return parsed.Out;
}

TEST_F(CliFetch, FormPartsAreMultipartAsAParserReadsThem) {
  if (!PythonHttpServer::Available()) WB_PEER_MISSING(PythonMissing());
  TempDir dir;
  // The parser reads CR LF inside a part as LF: the bytes are compared
  // exactly on the wire below.
  const std::string photo("\xFF\xD8\xFF\xE0 jpeg\n--bytes\x00", 16);
  std::ofstream(dir.Path / "photo.jpg", std::ios::binary) << photo;
  std::ofstream(dir.Path / "notes.txt", std::ios::binary) << "from a file";
  Server.SetDefaultResponse(HttpResponseBytes(200, "ok"));
  const CliResult r = RunCli(
      {"fetch", "-F", "note=a b&c", "-F", "x=1+1", "-F", "f=@" + (dir.Path / "photo.jpg").string(),
       "-F", "g=@" + (dir.Path / "notes.txt").string() + ";type=text/x-notes;filename=n.txt", "-F",
       "h=<" + (dir.Path / "notes.txt").string(), Server.Url("/form")});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const FixtureRequest request = Server.Requests().back();
  EXPECT_EQ(request.Method, "POST");
  EXPECT_EQ(request.Version, "HTTP/1.1");
  const std::string type = request.Header("Content-Type");
  EXPECT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  EXPECT_NE(request.Body.find("Content-Type: image/jpeg\r\n\r\n" + photo + "\r\n--"),
            std::string::npos);
  EXPECT_EQ(PartsByPython(type, request.Body),
            "note - - " + Hex("a b&c") + "\nx - - " + Hex("1+1") + "\nf photo.jpg image/jpeg " +
                Hex(photo) + "\ng n.txt text/x-notes " + Hex("from a file") + "\nh - - " +
                Hex("from a file") + "\n");
  EXPECT_EQ(RunCli({"fetch", "-F", "f=@" + (dir.Path / "none").string(), Server.Url("/form")}).Exit,
            1);
}

// -u NAME on a terminal asks for the password there, without echo: the
// program runs in a session of its own whose terminal is a pseudo-terminal.
TEST_F(CliFetch, UserWithoutPasswordIsAskedOnTheTerminalWithoutEcho) {
  Server.SetResponse("/in", HttpResponseBytes(200, "in"));
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opened after setsid, the terminal becomes the session's own.
  posix_spawn_file_actions_addopen(&actions, 0, ::ptsname(master), O_RDWR, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<std::string> args = {CliPath(), "fetch", "-u", "alice", Server.Url("/in")};
  std::vector<std::string> env = ChildEnvironment({});
  auto argv = CStrings(args);
  auto envp = CStrings(env);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, args[0].c_str(), &actions, &attributes, argv.data(), envp.data()),
            0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  std::string terminal;
  char buffer[1024];
  bool answered = false;
  for (int round = 0; round < 100; ++round) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      terminal.append(buffer, static_cast<size_t>(n));
    }
    if (!answered && terminal.find("password for user 'alice':") != std::string::npos) {
      ASSERT_EQ(::write(master, "t3rm!nal\n", 9), 9);
      answered = true;
    }
    if (answered && Server.RequestCount() > 0) break;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 100) > 0;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    terminal.append(buffer, static_cast<size_t>(n));
  }
  ::close(master);
  EXPECT_TRUE(answered) << terminal;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << terminal;
  ASSERT_EQ(Server.RequestCount(), 1u);
  // "alice:t3rm!nal" in Base64.
  EXPECT_EQ(Server.Requests()[0].Header("Authorization"), "Basic YWxpY2U6dDNybSFuYWw=");
  EXPECT_EQ(terminal.find("t3rm"), std::string::npos) << terminal;
}

// End to end through real peers: SOCKS5 by microsocks with a password,
// Digest by Apache with -u alone and with --digest.
TEST(CliFetchPeers, SocksProxiesAndDigestThroughRealPeers) {
  if (!MicrosocksProxy::Available()) WB_PEER_MISSING("microsocks");
  FixtureServer origin;
  origin.SetResponse("/s", HttpResponseBytes(200, "through socks"));
  MicrosocksProxy socks("sam", "s0cks");
  const std::string at = "127.0.0.1:" + std::to_string(socks.Port());
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-x", "socks5h://sam:s0cks@" + at},
        std::vector<std::string>{"-x", "socks5://" + at, "-U", "sam:s0cks"},
        std::vector<std::string>{"--socks5-hostname", at, "--proxy-user", "sam:s0cks"}}) {
    SCOPED_TRACE(options[0] + " " + options[1]);
    std::vector<std::string> args = {"fetch", "-v"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(origin.Url("/s"));
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.Exit, 0) << r.Err << socks.Log();
    EXPECT_EQ(r.Out, "through socks");
    EXPECT_EQ(r.Err.find("s0cks"), std::string::npos) << r.Err;
  }
  const CliResult env =
      RunCli({"fetch", origin.Url("/s")}, {"ALL_PROXY=socks5h://sam:s0cks@" + at});
  EXPECT_EQ(env.Exit, 0) << env.Err;
  const CliResult wrong = RunCli({"fetch", "-x", "socks5h://sam:nope@" + at, origin.Url("/s")});
  EXPECT_EQ(wrong.Exit, 4) << wrong.Err;
  EXPECT_EQ(origin.RequestCount(), 4u);

  if (!ApacheDigestServer::Available()) WB_PEER_MISSING("apache2 with mod_auth_digest");
  ApacheDigestServer apache("ann", "d1gest");
  const std::string url = "http://127.0.0.1:" + std::to_string(apache.Port()) + "/hello.txt";
  for (const char* scheme : {"--basic", "--digest", "--anyauth"}) {
    SCOPED_TRACE(scheme);
    const CliResult r = RunCli({"fetch", "-v", scheme, "-u", "ann:d1gest", url});
    EXPECT_EQ(r.Exit, 0) << r.Err << apache.Log();
    EXPECT_EQ(r.Out, "hello from apache\n");
    EXPECT_NE(r.Err.find("* The server asks for Digest"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("> Authorization: Digest ****"), std::string::npos) << r.Err;
    // Basic goes out before the challenge only by default (--basic), once.
    EXPECT_EQ(Occurrences(r.Err, "> Authorization: Basic"),
              std::string(scheme) == "--basic" ? 1u : 0u)
        << r.Err;
  }
  const CliResult refused = RunCli({"fetch", "-u", "ann:wrong", url});
  EXPECT_EQ(refused.Exit, 3) << refused.Err;
  EXPECT_NE(refused.Err.find("401"), std::string::npos) << refused.Err;
}

// -c writes the run's cookies to a jar that -b reads in a later run.
TEST_F(CliFetch, CookieJarFilesCarryCookiesFromOneRunToTheNext) {
  Server.SetResponse("/set", HttpResponseBytes(200, "", "Set-Cookie: sid=42; Path=/\r\n"));
  Server.SetResponse("/check", HttpResponseBytes(200, "ok"));
  TempDir dir;
  const fs::path jar = dir.Path / "jar.txt";
  const CliResult first = RunCli({"fetch", "-c", jar.string(), Server.Url("/set")});
  EXPECT_EQ(first.Exit, 0) << first.Err;
  EXPECT_NE(ReadFile(jar).find("\tsid\t42"), std::string::npos) << ReadFile(jar);
  const CliResult second = RunCli({"fetch", "-b", jar.string(), Server.Url("/check")});
  EXPECT_EQ(second.Exit, 0) << second.Err;
  EXPECT_EQ(Server.Requests().back().Header("Cookie"), "sid=42");
  const CliResult missing =
      RunCli({"fetch", "-b", (dir.Path / "none").string(), Server.Url("/check")});
  EXPECT_EQ(missing.Exit, 1);
  EXPECT_NE(missing.Err.find("none"), std::string::npos) << missing.Err;
}

TEST_F(CliFetch, HelpListsTheOptionsInGroupsACurlUserKnows) {
  const CliResult r = RunCli({"fetch", "--help"});
  EXPECT_EQ(r.Exit, 0);
  size_t last = 0;
  for (const char* group :
       {"\nRequest:\n", "\nAuthentication:\n", "\nConnection:\n", "\nRedirects and cookies:\n",
        "\nTLS:\n", "\nOutput:\n", "\nExit status:"}) {
    const size_t at = r.Out.find(group);
    EXPECT_NE(at, std::string::npos) << group;
    EXPECT_GT(at, last) << group;
    last = at;
  }
  for (const char* option :
       {"-X, --request",     "-d, --data",      "--data-urlencode", "-F, --form",
        "-T, --upload-file", "-u, --user",      "--digest",         "-x, --proxy",
        "--socks5-hostname", "--resolve",       "-4, --ipv4",       "-m, --max-time",
        "-L, --location",    "--cacert",        "-o, --output",     "-O, --remote-name",
        "-D, --dump-header", "-w, --write-out", "-f, --fail",       "-s, --silent",
        "-S, --show-error",  "-I, --head",      "-e, --referer",    "-b, --cookie"}) {
    EXPECT_NE(r.Out.find(option), std::string::npos) << option;
  }
}

// Reads one request and drops its body: the count of body bytes.
int64_t DiscardOneUpload(LoopbackListener& AListener) {
  UniqueFd fd = AListener.Accept(10000);
  if (!fd.Valid()) return -1;
  std::string head;
  char c = 0;
  while (!head.ends_with("\r\n\r\n") && ::recv(fd.Get(), &c, 1, 0) == 1) head += c;
  const std::string lower = AsciiLowerText(head);
  const size_t at = lower.find("content-length:");
  if (at == std::string::npos) return -1;
  const int64_t length = std::stoll(head.substr(at + 15));
  std::vector<char> buffer(1 << 20);
  int64_t received = 0;
  while (received < length) {
    const ssize_t n = ::recv(fd.Get(), buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    received += n;
  }
  SendAll(fd.Get(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  return received;
}

// A 1 GiB file (sparse: no disk space) goes out as it is read.
TEST_F(CliFetch, UploadsOfAGibibyteKeepMemoryFlat) {
  TempDir dir;
  const fs::path big = dir.Path / "big.bin";
  std::ofstream(big).close();
  fs::resize_file(big, int64_t{1} << 30);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-T", big.string()},
        std::vector<std::string>{"-F", "f=@" + big.string()}}) {
    SCOPED_TRACE(options[0]);
    LoopbackListener listener;
    int64_t received = 0;
    std::thread server([&] { received = DiscardOneUpload(listener); });
    std::vector<std::string> args = {"fetch"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("http://127.0.0.1:" + std::to_string(listener.Port()) + "/up");
    const CliResult r = RunCli(args, {}, -1, 120'000);
    server.join();
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, "ok");
    EXPECT_GE(received, int64_t{1} << 30);
    EXPECT_LT(r.MaxRssKb, kFlatRssKb) << "peak RSS in KiB";
  }
}

}  // namespace
}  // namespace wb::test

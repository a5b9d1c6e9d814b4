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

#include "support/Compressors.h"
#include "support/ExternalServers.h"
#include "support/FixtureServer.h"
#include "support/Loopback.h"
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
    if (entry.starts_with("WIREBENCH_PASSWORD=") || entry.starts_with("WIREBENCH_ANSI_CODEPAGE=") ||
        replaced(entry)) {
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
                 int AStderrFd = -1, int ATimeoutMs = 20000) {
  CliResult result;
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, AStderrFd >= 0 ? AStderrFd : errPipe[1], 2);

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
      {{"fetch", "--read-timeout", "300", Server.Url("/silent")},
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
      {{"fetch", "--read-timeout", "3000", "--max-time", "0.8", Server.Url("/trickle")},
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
  EXPECT_EQ(r.Out, "ok");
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

  const CliResult notFollowed = RunCli({"fetch", Server.Url("/old")});
  EXPECT_EQ(notFollowed.Exit, 3);
  EXPECT_NE(notFollowed.Err.find("302"), std::string::npos);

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

TEST_F(CliFetch, FormLinesAndDataMakeTheRequestBody) {
  TempDir dir;
  const fs::path file = dir.Path / "body.bin";
  const std::string fileBody("line1\nline2\x00end", 15);
  std::ofstream(file, std::ios::binary) << fileBody;
  Server.SetDefaultResponse(HttpResponseBytes(200, "ok"));

  struct Case {
    std::vector<std::string> Args;
    std::string Method;
    std::string Version;
    std::string Body;
  } cases[] = {
      {{"-F", "a=1 2", "-F", "b=x&y"}, "POST", "HTTP/1.0", "a=1%202&b=x&y"},
      {{"--no-encode-params", "-F", "a=1 2", "-F", "b=x&y"}, "POST", "HTTP/1.0", "a=1 2&b=x&y"},
      {{"--keep-orig-protocol", "-F", "v=\xC3\xA9"}, "POST", "HTTP/1.1", "v=%C3%A9"},
      {{"-d", "@" + file.string()}, "POST", "HTTP/1.0", fileBody},
      {{"-d", "raw text=1&2"}, "POST", "HTTP/1.0", "raw text=1&2"},
      {{"-X", "PUT", "-d", "@" + file.string()}, "PUT", "HTTP/1.1", fileBody},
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
  }
  const auto requests = Server.Requests();
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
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

TEST_F(CliFetch, ProgressBarShowsOnATerminalForASlowBody) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  // 3000 bytes at 100 bytes every 50 ms: about 1.5 s.
  Server.SetResponse(
      "/slow", FixtureResponse::Slowly(HttpResponseBytes(200, std::string(3000, 'z')), 100, 50));
  const CliResult r = RunCli({"fetch", Server.Url("/slow")}, {}, slave);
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
  EXPECT_EQ(r.Out, std::string(3000, 'z'));
  EXPECT_NE(terminal.find("receiving ["), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("/ 2.9 KiB"), std::string::npos) << terminal;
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
  const CliResult missing = RunCli({"fetch", "--cacert", Pki().Dir() + "/none.pem", url});
  EXPECT_EQ(missing.Exit, 4);
  EXPECT_NE(missing.Err.find("Could not load the CA file"), std::string::npos) << missing.Err;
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

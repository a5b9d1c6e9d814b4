#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/Cli.h"
#include "cli/CliExit.h"
#include "demo/DemoSites.h"

namespace wb {

namespace {

constexpr long kDefaultSeconds = 600;
constexpr long kMaxSeconds = 7 * 24 * 3600;

struct DemoServerOptions {
  uint16_t Port = 0;
  long Seconds = kDefaultSeconds;
  bool Tls = false;
  bool Help = false;
};

void PrintUsage(std::FILE* AOut) {
  std::fputs(
      "usage: wirebench-cli demo-server [--port N] [--seconds S] [--tls]\n"
      "  Runs the demo forum on 127.0.0.1:N (an ephemeral port when N is 0 or\n"
      "  absent) and the demo stock-exchange site on the next port, prints the\n"
      "  bench settings that point at them, and stops after S seconds (default\n"
      "  600) or on Ctrl+C.\n"
      "  --tls serves both over https with a certificate authority made at\n"
      "  start-up; its certificate's file is printed, and removed at the end.\n",
      AOut);
}

std::optional<long> ParseNumber(std::string_view AText, long AMin, long AMax) {
  long value = 0;
  const auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  if (AText.empty() || ec != std::errc() || end != AText.data() + AText.size()) return {};
  if (value < AMin || value > AMax) return {};
  return value;
}

// Reads "--name value" or "--name=value"; advances VIndex past what it used.
std::optional<std::string_view> OptionValue(int argc, char** argv, int& VIndex,
                                            std::string_view AName) {
  const std::string_view arg = argv[VIndex];
  if (arg == AName) {
    if (VIndex + 1 >= argc) return {};
    return std::string_view(argv[++VIndex]);
  }
  if (arg.size() > AName.size() && arg.substr(0, AName.size()) == AName &&
      arg[AName.size()] == '=') {
    return arg.substr(AName.size() + 1);
  }
  return {};
}

bool ParseOptions(int argc, char** argv, DemoServerOptions& VOptions) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "demo-server") continue;
    if (arg == "--help" || arg == "-h") {
      VOptions.Help = true;
      return true;
    }
    if (arg == "--tls") {
      VOptions.Tls = true;
      continue;
    }
    const bool isPort = arg.starts_with("--port");
    const bool isSeconds = arg.starts_with("--seconds");
    if (!isPort && !isSeconds) {
      std::fprintf(stderr, "demo-server: unknown argument '%s'\n", argv[i]);
      return false;
    }
    const auto text = OptionValue(argc, argv, i, isPort ? "--port" : "--seconds");
    const auto value =
        text ? (isPort ? ParseNumber(*text, 0, 65535) : ParseNumber(*text, 1, kMaxSeconds))
             : std::nullopt;
    if (!value) {
      std::fprintf(stderr, "demo-server: %s needs a number (%s)\n", isPort ? "--port" : "--seconds",
                   isPort ? "0-65535" : "1-604800");
      return false;
    }
    if (isPort) {
      VOptions.Port = static_cast<uint16_t>(*value);
    } else {
      VOptions.Seconds = *value;
    }
  }
  return true;
}

// Blocks SIGINT, SIGTERM and SIGHUP (the terminal went away) in this thread,
// and so in the server thread started after it, so that they are taken by
// sigtimedwait and the run ends cleanly, its files removed.
class BlockedStopSignals {
 public:
  BlockedStopSignals() {
    sigemptyset(&FSet);
    sigaddset(&FSet, SIGINT);
    sigaddset(&FSet, SIGTERM);
    sigaddset(&FSet, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &FSet, &FOld);
  }
  ~BlockedStopSignals() { pthread_sigmask(SIG_SETMASK, &FOld, nullptr); }
  BlockedStopSignals(const BlockedStopSignals&) = delete;
  BlockedStopSignals& operator=(const BlockedStopSignals&) = delete;

  // Waits until the time is up (false) or a stop signal arrives (true).
  bool WaitFor(std::chrono::steady_clock::time_point ADeadline) const {
    for (;;) {
      const auto left = ADeadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
      const timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
      if (sigtimedwait(&FSet, nullptr, &wait) > 0) return true;
    }
  }

 private:
  sigset_t FSet;
  sigset_t FOld;
};

std::unique_ptr<DemoSites> StartSites(uint16_t APort, DemoScheme AScheme) {
  if (APort != 0 && APort < 65535) {
    try {
      return DemoSites::Start(APort, static_cast<uint16_t>(APort + 1), AScheme);
    } catch (const std::exception&) {
      // The next port is taken: let the system pick one for the stock site.
    }
  }
  return DemoSites::Start(APort, 0, AScheme);
}

}  // namespace

int RunDemoServer(int argc, char** argv) {
  DemoServerOptions options;
  if (!ParseOptions(argc, argv, options)) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  if (options.Help) {
    PrintUsage(stdout);
    return kExitOk;
  }
  const BlockedStopSignals signals;
  std::unique_ptr<DemoSites> sites;
  try {
    sites = StartSites(options.Port, options.Tls ? DemoScheme::Https : DemoScheme::Http);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo-server: %s\n", e.what());
    return kExitFailure;
  }
  // Printing the password is this command's purpose: the settings are what
  // a bench started elsewhere needs to log in.
  std::printf("ForumHost=%s\nStockExchangeHost=%s\nForumUserName=%s\nForumPassword=%s\n",
              sites->ForumHost().c_str(), sites->StockHost().c_str(), sites->UserName().c_str(),
              sites->Password().c_str());
  // A comment line, so that the output stays a valid settings file.
  if (sites->Https()) std::printf("# certificate authority: %s\n", sites->CAFile().c_str());
  std::fflush(stdout);
  if (sites->Https()) {
    std::fprintf(stderr,
                 "demo-server: a client must trust that certificate authority, for example "
                 "with SSL_CERT_FILE=%s or wirebench-cli fetch --cacert %s\n",
                 sites->CAFile().c_str(), sites->CAFile().c_str());
  }
  std::fprintf(stderr, "demo-server: serving for %ld s; Ctrl+C stops it\n", options.Seconds);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.Seconds);
  const bool signalled = signals.WaitFor(deadline);
  sites->Stop();
  std::fprintf(stderr, "demo-server: stopped (%s)\n", signalled ? "signal" : "time is up");
  return kExitOk;
}

}  // namespace wb

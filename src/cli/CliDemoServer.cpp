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
#include "cli/CliOptionTable.h"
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
  // Why a value was refused.
  std::string Error;
};

std::optional<long> ParseNumber(std::string_view AText, long AMin, long AMax) {
  long value = 0;
  const auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  if (AText.empty() || ec != std::errc() || end != AText.data() + AText.size()) return {};
  if (value < AMin || value > AMax) return {};
  return value;
}

bool SetPort(DemoServerOptions& VOptions, std::string_view, std::string_view AValue) {
  const auto port = ParseNumber(AValue, 0, 65535);
  if (!port) {
    VOptions.Error = "--port needs a number (0-65535)";
    return false;
  }
  VOptions.Port = static_cast<uint16_t>(*port);
  return true;
}

bool SetSeconds(DemoServerOptions& VOptions, std::string_view, std::string_view AValue) {
  const auto seconds = ParseNumber(AValue, 1, kMaxSeconds);
  if (!seconds) {
    VOptions.Error = "--seconds needs a number (1-" + std::to_string(kMaxSeconds) + ")";
    return false;
  }
  VOptions.Seconds = *seconds;
  return true;
}

// The rows name only the fields they set; g++ 12 takes the others' defaults
// for missing initializers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
constexpr TCliOption<DemoServerOptions> kDemoServerOptions[] = {
    {.Long = "port",
     .Value = "N",
     .Apply = SetPort,
     .Man = "The forum's port on 127.0.0.1 (an ephemeral one when\n"
            ".I N\n"
            "is 0 or absent); the stock-exchange site takes the next port.\n"},
    {.Long = "seconds",
     .Value = "S",
     .Apply = SetSeconds,
     .Man = "Stop after\n"
            ".I S\n"
            "seconds (default 600), or on Ctrl+C.\n"},
    {.Long = "tls",
     .Apply = SetFlag<&DemoServerOptions::Tls>,
     .Man = "Serve both sites over https with a certificate authority made at start-up;\n"
            "the path of its certificate is printed as a\n"
            ".B #\n"
            "comment and the file is removed at the end. Clients trust it with\n"
            ".BI SSL_CERT_FILE= PATH\n"
            "or\n"
            ".BI \"fetch \\-\\-cacert\" \" PATH\"\\fR.\n"},
    {.Short = 'h',
     .Long = "help",
     .Apply = SetFlag<&DemoServerOptions::Help>,
     .HelpDoc = TCliDoc::Hidden,
     .ManDoc = TCliDoc::Hidden},
};
#pragma GCC diagnostic pop
static_assert(NamesUnique(kDemoServerOptions));

// The usage names the options in its first line and describes them in
// sentences.
void PrintUsage(std::FILE* AOut) {
  const std::string synopsis = OptionsSynopsis(DocsOf(kDemoServerOptions));
  std::fprintf(AOut, "usage: wirebench-cli demo-server %s\n", synopsis.c_str());
  std::fputs(
      "  Runs the demo forum on 127.0.0.1:N (an ephemeral port when N is 0 or\n"
      "  absent) and the demo stock-exchange site on the next port, prints the\n"
      "  bench settings that point at them, and stops after S seconds (default\n"
      "  600) or on Ctrl+C.\n"
      "  --tls serves both over https with a certificate authority made at\n"
      "  start-up; its certificate's file is printed, and removed at the end.\n",
      AOut);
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

// The option with a value whose name begins the argument ("--port",
// "--port=1", "--portx", the last refused for its value).
const TCliOption<DemoServerOptions>* ValueOptionAt(std::string_view AArg) {
  for (const auto& option : kDemoServerOptions) {
    if (option.TakesValue() && AArg.starts_with("--" + std::string(option.Long))) return &option;
  }
  return nullptr;
}

bool ParseOptions(int argc, char** argv, DemoServerOptions& VOptions) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "demo-server") continue;
    const auto* option = OptionNamedBy(kDemoServerOptions, arg);
    if (option != nullptr && !option->TakesValue()) {
      option->Apply(VOptions, option->Long, {});
      if (VOptions.Help) return true;
      continue;
    }
    option = ValueOptionAt(arg);
    if (option == nullptr) {
      std::fprintf(stderr, "demo-server: unknown argument '%s'\n", argv[i]);
      return false;
    }
    const auto text = OptionValue(argc, argv, i, "--" + std::string(option->Long));
    if (!option->Apply(VOptions, option->Long, text.value_or(std::string_view()))) {
      std::fprintf(stderr, "demo-server: %s\n", VOptions.Error.c_str());
      return false;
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

std::string DemoServerManOptions() {
  return OptionsManText(DocsOf(kDemoServerOptions));
}

std::string DemoServerManSynopsis() {
  return OptionsManSynopsis(DocsOf(kDemoServerOptions));
}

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

#include "cli/CliBench.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchCommands.h"
#include "bench/Settings.h"
#include "cli/CliExit.h"
#include "cli/CliOptionTable.h"
#include "demo/DemoSites.h"
#include "platform/Component.h"

namespace wb {

namespace {

struct TBenchRun {
  bool Demo = false;
  bool Tls = false;
  bool Help = false;
  std::vector<TBenchCommand> Commands;
};

// bench's own options; the settings options beside them are the window's
// too (TakeSettingsOptions). The rows name only the fields they set; g++ 12
// takes the others' defaults for missing initializers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
constexpr TCliOption<TBenchRun> kBenchOptions[] = {
    {.Long = "demo",
     .Apply = SetFlag<&TBenchRun::Demo>,
     .Help = "start the demo sites and use them",
     .Man = "Start the demo sites inside the program and use them.\n"},
    {.Long = "tls",
     .Apply = SetFlag<&TBenchRun::Tls>,
     .Help = "with --demo: over https, trusting only a certificate\n"
             "authority made for this run",
     .Man = "With\n"
            ".BR \\-\\-demo :\n"
            "serve them over https, trusting only a certificate authority made for this\n"
            "run.\n"},
    {.Short = 'h',
     .Long = "help",
     .Apply = SetFlag<&TBenchRun::Help>,
     .HelpDoc = TCliDoc::Hidden,
     .ManDoc = TCliDoc::Hidden},
};
#pragma GCC diagnostic pop
static_assert(NamesUnique(kBenchOptions));

// Lined up with the settings options' usage that follows.
constexpr TCliUsageLayout kBenchUsageLayout{.ShortColumn = false, .TextColumn = 29};

void PrintUsage(std::FILE* AOut) {
  std::fputs(
      "usage: wirebench-cli bench [--demo] [options] COMMAND...\n"
      "  Runs the test window's commands with one client, in the order given,\n"
      "  and prints what the text box holds after each (or the error box).\n"
      "  Commands: login  get  memory  stock  charset  agent\n",
      AOut);
  std::fputs(OptionsUsage(DocsOf(kBenchOptions), kBenchUsageLayout).c_str(), AOut);
  std::fputs(SettingsOptionsUsage, AOut);
}

// The text as a terminal shows it: one line break per line and, on a
// terminal, no control characters, so that a page cannot drive the terminal.
std::string ForTerminal(const String& AText, bool ATerminal) {
  String shown;
  shown.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    const char16_t c = AText[i];
    if (c == u'\r' && i + 1 < AText.size() && AText[i + 1] == u'\n') continue;
    const bool control = (c < 0x20 && c != u'\n' && c != u'\t') || (c >= 0x7F && c < 0xA0);
    if (c == u'\r') {
      shown += u'\n';
    } else if (ATerminal && control) {
      shown += u'\uFFFD';
    } else {
      shown += c;
    }
  }
  return ToUtf8(shown);
}

String MessageOf(const std::exception& AError) {
  if (const auto* error = dynamic_cast<const Exception*>(&AError)) return error->Message();
  return FromUtf8(AError.what());
}

// Starts the demo sites and points the settings at them; over https the
// client trusts the sites' own authority and nothing else.
std::unique_ptr<DemoSites> StartDemo(bool ATls, TBenchSettings& VSettings) {
  auto demo = DemoSites::Start(0, 0, ATls ? DemoScheme::Https : DemoScheme::Http);
  VSettings.SetForumHost(FromUtf8(demo->ForumHost()));
  VSettings.SetStockExchangeHost(FromUtf8(demo->StockHost()));
  VSettings.SetForumUserName(FromUtf8(demo->UserName()));
  VSettings.SetForumPassword(FromUtf8(demo->Password()));
  VSettings.SetTrustedCAFile(FromUtf8(demo->CAFile()));
  const char* scheme = ATls ? "https" : "http";
  std::printf(
      "Demo sites: forum %s://127.0.0.1:%u/ and stock exchange %s://127.0.0.1:%u/, user %s\n",
      scheme, demo->ForumPort(), scheme, demo->StockPort(), demo->UserName().c_str());
  if (ATls) {
    std::printf("certificate authority: %s (made for this run and trusted by it alone)\n",
                demo->CAFile().c_str());
  }
  return demo;
}

}  // namespace

std::string BenchManOptions() {
  return OptionsManText(DocsOf(kBenchOptions));
}

int RunBench(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  TBenchRun run;
  TSettingsOptions options;
  try {
    options = TakeSettingsOptions(args);
  } catch (const Exception& e) {
    std::fprintf(stderr, "wirebench-cli bench: %s\n", e.what());
    return kExitUsage;
  }
  for (const std::string& arg : args) {
    if (const auto* option = OptionNamedBy(kBenchOptions, arg)) {
      option->Apply(run, option->Long, {});
      if (run.Help) {
        PrintUsage(stdout);
        return kExitOk;
      }
    } else if (const auto command = BenchCommandByName(arg)) {
      run.Commands.push_back(*command);
    } else {
      std::fprintf(stderr, "wirebench-cli bench: unknown command or option '%s'\n", arg.c_str());
      PrintUsage(stderr);
      return kExitUsage;
    }
  }
  if (run.Commands.empty()) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  if (run.Tls && !run.Demo) {
    std::fputs(
        "wirebench-cli bench: --tls serves the demo sites over https and needs --demo; "
        "for other sites, give a host setting that begins with https://\n",
        stderr);
    return kExitUsage;
  }

  TBenchSettings settings;
  try {
    settings = TBenchSettings::Load(options);
  } catch (const Exception& e) {
    std::fprintf(stderr, "wirebench-cli bench: %s\n", e.what());
    return kExitFailure;
  }
  for (const std::string& warning : settings.Warnings()) {
    std::fprintf(stderr, "wirebench-cli bench: %s\n", warning.c_str());
  }
  std::unique_ptr<DemoSites> demo;
  if (run.Demo) {
    try {
      demo = StartDemo(run.Tls, settings);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "wirebench-cli bench: cannot start the demo sites: %s\n", e.what());
      return kExitFailure;
    }
  }

  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  auto http = MakeComponent<TIdHTTP>();
  ApplyStoredSettings(*http);
  String text;
  bool failed = false;
  for (const TBenchCommand command : run.Commands) {
    const std::string name(BenchCommandName(command));
    try {
      text = RunBenchCommand(command, *http, settings, text);
      std::printf("== %s: text box ==\n%s\n", name.c_str(), ForTerminal(text, terminal).c_str());
    } catch (const std::exception& e) {
      failed = true;
      std::printf("== %s: error box ==\n%s\n", name.c_str(),
                  ForTerminal(MessageOf(e), terminal).c_str());
    }
    std::fflush(stdout);
  }
  return failed ? kExitFailure : kExitOk;
}

}  // namespace wb

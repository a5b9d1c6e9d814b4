// wirebench-cli: the HTTP client from a terminal.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "cli/Cli.h"
#include "cli/CliBench.h"
#include "cli/CliExit.h"
#include "cli/CliFetch.h"
#include "cli/CliFetchOptions.h"
#include "cli/CliOptionTable.h"

namespace {

void PrintUsage(std::FILE* AOut) {
  std::fputs(
      "usage: wirebench-cli COMMAND [options]\n"
      "  fetch [options] URL [URL...]  fetch URLs with one client, like a small curl\n"
      "  bench [options] COMMAND       the test window's commands without a window\n"
      "  demo-server [options]         run the demo sites on 127.0.0.1\n"
      "  wirebench-cli COMMAND --help describes a command's options;\n"
      "  wirebench-cli --version prints the version.\n",
      AOut);
}

// What the options that stand in place of a command ask for.
enum class TGeneralAction { None, Help, Version, ManSection };

struct TGeneral {
  TGeneralAction Action = TGeneralAction::None;
};

// The template argument gives each action its own Apply function, so a row sets its action without
// a hand-written function.
template <TGeneralAction Action>
bool SetAction(TGeneral& VGeneral, std::string_view, std::string_view) {
  VGeneral.Action = Action;
  return true;
}

// The rows name only the fields they set; g++ 12 takes the others' defaults
// for missing initializers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
constexpr wb::TCliOption<TGeneral> kGeneralOptions[] = {
    {.Long = "help",
     .Apply = SetAction<TGeneralAction::Help>,
     .Man = "Describe the commands; after a command, describe its options.\n"},
    {.Long = "version", .Apply = SetAction<TGeneralAction::Version>, .Man = "Print the version.\n"},
    {.Short = 'h',
     .Long = "help",
     .Apply = SetAction<TGeneralAction::Help>,
     .HelpDoc = wb::TCliDoc::Hidden,
     .ManDoc = wb::TCliDoc::Hidden},
    // For the build: see kManSections.
    {.Long = "man-section",
     .Apply = SetAction<TGeneralAction::ManSection>,
     .HelpDoc = wb::TCliDoc::Hidden,
     .ManDoc = wb::TCliDoc::Hidden},
};
#pragma GCC diagnostic pop

// Only rows whose ManDoc is Own appear, so the hidden -h and --man-section rows stay off the page.
std::string GeneralManOptions() {
  return wb::OptionsManText(wb::DocsOf(kGeneralOptions));
}

// The parts of the man page that come from the program's own tables; the
// build puts them into the page's template.
struct TManSection {
  std::string_view Name;
  std::string (*Text)();
};

// Each name is an argument that --man-section accepts; its function builds that part of the page
// only when asked.
constexpr TManSection kManSections[] = {
    {"general-options", GeneralManOptions},
    {"fetch-options", wb::FetchManOptions},
    {"bench-options", wb::BenchManOptions},
    {"demo-server-options", wb::DemoServerManOptions},
    {"demo-server-synopsis", wb::DemoServerManSynopsis},
    {"exit-status", wb::ExitStatusManText},
};

int PrintManSection(int argc, char** argv) {
  for (const TManSection& section : kManSections) {
    // Exactly one name must follow --man-section. With more or fewer arguments nothing matches,
    // and the error lists every name.
    if (argc == 3 && section.Name == argv[2]) {
      std::fputs(section.Text().c_str(), stdout);
      return wb::kExitOk;
    }
  }
  std::fputs("wirebench-cli: --man-section needs one of", stderr);
  for (const TManSection& section : kManSections) {
    std::fprintf(stderr, " %.*s", static_cast<int>(section.Name.size()), section.Name.data());
  }
  std::fputs("\n", stderr);
  return wb::kExitUsage;
}

// Returns the exit status. Only argv[1] is checked against the general options and the word help;
// anything else must name a command.
int Dispatch(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return wb::kExitUsage;
  }
  const std::string_view command = argv[1];
  TGeneral general;
  // "-h" is looked up through OptionByShort and "--version" through OptionByLong. An argument that
  // names no row leaves Action at None.
  if (const auto* option = wb::OptionNamedBy(kGeneralOptions, command)) {
    // The value is empty because no general option takes one.
    option->Apply(general, option->Long, {});
  } else if (command == "help") {
    general.Action = TGeneralAction::Help;
  }
  switch (general.Action) {
    case TGeneralAction::Help:
      PrintUsage(stdout);
      return wb::kExitOk;
    case TGeneralAction::Version:
      std::printf("wirebench-cli %s\n", WIREBENCH_VERSION);
      return wb::kExitOk;
    case TGeneralAction::ManSection:
      return PrintManSection(argc, argv);
    case TGeneralAction::None:
      break;
  }
  // Each command gets argv shifted by one, so its argv[0] is the command name and its own options
  // start at index 1.
  if (command == "fetch") return wb::RunFetch(argc - 1, argv + 1);
  if (command == "bench") return wb::RunBench(argc - 1, argv + 1);
  if (command == "demo-server") return wb::RunDemoServer(argc - 1, argv + 1);
  std::fprintf(stderr, "wirebench-cli: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return wb::kExitUsage;
}

}  // namespace

// Any exception that escapes a command is printed on stderr and becomes kExitFailure. Normal
// results come back from Dispatch unchanged.
int main(int argc, char** argv) {
  try {
    return Dispatch(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wirebench-cli: %s\n", e.what());
  } catch (...) {
    std::fputs("wirebench-cli: unexpected failure\n", stderr);
  }
  return wb::kExitFailure;
}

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

// The parts of the man page that come from the program's own tables; the
// build puts them into the page's template.
struct TManSection {
  std::string_view Name;
  std::string (*Text)();
};

constexpr TManSection kManSections[] = {
    {"fetch-options", wb::FetchManOptions},
    {"bench-options", wb::BenchManOptions},
    {"demo-server-options", wb::DemoServerManOptions},
    {"exit-status", wb::ExitStatusManText},
};

int PrintManSection(int argc, char** argv) {
  for (const TManSection& section : kManSections) {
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

int Dispatch(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return wb::kExitUsage;
  }
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    PrintUsage(stdout);
    return wb::kExitOk;
  }
  if (command == "--version") {
    std::printf("wirebench-cli %s\n", WIREBENCH_VERSION);
    return wb::kExitOk;
  }
  if (command == "--man-section") return PrintManSection(argc, argv);
  if (command == "fetch") return wb::RunFetch(argc - 1, argv + 1);
  if (command == "bench") return wb::RunBench(argc - 1, argv + 1);
  if (command == "demo-server") return wb::RunDemoServer(argc - 1, argv + 1);
  std::fprintf(stderr, "wirebench-cli: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return wb::kExitUsage;
}

}  // namespace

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

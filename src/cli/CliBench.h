// wirebench-cli bench: the test window's commands without a window.
#pragma once

#include <string>

namespace wb {

// bench [--demo] [settings options] COMMAND...: runs login, get, memory,
// stock, charset and agent in the order given with one client, and prints
// after each what the window's text box would then hold, or the message its
// error box would show. argv[0] is the subcommand's name. Returns kExitOk
// when every command succeeded, kExitFailure when one failed, kExitUsage for
// a usage error.
int RunBench(int argc, char** argv);

// The items of bench's own options on the man page (troff).
std::string BenchManOptions();

}  // namespace wb

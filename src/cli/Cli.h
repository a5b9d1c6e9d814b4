// Entry points of wirebench-cli's subcommands. Each takes the arguments that
// follow the program name (argv[0] may be the subcommand's own name) and
// returns the process exit code.
#pragma once

namespace wb {

// demo-server [--port N] [--seconds S]: runs the demo sites on 127.0.0.1,
// prints the four bench settings that point at them, and stops after S
// seconds (default 600) or on SIGINT/SIGTERM.
int RunDemoServer(int argc, char** argv);

}  // namespace wb

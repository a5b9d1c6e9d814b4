// Entry points of wirebench-cli's subcommands. Each takes the arguments that
// follow the program name (argv[0] may be the subcommand's own name) and
// returns the process exit code.
#pragma once

#include <string>

namespace wb {

// demo-server [--port N] [--seconds S] [--tls]: runs the demo sites on
// 127.0.0.1 (over https with --tls), prints the four bench settings that
// point at them (and the certificate authority's file), and stops after S
// seconds (default 600) or on SIGINT/SIGTERM/SIGHUP.
int RunDemoServer(int argc, char** argv);

// The items of demo-server's options on the man page (troff).
std::string DemoServerManOptions();

// demo-server's options in the man page's SYNOPSIS (troff).
std::string DemoServerManSynopsis();

}  // namespace wb

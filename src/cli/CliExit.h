// The exit statuses of wirebench-cli, and the texts that describe them in
// the usage of fetch and on the man page, so that a status and its meaning
// are written down once.
#pragma once

#include <string>

namespace wb {

enum TCliExit : int {
  kExitOk = 0,
  // A failure that none of the statuses below describes.
  kExitFailure = 1,
  // The command line asks for something the program does not do.
  kExitUsage = 2,
  // fetch: the server answered with an HTTP error status.
  kExitHttpError = 3,
  // fetch: the network, a socket, TLS or a time-out failed, or a body came
  // cut short, badly framed or not decodable.
  kExitTransfer = 4,
};

// The "Exit status:" paragraph that ends fetch's usage.
std::string FetchExitStatusUsage();

// The body of the man page's EXIT STATUS section (troff).
std::string ExitStatusManText();

}  // namespace wb

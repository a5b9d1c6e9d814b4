// wirebench-cli fetch: one HTTP client for a list of URLs, like a small curl.
#pragma once

namespace wb {

// fetch [options] URL [URL...]. Takes the arguments that follow the program
// name (argv[0] is "fetch"). Exit status: 0 when every URL succeeded, 1 for
// any other failure, 2 for a usage error, 3 for an HTTP error status, 4 for a
// network, socket or time-out error. The first failure stops the list.
int RunFetch(int argc, char** argv);

}  // namespace wb

// wirebench-cli fetch: one HTTP client for a list of URLs, like a small curl.
#pragma once

namespace wb {

// fetch [options] URL [URL...]. Takes the arguments that follow the program
// name (argv[0] is "fetch"). Returns kExitOk when every URL succeeded, else
// the TCliExit of the first failure, which stops the list.
int RunFetch(int argc, char** argv);

}  // namespace wb

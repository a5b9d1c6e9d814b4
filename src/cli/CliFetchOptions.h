// The command line of wirebench-cli fetch, parsed into one settings record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wb {

// How a response body is written out.
enum class FetchDecode {
  Bytes,    // as received
  Utf8,     // the whole body as UTF-8
  CString,  // the bytes up to the first zero byte, as UTF-8
  Bom,      // by byte-order mark, else the system ANSI code page
  Charset,  // the client's own text result (declared charset, meta charset, 8-bit)
};

struct FetchHeader {
  std::string Name;
  std::string Value;
};

struct FetchOptions {
  std::string Method = "GET";
  bool MethodGiven = false;
  // -d: the body as given, or the name of a file after "@".
  std::optional<std::string> Data;
  std::vector<std::string> FormLines;
  std::vector<FetchHeader> Headers;
  std::optional<std::string> UserAgent;
  // -u: the user name, and the password when one was given or found in the
  // environment. Neither is ever printed.
  std::optional<std::string> UserName;
  std::string Password;
  bool FollowRedirects = false;
  std::optional<int> MaxRedirects;
  std::vector<int16_t> IgnoredCodes;
  bool Http10 = false;
  bool KeepOrigProtocol = false;
  bool NoEncodeParams = false;
  bool NoCookies = false;
  // Ask for gzip, deflate, br and zstd and decode what comes in them.
  bool Compressed = false;
  std::optional<std::pair<std::string, int>> Proxy;
  std::optional<int> ConnectTimeoutMs;
  std::optional<int> ReadTimeoutMs;
  // TLS: a CA file or folder instead of the system's trust store, a client
  // certificate and key (the key's password from WIREBENCH_KEY_PASSWORD),
  // verification off, and the minimum version ("1.2" or "1.3").
  std::optional<std::string> CACert;
  std::optional<std::string> CAPath;
  std::optional<std::string> ClientCert;
  std::optional<std::string> ClientKey;
  bool Insecure = false;
  std::optional<std::string> MinTls;
  // --max-time: the limit of each call, in ms.
  std::optional<int> MaxTimeMs;
  // --speed-limit / --speed-time: fewer bytes per second than the limit,
  // over the time (in ms), ends the call.
  std::optional<int> SpeedLimit;
  std::optional<int> SpeedTimeMs;
  int Repeat = 1;
  FetchDecode Decode = FetchDecode::Bytes;
  bool Compare = false;
  bool Include = false;
  bool Verbose = false;
  std::optional<std::string> OutputFile;
  std::vector<std::string> Urls;
  bool Help = false;
};

// Parses argv[1..argc-1] (argv[0] is the subcommand's name). On a usage
// error returns nullopt and sets VError to a message that never contains a
// password. APasswordFromEnv is WIREBENCH_PASSWORD (or null): the password
// of a -u without ":".
std::optional<FetchOptions> ParseFetchOptions(int argc, char** argv, const char* APasswordFromEnv,
                                              std::string& VError);

// The fetch usage text.
const char* FetchUsage();

}  // namespace wb

// The command line of wirebench-cli fetch, parsed into one settings record.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// One piece of a request body given with -d, --data-binary, --data-raw or
// --data-urlencode; several pieces are joined with "&".
struct FetchData {
  enum TKind {
    Text,       // as given
    File,       // the content of the file named
    Urlencode,  // --data-urlencode's "content", "=content", "name=content",
                // "@file" or "name@file"
  };
  TKind Kind = Text;
  std::string Value;
};

// A proxy: "http" (plain requests and CONNECT tunnels), "socks5" (the
// target resolved here) or "socks5h" (resolved by the proxy).
struct FetchProxy {
  std::string Scheme = "http";
  std::string Host;
  int Port = 1080;
  // From the proxy URL's user information or --proxy-user.
  std::optional<std::string> User;
  std::string Password;
};

// --resolve HOST:PORT:ADDRESS.
struct FetchResolve {
  std::string Host;  // lower case
  int Port = 0;
  std::string Address;
};

// Which authentication schemes may answer the server: --basic sends Basic
// at once (the default), --digest and --anyauth wait for the challenge.
enum class FetchAuth { Basic, Digest, Any };

struct FetchOptions {
  std::string Method = "GET";
  bool MethodGiven = false;
  std::vector<FetchData> Data;
  std::vector<std::string> FormLines;
  // -T: a file sent with PUT.
  std::optional<std::string> UploadFile;
  std::vector<FetchHeader> Headers;
  std::optional<std::string> UserAgent;
  // -u: the user name, and the password when one was given or found in the
  // environment. Neither is ever printed.
  std::optional<std::string> UserName;
  std::string Password;
  // -u NAME without ":": the password must come from the environment or a
  // prompt.
  bool PasswordMissing = false;
  FetchAuth Auth = FetchAuth::Basic;
  std::optional<std::string> Referer;
  // -b "n=v; n2=v2".
  std::optional<std::string> CookieLine;
  std::optional<std::string> CookieFile;
  std::optional<std::string> CookieJar;
  bool FollowRedirects = false;
  std::optional<int> MaxRedirects;
  std::vector<int16_t> IgnoredCodes;
  bool Http10 = false;
  bool KeepOrigProtocol = false;
  bool NoEncodeParams = false;
  bool NoCookies = false;
  // Ask for gzip, deflate, br and zstd and decode what comes in them.
  bool Compressed = false;
  // -x / --proxy / --socks5-hostname; without one, the environment's
  // proxy for each URL's scheme.
  std::optional<FetchProxy> Proxy;
  std::optional<std::string> ProxyUser;
  // --noproxy: replaces NO_PROXY.
  std::optional<std::string> NoProxy;
  std::vector<FetchResolve> Resolve;
  // -4 / -6: 4 or 6, 0 for either.
  int IpVersion = 0;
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
  // -s hides the progress line and error messages, -S shows error messages
  // again; -f writes no body for an HTTP error status.
  bool Silent = false;
  bool ShowError = false;
  bool Fail = false;
  // -o FILE ("-" is standard output), or -O: the URL's file name.
  std::optional<std::string> OutputFile;
  bool RemoteName = false;
  // -D FILE: response heads ("-": standard output).
  std::optional<std::string> DumpHeader;
  // -w FORMAT, written after each URL.
  std::optional<std::string> WriteOut;
  std::vector<std::string> Urls;
  bool Help = false;
};

// Parses argv[1..argc-1] (argv[0] is the subcommand's name). On a usage
// error returns nullopt and sets VError to a message that never contains a
// password. APasswordFromEnv is WIREBENCH_PASSWORD (or null): the password
// of a -u without ":".
std::optional<FetchOptions> ParseFetchOptions(int argc, char** argv, const char* APasswordFromEnv,
                                              std::string& VError);

// "[scheme://][user[:password]@]host[:port]" as -x takes it; nullopt when it
// is not one (VError says why).
std::optional<FetchProxy> ParseProxyUrl(std::string_view AText, std::string& VError);

// Looks up an environment variable (a test passes its own table).
using FetchEnvironment = std::function<const char*(const char* AName)>;

// The proxy for AUrl: -x when given, else the environment as curl reads it
// (http_proxy for http, only in lower case; https_proxy or HTTPS_PROXY for
// https; ALL_PROXY or all_proxy for both), unless --noproxy or
// NO_PROXY/no_proxy names the host ("*" names every host; "example.com"
// also its subdomains). Raises std::invalid_argument for a proxy variable
// that is not a proxy URL.
std::optional<FetchProxy> ProxyForUrl(const FetchOptions& AOptions, std::string_view AUrl,
                                      const FetchEnvironment& AEnv);

// AText with its "%XX" escapes decoded (a URL's user information).
std::string PercentDecoded(std::string_view AText);

// AUrl with "http://" in front when it names no scheme ("localhost:8080/x"),
// as curl reads it; a relative URL ("/next", "?q", "./x") stays.
std::string WithDefaultScheme(std::string_view AUrl);

// The fetch usage text.
std::string FetchUsage();

// The items of the man page's FETCH OPTIONS section (troff).
std::string FetchManOptions();

}  // namespace wb

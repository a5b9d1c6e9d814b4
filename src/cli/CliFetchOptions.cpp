#include "cli/CliFetchOptions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "cli/CliExit.h"
#include "cli/CliOptionTable.h"
#include "platform/AsciiText.h"

namespace wb {

namespace {

constexpr std::array<std::string_view, 8> kMethods = {"GET",    "HEAD",    "POST",  "PUT",
                                                      "DELETE", "OPTIONS", "TRACE", "PATCH"};

// Request headers whose value the client computes itself; a custom line of
// that name would be sent twice or contradict the real value.
constexpr std::array<std::string_view, 3> kComputedHeaders = {"host", "content-length",
                                                              "transfer-encoding"};

// Control characters other than tab could end a header line early and start
// another one on the wire.
bool HasControlCharacter(std::string_view AText) {
  return std::any_of(AText.begin(), AText.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

bool IsTokenCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

std::optional<long long> ParseInteger(std::string_view AText, long long AMin, long long AMax) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  if (AText.empty() || ec != std::errc() || end != AText.data() + AText.size()) return {};
  if (value < AMin || value > AMax) return {};
  return value;
}

std::optional<FetchDecode> ParseDecodeMode(std::string_view AText) {
  if (AText == "bytes") return FetchDecode::Bytes;
  if (AText == "utf8") return FetchDecode::Utf8;
  if (AText == "cstring") return FetchDecode::CString;
  if (AText == "bom") return FetchDecode::Bom;
  if (AText == "charset") return FetchDecode::Charset;
  return {};
}

// "host", "host:port", "[v6]" or "[v6]:port"; ADefaultPort when no port is
// given (0: a port is required).
std::optional<std::pair<std::string, int>> ParseHostPort(std::string_view AText, int ADefaultPort) {
  std::string_view host;
  std::string_view port;
  bool hasPort = false;
  if (AText.starts_with('[')) {
    const size_t close = AText.find(']');
    if (close == std::string_view::npos) return {};
    host = AText.substr(1, close - 1);
    const std::string_view rest = AText.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return {};
    hasPort = !rest.empty();
    if (hasPort) port = rest.substr(1);
  } else {
    const size_t colon = AText.rfind(':');
    hasPort = colon != std::string_view::npos;
    host = AText.substr(0, colon);
    if (hasPort) port = AText.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return {};
  }
  std::optional<long long> number = ADefaultPort;
  if (hasPort) number = ParseInteger(port, 1, 65535);
  if (host.empty() || !number || *number == 0 || HasControlCharacter(host) ||
      host.find_first_of(" /@") != std::string_view::npos) {
    return {};
  }
  return std::make_pair(std::string(host), static_cast<int>(*number));
}

std::string LowerHost(std::string_view AHost) {
  std::string host = AsciiLowerText(AHost);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return host;
}

// NO_PROXY's rule: "*" matches every host; an entry matches the host
// itself and, as a domain, the names below it.
bool HostListed(std::string_view AList, const std::string& AHost) {
  size_t start = 0;
  while (start <= AList.size()) {
    const size_t comma = std::min(AList.find(',', start), AList.size());
    std::string entry = LowerHost(TrimControlsAndSpace(AList.substr(start, comma - start)));
    start = comma + 1;
    if (entry.starts_with('.')) entry.erase(0, 1);
    if (entry.empty()) continue;
    if (entry == "*" || entry == AHost) return true;
    if (AHost.size() > entry.size() && AHost.ends_with(entry) &&
        AHost[AHost.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// The scheme and host of an absolute URL; empty for a relative one.
std::pair<std::string, std::string> SchemeAndHost(std::string_view AUrl) {
  const size_t scheme = AUrl.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = AUrl.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string_view host = rest;
  if (rest.starts_with('[')) {
    host = rest.substr(0, rest.find(']') + 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  return {AsciiLowerText(AUrl.substr(0, scheme)), LowerHost(host)};
}

// The state of one parse: the options so far and the message of a refusal.
class Parser {
 public:
  Parser(const char* APasswordFromEnv, std::string& VError)
      : FPasswordFromEnv(APasswordFromEnv), FError(VError) {}

  bool Fail(std::string AMessage) {
    FError = std::move(AMessage);
    return false;
  }
  const char* PasswordFromEnv() const { return FPasswordFromEnv; }
  bool Finish();

  FetchOptions Options;

 private:
  const char* FPasswordFromEnv;
  std::string& FError;
};

// The ways the rows of the table below take their options. Each gets the
// option's long name and its value (empty for a flag).

template <bool FetchOptions::*Field>
bool SetOptionFlag(Parser& AParser, std::string_view, std::string_view) {
  AParser.Options.*Field = true;
  return true;
}

template <std::optional<std::string> FetchOptions::*Field>
bool SetString(Parser& AParser, std::string_view, std::string_view AValue) {
  AParser.Options.*Field = std::string(AValue);
  return true;
}

// Text that goes into a header line.
template <std::optional<std::string> FetchOptions::*Field>
bool SetText(Parser& AParser, std::string_view AName, std::string_view AValue) {
  if (HasControlCharacter(AValue))
    return AParser.Fail("--" + std::string(AName) + " holds a control character");
  AParser.Options.*Field = std::string(AValue);
  return true;
}

// A file or folder name.
template <std::optional<std::string> FetchOptions::*Field>
bool SetFile(Parser& AParser, std::string_view AName, std::string_view AValue) {
  if (AValue.empty()) return AParser.Fail("--" + std::string(AName) + " needs a file name");
  AParser.Options.*Field = std::string(AValue);
  return true;
}

bool TakeNumber(Parser& AParser, std::string_view AName, std::string_view AValue, long long AMin,
                long long AMax, std::optional<int>& VTarget) {
  const auto number = ParseInteger(AValue, AMin, AMax);
  if (!number) {
    return AParser.Fail("--" + std::string(AName) + " needs a whole number from " +
                        std::to_string(AMin) + " to " + std::to_string(AMax));
  }
  VTarget = static_cast<int>(*number);
  return true;
}

// Seconds with up to three decimals ("2", "0.5"), kept as milliseconds.
bool TakeSeconds(Parser& AParser, std::string_view AName, std::string_view AValue,
                 std::optional<int>& VTarget) {
  const size_t dot = AValue.find('.');
  const std::string_view whole = AValue.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : AValue.substr(dot + 1);
  const bool digitsOnly =
      std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; });
  const auto seconds =
      whole.empty() ? std::optional<long long>(0) : ParseInteger(whole, 0, 2'000'000);
  const bool valid = seconds && digitsOnly && fraction.size() <= 3 &&
                     !(whole.empty() && fraction.empty()) &&
                     !(dot != std::string_view::npos && fraction.empty());
  if (!valid) {
    return AParser.Fail("--" + std::string(AName) +
                        " needs a number of seconds (up to three decimals, at most 2000000)");
  }
  long long ms = *seconds * 1000;
  long long scale = 100;
  for (char c : fraction) {
    ms += (c - '0') * scale;
    scale /= 10;
  }
  if (ms == 0) return AParser.Fail("--" + std::string(AName) + " needs more than 0 seconds");
  VTarget = static_cast<int>(ms);
  return true;
}

template <std::optional<int> FetchOptions::*Field>
bool SetSeconds(Parser& AParser, std::string_view AName, std::string_view AValue) {
  return TakeSeconds(AParser, AName, AValue, AParser.Options.*Field);
}

bool SetMaxRedirects(Parser& AParser, std::string_view AName, std::string_view AValue) {
  return TakeNumber(AParser, AName, AValue, 0, 1000, AParser.Options.MaxRedirects);
}

bool SetSpeedLimit(Parser& AParser, std::string_view AName, std::string_view AValue) {
  return TakeNumber(AParser, AName, AValue, 1, INT_MAX, AParser.Options.SpeedLimit);
}

bool SetRepeat(Parser& AParser, std::string_view AName, std::string_view AValue) {
  std::optional<int> repeat;
  if (!TakeNumber(AParser, AName, AValue, 1, 1'000'000, repeat)) return false;
  AParser.Options.Repeat = *repeat;
  return true;
}

bool AddIgnoredCode(Parser& AParser, std::string_view AName, std::string_view AValue) {
  std::optional<int> code;
  if (!TakeNumber(AParser, AName, AValue, -1, 32767, code)) return false;
  AParser.Options.IgnoredCodes.push_back(static_cast<int16_t>(*code));
  return true;
}

bool SetMethod(Parser& AParser, std::string_view, std::string_view AValue) {
  const std::string method = AsciiUpperText(AValue);
  if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end()) {
    return AParser.Fail("--request: unknown method \"" + std::string(AValue) +
                        "\" (GET, HEAD, POST, PUT, DELETE, OPTIONS, TRACE or PATCH)");
  }
  AParser.Options.Method = method;
  AParser.Options.MethodGiven = true;
  return true;
}

bool SetHead(Parser& AParser, std::string_view, std::string_view) {
  AParser.Options.Method = "HEAD";
  AParser.Options.MethodGiven = true;
  AParser.Options.Include = true;
  return true;
}

bool AddData(Parser& AParser, std::string_view AName, std::string_view AValue) {
  FetchData data;
  data.Value = std::string(AValue);
  if (AName == "data-urlencode") {
    data.Kind = FetchData::Urlencode;
  } else if (AName != "data-raw" && AValue.starts_with('@')) {
    if (AValue.size() == 1)
      return AParser.Fail("--" + std::string(AName) + " @FILE needs a file name");
    data.Kind = FetchData::File;
    data.Value.erase(0, 1);
  }
  AParser.Options.Data.push_back(std::move(data));
  return true;
}

bool AddFormLine(Parser& AParser, std::string_view, std::string_view AValue) {
  if (HasControlCharacter(AValue)) return AParser.Fail("--form: a line holds a control character");
  if (AValue.find('=') == std::string_view::npos) return AParser.Fail("--form needs NAME=VALUE");
  AParser.Options.FormLines.emplace_back(AValue);
  return true;
}

bool AddHeader(Parser& AParser, std::string_view, std::string_view ALine) {
  const size_t colon = ALine.find(':');
  if (colon == std::string_view::npos) return AParser.Fail("--header needs \"Name: value\"");
  const std::string_view name = TrimControlsAndSpace(ALine.substr(0, colon));
  const std::string_view value = TrimControlsAndSpace(ALine.substr(colon + 1));
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenCharacter)) {
    return AParser.Fail("--header: \"" + std::string(name) + "\" is not a valid header name");
  }
  if (HasControlCharacter(value)) {
    return AParser.Fail("--header: the value of " + std::string(name) +
                        " holds a control character");
  }
  const std::string lower = AsciiLowerText(name);
  if (std::find(kComputedHeaders.begin(), kComputedHeaders.end(), lower) !=
      kComputedHeaders.end()) {
    return AParser.Fail("--header: " + std::string(name) + " is set by the client itself");
  }
  AParser.Options.Headers.push_back({std::string(name), std::string(value)});
  return true;
}

// "n=v; n2=v2" is sent as it is; a value without "=" names a cookie jar.
bool SetCookie(Parser& AParser, std::string_view, std::string_view AValue) {
  if (AValue.find('=') == std::string_view::npos) {
    AParser.Options.CookieFile = std::string(AValue);
    return true;
  }
  if (HasControlCharacter(AValue)) return AParser.Fail("--cookie holds a control character");
  AParser.Options.CookieLine = std::string(AValue);
  return true;
}

bool SetUser(Parser& AParser, std::string_view, std::string_view AValue) {
  const size_t colon = AValue.find(':');
  const std::string_view name = AValue.substr(0, colon);
  if (name.empty()) return AParser.Fail("--user needs a user name");
  AParser.Options.UserName = std::string(name);
  if (colon != std::string_view::npos) {
    AParser.Options.Password = std::string(AValue.substr(colon + 1));
  } else if (AParser.PasswordFromEnv()) {
    AParser.Options.Password = AParser.PasswordFromEnv();
  } else {
    AParser.Options.PasswordMissing = true;
  }
  return true;
}

template <FetchAuth Auth>
bool SetAuth(Parser& AParser, std::string_view, std::string_view) {
  AParser.Options.Auth = Auth;
  return true;
}

// --proxy takes a proxy URL, --socks5-hostname the host of a socks5h one.
bool SetProxy(Parser& AParser, std::string_view AName, std::string_view AValue) {
  std::string error;
  const std::string text =
      AName == "proxy" ? std::string(AValue) : "socks5h://" + std::string(AValue);
  AParser.Options.Proxy = ParseProxyUrl(text, error);
  if (!AParser.Options.Proxy) return AParser.Fail("--" + std::string(AName) + ": " + error);
  return true;
}

bool SetProxyUser(Parser& AParser, std::string_view, std::string_view AValue) {
  if (AValue.empty()) return AParser.Fail("--proxy-user needs NAME[:PASSWORD]");
  AParser.Options.ProxyUser = std::string(AValue);
  return true;
}

// HOST:PORT:ADDRESS, the address IPv4 or IPv6 (brackets optional).
bool AddResolve(Parser& AParser, std::string_view, std::string_view AValue) {
  const size_t first = AValue.find(':');
  const size_t second = first == std::string_view::npos ? first : AValue.find(':', first + 1);
  const auto port = second == std::string_view::npos
                        ? std::nullopt
                        : ParseInteger(AValue.substr(first + 1, second - first - 1), 1, 65535);
  std::string address =
      second == std::string_view::npos ? std::string() : std::string(AValue.substr(second + 1));
  if (address.starts_with('[') && address.ends_with(']'))
    address = address.substr(1, address.size() - 2);
  const std::string host = LowerHost(AValue.substr(0, first));
  const bool addressOk =
      !address.empty() && std::all_of(address.begin(), address.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == '.' || c == ':';
      });
  if (host.empty() || !port || !addressOk) return AParser.Fail("--resolve needs HOST:PORT:ADDRESS");
  AParser.Options.Resolve.push_back({host, static_cast<int>(*port), address});
  return true;
}

template <int Version>
bool SetIpVersion(Parser& AParser, std::string_view, std::string_view) {
  AParser.Options.IpVersion = Version;
  return true;
}

// --tlsv1.2 and --tlsv1.3: the version is in the name.
bool SetMinTls(Parser& AParser, std::string_view AName, std::string_view) {
  AParser.Options.MinTls = std::string(AName.substr(4));
  return true;
}

bool SetDecode(Parser& AParser, std::string_view, std::string_view AValue) {
  const auto mode = ParseDecodeMode(AValue);
  if (!mode) return AParser.Fail("--decode needs bytes, utf8, cstring, bom or charset");
  AParser.Options.Decode = *mode;
  return true;
}

// The rows name only the fields they set; g++ 12 takes the others' defaults
// for missing initializers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// The options of fetch, in the order of --help and the man page.
constexpr TCliOption<Parser> kFetchOptions[] = {
    {.Group = "Request",
     .Short = 'X',
     .Long = "request",
     .Value = "METHOD",
     .Apply = SetMethod,
     .Help = "GET (default), HEAD, POST, PUT, DELETE, OPTIONS,\n"
             "TRACE, PATCH",
     .Man = "The request method: GET (the default), HEAD, POST, PUT, DELETE, OPTIONS,\n"
            "TRACE or PATCH.\n"},
    {.Long = "method",
     .Value = "METHOD",
     .Apply = SetMethod,
     .HelpDoc = TCliDoc::Hidden,
     .ManDoc = TCliDoc::Hidden},
    {.Short = 'd',
     .Long = "data",
     .Value = "TEXT",
     .Apply = AddData,
     .Help = "POST body (form-urlencoded unless -H sets a type);\n"
             "@FILE sends the file; several are joined by &",
     .Man = "A request body, sent as a POST (or PUT, PATCH with\n"
            ".BR \\-X )\n"
            "with \"Content-Type: application/x-www-form-urlencoded\" unless\n"
            ".B \\-H\n"
            "sets one;\n"
            ".BI @ FILE\n"
            "sends the file as it is. Several bodies are joined with \"&\".\n"},
    {.Long = "data-binary",
     .Value = "TEXT",
     .Apply = AddData,
     .Help = "the same, @FILE sent as it is",
     .Man = "Like\n"
            ".BR \\-d ;\n"
            ".B \\-\\-data\\-raw\n"
            "takes a leading \"@\" as text.\n"},
    {.Long = "data-raw",
     .Value = "TEXT",
     .Apply = AddData,
     .Help = "the same, without @FILE",
     .ManDoc = TCliDoc::Joined},
    {.Long = "data-urlencode",
     .Value = "T",
     .ManValue = "CONTENT",
     .Apply = AddData,
     .Help = "CONTENT, NAME=CONTENT, @FILE or NAME@FILE, encoded",
     .Man = "Percent-encoded content:\n"
            ".IR CONTENT ,\n"
            ".IR NAME = CONTENT ,\n"
            ".BI @ FILE\n"
            "or\n"
            ".IR NAME @ FILE .\n"},
    {.Short = 'F',
     .Long = "form",
     .Value = "NAME=VALUE",
     .Apply = AddFormLine,
     .Help = "multipart/form-data part (repeatable);\n"
             "NAME=@FILE[;type=T][;filename=N] a file,\n"
             "NAME=<FILE a field from a file",
     .Man = "A part of a multipart/form-data POST (repeatable), as curl sends it;\n"
            ".IR NAME =@ FILE [;type= TYPE ][;filename= NAME ]\n"
            "sends a file, streamed from disk, with its type from the extension unless\n"
            "given, and\n"
            ".IR NAME =< FILE\n"
            "a field read from a file.\n"},
    {.Short = 'T',
     .Long = "upload-file",
     .Value = "FILE",
     .Apply = SetFile<&FetchOptions::UploadFile>,
     .Help = "PUT the file",
     .Man = "PUT the file (under its own name when the URL ends in \"/\").\n"},
    {.Short = 'H',
     .Long = "header",
     .Value = "'N: V'",
     .ManValue = "'Name: value'",
     .Apply = AddHeader,
     .Help = "request header (repeatable; an empty value drops it)",
     .Man = "A request header (repeatable); an empty value drops a header the client\n"
            "would send.\n"},
    {.Short = 'A',
     .Long = "user-agent",
     .Value = "TEXT",
     .Apply = SetText<&FetchOptions::UserAgent>,
     .Help = "User-Agent",
     .Man = "The User-Agent.\n"},
    {.Short = 'e',
     .Long = "referer",
     .Value = "URL",
     .Apply = SetText<&FetchOptions::Referer>,
     .Help = "Referer",
     .Man = "The Referer.\n"},
    {.Short = 'b',
     .Long = "cookie",
     .Value = "'N=V; ...'",
     .ManValue = "'NAME=VALUE; ...'",
     .Apply = SetCookie,
     .Help = "cookies to send; -b FILE starts with a cookie jar\n"
             "(Netscape cookies.txt, as curl's)",
     .Man = "Cookies to send; a value without \"=\" names a cookie jar file (Netscape\n"
            "cookies.txt) that the run starts with.\n"},
    {.Short = 'c',
     .Long = "cookie-jar",
     .Value = "FILE",
     .Apply = SetFile<&FetchOptions::CookieJar>,
     .Help = "write the cookies to FILE at the end",
     .Man = "Write the cookies of the run to\n"
            ".I FILE\n"
            "at its end.\n"},
    {.Short = 'I',
     .Long = "head",
     .Apply = SetHead,
     .Help = "HEAD, and print the response head",
     .Man = "Send HEAD and print the response head.\n"},
    {.Group = "Authentication",
     .Short = 'u',
     .Long = "user",
     .Value = "NAME[:PASS]",
     .ManValue = "NAME[:PASSWORD]",
     .Apply = SetUser,
     .Help = "credentials; without :PASS the password comes from\n"
             "WIREBENCH_PASSWORD or is asked for on the terminal.\n"
             "http://NAME:PASS@host/ works too",
     .Man = "Credentials, bound to the server of the URL they are given for; without\n"
            ".B :\n"
            "the password comes from\n"
            ".BR WIREBENCH_PASSWORD ,\n"
            "or is asked for on the terminal without echo. Credentials in the URL\n"
            "(http://NAME:PASSWORD@host/) are used the same way. They answer the scheme\n"
            "the server asks for.\n"},
    {.Long = "basic",
     .Apply = SetAuth<FetchAuth::Basic>,
     .Help = "send Basic at once (the default)",
     .Man = "Send Basic at once (the default), or credentials only once the server has\n"
            "asked.\n"},
    {.Long = "digest",
     .Apply = SetAuth<FetchAuth::Digest>,
     .Help = "send credentials only when the server asks",
     .ManDoc = TCliDoc::Joined},
    {.Long = "anyauth",
     .Apply = SetAuth<FetchAuth::Any>,
     .HelpDoc = TCliDoc::Joined,
     .ManDoc = TCliDoc::Joined},
    {.Group = "Connection",
     .Short = 'x',
     .Long = "proxy",
     .Value = "[SCHEME://][USER:PASS@]HOST[:PORT]",
     .Apply = SetProxy,
     .Help = "http (default, https via CONNECT), socks5 or\n"
             "socks5h (the proxy resolves); port 1080 by default.\n"
             "Without it: http_proxy, https_proxy/HTTPS_PROXY,\n"
             "ALL_PROXY/all_proxy; NO_PROXY/no_proxy exempts hosts",
     .Man = "A proxy:\n"
            ".B http\n"
            "(the default; https goes through a CONNECT tunnel),\n"
            ".B socks5\n"
            "(the name resolved here) or\n"
            ".B socks5h\n"
            "(resolved by the proxy); port 1080 by default. Without it the environment\n"
            "is read as curl reads it (see ENVIRONMENT).\n"},
    {.Short = 'U',
     .Long = "proxy-user",
     .Value = "NAME[:PASS]",
     .ManValue = "NAME[:PASSWORD]",
     .Apply = SetProxyUser,
     .Help = "proxy credentials",
     .Man = "The proxy's credentials.\n"},
    {.Long = "socks5-hostname",
     .Value = "HOST[:PORT]",
     .Apply = SetProxy,
     .Help = "SOCKS5 proxy that resolves names",
     .Man = "A SOCKS5 proxy that resolves host names.\n"},
    {.Long = "noproxy",
     .Value = "HOSTS",
     .Apply = SetString<&FetchOptions::NoProxy>,
     .Help = "hosts reached directly (comma separated, * all)",
     .Man = "Hosts reached directly, comma separated (\"*\" for all).\n"},
    {.Long = "resolve",
     .Value = "HOST:PORT:ADDRESS",
     .Apply = AddResolve,
     .Help = "connect to ADDRESS for HOST:PORT",
     .Man = "Connect to\n"
            ".I ADDRESS\n"
            "for\n"
            ".IR HOST : PORT ;\n"
            "the request and the certificate check still see\n"
            ".IR HOST .\n"},
    {.Short = '4',
     .Long = "ipv4",
     .Apply = SetIpVersion<4>,
     .Help = "resolve names to IPv4 or IPv6 addresses only",
     .Man = "Resolve names to IPv4 or IPv6 addresses only.\n"},
    {.Short = '6',
     .Long = "ipv6",
     .Apply = SetIpVersion<6>,
     .HelpDoc = TCliDoc::Joined,
     .ManDoc = TCliDoc::Joined},
    {.Long = "connect-timeout",
     .Value = "S",
     .ManValue = "SECONDS",
     .Apply = SetSeconds<&FetchOptions::ConnectTimeoutMs>,
     .Help = "limit for each connect",
     .Man = "Time limits for connecting and for each wait for data, in seconds with up\n"
            "to three decimals.\n"},
    {.Long = "read-timeout",
     .Value = "S",
     .ManValue = "SECONDS",
     .Apply = SetSeconds<&FetchOptions::ReadTimeoutMs>,
     .Help = "limit for each wait for data",
     .ManDoc = TCliDoc::Joined},
    {.Short = 'm',
     .Long = "max-time",
     .Value = "S",
     .ManValue = "SECONDS",
     .Apply = SetSeconds<&FetchOptions::MaxTimeMs>,
     .Help = "limit for each URL's whole call, redirects included",
     .Man = "A limit for each URL's whole call, redirects included.\n"},
    {.Long = "speed-limit",
     .Value = "BYTES",
     .Apply = SetSpeedLimit,
     .Help = "fail a call slower than BYTES per second for S\n"
             "seconds (default 30 when only the limit is given)",
     .Man = "Fail a call slower than\n"
            ".I BYTES\n"
            "per second over\n"
            ".I SECONDS\n"
            "(30 when only the limit is given).\n"},
    {.Long = "speed-time",
     .Value = "S",
     .ManValue = "SECONDS",
     .Apply = SetSeconds<&FetchOptions::SpeedTimeMs>,
     .HelpDoc = TCliDoc::Joined,
     .ManDoc = TCliDoc::Joined},
    {.Long = "http1.0",
     .Apply = SetOptionFlag<&FetchOptions::Http10>,
     .Help = "send HTTP/1.0",
     .Man = "Send HTTP/1.0.\n"},
    {.Long = "keep-orig-protocol",
     .Apply = SetOptionFlag<&FetchOptions::KeepOrigProtocol>,
     .Help = "POST keeps the protocol version (always on here)",
     .Man = "Accepted for old scripts: a POST always keeps the protocol version.\n"},
    {.Long = "compressed",
     .Apply = SetOptionFlag<&FetchOptions::Compressed>,
     .Help = "ask for gzip, deflate, br and zstd bodies and decode\n"
             "them (at most 1 GiB decoded per response)",
     .Man = "Ask for \"deflate, gzip, br, zstd\" and write bodies decoded; a decoded body\n"
            "may have at most 1 GiB. A corrupt, cut or larger one exits 4 with the reason,\n"
            "as does a body in a coding the client does not decode (written as it came).\n"},
    {.Group = "Redirects and cookies",
     .Short = 'L',
     .Long = "location",
     .Apply = SetOptionFlag<&FetchOptions::FollowRedirects>,
     .Help = "follow redirects",
     .Man = "Follow redirects. Without it a redirect writes its own body and says where\n"
            "it leads.\n"},
    {.Long = "max-redirs",
     .Value = "N",
     .Apply = SetMaxRedirects,
     .Help = "the redirect that brings the count to N is not\n"
             "followed",
     .Man = "The redirect that brings the count to\n"
            ".I N\n"
            "is not followed, and the command fails.\n"},
    {.Long = "no-cookies",
     .Apply = SetOptionFlag<&FetchOptions::NoCookies>,
     .Help = "keep no cookies",
     .Man = "Keep no cookies.\n"},
    {.Long = "no-encode-params",
     .Apply = SetOptionFlag<&FetchOptions::NoEncodeParams>,
     .Help = "send form values as given",
     .Man = "Send form values as given.\n"},
    {.Group = "TLS",
     .Long = "cacert",
     .Value = "FILE",
     .Apply = SetFile<&FetchOptions::CACert>,
     .Help = "trust the authorities in FILE instead of the system's",
     .Man = "Trust the certificate authorities in\n"
            ".I FILE\n"
            "instead of the system's trust store.\n"},
    {.Long = "capath",
     .Value = "DIR",
     .Apply = SetFile<&FetchOptions::CAPath>,
     .Help = "trust the authorities in DIR (hashed names)",
     .Man = "Trust the certificate authorities in\n"
            ".I DIR\n"
            "(hashed names) instead of the system's.\n"},
    {.Long = "cert",
     .Value = "FILE",
     .Apply = SetFile<&FetchOptions::ClientCert>,
     .Help = "client certificate (PEM); --key FILE its key when\n"
             "not in FILE; the key's password from\n"
             "WIREBENCH_KEY_PASSWORD",
     .Man = "A client certificate (PEM), and its key when it is not in the certificate's\n"
            "file; the key's password comes from\n"
            ".BR WIREBENCH_KEY_PASSWORD .\n"},
    {.Long = "key",
     .Value = "FILE",
     .Apply = SetFile<&FetchOptions::ClientKey>,
     .HelpDoc = TCliDoc::InText,
     .ManDoc = TCliDoc::Joined},
    {.Short = 'k',
     .Long = "insecure",
     .Apply = SetOptionFlag<&FetchOptions::Insecure>,
     .Help = "do not verify the server's certificate (warns)",
     .Man = "Do not verify the server's certificate (a warning goes to standard error).\n"},
    {.Long = "tlsv1.2",
     .Apply = SetMinTls,
     .Help = "the oldest TLS version accepted (default 1.2)",
     .Man = "The oldest TLS version accepted (the default is 1.2).\n"},
    {.Long = "tlsv1.3", .Apply = SetMinTls, .HelpDoc = TCliDoc::Joined, .ManDoc = TCliDoc::Joined},
    {.Group = "Output",
     .Short = 'o',
     .Long = "output",
     .Value = "FILE",
     .Apply = SetFile<&FetchOptions::OutputFile>,
     .Help = "write the bodies to FILE (replaced only by a\n"
             "complete body; - is standard output)",
     .Man = "Write the bodies to a temporary file beside\n"
            ".I FILE\n"
            "that replaces it once the command is done; a body cut short is kept in\n"
            ".IR FILE .part.\n"
            ".B \"\\-o \\-\"\n"
            "is standard output.\n"},
    {.Short = 'O',
     .Long = "remote-name",
     .Apply = SetOptionFlag<&FetchOptions::RemoteName>,
     .Help = "write to the URL's file name",
     .Man = "Write to the file named by the (first) URL's path, in the current folder.\n"},
    {.Short = 'i',
     .Long = "include",
     .Apply = SetOptionFlag<&FetchOptions::Include>,
     .Help = "print the status line and headers before each body",
     .Man = "Print the status line and headers before each body.\n"},
    {.Short = 'D',
     .Long = "dump-header",
     .Value = "FILE",
     .Apply = SetFile<&FetchOptions::DumpHeader>,
     .Help = "write the response heads to FILE (- for stdout)",
     .Man = "Write the response heads to\n"
            ".I FILE\n"
            "(\"\\-\" for standard output).\n"},
    {.Short = 'w',
     .Long = "write-out",
     .Value = "FORMAT",
     .Apply = SetString<&FetchOptions::WriteOut>,
     .Help = "after each URL: %{http_code}, %{size_download},\n"
             "%{time_total}, %{url_effective}, %{content_type},\n"
             "%{num_redirects}; \\n for a new line",
     .Man = "After each URL, write\n"
            ".I FORMAT\n"
            "with %{http_code}, %{size_download}, %{time_total}, %{url_effective},\n"
            "%{content_type} and %{num_redirects} replaced (\"\\\\n\" a new line).\n"},
    {.Short = 'f',
     .Long = "fail",
     .Apply = SetOptionFlag<&FetchOptions::Fail>,
     .Help = "no body for an HTTP error status",
     .Man = "Write no body for an HTTP error status.\n"},
    {.Short = 's',
     .Long = "silent",
     .Apply = SetOptionFlag<&FetchOptions::Silent>,
     .Help = "no progress line and no error message",
     .Man = "No progress line and no error messages.\n"},
    {.Short = 'S',
     .Long = "show-error",
     .Apply = SetOptionFlag<&FetchOptions::ShowError>,
     .Help = "with -s: error messages all the same",
     .Man = "With\n"
            ".BR \\-s ,\n"
            "error messages all the same.\n"},
    {.Short = 'v',
     .Long = "verbose",
     .Apply = SetOptionFlag<&FetchOptions::Verbose>,
     .Help = "request and response heads, proxies, and each TLS\n"
             "connection, on standard error",
     .Man = "Print the request and response heads to standard error, with the values of\n"
            "\"Authorization\", \"Proxy-Authorization\" and \"Cookie\" masked, the proxy and\n"
            "tunnel used, the schemes a challenge asks for, and for each TLS connection\n"
            "its version, cipher, ALPN, whether the session was resumed, the\n"
            "certificate's subject, issuer and validity, and the verification result.\n"},
    {.Long = "decode",
     .Value = "MODE",
     .Apply = SetDecode,
     .Help = "bytes (default), utf8, cstring, bom, charset",
     .Man = ".B bytes\n"
            "(as received, the default),\n"
            ".B utf8\n"
            "(the whole body as UTF-8; a body that is not UTF-8 gives no text),\n"
            ".B cstring\n"
            "(the bytes up to the first zero byte, as UTF-8),\n"
            ".B bom\n"
            "(by byte-order mark, else the ANSI code page) or\n"
            ".B charset\n"
            "(by the declared or meta charset).\n"},
    {.Long = "compare",
     .Apply = SetOptionFlag<&FetchOptions::Compare>,
     .Help = "print the four text decodings under headings",
     .Man = "Print the last four decodings under headings.\n"},
    {.Long = "ignore",
     .Value = "CODE",
     .Apply = AddIgnoredCode,
     .Help = "a status that is no error (repeatable)",
     .Man = "A status that is no error (repeatable).\n"},
    {.Long = "repeat",
     .Value = "N",
     .Apply = SetRepeat,
     .Help = "run the whole URL list N times",
     .Man = "Run the whole URL list\n"
            ".I N\n"
            "times on the same client.\n"},
    {.Short = 'h',
     .Long = "help",
     .Apply = SetOptionFlag<&FetchOptions::Help>,
     .HelpDoc = TCliDoc::Hidden,
     .ManDoc = TCliDoc::Hidden},
};
#pragma GCC diagnostic pop
static_assert(NamesUnique(kFetchOptions));

bool Parser::Finish() {
  if (Options.Help) return true;
  if (Options.Urls.empty()) return Fail("no URL given");
  if (Options.ClientKey && !Options.ClientCert) return Fail("--key needs --cert");
  const int bodies = static_cast<int>(!Options.Data.empty()) +
                     static_cast<int>(!Options.FormLines.empty()) +
                     static_cast<int>(Options.UploadFile.has_value());
  if (bodies > 1) return Fail("--data, --form and --upload-file exclude each other");
  if (Options.OutputFile == "-") Options.OutputFile.reset();
  if (Options.RemoteName && Options.OutputFile) return Fail("-O and -o exclude each other");
  if (!Options.FormLines.empty()) {
    if (Options.MethodGiven && Options.Method != "POST") return Fail("--form needs POST");
    Options.Method = "POST";
  }
  if (Options.UploadFile && !Options.MethodGiven) Options.Method = "PUT";
  if (!Options.Data.empty()) {
    if (!Options.MethodGiven) Options.Method = "POST";
    if (Options.Method != "POST" && Options.Method != "PUT" && Options.Method != "PATCH") {
      return Fail("--data needs POST, PUT or PATCH");
    }
  }
  for (std::string& url : Options.Urls) url = WithDefaultScheme(url);
  return true;
}
}  // namespace

std::string PercentDecoded(std::string_view AText) {
  std::string text;
  for (size_t i = 0; i < AText.size(); ++i) {
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (AText[i] == '%' && i + 2 < AText.size() && hex(AText[i + 1]) >= 0 &&
        hex(AText[i + 2]) >= 0) {
      text += static_cast<char>(hex(AText[i + 1]) * 16 + hex(AText[i + 2]));
      i += 2;
    } else {
      text += AText[i];
    }
  }
  return text;
}

std::string WithDefaultScheme(std::string_view AUrl) {
  if (AUrl.find("://") != std::string_view::npos || AUrl.empty() || AUrl.starts_with('/') ||
      AUrl.starts_with('?') || AUrl.starts_with('.') || AUrl.starts_with('#')) {
    return std::string(AUrl);
  }
  return "http://" + std::string(AUrl);
}

std::optional<FetchProxy> ParseProxyUrl(std::string_view AText, std::string& VError) {
  FetchProxy proxy;
  std::string_view rest = AText;
  const size_t scheme = rest.find("://");
  if (scheme != std::string_view::npos) {
    proxy.Scheme = AsciiLowerText(rest.substr(0, scheme));
    rest = rest.substr(scheme + 3);
  }
  if (proxy.Scheme != "http" && proxy.Scheme != "socks5" && proxy.Scheme != "socks5h") {
    VError = "proxy scheme \"" + proxy.Scheme + "\" is not http, socks5 or socks5h";
    return {};
  }
  if (rest.ends_with('/')) rest.remove_suffix(1);
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view user = rest.substr(0, at);
    const size_t colon = user.find(':');
    proxy.User = PercentDecoded(user.substr(0, colon));
    if (colon != std::string_view::npos) proxy.Password = PercentDecoded(user.substr(colon + 1));
    rest = rest.substr(at + 1);
  }
  const auto hostPort = ParseHostPort(rest, 1080);
  if (!hostPort) {
    VError = "needs [SCHEME://][USER:PASSWORD@]HOST[:PORT] (port 1 to 65535)";
    return {};
  }
  proxy.Host = hostPort->first;
  proxy.Port = hostPort->second;
  return proxy;
}

std::optional<FetchProxy> ProxyForUrl(const FetchOptions& AOptions, std::string_view AUrl,
                                      const FetchEnvironment& AEnv) {
  const auto [scheme, host] = SchemeAndHost(AUrl);
  const auto env = [&AEnv](const char* AName) -> std::string_view {
    const char* value = AEnv(AName);
    return value ? std::string_view(value) : std::string_view();
  };
  std::string_view noProxy = env("no_proxy");
  if (noProxy.empty()) noProxy = env("NO_PROXY");
  if (AOptions.NoProxy) noProxy = *AOptions.NoProxy;
  if (!host.empty() && HostListed(noProxy, host)) return {};
  if (AOptions.Proxy) return AOptions.Proxy;
  // HTTP_PROXY is left alone, as curl leaves it: a CGI program gets the
  // client's "Proxy:" header in that name.
  const char* name = nullptr;
  if (scheme == "http" && !env("http_proxy").empty()) {
    name = "http_proxy";
  } else if (scheme == "https") {
    name = !env("https_proxy").empty()   ? "https_proxy"
           : !env("HTTPS_PROXY").empty() ? "HTTPS_PROXY"
                                         : nullptr;
  }
  if (!name) name = !env("ALL_PROXY").empty() ? "ALL_PROXY" : "all_proxy";
  const std::string_view value = env(name);
  if (value.empty()) return {};
  std::string error;
  auto proxy = ParseProxyUrl(value, error);
  if (!proxy) throw std::invalid_argument(std::string(name) + ": " + error);
  return proxy;
}

namespace {

// Takes AName's value, when it has one, from the rest of the argument
// (AInline) or the next argument.
bool TakeOption(Parser& AParser, const TCliOption<Parser>& AOption, std::string_view AInline,
                int argc, char** argv, int& VIndex, const std::string& AShown) {
  if (!AOption.TakesValue()) return AOption.Apply(AParser, AOption.Long, {});
  if (!AInline.empty()) return AOption.Apply(AParser, AOption.Long, AInline);
  if (VIndex + 1 >= argc) return AParser.Fail(AShown + " needs a value");
  return AOption.Apply(AParser, AOption.Long, argv[++VIndex]);
}

// Splits a cluster of short options ("-iv", "-XPOST", "-o" "file").
bool ParseShort(Parser& AParser, int argc, char** argv, int& VIndex) {
  const std::string_view arg = argv[VIndex];
  for (size_t pos = 1; pos < arg.size(); ++pos) {
    const TCliOption<Parser>* option = OptionByShort(kFetchOptions, arg[pos]);
    const std::string shown = "-" + std::string(1, arg[pos]);
    if (option == nullptr) return AParser.Fail("unknown option " + shown);
    if (option->TakesValue()) {
      return TakeOption(AParser, *option, arg.substr(pos + 1), argc, argv, VIndex, shown);
    }
    if (!option->Apply(AParser, option->Long, {})) return false;
  }
  return true;
}

bool ParseLong(Parser& AParser, int argc, char** argv, int& VIndex) {
  const std::string_view arg = std::string_view(argv[VIndex]).substr(2);
  const size_t equals = arg.find('=');
  const std::string name(arg.substr(0, equals));
  const TCliOption<Parser>* option = OptionByLong(kFetchOptions, name);
  if (option == nullptr || !option->TakesValue()) {
    if (equals != std::string_view::npos) return AParser.Fail("--" + name + " takes no value");
    if (option == nullptr) return AParser.Fail("unknown option --" + name);
    return option->Apply(AParser, option->Long, {});
  }
  if (equals != std::string_view::npos) return option->Apply(AParser, name, arg.substr(equals + 1));
  return TakeOption(AParser, *option, {}, argc, argv, VIndex, "--" + name);
}

}  // namespace

std::optional<FetchOptions> ParseFetchOptions(int argc, char** argv, const char* APasswordFromEnv,
                                              std::string& VError) {
  Parser parser(APasswordFromEnv, VError);
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    bool ok = true;
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parser.Options.Urls.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg.starts_with("--")) {
      ok = ParseLong(parser, argc, argv, i);
    } else {
      ok = ParseShort(parser, argc, argv, i);
    }
    if (!ok) return {};
  }
  if (!parser.Finish()) return {};
  return std::move(parser.Options);
}

std::string FetchManOptions() {
  return OptionsManText(DocsOf(kFetchOptions));
}

std::string FetchUsage() {
  return std::string(
             "usage: wirebench-cli fetch [options] URL [URL...]\n"
             "  Fetches the URLs in order with one HTTP client, so cookies, the current\n"
             "  URL (a later URL may be relative: /next) and an open connection carry\n"
             "  over. A URL without a scheme gets http://. Times are in seconds, with\n"
             "  up to three decimals (0.5).\n") +
         OptionsUsage(DocsOf(kFetchOptions), {}) + "\n" + FetchExitStatusUsage();
}

}  // namespace wb

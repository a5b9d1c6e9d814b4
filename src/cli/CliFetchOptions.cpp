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

class Parser {
 public:
  Parser(const char* APasswordFromEnv, std::string& VError)
      : FPasswordFromEnv(APasswordFromEnv), FError(VError) {}

  bool Option(std::string_view AName, std::string_view AValue);
  bool Flag(std::string_view AName);
  bool TakesValue(std::string_view AName) const;
  bool Finish();

  FetchOptions Options;

 private:
  bool Fail(std::string AMessage) {
    FError = std::move(AMessage);
    return false;
  }
  bool SetSeconds(std::string_view AName, std::string_view AValue, std::optional<int>& VTarget);
  bool SetNumber(std::string_view AName, std::string_view AValue, long long AMin, long long AMax,
                 std::optional<int>& VTarget);
  bool AddHeader(std::string_view ALine);
  bool SetUser(std::string_view AValue);
  bool FileOption(std::string_view AName, std::string_view AValue);
  bool AddData(std::string_view AName, std::string_view AValue);
  bool AddResolve(std::string_view AValue);

  const char* FPasswordFromEnv;
  std::string& FError;
};

// Options are named by their long form inside the parser.
std::string_view LongName(char AShort) {
  static constexpr std::pair<char, std::string_view> kShort[] = {
      {'X', "request"},     {'d', "data"},       {'F', "form"},       {'H', "header"},
      {'A', "user-agent"},  {'u', "user"},       {'L', "location"},   {'i', "include"},
      {'v', "verbose"},     {'o', "output"},     {'h', "help"},       {'k', "insecure"},
      {'s', "silent"},      {'S', "show-error"}, {'f', "fail"},       {'I', "head"},
      {'O', "remote-name"}, {'x', "proxy"},      {'e', "referer"},    {'D', "dump-header"},
      {'T', "upload-file"}, {'w', "write-out"},  {'b', "cookie"},     {'c', "cookie-jar"},
      {'4', "ipv4"},        {'6', "ipv6"},       {'U', "proxy-user"}, {'m', "max-time"},
  };
  for (const auto& [letter, name] : kShort) {
    if (letter == AShort) return name;
  }
  return {};
}

bool Parser::TakesValue(std::string_view AName) const {
  static constexpr std::string_view kWithValue[] = {
      "request",        "method",      "data",        "data-binary", "data-raw",
      "data-urlencode", "form",        "header",      "user-agent",  "user",
      "max-redirs",     "ignore",      "proxy",       "decode",      "connect-timeout",
      "read-timeout",   "repeat",      "output",      "cacert",      "capath",
      "cert",           "key",         "max-time",    "speed-limit", "speed-time",
      "referer",        "dump-header", "upload-file", "write-out",   "cookie",
      "cookie-jar",     "resolve",     "proxy-user",  "noproxy",     "socks5-hostname"};
  return !AName.empty() &&
         std::find(std::begin(kWithValue), std::end(kWithValue), AName) != std::end(kWithValue);
}

bool Parser::Flag(std::string_view AName) {
  static const std::pair<std::string_view, bool FetchOptions::*> kFlags[] = {
      {"location", &FetchOptions::FollowRedirects},
      {"include", &FetchOptions::Include},
      {"verbose", &FetchOptions::Verbose},
      {"help", &FetchOptions::Help},
      {"http1.0", &FetchOptions::Http10},
      {"keep-orig-protocol", &FetchOptions::KeepOrigProtocol},
      {"no-encode-params", &FetchOptions::NoEncodeParams},
      {"no-cookies", &FetchOptions::NoCookies},
      {"compressed", &FetchOptions::Compressed},
      {"compare", &FetchOptions::Compare},
      {"insecure", &FetchOptions::Insecure},
      {"silent", &FetchOptions::Silent},
      {"show-error", &FetchOptions::ShowError},
      {"fail", &FetchOptions::Fail},
      {"remote-name", &FetchOptions::RemoteName},
  };
  for (const auto& [name, field] : kFlags) {
    if (name == AName) {
      Options.*field = true;
      return true;
    }
  }
  if (AName == "tlsv1.2" || AName == "tlsv1.3") {
    Options.MinTls = std::string(AName.substr(4));
  } else if (AName == "head") {
    Options.Method = "HEAD";
    Options.MethodGiven = true;
    Options.Include = true;
  } else if (AName == "ipv4" || AName == "ipv6") {
    Options.IpVersion = AName == "ipv4" ? 4 : 6;
  } else if (AName == "basic" || AName == "digest" || AName == "anyauth") {
    Options.Auth = AName == "basic"    ? FetchAuth::Basic
                   : AName == "digest" ? FetchAuth::Digest
                                       : FetchAuth::Any;
  } else {
    return Fail("unknown option --" + std::string(AName));
  }
  return true;
}

bool Parser::SetNumber(std::string_view AName, std::string_view AValue, long long AMin,
                       long long AMax, std::optional<int>& VTarget) {
  const auto number = ParseInteger(AValue, AMin, AMax);
  if (!number) {
    return Fail("--" + std::string(AName) + " needs a whole number from " + std::to_string(AMin) +
                " to " + std::to_string(AMax));
  }
  VTarget = static_cast<int>(*number);
  return true;
}

// Seconds with up to three decimals ("2", "0.5"), kept as milliseconds.
bool Parser::SetSeconds(std::string_view AName, std::string_view AValue,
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
    return Fail("--" + std::string(AName) +
                " needs a number of seconds (up to three decimals, at most 2000000)");
  }
  long long ms = *seconds * 1000;
  long long scale = 100;
  for (char c : fraction) {
    ms += (c - '0') * scale;
    scale /= 10;
  }
  if (ms == 0) return Fail("--" + std::string(AName) + " needs more than 0 seconds");
  VTarget = static_cast<int>(ms);
  return true;
}

bool Parser::AddHeader(std::string_view ALine) {
  const size_t colon = ALine.find(':');
  if (colon == std::string_view::npos) return Fail("--header needs \"Name: value\"");
  const std::string_view name = TrimControlsAndSpace(ALine.substr(0, colon));
  const std::string_view value = TrimControlsAndSpace(ALine.substr(colon + 1));
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenCharacter)) {
    return Fail("--header: \"" + std::string(name) + "\" is not a valid header name");
  }
  if (HasControlCharacter(value))
    return Fail("--header: the value of " + std::string(name) + " holds a control character");
  const std::string lower = AsciiLowerText(name);
  if (std::find(kComputedHeaders.begin(), kComputedHeaders.end(), lower) !=
      kComputedHeaders.end()) {
    return Fail("--header: " + std::string(name) + " is set by the client itself");
  }
  Options.Headers.push_back({std::string(name), std::string(value)});
  return true;
}

bool Parser::SetUser(std::string_view AValue) {
  const size_t colon = AValue.find(':');
  const std::string_view name = AValue.substr(0, colon);
  if (name.empty()) return Fail("--user needs a user name");
  Options.UserName = std::string(name);
  if (colon != std::string_view::npos) {
    Options.Password = std::string(AValue.substr(colon + 1));
  } else if (FPasswordFromEnv) {
    Options.Password = FPasswordFromEnv;
  } else {
    Options.PasswordMissing = true;
  }
  return true;
}

bool Parser::Option(std::string_view AName, std::string_view AValue) {
  if (AName == "request" || AName == "method") {
    const std::string method = AsciiUpperText(AValue);
    if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end()) {
      return Fail("--request: unknown method \"" + std::string(AValue) +
                  "\" (GET, HEAD, POST, PUT, DELETE, OPTIONS, TRACE or PATCH)");
    }
    Options.Method = method;
    Options.MethodGiven = true;
  } else if (AName == "data" || AName == "data-binary" || AName == "data-raw" ||
             AName == "data-urlencode") {
    return AddData(AName, AValue);
  } else if (AName == "form") {
    if (HasControlCharacter(AValue)) return Fail("--form: a line holds a control character");
    if (AValue.find('=') == std::string_view::npos) return Fail("--form needs NAME=VALUE");
    Options.FormLines.emplace_back(AValue);
  } else if (AName == "header") {
    return AddHeader(AValue);
  } else if (AName == "user-agent" || AName == "referer") {
    if (HasControlCharacter(AValue))
      return Fail("--" + std::string(AName) + " holds a control character");
    (AName == "referer" ? Options.Referer : Options.UserAgent) = std::string(AValue);
  } else if (AName == "user") {
    return SetUser(AValue);
  } else if (AName == "proxy-user") {
    if (AValue.empty()) return Fail("--proxy-user needs NAME[:PASSWORD]");
    Options.ProxyUser = std::string(AValue);
  } else if (AName == "max-redirs") {
    return SetNumber(AName, AValue, 0, 1000, Options.MaxRedirects);
  } else if (AName == "ignore") {
    std::optional<int> code;
    if (!SetNumber(AName, AValue, -1, 32767, code)) return false;
    Options.IgnoredCodes.push_back(static_cast<int16_t>(*code));
  } else if (AName == "proxy" || AName == "socks5-hostname") {
    std::string error;
    const std::string text =
        AName == "proxy" ? std::string(AValue) : "socks5h://" + std::string(AValue);
    Options.Proxy = ParseProxyUrl(text, error);
    if (!Options.Proxy) return Fail("--" + std::string(AName) + ": " + error);
  } else if (AName == "noproxy") {
    Options.NoProxy = std::string(AValue);
  } else if (AName == "resolve") {
    return AddResolve(AValue);
  } else if (AName == "connect-timeout") {
    return SetSeconds(AName, AValue, Options.ConnectTimeoutMs);
  } else if (AName == "read-timeout") {
    return SetSeconds(AName, AValue, Options.ReadTimeoutMs);
  } else if (AName == "max-time") {
    return SetSeconds(AName, AValue, Options.MaxTimeMs);
  } else if (AName == "speed-time") {
    return SetSeconds(AName, AValue, Options.SpeedTimeMs);
  } else if (AName == "speed-limit") {
    return SetNumber(AName, AValue, 1, INT_MAX, Options.SpeedLimit);
  } else if (AName == "repeat") {
    std::optional<int> repeat;
    if (!SetNumber(AName, AValue, 1, 1'000'000, repeat)) return false;
    Options.Repeat = *repeat;
  } else if (AName == "decode") {
    const auto mode = ParseDecodeMode(AValue);
    if (!mode) return Fail("--decode needs bytes, utf8, cstring, bom or charset");
    Options.Decode = *mode;
  } else if (AName == "write-out") {
    Options.WriteOut = std::string(AValue);
  } else if (AName == "cookie") {
    if (AValue.find('=') != std::string_view::npos) {
      if (HasControlCharacter(AValue)) return Fail("--cookie holds a control character");
      Options.CookieLine = std::string(AValue);
    } else {
      Options.CookieFile = std::string(AValue);
    }
  } else {
    return FileOption(AName, AValue);
  }
  return true;
}

// Options whose value names a file or folder.
bool Parser::FileOption(std::string_view AName, std::string_view AValue) {
  static const std::pair<std::string_view, std::optional<std::string> FetchOptions::*> kFiles[] = {
      {"cacert", &FetchOptions::CACert},          {"capath", &FetchOptions::CAPath},
      {"cert", &FetchOptions::ClientCert},        {"key", &FetchOptions::ClientKey},
      {"output", &FetchOptions::OutputFile},      {"dump-header", &FetchOptions::DumpHeader},
      {"upload-file", &FetchOptions::UploadFile}, {"cookie-jar", &FetchOptions::CookieJar},
  };
  for (const auto& [name, field] : kFiles) {
    if (name != AName) continue;
    if (AValue.empty()) return Fail("--" + std::string(AName) + " needs a file name");
    Options.*field = std::string(AValue);
    return true;
  }
  return Fail("unknown option --" + std::string(AName));
}

bool Parser::AddData(std::string_view AName, std::string_view AValue) {
  FetchData data;
  data.Value = std::string(AValue);
  if (AName == "data-urlencode") {
    data.Kind = FetchData::Urlencode;
  } else if (AName != "data-raw" && AValue.starts_with('@')) {
    if (AValue.size() == 1) return Fail("--" + std::string(AName) + " @FILE needs a file name");
    data.Kind = FetchData::File;
    data.Value.erase(0, 1);
  }
  Options.Data.push_back(std::move(data));
  return true;
}

// HOST:PORT:ADDRESS, the address IPv4 or IPv6 (brackets optional).
bool Parser::AddResolve(std::string_view AValue) {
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
  if (host.empty() || !port || !addressOk) return Fail("--resolve needs HOST:PORT:ADDRESS");
  Options.Resolve.push_back({host, static_cast<int>(*port), address});
  return true;
}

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

// Splits a cluster of short options ("-iv", "-XPOST", "-o" "file").
bool ParseShort(Parser& AParser, int argc, char** argv, int& VIndex, std::string& VError) {
  const std::string_view arg = argv[VIndex];
  for (size_t pos = 1; pos < arg.size(); ++pos) {
    const std::string_view name = LongName(arg[pos]);
    if (name.empty()) {
      VError = "unknown option -" + std::string(1, arg[pos]);
      return false;
    }
    if (!AParser.TakesValue(name)) {
      if (!AParser.Flag(name)) return false;
      continue;
    }
    if (pos + 1 < arg.size()) return AParser.Option(name, arg.substr(pos + 1));
    if (VIndex + 1 >= argc) {
      VError = "-" + std::string(1, arg[pos]) + " needs a value";
      return false;
    }
    return AParser.Option(name, argv[++VIndex]);
  }
  return true;
}

bool ParseLong(Parser& AParser, int argc, char** argv, int& VIndex, std::string& VError) {
  const std::string_view arg = std::string_view(argv[VIndex]).substr(2);
  const size_t equals = arg.find('=');
  const std::string_view name = arg.substr(0, equals);
  if (!AParser.TakesValue(name)) {
    if (equals != std::string_view::npos) {
      VError = "--" + std::string(name) + " takes no value";
      return false;
    }
    return AParser.Flag(name);
  }
  if (equals != std::string_view::npos) return AParser.Option(name, arg.substr(equals + 1));
  if (VIndex + 1 >= argc) {
    VError = "--" + std::string(name) + " needs a value";
    return false;
  }
  return AParser.Option(name, argv[++VIndex]);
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
      ok = ParseLong(parser, argc, argv, i, VError);
    } else {
      ok = ParseShort(parser, argc, argv, i, VError);
    }
    if (!ok) return {};
  }
  if (!parser.Finish()) return {};
  return std::move(parser.Options);
}

std::string FetchUsage() {
  return std::string(
             "usage: wirebench-cli fetch [options] URL [URL...]\n"
             "  Fetches the URLs in order with one HTTP client, so cookies, the current\n"
             "  URL (a later URL may be relative: /next) and an open connection carry\n"
             "  over. A URL without a scheme gets http://. Times are in seconds, with\n"
             "  up to three decimals (0.5).\n"
             "\n"
             "Request:\n"
             "  -X, --request METHOD     GET (default), HEAD, POST, PUT, DELETE, OPTIONS,\n"
             "                           TRACE, PATCH\n"
             "  -d, --data TEXT          POST body (form-urlencoded unless -H sets a type);\n"
             "                           @FILE sends the file; several are joined by &\n"
             "      --data-binary TEXT   the same, @FILE sent as it is\n"
             "      --data-raw TEXT      the same, without @FILE\n"
             "      --data-urlencode T   CONTENT, NAME=CONTENT, @FILE or NAME@FILE, encoded\n"
             "  -F, --form NAME=VALUE    multipart/form-data part (repeatable);\n"
             "                           NAME=@FILE[;type=T][;filename=N] a file,\n"
             "                           NAME=<FILE a field from a file\n"
             "  -T, --upload-file FILE   PUT the file\n"
             "  -H, --header 'N: V'      request header (repeatable; an empty value drops it)\n"
             "  -A, --user-agent TEXT    User-Agent\n"
             "  -e, --referer URL        Referer\n"
             "  -b, --cookie 'N=V; ...'  cookies to send; -b FILE starts with a cookie jar\n"
             "                           (Netscape cookies.txt, as curl's)\n"
             "  -c, --cookie-jar FILE    write the cookies to FILE at the end\n"
             "  -I, --head               HEAD, and print the response head\n"
             "\n"
             "Authentication:\n"
             "  -u, --user NAME[:PASS]   credentials; without :PASS the password comes from\n"
             "                           WIREBENCH_PASSWORD or is asked for on the terminal.\n"
             "                           http://NAME:PASS@host/ works too\n"
             "      --basic              send Basic at once (the default)\n"
             "      --digest, --anyauth  send credentials only when the server asks\n"
             "\n"
             "Connection:\n"
             "  -x, --proxy [SCHEME://][USER:PASS@]HOST[:PORT]\n"
             "                           http (default, https via CONNECT), socks5 or\n"
             "                           socks5h (the proxy resolves); port 1080 by default.\n"
             "                           Without it: http_proxy, https_proxy/HTTPS_PROXY,\n"
             "                           ALL_PROXY/all_proxy; NO_PROXY/no_proxy exempts hosts\n"
             "  -U, --proxy-user NAME[:PASS]  proxy credentials\n"
             "      --socks5-hostname HOST[:PORT]  SOCKS5 proxy that resolves names\n"
             "      --noproxy HOSTS      hosts reached directly (comma separated, * all)\n"
             "      --resolve HOST:PORT:ADDRESS  connect to ADDRESS for HOST:PORT\n"
             "  -4, --ipv4, -6, --ipv6   resolve names to IPv4 or IPv6 addresses only\n"
             "      --connect-timeout S  limit for each connect\n"
             "      --read-timeout S     limit for each wait for data\n"
             "  -m, --max-time S         limit for each URL's whole call, redirects included\n"
             "      --speed-limit BYTES, --speed-time S\n"
             "                           fail a call slower than BYTES per second for S\n"
             "                           seconds (default 30 when only the limit is given)\n"
             "      --http1.0            send HTTP/1.0\n"
             "      --keep-orig-protocol POST keeps the protocol version (always on here)\n"
             "      --compressed         ask for gzip, deflate, br and zstd bodies and decode\n"
             "                           them (at most 1 GiB decoded per response)\n"
             "\n"
             "Redirects and cookies:\n"
             "  -L, --location           follow redirects\n"
             "      --max-redirs N       the redirect that brings the count to N is not\n"
             "                           followed\n"
             "      --no-cookies         keep no cookies\n"
             "      --no-encode-params   send form values as given\n"
             "\n"
             "TLS:\n"
             "      --cacert FILE        trust the authorities in FILE instead of the system's\n"
             "      --capath DIR         trust the authorities in DIR (hashed names)\n"
             "      --cert FILE          client certificate (PEM); --key FILE its key when\n"
             "                           not in FILE; the key's password from\n"
             "                           WIREBENCH_KEY_PASSWORD\n"
             "  -k, --insecure           do not verify the server's certificate (warns)\n"
             "      --tlsv1.2, --tlsv1.3 the oldest TLS version accepted (default 1.2)\n"
             "\n"
             "Output:\n"
             "  -o, --output FILE        write the bodies to FILE (replaced only by a\n"
             "                           complete body; - is standard output)\n"
             "  -O, --remote-name        write to the URL's file name\n"
             "  -i, --include            print the status line and headers before each body\n"
             "  -D, --dump-header FILE   write the response heads to FILE (- for stdout)\n"
             "  -w, --write-out FORMAT   after each URL: %{http_code}, %{size_download},\n"
             "                           %{time_total}, %{url_effective}, %{content_type},\n"
             "                           %{num_redirects}; \\n for a new line\n"
             "  -f, --fail               no body for an HTTP error status\n"
             "  -s, --silent             no progress line and no error message\n"
             "  -S, --show-error         with -s: error messages all the same\n"
             "  -v, --verbose            request and response heads, proxies, and each TLS\n"
             "                           connection, on standard error\n"
             "      --decode MODE        bytes (default), utf8, cstring, bom, charset\n"
             "      --compare            print the four text decodings under headings\n"
             "      --ignore CODE        a status that is no error (repeatable)\n"
             "      --repeat N           run the whole URL list N times\n"
             "\n") +
         FetchExitStatusUsage();
}

}  // namespace wb

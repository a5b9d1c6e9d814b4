#include "cli/CliFetchOptions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <string_view>

#include "platform/AsciiText.h"

namespace wb {

namespace {

constexpr std::array<std::string_view, 7> kMethods = {"GET",    "HEAD",    "POST", "PUT",
                                                      "DELETE", "OPTIONS", "TRACE"};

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

// "host:port" or "[v6]:port".
std::optional<std::pair<std::string, int>> ParseProxy(std::string_view AText) {
  std::string_view host;
  std::string_view port;
  if (AText.starts_with('[')) {
    const size_t close = AText.find(']');
    if (close == std::string_view::npos || AText.substr(close + 1, 1) != ":") return {};
    host = AText.substr(1, close - 1);
    port = AText.substr(close + 2);
  } else {
    const size_t colon = AText.rfind(':');
    if (colon == std::string_view::npos) return {};
    host = AText.substr(0, colon);
    port = AText.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return {};
  }
  const auto number = ParseInteger(port, 1, 65535);
  if (host.empty() || !number || HasControlCharacter(host) ||
      host.find_first_of(" /@") != std::string_view::npos) {
    return {};
  }
  return std::make_pair(std::string(host), static_cast<int>(*number));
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

  const char* FPasswordFromEnv;
  std::string& FError;
};

// Options are named by their long form inside the parser.
std::string_view LongName(char AShort) {
  switch (AShort) {
    case 'X':
      return "method";
    case 'd':
      return "data";
    case 'F':
      return "form";
    case 'H':
      return "header";
    case 'A':
      return "user-agent";
    case 'u':
      return "user";
    case 'L':
      return "location";
    case 'i':
      return "include";
    case 'v':
      return "verbose";
    case 'o':
      return "output";
    case 'h':
      return "help";
    case 'k':
      return "insecure";
    default:
      return {};
  }
}

bool Parser::TakesValue(std::string_view AName) const {
  static constexpr std::array<std::string_view, 21> kWithValue = {"method",
                                                                  "data",
                                                                  "form",
                                                                  "header",
                                                                  "user-agent",
                                                                  "user",
                                                                  "max-redirs",
                                                                  "ignore",
                                                                  "proxy",
                                                                  "decode",
                                                                  "connect-timeout",
                                                                  "read-timeout",
                                                                  "repeat",
                                                                  "output",
                                                                  "cacert",
                                                                  "capath",
                                                                  "cert",
                                                                  "key",
                                                                  "max-time",
                                                                  "speed-limit",
                                                                  "speed-time"};
  return !AName.empty() &&
         std::find(kWithValue.begin(), kWithValue.end(), AName) != kWithValue.end();
}

bool Parser::Flag(std::string_view AName) {
  if (AName == "location")
    Options.FollowRedirects = true;
  else if (AName == "include")
    Options.Include = true;
  else if (AName == "verbose")
    Options.Verbose = true;
  else if (AName == "help")
    Options.Help = true;
  else if (AName == "http1.0")
    Options.Http10 = true;
  else if (AName == "keep-orig-protocol")
    Options.KeepOrigProtocol = true;
  else if (AName == "no-encode-params")
    Options.NoEncodeParams = true;
  else if (AName == "no-cookies")
    Options.NoCookies = true;
  else if (AName == "compressed")
    Options.Compressed = true;
  else if (AName == "compare")
    Options.Compare = true;
  else if (AName == "insecure")
    Options.Insecure = true;
  else if (AName == "tlsv1.2" || AName == "tlsv1.3")
    Options.MinTls = std::string(AName.substr(4));
  else
    return Fail("unknown option --" + std::string(AName));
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
  }
  return true;
}

bool Parser::Option(std::string_view AName, std::string_view AValue) {
  if (AName == "method") {
    const std::string method = AsciiUpperText(AValue);
    if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end()) {
      return Fail("--method: unknown method \"" + std::string(AValue) +
                  "\" (GET, HEAD, POST, PUT, DELETE, OPTIONS or TRACE)");
    }
    Options.Method = method;
    Options.MethodGiven = true;
  } else if (AName == "data") {
    if (Options.Data) return Fail("--data given twice");
    if (AValue == "@") return Fail("--data @FILE needs a file name");
    Options.Data = std::string(AValue);
  } else if (AName == "form") {
    if (HasControlCharacter(AValue)) return Fail("--form: a line holds a control character");
    Options.FormLines.emplace_back(AValue);
  } else if (AName == "header") {
    return AddHeader(AValue);
  } else if (AName == "user-agent") {
    if (HasControlCharacter(AValue)) return Fail("--user-agent holds a control character");
    Options.UserAgent = std::string(AValue);
  } else if (AName == "user") {
    return SetUser(AValue);
  } else if (AName == "max-redirs") {
    return SetNumber(AName, AValue, 0, 1000, Options.MaxRedirects);
  } else if (AName == "ignore") {
    std::optional<int> code;
    if (!SetNumber(AName, AValue, -1, 32767, code)) return false;
    Options.IgnoredCodes.push_back(static_cast<int16_t>(*code));
  } else if (AName == "proxy") {
    Options.Proxy = ParseProxy(AValue);
    if (!Options.Proxy) return Fail("--proxy needs HOST:PORT (port 1 to 65535)");
  } else if (AName == "connect-timeout") {
    return SetNumber(AName, AValue, 0, INT_MAX, Options.ConnectTimeoutMs);
  } else if (AName == "read-timeout") {
    return SetNumber(AName, AValue, 0, INT_MAX, Options.ReadTimeoutMs);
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
  } else if (AName == "cacert" || AName == "capath" || AName == "cert" || AName == "key") {
    if (AValue.empty()) return Fail("--" + std::string(AName) + " needs a file name");
    auto& target = AName == "cacert"   ? Options.CACert
                   : AName == "capath" ? Options.CAPath
                   : AName == "cert"   ? Options.ClientCert
                                       : Options.ClientKey;
    target = std::string(AValue);
  } else if (AName == "output") {
    if (AValue.empty()) return Fail("--output needs a file name");
    Options.OutputFile = std::string(AValue);
  } else {
    return Fail("unknown option --" + std::string(AName));
  }
  return true;
}

bool Parser::Finish() {
  if (Options.Help) return true;
  if (Options.Urls.empty()) return Fail("no URL given");
  if (Options.ClientKey && !Options.ClientCert) return Fail("--key needs --cert");
  if (Options.Data && !Options.FormLines.empty())
    return Fail("--data and --form exclude each other");
  if (!Options.FormLines.empty()) {
    if (Options.MethodGiven && Options.Method != "POST") return Fail("--form needs POST");
    Options.Method = "POST";
  }
  if (Options.Data) {
    if (!Options.MethodGiven) Options.Method = "POST";
    if (Options.Method != "POST" && Options.Method != "PUT") {
      return Fail("--data needs POST or PUT");
    }
  }
  return true;
}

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

const char* FetchUsage() {
  return "usage: wirebench-cli fetch [options] URL [URL...]\n"
         "  Fetches the URLs in order with one HTTP client, so cookies, the current\n"
         "  URL (for relative URLs) and an open connection carry over.\n"
         "  -X, --method NAME       GET (default), HEAD, POST, PUT, DELETE, OPTIONS, TRACE\n"
         "  -d, --data TEXT         request body as given; @FILE sends the file (POST, PUT)\n"
         "  -F, --form LINE         one Name=Value line of a form POST (repeatable)\n"
         "  -H, --header 'N: V'     request header (repeatable; an empty value drops it)\n"
         "  -A, --user-agent TEXT   User-Agent\n"
         "  -u, --user NAME[:PASS]  Basic credentials; the password may come from\n"
         "                          WIREBENCH_PASSWORD\n"
         "  -L, --location          follow redirects\n"
         "      --max-redirs N      the redirect that brings the count to N is not followed\n"
         "      --ignore CODE       a status that raises no error (repeatable)\n"
         "      --http1.0           send HTTP/1.0\n"
         "      --keep-orig-protocol  POST keeps the protocol version\n"
         "      --no-encode-params  send form values as given\n"
         "      --no-cookies        keep no cookies\n"
         "      --compressed        ask for gzip, deflate, br and zstd bodies and decode\n"
         "                          them (at most 1 GiB decoded per response)\n"
         "      --proxy HOST:PORT   HTTP proxy (https goes through a CONNECT tunnel)\n"
         "      --connect-timeout MS, --read-timeout MS\n"
         "      --cacert FILE       trust the authorities in FILE instead of the system's\n"
         "      --capath DIR        trust the authorities in DIR (hashed names)\n"
         "      --cert FILE         client certificate (PEM); --key FILE its key when\n"
         "                          not in FILE; the key's password from\n"
         "                          WIREBENCH_KEY_PASSWORD\n"
         "  -k, --insecure          do not verify the server's certificate (warns)\n"
         "      --tlsv1.2, --tlsv1.3  the oldest TLS version accepted (default 1.2)\n"
         "      --max-time SECONDS  limit for each URL's whole call (fractions allowed)\n"
         "      --speed-limit BYTES, --speed-time SECONDS\n"
         "                          fail a call slower than BYTES per second for\n"
         "                          SECONDS (default 30 when only the limit is given)\n"
         "      --repeat N          run the whole URL list N times\n"
         "      --decode MODE       bytes (default), utf8, cstring, bom, charset\n"
         "      --compare           print the four text decodings under headings\n"
         "  -i, --include           print the status line and headers before each body\n"
         "  -v, --verbose           print request and response heads, and each TLS\n"
         "                          connection's version, cipher and certificate, to\n"
         "                          standard error\n"
         "  -o, --output FILE       write the bodies to FILE instead of standard output\n"
         "  Exit status: 0 success, 1 other failure, 2 usage error, 3 HTTP error\n"
         "  status, 4 network, socket or time-out error, or a body cut short, badly\n"
         "  framed, or (--compressed) not decodable or past the limit.\n";
}

}  // namespace wb

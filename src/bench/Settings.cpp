/*
 * Collects the four bench settings from a settings file, then the environment, then command-line
 * options, and checks host values. Load works out the file path, ReadFile turns "Name=Value" lines
 * into slots through Assign, and the environment and the options then call Assign again. Assign
 * resets a slot for each non-empty value, so the last source to give one wins; the slot ends up
 * holding either a value or a Problem. The four getters go through Required, which raises
 * ESettingError for a slot that is missing or has a problem. TakeSettingsOptions is meant to run
 * on the arguments before Load, and it refuses any password option.
 */
#include "bench/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/AsciiText.h"

namespace wb {

namespace {

// A settings file is a few lines; anything bigger is not one.
constexpr off_t kMaxFileSize = 64 * 1024;

// One row per setting, looked up as kSettings[AIndex], so the row order has to match
// TSettingIndex.
struct TSettingInfo {
  const char* Name;
  const char* Environment;
  const char* Option;  // nullptr: not taken from the command line
  const char* Placeholder;
  bool IsHost;
};

// Only the first three rows have an Option, and the loops in TakeSettingsOptions and Load run over
// indexes 0 to 2 only, so the password row must stay last.
constexpr TSettingInfo kSettings[] = {
    {"ForumHost", "WIREBENCH_FORUM_HOST", "--forum-host", "HOST[:PORT]", true},
    {"StockExchangeHost", "WIREBENCH_STOCK_HOST", "--stock-host", "HOST[:PORT]", true},
    {"ForumUserName", "WIREBENCH_FORUM_USER", "--forum-user", "NAME", false},
    {"ForumPassword", "WIREBENCH_FORUM_PASSWORD", nullptr, "PASSWORD", false},
};

// Matched as a whole argument or as a prefix followed by "=": "--password" and "--password=x" are
// refused, while "--passwords" is left alone.
constexpr const char* kPasswordOptions[] = {"--forum-password", "--password", "--forum-pwd"};

// The length limit rejects long digit runs before parsing, and the end check rejects trailing
// characters. Examples: "080" is 80 and accepted; "0" and "65536" fail the range check; "8a" fails
// the end check.
bool IsPort(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size() && value >= 1 && value <= 65535;
}

// ASCII letters, digits, dot, hyphen and underscore only, so "/", "?", "@" and spaces can never
// reach the name part of a URL.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// "name[:port]" or "[ipv6][:port]". Anything else (a path, a query, user
// information, spaces) would change what the command's URL means.
bool IsHostAndPort(std::string_view s) {
  std::string_view rest;
  if (!s.empty() && s.front() == '[') {
    // close == 1 means "[]", which has no address in it.
    const size_t close = s.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : s.substr(1, close - 1)) {
      if (HexDigitValue(c) < 0 && c != ':' && c != '.') return false;
    }
    rest = s.substr(close + 1);
  } else {
    // Only the first colon splits the name from the port. "host:80:90" leaves ":80:90", and its
    // port part "80:90" fails IsPort; "host:" leaves ":", and the empty port fails too.
    const size_t colon = s.find(':');
    const std::string_view name = s.substr(0, colon);
    if (name.empty()) return false;
    for (char c : name) {
      if (!IsNameChar(c)) return false;
    }
    rest = colon == std::string_view::npos ? std::string_view() : s.substr(colon);
  }
  if (rest.empty()) return true;
  return rest.front() == ':' && IsPort(rest.substr(1));
}

// Takes "scheme://" off the front of AValue when it is there, in any case.
bool TakeScheme(std::string_view& VValue, std::string_view AScheme) {
  const size_t length = AScheme.size() + 3;
  if (VValue.size() < length || !SameAsciiNoCase(VValue.substr(0, AScheme.size()), AScheme) ||
      VValue.substr(AScheme.size(), 3) != "://") {
    return false;
  }
  VValue.remove_prefix(length);
  return true;
}

std::string SourceOfFile(const std::string& APath) {
  return "the settings file " + APath;
}

// Writes nothing and reads at most kMaxFileSize bytes.
std::string ReadAll(int AFd, const std::string& APath) {
  std::string text;
  char chunk[4096];
  for (;;) {
    // A read interrupted by a signal is retried. Any other error is reported with errno's text.
    const ssize_t n = ::read(AFd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw ESettingsFileError(
          FromUtf8("Cannot read the settings file " + APath + ": " + std::strerror(errno)));
    }
    if (n == 0) return text;
    text.append(chunk, static_cast<size_t>(n));
    // The file may have grown since fstat, so the limit is checked again on the bytes actually
    // read. Text over kMaxFileSize is never returned.
    if (text.size() > static_cast<size_t>(kMaxFileSize)) {
      throw ESettingsFileError(FromUtf8("The settings file " + APath + " is too large"));
    }
  }
}

// Owns one descriptor and closes it on every way out of ReadFile, exceptions included. Copying is
// deleted so the descriptor cannot be closed twice; a negative value means there is nothing to
// close.
class TFd {
 public:
  explicit TFd(int AFd) : FFd(AFd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  int Get() const { return FFd; }

 private:
  int FFd;
};

}  // namespace

std::optional<TSiteAddress> ParseHostSetting(std::string_view AValue) {
  TSiteAddress address;
  address.Https = TakeScheme(AValue, "https");
  if (!address.Https) TakeScheme(AValue, "http");
  if (!IsHostAndPort(AValue)) return std::nullopt;
  address.HostPort = std::string(AValue);
  return address;
}

const char* const SettingsOptionsUsage =
    "  --forum-host HOST[:PORT]   the forum site (ForumHost); https://HOST[:PORT] for https\n"
    "  --stock-host HOST[:PORT]   the stock-exchange site (StockExchangeHost), the same way\n"
    "  --forum-user NAME          the forum account (ForumUserName)\n"
    "  The forum password comes from WIREBENCH_FORUM_PASSWORD or the settings file only.\n";

// Reads the variable each time the lookup is called. An unset variable gives nullopt; a set but
// empty one gives "", which Assign treats as not given.
TEnvironmentLookup ProcessEnvironment() {
  return [](const char* AName) -> std::optional<std::string> {
    const char* value = std::getenv(AName);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

TSettingsOptions TakeSettingsOptions(std::vector<std::string>& AArgs) {
  TSettingsOptions options;
  std::optional<std::string>* targets[] = {&options.ForumHost, &options.StockExchangeHost,
                                           &options.ForumUserName};
  std::vector<std::string> rest;
  for (size_t i = 0; i < AArgs.size(); ++i) {
    const std::string& arg = AArgs[i];
    // Every argument is checked against the password options before the settings options are
    // tried.
    for (const char* password : kPasswordOptions) {
      const size_t len = std::strlen(password);
      if (arg.compare(0, len, password) == 0 && (arg.size() == len || arg[len] == '=')) {
        throw ESettingsFileError(
            u"The forum password is not taken from the command line, where other users of the "
            u"machine can see it: set WIREBENCH_FORUM_PASSWORD, or ForumPassword in the "
            u"settings file");
      }
    }
    bool taken = false;
    for (size_t s = 0; s < 3; ++s) {
      const std::string option = kSettings[s].Option;
      if (arg == option) {
        if (i + 1 >= AArgs.size()) {
          throw ESettingsFileError(FromUtf8("The option " + option + " needs a value"));
        }
        *targets[s] = AArgs[++i];
        taken = true;
      } else if (arg.compare(0, option.size() + 1, option + "=") == 0) {
        *targets[s] = arg.substr(option.size() + 1);
        taken = true;
      }
      if (taken) break;
    }
    if (!taken) rest.push_back(arg);
  }
  // Arguments that were not taken stay in their original order for the program's own parsing.
  AArgs = std::move(rest);
  return options;
}

// This path is used only in messages, when neither XDG_CONFIG_HOME nor HOME gives one.
TBenchSettings::TBenchSettings() : FFilePath("~/.config/wirebench/settings.ini") {}

std::string TBenchSettings::SettingsFilePath(const TEnvironmentLookup& AEnvironment) {
  // A relative XDG_CONFIG_HOME is to be ignored, like an unset one.
  const auto configHome = AEnvironment("XDG_CONFIG_HOME");
  // Example: XDG_CONFIG_HOME="/cfg" gives "/cfg/wirebench/settings.ini". "cfg" or "" falls through
  // to HOME. With neither set, the result is empty and no file is read.
  if (configHome && !configHome->empty() && configHome->front() == '/') {
    return *configHome + "/wirebench/settings.ini";
  }
  const auto home = AEnvironment("HOME");
  if (home && !home->empty()) return *home + "/.config/wirebench/settings.ini";
  return {};
}

TBenchSettings TBenchSettings::Load(const TSettingsOptions& AOptions,
                                    const TEnvironmentLookup& AEnvironment) {
  TBenchSettings settings;
  // ReadFile works out the same path again from the same lookup. This copy only sets the path that
  // MissingMessage names.
  const std::string path = SettingsFilePath(AEnvironment);
  if (!path.empty()) settings.FFilePath = path;
  settings.ReadFile(AEnvironment);
  // The environment covers all four settings, the password included; the options that follow cover
  // only the first three.
  for (int s = 0; s < siCount; ++s) {
    if (const auto value = AEnvironment(kSettings[s].Environment)) {
      settings.Assign(static_cast<TSettingIndex>(s), *value,
                      std::string("the environment variable ") + kSettings[s].Environment);
    }
  }
  const std::optional<std::string>* options[] = {&AOptions.ForumHost, &AOptions.StockExchangeHost,
                                                 &AOptions.ForumUserName};
  for (int s = 0; s < 3; ++s) {
    if (*options[s]) {
      settings.Assign(static_cast<TSettingIndex>(s), **options[s],
                      std::string("the option ") + kSettings[s].Option);
    }
  }
  return settings;
}

void TBenchSettings::ReadFile(const TEnvironmentLookup& AEnvironment) {
  const std::string path = SettingsFilePath(AEnvironment);
  if (path.empty()) return;
  // O_NONBLOCK stops the open from waiting on a FIFO placed at the path; the fstat check below
  // then rejects anything that is not a regular file.
  TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.Get() < 0) {
    // A missing file, or a missing directory on the way to it, just means no file settings. Any
    // other failure to open it raises ESettingsFileError.
    if (errno == ENOENT || errno == ENOTDIR) return;
    throw ESettingsFileError(
        FromUtf8("Cannot open the settings file " + path + ": " + std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw ESettingsFileError(FromUtf8("The settings file " + path + " is not a regular file"));
  }
  if (st.st_size > kMaxFileSize) {
    throw ESettingsFileError(FromUtf8("The settings file " + path + " is too large"));
  }
  // Judged on the opened file itself, so a swap after the check changes
  // nothing.
  const bool privateFile = st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
  std::string text = ReadAll(fd.Get(), path);
  // A leading UTF-8 byte-order mark is dropped, so the first name still matches.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

  std::string_view rest = text;
  // lineNo counts every physical line, skipped ones included, so warnings point to the right line.
  // Trimming each piece also removes the "\r" of CRLF files, and a last line without "\n" is still
  // read.
  for (int lineNo = 1; !rest.empty(); ++lineNo) {
    const size_t end = rest.find('\n');
    const std::string_view line = TrimSpaceTabLineBreak(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';' || line.front() == '[') {
      continue;
    }
    const std::string where = "line " + std::to_string(lineNo) + " of the settings file " + path;
    // The line is never quoted back: it may hold the password. A bad line
    // costs only itself, so that a typo does not keep the window from
    // opening; a command that then lacks a setting says so.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      FWarnings.push_back("The " + where + " is not of the form Name=Value; it is skipped");
      continue;
    }
    // The text is split at the first "=", so a value may contain "=": "ForumPassword = a=b" gives
    // the value "a=b".
    const std::string_view name = TrimSpaceTabLineBreak(line.substr(0, eq));
    const std::string value(TrimSpaceTabLineBreak(line.substr(eq + 1)));
    int index = -1;
    for (int s = 0; s < siCount; ++s) {
      if (SameAsciiNoCase(name, kSettings[s].Name)) index = s;
    }
    if (index < 0) {
      FWarnings.push_back("The " + where +
                          " has an unknown name (known: ForumHost, StockExchangeHost, "
                          "ForumUserName, ForumPassword); it is skipped");
      continue;
    }
    // A refused password still marks the slot as given, with a Problem, so Required reports the
    // file permissions rather than "not set". It also clears any earlier password line in the same
    // file. A later environment value replaces the slot, because Assign resets it.
    if (index == siForumPassword && !privateFile && !value.empty()) {
      TValue& password = FValues[siForumPassword];
      password = TValue{};
      password.Given = true;
      password.Problem = "ForumPassword in " + SourceOfFile(path) +
                         " is not used because other users may read or change that file: "
                         "make it yours and private with: chmod 600 " +
                         path;
      continue;
    }
    // When a name appears more than once, the later line wins.
    Assign(static_cast<TSettingIndex>(index), value, SourceOfFile(path));
  }
}

void TBenchSettings::Assign(TSettingIndex AIndex, const std::string& AValue,
                            const std::string& ASource) {
  // An empty value leaves the slot as it was, so an empty environment variable does not clear a
  // value that came from the file.
  if (AValue.empty()) return;
  TValue& slot = FValues[AIndex];
  slot = TValue{};
  slot.Given = true;
  if (kSettings[AIndex].IsHost && !ParseHostSetting(AValue)) {
    slot.Problem = std::string(kSettings[AIndex].Name) + " from " + ASource +
                   " is not a host name with an optional port, for https after https:// "
                   "(like forum.example, 127.0.0.1:8080 or https://forum.example)";
    return;
  }
  // Host values are stored as given, scheme included; SiteUrl parses them again when it builds a
  // URL.
  slot.Value = FromUtf8(AValue);
}

std::string TBenchSettings::MissingMessage(TSettingIndex AIndex) const {
  const TSettingInfo& info = kSettings[AIndex];
  // Built only from the table and the file path, never from a value. For the password:
  // "ForumPassword is not set: set the environment variable WIREBENCH_FORUM_PASSWORD, or add the
  // line ForumPassword=PASSWORD to the settings file …", followed by the chmod hint.
  std::string message = std::string(info.Name) + " is not set: ";
  if (info.Option != nullptr) {
    message += std::string("give ") + info.Option + " " + info.Placeholder + ", set ";
  } else {
    message += "set ";
  }
  message += std::string("the environment variable ") + info.Environment + ", or add the line " +
             info.Name + "=" + info.Placeholder + " to the settings file " + FFilePath;
  if (AIndex == siForumPassword) message += " (readable by you alone: chmod 600)";
  return message;
}

const String& TBenchSettings::Required(TSettingIndex AIndex) const {
  const TValue& slot = FValues[AIndex];
  // A missing setting is reported before a problem. The returned reference is valid only while
  // this settings object lives.
  if (!slot.Given) throw ESettingError(FromUtf8(MissingMessage(AIndex)));
  if (!slot.Problem.empty()) throw ESettingError(FromUtf8(slot.Problem));
  return slot.Value;
}

const String& TBenchSettings::ForumHost() const {
  return Required(siForumHost);
}
const String& TBenchSettings::StockExchangeHost() const {
  return Required(siStockHost);
}
const String& TBenchSettings::ForumUserName() const {
  return Required(siForumUser);
}
const String& TBenchSettings::ForumPassword() const {
  return Required(siForumPassword);
}

void TBenchSettings::Set(TSettingIndex AIndex, const String& AValue) {
  // The slot is reset first, so that, unlike Assign alone, an empty value leaves the setting
  // missing. "the program" is the source named in a bad-host message.
  FValues[AIndex] = TValue{};
  Assign(AIndex, ToUtf8(AValue), "the program");
}

void TBenchSettings::SetForumHost(const String& AValue) {
  Set(siForumHost, AValue);
}
void TBenchSettings::SetStockExchangeHost(const String& AValue) {
  Set(siStockHost, AValue);
}
void TBenchSettings::SetForumUserName(const String& AValue) {
  Set(siForumUser, AValue);
}
void TBenchSettings::SetForumPassword(const String& AValue) {
  Set(siForumPassword, AValue);
}

}  // namespace wb

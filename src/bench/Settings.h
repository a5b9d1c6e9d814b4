// The four site settings of the test bench: ForumHost, StockExchangeHost,
// ForumUserName and ForumPassword.
//
// Sources, the later winning over the earlier:
//   1. the settings file $XDG_CONFIG_HOME/wirebench/settings.ini (by default
//      ~/.config/wirebench/settings.ini): "Name=Value" lines with the four
//      names above, "#" or ";" comments, section headers ignored;
//   2. the environment: WIREBENCH_FORUM_HOST, WIREBENCH_STOCK_HOST,
//      WIREBENCH_FORUM_USER, WIREBENCH_FORUM_PASSWORD;
//   3. the command line: --forum-host, --stock-host, --forum-user.
// An empty value counts as not given.
//
// The password is taken only from the file or the environment: a command line
// is visible to every user of the machine. The file's password is refused
// unless the file belongs to the user and nobody else may read or write it.
// The password appears in no message of this unit.
//
// A host setting is "host[:port]" and the commands use http; it may also
// begin with "http://" or "https://" (in any case), and with https the
// commands use TLS, verifying the site against the system's trust store, or
// against the one certificate authority the program trusts for its run.
//
// A setting that is missing, refused or not a valid host raises
// ESettingError when a command asks for it, so the command sends nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SysUtils.h"
#include "platform/Types.h"

namespace wb {

// A setting a command needs is missing, refused or malformed; the message
// says which setting and where to set it.
class ESettingError : public Exception {
 public:
  using Exception::Exception;
};

// The settings file cannot be read, or the command line cannot be used as
// it stands.
class ESettingsFileError : public Exception {
 public:
  using Exception::Exception;
};

// Looks up one environment variable; nullopt when it is not set.
using TEnvironmentLookup = std::function<std::optional<std::string>(const char* AName)>;
// The process environment.
TEnvironmentLookup ProcessEnvironment();

// A host setting taken apart.
struct TSiteAddress {
  bool Https = false;
  std::string HostPort;  // "name[:port]" or "[ipv6][:port]", as given
};

// nullopt unless AValue is a host setting: a name or a bracketed IPv6
// address, an optional port from 1 to 65535, optionally after "http://" or
// "https://"; nothing else (no path, query or user information).
std::optional<TSiteAddress> ParseHostSetting(std::string_view AValue);

// The settings given on the command line.
struct TSettingsOptions {
  std::optional<std::string> ForumHost;
  std::optional<std::string> StockExchangeHost;
  std::optional<std::string> ForumUserName;
};

// Takes the settings options ("--name VALUE" or "--name=VALUE") out of
// AArgs and leaves every other argument in its order. Raises
// ESettingsFileError for an option without a value and for any attempt to
// give the password on the command line.
TSettingsOptions TakeSettingsOptions(std::vector<std::string>& AArgs);

// One line per settings option, for a program's usage text.
extern const char* const SettingsOptionsUsage;

class TBenchSettings {
 public:
  // Every setting missing; messages name the default settings file.
  TBenchSettings();

  // Reads the settings file and the environment, then applies AOptions.
  // Raises ESettingsFileError when the file exists but cannot be read. A
  // line without "=" or with an unknown name is skipped and noted in
  // Warnings().
  static TBenchSettings Load(const TSettingsOptions& AOptions,
                             const TEnvironmentLookup& AEnvironment = ProcessEnvironment());
  // Where the settings file is looked for.
  static std::string SettingsFilePath(const TEnvironmentLookup& AEnvironment);

  // Each raises ESettingError unless the setting has a usable value.
  const String& ForumHost() const;
  const String& StockExchangeHost() const;
  const String& ForumUserName() const;
  const String& ForumPassword() const;

  // Values set by the program itself (the demo sites); an empty value makes
  // the setting missing.
  void SetForumHost(const String& AValue);
  void SetStockExchangeHost(const String& AValue);
  void SetForumUserName(const String& AValue);
  void SetForumPassword(const String& AValue);

  // The one certificate authority that https sites must be vouched for by,
  // instead of the system's trust store; set by the program for a run (the
  // demo sites' own authority), never stored. Empty: the trust store.
  const String& TrustedCAFile() const { return FTrustedCAFile; }
  void SetTrustedCAFile(const String& AValue) { FTrustedCAFile = AValue; }

  const std::string& FilePath() const { return FFilePath; }
  // One message per skipped line of the settings file (which line, which
  // file; never the line itself), for the program to show once.
  const std::vector<std::string>& Warnings() const { return FWarnings; }

 private:
  struct TValue {
    String Value;
    bool Given = false;
    // Why a given value cannot be used (a refused password, a bad host).
    std::string Problem;
  };
  enum TSettingIndex { siForumHost, siStockHost, siForumUser, siForumPassword, siCount };

  void Assign(TSettingIndex AIndex, const std::string& AValue, const std::string& ASource);
  void Set(TSettingIndex AIndex, const String& AValue);
  void ReadFile(const TEnvironmentLookup& AEnvironment);
  const String& Required(TSettingIndex AIndex) const;
  std::string MissingMessage(TSettingIndex AIndex) const;

  TValue FValues[siCount];
  String FTrustedCAFile;
  std::string FFilePath;
  std::vector<std::string> FWarnings;
};

}  // namespace wb

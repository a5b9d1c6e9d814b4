// The bench's site settings: where they come from, which source wins, and
// how the password is guarded.
#include "bench/Settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace wb {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory and a fake environment in which XDG_CONFIG_HOME and
// HOME both point inside it, so settings are never read from the real user's files or variables.
class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() {
    // mkdtemp rewrites the XXXXXX in place, so it is given the string's own writable buffer.
    std::string pattern = (fs::temp_directory_path() / "wb-settings-XXXXXX").string();
    FDir = ::mkdtemp(pattern.data());
    FEnv["XDG_CONFIG_HOME"] = FDir + "/config";
    FEnv["HOME"] = FDir + "/home";
  }
  ~SettingsTest() override { fs::remove_all(FDir); }

  std::string FilePath() const { return FDir + "/config/wirebench/settings.ini"; }

  void WriteFile(const std::string& AText,
                 fs::perms AMode = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(fs::path(FilePath()).parent_path());
    // An earlier call may have left the file read-only, and ofstream could not truncate it then,
    // so owner write is restored first.
    if (fs::exists(FilePath())) {
      fs::permissions(FilePath(), fs::perms::owner_read | fs::perms::owner_write);
    }
    // Binary mode keeps a \r\n in the text as written, so the parser sees the carriage return.
    std::ofstream(FilePath(), std::ios::binary | std::ios::trunc) << AText;
    // The requested mode is set only after the text is written, so a read-only mode does not block
    // writing.
    fs::permissions(FilePath(), AMode);
  }

  // The lookup holds a copy of FEnv taken now; an edit to FEnv is seen only through a later Env()
  // or Load() call.
  TEnvironmentLookup Env() const {
    return [env = FEnv](const char* AName) -> std::optional<std::string> {
      const auto it = env.find(AName);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  }

  TBenchSettings Load(const TSettingsOptions& AOptions = {}) {
    return TBenchSettings::Load(AOptions, Env());
  }

  std::string FDir;
  std::map<std::string, std::string> FEnv;
};

// Returns the message of either settings error, or "(no error)" when the action returns; any other
// exception passes through.
std::string ErrorOf(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const ESettingError& e) {
    return e.what();
  } catch (const ESettingsFileError& e) {
    return e.what();
  }
  return "(no error)";
}

bool Has(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

TEST_F(SettingsTest, CommandLineBeatsEnvironmentBeatsFile) {
  // The file mixes a comment, a section header, a CRLF line end, spaces around '=' and a
  // lower-case name, and all four values are still read.
  WriteFile(
      "# bench sites\n[wirebench]\r\nForumHost = file.example\nStockExchangeHost=file-stock:81\n"
      "forumusername=fileuser\nForumPassword=filepw\n");
  FEnv["WIREBENCH_STOCK_HOST"] = "env-stock:82";
  FEnv["WIREBENCH_FORUM_USER"] = "envuser";
  FEnv["WIREBENCH_FORUM_HOST"] = "";  // empty: not given
  TSettingsOptions options;
  options.ForumUserName = "optuser";

  // Host comes from the file because the empty variable counts as unset. Stock host comes from the
  // environment. User name comes from the options over the environment. Password comes from the
  // file as nothing else gives one.
  const TBenchSettings settings = Load(options);
  EXPECT_EQ(settings.ForumHost(), u"file.example");
  EXPECT_EQ(settings.StockExchangeHost(), u"env-stock:82");
  EXPECT_EQ(settings.ForumUserName(), u"optuser");
  EXPECT_EQ(settings.ForumPassword(), u"filepw");

  FEnv["WIREBENCH_FORUM_PASSWORD"] = "envpw";
  EXPECT_EQ(Load().ForumPassword(), u"envpw");
}

TEST_F(SettingsTest, FilePasswordOnlyFromAFileNobodyElseCanRead) {
  struct Case {
    fs::perms Mode;
    bool Used;
  };
  using P = fs::perms;
  // Only modes with no group or others bit keep the password; even group write without group read
  // refuses it.
  const Case cases[] = {
      {P::owner_read | P::owner_write, true},
      {P::owner_read, true},
      {P::owner_read | P::owner_write | P::group_read, false},
      {P::owner_read | P::others_read, false},
      {P::owner_read | P::group_write, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Mode));
    WriteFile("ForumHost=h\nForumPassword=hunter2\n", c.Mode);
    const TBenchSettings settings = Load();
    // The other settings of a shared file are no secret and stay usable.
    EXPECT_EQ(settings.ForumHost(), u"h");
    if (c.Used) {
      EXPECT_EQ(settings.ForumPassword(), u"hunter2");
    } else {
      // The refusal surfaces when the password is asked for, not at Load, and tells how to fix the
      // mode without echoing the secret.
      const std::string error = ErrorOf([&] { settings.ForumPassword(); });
      EXPECT_TRUE(Has(error, "chmod 600 " + FilePath())) << error;
      EXPECT_FALSE(Has(error, "hunter2"));
    }
  }
  // The environment's password replaces a refused one.
  FEnv["WIREBENCH_FORUM_PASSWORD"] = "envpw";
  EXPECT_EQ(Load().ForumPassword(), u"envpw");
}

TEST_F(SettingsTest, PasswordIsNeverTakenFromTheCommandLine) {
  // Each argument list is a fresh non-const copy because TakeSettingsOptions edits the vector it
  // is given.
  for (std::vector<std::string> args : {std::vector<std::string>{"--forum-password", "hunter2"},
                                        {"get", "--password=hunter2"},
                                        {"--forum-pwd=hunter2"}}) {
    // Split and joined forms and other option names are all refused with a pointer to the
    // environment variable and without the value.
    const std::string error = ErrorOf([&] { TakeSettingsOptions(args); });
    EXPECT_TRUE(Has(error, "WIREBENCH_FORUM_PASSWORD")) << error;
    EXPECT_FALSE(Has(error, "hunter2"));
  }
}

TEST_F(SettingsTest, OptionsAreTakenOutAndTheRestKeepsItsOrder) {
  std::vector<std::string> args = {"--demo",         "login", "--forum-host",  "f:1",
                                   "--stock-host=s", "get",   "--forum-user=u"};
  const TSettingsOptions options = TakeSettingsOptions(args);
  // Recognised options are removed in both the "--name value" and "--name=value" forms; --demo,
  // not a settings option, stays, and the rest keep their order.
  EXPECT_EQ(args, (std::vector<std::string>{"--demo", "login", "get"}));
  EXPECT_EQ(options.ForumHost, "f:1");
  EXPECT_EQ(options.StockExchangeHost, "s");
  EXPECT_EQ(options.ForumUserName, "u");

  std::vector<std::string> dangling = {"get", "--forum-host"};
  // An option that ends the list has no value to take and raises rather than being dropped.
  EXPECT_TRUE(Has(ErrorOf([&] { TakeSettingsOptions(dangling); }), "--forum-host needs a value"));
}

// Only an absolute XDG_CONFIG_HOME is used; otherwise the file sits under HOME/.config.
TEST_F(SettingsTest, FileLocation) {
  EXPECT_EQ(TBenchSettings::SettingsFilePath(Env()), FilePath());
  FEnv["XDG_CONFIG_HOME"] = "relative/dir";  // ignored, like an unset one
  EXPECT_EQ(TBenchSettings::SettingsFilePath(Env()), FDir + "/home/.config/wirebench/settings.ini");
  FEnv.erase("XDG_CONFIG_HOME");
  EXPECT_EQ(TBenchSettings::SettingsFilePath(Env()), FDir + "/home/.config/wirebench/settings.ini");
}

TEST_F(SettingsTest, MissingSettingSaysWhichAndWhere) {
  // No file at all is not an error: every setting is just missing.
  const TBenchSettings settings = Load();
  const std::string host = ErrorOf([&] { settings.ForumHost(); });
  // The host error names the setting, the command-line option, the variable, the line form for the
  // file and the file path.
  for (const std::string& part :
       {std::string("ForumHost is not set"), std::string("--forum-host"),
        std::string("WIREBENCH_FORUM_HOST"), std::string("ForumHost=HOST[:PORT]"), FilePath()}) {
    EXPECT_TRUE(Has(host, part)) << host << " lacks " << part;
  }
  const std::string password = ErrorOf([&] { settings.ForumPassword(); });
  EXPECT_TRUE(Has(password, "WIREBENCH_FORUM_PASSWORD")) << password;
  // The password error leaves out any --forum option, since passwords are never taken from the
  // command line.
  EXPECT_FALSE(Has(password, "--forum")) << password;
  EXPECT_TRUE(Has(ErrorOf([&] { settings.StockExchangeHost(); }), "WIREBENCH_STOCK_HOST"));
  EXPECT_TRUE(Has(ErrorOf([&] { settings.ForumUserName(); }), "WIREBENCH_FORUM_USER"));
}

TEST_F(SettingsTest, BadFileLinesAreSkippedAndNamedWithoutQuotingThem) {
  WriteFile("ForumHost=h\nhunter2\nForumPasword=hunter2\nForumUserName=ann\n");
  const TBenchSettings settings = Load();
  EXPECT_EQ(settings.ForumHost(), u"h");
  EXPECT_EQ(settings.ForumUserName(), u"ann");
  // The misspelt password line set nothing.
  EXPECT_TRUE(Has(ErrorOf([&] { settings.ForumPassword(); }), "ForumPassword is not set"));
  ASSERT_EQ(settings.Warnings().size(), 2u);
  const std::pair<const char*, const char*> expected[] = {{"line 2 ", "not of the form Name=Value"},
                                                          {"line 3 ", "unknown name"}};
  for (size_t i = 0; i < 2; ++i) {
    const std::string& warning = settings.Warnings()[i];
    EXPECT_TRUE(Has(warning, expected[i].first)) << warning;
    EXPECT_TRUE(Has(warning, expected[i].second)) << warning;
    EXPECT_TRUE(Has(warning, FilePath())) << warning;
    EXPECT_FALSE(Has(warning, "hunter2")) << warning;
  }
  // Warnings belong to one load: a clean file gives none.
  WriteFile("ForumHost=h\n");
  EXPECT_TRUE(Load().Warnings().empty());

  fs::remove(FilePath());
  // Unlike a missing file, a directory in the file's place makes Load itself raise.
  fs::create_directory(FilePath());
  EXPECT_TRUE(Has(ErrorOf([&] { Load(); }), "not a regular file"));
}

TEST_F(SettingsTest, HostMustBeAHostWithAnOptionalPortAndScheme) {
  const char* good[] = {"forum.example", "127.0.0.1:8080",        "[::1]:80", "my_host-1", "[::1]",
                        "http://h",      "https://h.example:8443"};
  // Rejected: paths, queries, user info, and ports that are 0, above 65535 or empty. Also
  // rejected: spaces, an unclosed bracket, fragments, a bare or foreign scheme, a trailing slash,
  // a doubled scheme and malformed scheme separators.
  const char* bad[] = {"forum.example/evil",
                       "a.b?x=1",
                       "user@host",
                       "host:0",
                       "host:99999",
                       "host:",
                       "two words",
                       "[::1",
                       "host#f",
                       "https://",
                       "ftp://h",
                       "https://h/",
                       "https://u@h",
                       "https://h:0",
                       "http://https://h",
                       "//h",
                       "https:/h",
                       "https//h:443"};
  for (const char* value : good) {
    FEnv["WIREBENCH_FORUM_HOST"] = value;
    EXPECT_EQ(Load().ForumHost(), FromUtf8(value));
  }
  for (const char* value : bad) {
    FEnv["WIREBENCH_FORUM_HOST"] = value;
    const TBenchSettings settings = Load();
    // A bad host loads without error; the getter raises, naming the variable and showing an
    // example value.
    const std::string error = ErrorOf([&] { settings.ForumHost(); });
    EXPECT_TRUE(Has(error, "WIREBENCH_FORUM_HOST is not a host name")) << value << ": " << error;
    EXPECT_TRUE(Has(error, "https://forum.example")) << error;
  }
}

// ParseHostSetting sets Https only for an https scheme, matched without regard to case, and keeps
// the host's own case; with http or no scheme it is false.
TEST(HostSetting, SchemeSelectsHttpsAndTheRestIsHostAndPort) {
  const struct {
    const char* Value;
    bool Https;
    const char* HostPort;
  } cases[] = {
      {"host", false, "host"},
      {"http://host", false, "host"},
      {"https://host:8443", true, "host:8443"},
      {"HTTPS://Host", true, "Host"},
      {"Http://[::1]:80", false, "[::1]:80"},
      {"https://[::1]", true, "[::1]"},
  };
  for (const auto& c : cases) {
    const auto address = ParseHostSetting(c.Value);
    ASSERT_TRUE(address.has_value()) << c.Value;
    EXPECT_EQ(address->Https, c.Https) << c.Value;
    EXPECT_EQ(address->HostPort, c.HostPort) << c.Value;
  }
  // Rejected: empty text, a scheme with no host, a scheme without slashes, a path, another scheme,
  // a colon with no port and leading space.
  for (const char* value : {"", "https://", "https:host", "https://host/path", "ftps://host",
                            "https://host:", " https://host"}) {
    EXPECT_FALSE(ParseHostSetting(value).has_value()) << value;
  }
}

}  // namespace
}  // namespace wb

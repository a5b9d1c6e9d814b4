/*
 * Starts Apache, Squid and microsocks as peers, each inside a FolderPeer's temporary folder. Each
 * constructor writes the files the peer reads, then hands a command line and, for Apache and
 * Squid, a prepare callback to PeerProcess. PeerProcess picks a port, calls the callback so that
 * the configuration names that port, starts the child and waits until it listens. Logs are read
 * back from the folder afterwards, through LogLines or Log.
 */
#include "support/ProxyPeers.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace wb::test {

namespace {

namespace fs = std::filesystem;

// Creates missing parent folders and replaces any old content; a failed stream throws, so the
// peer's constructor stops on a half-written file.
void WriteFile(const std::string& APath, const std::string& AContent) {
  fs::create_directories(fs::path(APath).parent_path());
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out << AContent;
  if (!out) throw std::runtime_error("cannot write " + APath);
}

// Yields an empty string when the file is missing or unreadable, so a log never written reads as
// no lines.
std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lower-case hex of the MD5 digest, two characters per byte, high nibble first: the byte 0xa7
// gives "a7", and MD5's 16 bytes give 32 characters.
std::string Md5Hex(const std::string& AText) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(AText.data(), AText.size(), digest, &length, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// Servers that drop root to another user must be able to read the folder.
void OpenToOthers(const std::string& ADir) {
  ::chmod(ADir.c_str(), 0755);
}

}  // namespace

std::vector<std::string> FolderPeer::LogLines(const std::string& ARelativePath) const {
  // Servers write a line when a request ends, after the answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(FDir.Path() + "/" + ARelativePath));
  // Empty lines, such as one after a trailing newline, are dropped.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// --- Apache ----------------------------------------------------------------------

bool ApacheDigestServer::Available() {
  // The configuration loads mod_auth_digest, so the module must be readable as well as the binary
  // executable.
  return ::access(kBinary, X_OK) == 0 &&
         ::access("/usr/lib/apache2/modules/mod_auth_digest.so", R_OK) == 0;
}

ApacheDigestServer::ApacheDigestServer(const std::string& AUser, const std::string& APassword)
    : FolderPeer("wirebench-apache") {
  const std::string dir = FDir.Path();
  OpenToOthers(dir);
  WriteFile(dir + "/www/hello.txt", "hello from apache\n");
  // The htdigest format: user:realm:MD5(user:realm:password).
  WriteFile(dir + "/digest", AUser + ":wb:" + Md5Hex(AUser + ":wb:" + APassword) + "\n");
  // Apache works as user daemon, so the page and the password file must be readable by others;
  // only /www needs the execute bit so that it can be entered.
  for (const char* file : {"/www", "/www/hello.txt", "/digest"}) {
    ::chmod((dir + file).c_str(), std::string(file) == "/www" ? 0755 : 0644);
  }
  // Captures dir by reference, which holds because PeerProcess calls it inside this constructor,
  // once per start attempt, with the port that attempt picked.
  auto prepare = [&](uint16_t APort) {
    const std::string modules = "/usr/lib/apache2/modules/";
    std::ostringstream c;
    c << "ServerRoot \"" << dir << "\"\nServerName 127.0.0.1\nListen 127.0.0.1:" << APort
      << "\nPidFile " << dir << "/httpd.pid\nErrorLog " << dir << "/error.log\nLogLevel info\n";
    for (const char* module :
         {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_digest"}) {
      // Each name gives a module path: "auth_digest" loads auth_digest_module from
      // mod_auth_digest.so.
      c << "LoadModule " << module << "_module " << modules << "mod_" << module << ".so\n";
    }
    c << "User daemon\nGroup daemon\nKeepAlive On\nKeepAliveTimeout 10\nTimeout 20\n"
      << "LogFormat \"%k %>s \\\"%r\\\" \\\"%{Authorization}i\\\"\" wb\n"
      << "CustomLog " << dir << "/access.log wb\n"
      << "DocumentRoot \"" << dir << "/www\"\n<Directory \"" << dir << "/www\">\n"
      << "  AuthType Digest\n  AuthName \"wb\"\n  AuthDigestProvider file\n"
      << "  AuthUserFile \"" << dir << "/digest\"\n  Require valid-user\n</Directory>\n";
    WriteFile(dir + "/httpd.conf", c.str());
  };
  // -X keeps Apache in one foreground process, so the child PeerProcess watches is the server
  // itself.
  FProcess = std::make_unique<PeerProcess>(
      "apache2", std::vector<std::string>{kBinary, "-X", "-f", dir + "/httpd.conf"}, dir, prepare);
}

std::vector<std::string> ApacheDigestServer::AccessLines() const {
  return LogLines("access.log");
}

std::string ApacheDigestServer::Log() const {
  return ReadFile(FDir.Path() + "/error.log") + FProcess->Output();
}

// --- Squid -----------------------------------------------------------------------

bool SquidProxy::Available() {
  // htpasswd is needed only to build the password file; the helper checks credentials while Squid
  // runs.
  return ::access(kBinary, X_OK) == 0 && ::access(kHelper, X_OK) == 0 &&
         !FindProgram("htpasswd").empty();
}

SquidProxy::SquidProxy(const std::string& AUser, const std::string& APassword)
    : FolderPeer("wirebench-squid") {
  const std::string dir = FDir.Path();
  OpenToOthers(dir);
  // Run as root, Squid works as the user "proxy": its logs and pid file go
  // where that user may write.
  fs::create_directories(dir + "/var");
  ::chmod((dir + "/var").c_str(), 01777);
  const std::string passwords = dir + "/passwords";
  // -b takes the password from the command line, -c creates the file and -m stores an MD5 hash.
  const std::string command = FindProgram("htpasswd") + " -b -c -m '" + passwords + "' '" + AUser +
                              "' '" + APassword + "' >/dev/null 2>&1";
  // A non-zero exit stops the constructor before Squid is started.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("htpasswd failed");
  ::chmod(passwords.c_str(), 0644);
  // Rewritten for each port PeerProcess tries; http_access lets through only requests with valid
  // credentials.
  auto prepare = [&](uint16_t APort) {
    std::ostringstream c;
    c << "http_port 127.0.0.1:" << APort << "\npid_filename " << dir << "/var/squid.pid\n"
      << "cache_log " << dir << "/var/cache.log\naccess_log stdio:" << dir
      << "/var/access.log squid\ncache deny all\ncache_mem 1 MB\ncoredump_dir " << dir
      << "/var\nshutdown_lifetime 0 seconds\n"
      << "auth_param basic program " << kHelper << " " << passwords << "\n"
      << "auth_param basic realm wb\nauth_param basic children 1 startup=1 idle=1\n"
      << "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n"
      // No name is ever looked up: the tests use addresses.
      << "dns_nameservers 127.0.0.1\nhosts_file none\n";
    WriteFile(dir + "/squid.conf", c.str());
  };
  // -N keeps Squid in the foreground, so the child PeerProcess watches is Squid itself.
  FProcess = std::make_unique<PeerProcess>(
      "squid", std::vector<std::string>{kBinary, "-N", "-f", dir + "/squid.conf"}, dir, prepare);
}

std::vector<std::string> SquidProxy::AccessLines() const {
  return LogLines("var/access.log");
}

std::string SquidProxy::Log() const {
  return ReadFile(FDir.Path() + "/var/cache.log") + FProcess->Output();
}

// --- microsocks -------------------------------------------------------------------

MicrosocksProxy::MicrosocksProxy(const std::string& AUser, const std::string& APassword)
    : FolderPeer("wirebench-microsocks") {
  // PeerProcess replaces "{port}" with the port it picked, so microsocks needs neither a
  // configuration file nor a prepare callback.
  std::vector<std::string> argv{Binary(), "-i", "127.0.0.1", "-p", "{port}"};
  // Credentials are passed only with a user name; with an empty one the proxy asks for none.
  if (!AUser.empty()) argv.insert(argv.end(), {"-u", AUser, "-P", APassword});
  FProcess = std::make_unique<PeerProcess>("microsocks", argv, FDir.Path());
}

}  // namespace wb::test

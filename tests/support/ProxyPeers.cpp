#include "support/ProxyPeers.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace wb::test {

namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& APath, const std::string& AContent) {
  fs::create_directories(fs::path(APath).parent_path());
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out << AContent;
  if (!out) throw std::runtime_error("cannot write " + APath);
}

std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> NonEmptyLines(const std::string& AText) {
  std::vector<std::string> lines;
  std::istringstream in(AText);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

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

// --- Apache ----------------------------------------------------------------------

bool ApacheDigestServer::Available() {
  return ::access(kBinary, X_OK) == 0 &&
         ::access("/usr/lib/apache2/modules/mod_auth_digest.so", R_OK) == 0;
}

ApacheDigestServer::ApacheDigestServer(const std::string& AUser, const std::string& APassword)
    : FDir("wirebench-apache") {
  const std::string dir = FDir.Path();
  OpenToOthers(dir);
  WriteFile(dir + "/www/hello.txt", "hello from apache\n");
  // The htdigest format: user:realm:MD5(user:realm:password).
  WriteFile(dir + "/digest", AUser + ":wb:" + Md5Hex(AUser + ":wb:" + APassword) + "\n");
  for (const char* file : {"/www", "/www/hello.txt", "/digest"}) {
    ::chmod((dir + file).c_str(), std::string(file) == "/www" ? 0755 : 0644);
  }
  auto prepare = [&](uint16_t APort) {
    const std::string modules = "/usr/lib/apache2/modules/";
    std::ostringstream c;
    c << "ServerRoot \"" << dir << "\"\nServerName 127.0.0.1\nListen 127.0.0.1:" << APort
      << "\nPidFile " << dir << "/httpd.pid\nErrorLog " << dir << "/error.log\nLogLevel info\n";
    for (const char* module :
         {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_digest"}) {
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
  FProcess = std::make_unique<PeerProcess>(
      "apache2", std::vector<std::string>{kBinary, "-X", "-f", dir + "/httpd.conf"}, dir, prepare);
}

std::vector<std::string> ApacheDigestServer::AccessLines() const {
  // Apache writes each line when the request ends; give it a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return NonEmptyLines(ReadFile(FDir.Path() + "/access.log"));
}

std::string ApacheDigestServer::Log() const {
  return ReadFile(FDir.Path() + "/error.log") + FProcess->Output();
}

}  // namespace wb::test

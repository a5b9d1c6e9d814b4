// Peers for authentication and proxies: Apache httpd asking for Digest,
// Squid asking for Basic proxy authentication, and microsocks as a SOCKS5
// proxy, each started from a configuration generated in a temporary folder,
// listening on an ephemeral 127.0.0.1 port, and stopped on destruction.
// Users and passwords are written to their files at start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/ExternalServers.h"
#include "support/TlsPeers.h"

namespace wb::test {

// A peer program run from its own temporary folder.
class FolderPeer {
 public:
  uint16_t Port() const { return FProcess->Port(); }

 protected:
  explicit FolderPeer(const std::string& APrefix) : FDir(APrefix) {}
  // The lines of a log file in the folder, once the peer had a moment to
  // write them.
  std::vector<std::string> LogLines(const std::string& ARelativePath) const;

  TempDir FDir;
  std::unique_ptr<PeerProcess> FProcess;
};

// Apache httpd (single process, -X) serving hello.txt ("hello from
// apache\n") under Digest authentication (realm "wb", MD5, qop auth: what
// Apache 2.4 offers) for one user. The access log has one line per
// request: "<requests before it on its connection> <status> <request
// line> <Authorization value or ->".
class ApacheDigestServer : public FolderPeer {
 public:
  static constexpr const char* kBinary = "/usr/sbin/apache2";
  static bool Available();

  ApacheDigestServer(const std::string& AUser, const std::string& APassword);
  std::vector<std::string> AccessLines() const;
  std::string Log() const;
};

// Squid as a forwarding proxy on 127.0.0.1 (no cache) that asks for Basic
// proxy credentials, checked by its basic_ncsa_auth helper against a
// password file made by htpasswd. CONNECT is allowed to any port. The
// access log has Squid's native format (result/status, method, URL, user).
class SquidProxy : public FolderPeer {
 public:
  static constexpr const char* kBinary = "/usr/sbin/squid";
  static constexpr const char* kHelper = "/usr/lib/squid/basic_ncsa_auth";
  static bool Available();

  SquidProxy(const std::string& AUser, const std::string& APassword);
  std::vector<std::string> AccessLines() const;
  std::string Log() const;
};

// microsocks, a SOCKS5 proxy, on 127.0.0.1; with a user name it asks for
// that user name and password (RFC 1929) and accepts nothing else.
class MicrosocksProxy : public FolderPeer {
 public:
  static std::string Binary() { return FindProgram("microsocks"); }
  static bool Available() { return !Binary().empty(); }

  explicit MicrosocksProxy(const std::string& AUser = {}, const std::string& APassword = {});
  std::string Log() const { return FProcess->Output(); }
};

}  // namespace wb::test

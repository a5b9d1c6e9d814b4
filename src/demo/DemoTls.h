// https for the demo sites: a throw-away certificate authority made at
// start-up, a server certificate it signs for 127.0.0.1 and localhost, and
// the server-side TLS context that presents it.
//
// Nothing of it outlives the run. The authority's key signs the one server
// certificate and is then dropped; the server's key stays in memory. Only
// the authority's certificate is written to disk, into a private folder
// (mode 0700) that is removed with the object, so that a client can be told
// to trust it and nothing else.
#pragma once

#include <memory>
#include <string>

struct ssl_ctx_st;

namespace wb::demo {

struct ServerContextFree {
  void operator()(ssl_ctx_st* AContext) const;
};
using ServerContextPtr = std::unique_ptr<ssl_ctx_st, ServerContextFree>;

// A folder only its owner may enter, removed with everything in it.
class PrivateFolder {
 public:
  // Under $TMPDIR, else /tmp. Throws std::runtime_error.
  explicit PrivateFolder(const std::string& APrefix);
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

class DemoAuthority {
 public:
  // Throws std::runtime_error when a key, a certificate, the folder or the
  // context cannot be made; whatever was made is removed again.
  DemoAuthority();
  DemoAuthority(const DemoAuthority&) = delete;
  DemoAuthority& operator=(const DemoAuthority&) = delete;

  // The authority's certificate (PEM), for the client's CA file.
  const std::string& CAFile() const { return FCAFile; }
  // The server context with the certificate and key. A user that needs it
  // longer than this object takes a reference of its own.
  ssl_ctx_st* ServerContext() const { return FContext.get(); }

 private:
  PrivateFolder FFolder;
  std::string FCAFile;
  ServerContextPtr FContext;
};

}  // namespace wb::demo

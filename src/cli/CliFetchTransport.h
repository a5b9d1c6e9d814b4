// How wirebench-cli fetch reaches a server: the socket handler with the
// --resolve table and the -4/-6 choice, and the proxy (an HTTP proxy, or
// SOCKS5 under the socket handler) chosen for each URL.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/CliFetchOptions.h"
#include "net/IdTLSIOHandler.h"

namespace wb {

class TIdCustomHTTP;

// The client's socket handler (TLS, passed through for plain http) that
// connects to the --resolve address of a host and port instead of resolving
// it, and resolves names to the address family -4 or -6 asks for. The host
// name itself stays what the request and the certificate check see.
class TFetchIOHandler : public TIdTLSIOHandler {
 public:
  using TIdTLSIOHandler::TIdTLSIOHandler;

  void SetResolveTable(std::vector<FetchResolve> ATable) { FResolve = std::move(ATable); }
  // 4, 6, or 0 for the family of the address or name.
  void SetForcedIpVersion(int AValue) { FForcedIpVersion = AValue; }

 protected:
  void ConnectPeer() override;

 private:
  std::vector<FetchResolve> FResolve;
  int FForcedIpVersion = 0;
};

// Points the client at AProxy (none: direct) for the next call: an http
// proxy through the client's proxy settings, SOCKS5 through the socket
// handler's transparent proxy. Returns the line -v prints about it (empty
// for a direct connection).
std::string UseProxy(TIdCustomHTTP& AHttp, TFetchIOHandler& AIOHandler,
                     const std::optional<FetchProxy>& AProxy, bool AHttps);

}  // namespace wb

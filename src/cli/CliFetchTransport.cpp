/*
 * Points the fetch client either at a --resolve address or at a forced address family, and sets up
 * an HTTP or SOCKS5 proxy for each call. ConnectPeer changes FHost and FIPVersion only for the
 * base connect, and a scope guard puts them back even when the connect throws. UseProxy first
 * turns SOCKS off and, for a direct or SOCKS call, clears the HTTP proxy settings, so every call
 * starts from no proxy.
 */
#include "cli/CliFetchTransport.h"

#include "http/IdHTTP.h"
#include "net/IdIOHandlerSocketProxy.h"
#include "platform/AsciiText.h"
#include "platform/ScopeGuard.h"

namespace wb {

void TFetchIOHandler::ConnectPeer() {
  const String host = FHost;
  const TIdIPVersion version = FIPVersion;
  // The name goes back once connected: the TLS check and the next
  // connection's comparison use it.
  const TScopeGuard restore([this, &host, version] {
    FHost = host;
    FIPVersion = version;
  });
  const std::string name = AsciiLowerText(ToUtf8(host));
  for (const FetchResolve& entry : FResolve) {
    if (entry.Host == name && entry.Port == FPort) {
      FHost = FromUtf8(entry.Address);
      FIPVersion = entry.Address.find(':') != std::string::npos ? Id_IPv6 : Id_IPv4;
      TIdTLSIOHandler::ConnectPeer();
      return;
    }
  }
  // With no resolve entry, 6 forces IPv6, any other nonzero value forces IPv4, and 0 keeps the
  // handler's family.
  if (FForcedIpVersion != 0) FIPVersion = FForcedIpVersion == 6 ? Id_IPv6 : Id_IPv4;
  TIdTLSIOHandler::ConnectPeer();
}

namespace {

std::string HostPortText(const FetchProxy& AProxy) {
  // An IPv6 literal gets brackets so its colons stay apart from the port: host "::1" with port
  // 1080 gives "[::1]:1080".
  const bool ipv6 = AProxy.Host.find(':') != std::string::npos;
  return (ipv6 ? "[" + AProxy.Host + "]" : AProxy.Host) + ":" + std::to_string(AProxy.Port);
}

}  // namespace

std::string UseProxy(TIdCustomHTTP& AHttp, TFetchIOHandler& AIOHandler,
                     const std::optional<FetchProxy>& AProxy, bool AHttps) {
  TIdProxyConnectionInfo& params = AHttp.ProxyParams();
  const bool socks = AProxy && AProxy->Scheme != "http";
  auto* socksInfo = dynamic_cast<TIdSocksInfo*>(AIOHandler.TransparentProxy());
  if (socksInfo) socksInfo->SetVersion(svNoSocks);
  if (!AProxy || socks) {
    params.Clear();
    params.SetBasicAuthentication(false);
  }
  if (!AProxy) return {};
  const bool withUser = AProxy->User.has_value();
  if (socks) {
    if (!socksInfo) throw EIdException(u"This connection cannot use a SOCKS proxy");
    socksInfo->SetVersion(svSocks5);
    socksInfo->SetHost(FromUtf8(AProxy->Host));
    socksInfo->SetPort(static_cast<uint16_t>(AProxy->Port));
    socksInfo->SetAuthentication(withUser ? saUsernamePassword : saNoAuthentication);
    socksInfo->SetUsername(FromUtf8(AProxy->User.value_or(std::string())));
    socksInfo->SetPassword(FromUtf8(AProxy->Password));
    // Only socks5h leaves name resolution to the proxy; any other scheme that is not http resolves
    // locally.
    socksInfo->SetResolveOnProxy(AProxy->Scheme == "socks5h");
    return "* Using SOCKS5 proxy " + HostPortText(*AProxy) +
           (AProxy->Scheme == "socks5h" ? " (the proxy resolves the host name)"
                                        : " (the host name is resolved here)") +
           (withUser ? ", as user " + *AProxy->User : std::string());
  }
  params.SetProxyServer(FromUtf8(AProxy->Host));
  params.SetProxyPort(AProxy->Port);
  params.SetProxyUsername(FromUtf8(AProxy->User.value_or(std::string())));
  params.SetProxyPassword(FromUtf8(AProxy->Password));
  params.SetBasicAuthentication(withUser);
  return "* Using HTTP proxy " + HostPortText(*AProxy) +
         (AHttps ? ", through a CONNECT tunnel" : std::string()) +
         (withUser ? ", as user " + *AProxy->User : std::string());
}

}  // namespace wb

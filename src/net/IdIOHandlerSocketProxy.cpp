#include "net/IdIOHandlerSocketProxy.h"

#include "core/IdExceptionCore.h"
#include "net/Messages.h"
#include "platform/Component.h"

namespace wb {

void TIdCustomTransparentProxy::Assign(const TIdCustomTransparentProxy& ASource) {
  FHost = ASource.FHost;
  FPort = ASource.FPort;
  FIPVersion = ASource.FIPVersion;
}

void TIdSocksInfo::Connect(TIdIOHandler*, const String&, uint16_t, TIdIPVersion) {
  // Connecting past an enabled proxy without its handshake would reach the
  // proxy, not the destination: refuse instead.
  throw EIdSocksError(RSSocksUnavailable);
}

TIdCustomTransparentProxy* TIdSocksInfo::CreateSameClass() const {
  return CreateComponent<TIdSocksInfo>();
}

void TIdSocksInfo::Assign(const TIdCustomTransparentProxy& ASource) {
  TIdCustomTransparentProxy::Assign(ASource);
  if (const auto* socks = dynamic_cast<const TIdSocksInfo*>(&ASource)) {
    FVersion = socks->FVersion;
    FAuthentication = socks->FAuthentication;
    FUsername = socks->FUsername;
    FPassword = socks->FPassword;
    FResolveOnProxy = socks->FResolveOnProxy;
  }
}

}  // namespace wb

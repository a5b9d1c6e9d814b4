// Connecting through a proxy that is invisible to the protocol above it (a
// SOCKS server, say). The socket handler connects to the proxy and then
// asks the proxy object to negotiate the real destination on that
// connection. Only the SOCKS settings object exists here, and it stays
// disabled unless a program turns it on; the negotiation itself is not part
// of this library, so an enabled proxy refuses to connect with an error
// rather than silently connecting straight to the destination.
#pragma once

#include <cstdint>

#include "net/IdComponent.h"
#include "net/IdStackIPVersion.h"
#include "platform/Types.h"

namespace wb {

class TIdIOHandler;

class WIREBENCH_EXPORT TIdCustomTransparentProxy : public TIdComponent {
 public:
  using TIdComponent::TIdComponent;

  virtual bool Enabled() const = 0;
  const String& Host() const { return FHost; }
  void SetHost(const String& AValue) { FHost = AValue; }
  uint16_t Port() const { return FPort; }
  void SetPort(uint16_t AValue) { FPort = AValue; }
  TIdIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIdIPVersion AValue) { FIPVersion = AValue; }

  // Negotiates AHost:APort over AIOHandler, which is connected to the proxy;
  // the connection is ready for the destination's protocol when it returns.
  virtual void Connect(TIdIOHandler* AIOHandler, const String& AHost, uint16_t APort,
                       TIdIPVersion AIPVersion) = 0;

  // A new unowned proxy of the same class with default settings.
  virtual TIdCustomTransparentProxy* CreateSameClass() const = 0;
  // Copies the settings of ASource (of any proxy class).
  virtual void Assign(const TIdCustomTransparentProxy& ASource);

 protected:
  String FHost;
  uint16_t FPort = 0;
  TIdIPVersion FIPVersion = Id_IPv4;
};

enum TSocksVersion { svNoSocks, svSocks4, svSocks4A, svSocks5 };
enum TSocksAuthentication { saNoAuthentication, saUsernamePassword };

class WIREBENCH_EXPORT TIdSocksInfo : public TIdCustomTransparentProxy {
 public:
  using TIdCustomTransparentProxy::TIdCustomTransparentProxy;

  bool Enabled() const override { return FVersion != svNoSocks; }
  void Connect(TIdIOHandler* AIOHandler, const String& AHost, uint16_t APort,
               TIdIPVersion AIPVersion) override;
  TIdCustomTransparentProxy* CreateSameClass() const override;
  void Assign(const TIdCustomTransparentProxy& ASource) override;

  TSocksVersion Version() const { return FVersion; }
  void SetVersion(TSocksVersion AValue) { FVersion = AValue; }
  TSocksAuthentication Authentication() const { return FAuthentication; }
  void SetAuthentication(TSocksAuthentication AValue) { FAuthentication = AValue; }
  const String& Username() const { return FUsername; }
  void SetUsername(const String& AValue) { FUsername = AValue; }
  const String& Password() const { return FPassword; }
  void SetPassword(const String& AValue) { FPassword = AValue; }
  // True: the destination goes to the proxy as a host name and the proxy
  // resolves it. False: the destination is resolved here and sent as an
  // address. SOCKS 4 always sends an address, SOCKS 4A a name.
  bool ResolveOnProxy() const { return FResolveOnProxy; }
  void SetResolveOnProxy(bool AValue) { FResolveOnProxy = AValue; }

 private:
  TSocksVersion FVersion = svNoSocks;
  TSocksAuthentication FAuthentication = saNoAuthentication;
  String FUsername;
  String FPassword;
  bool FResolveOnProxy = true;
};

}  // namespace wb

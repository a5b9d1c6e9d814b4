// Connecting through a proxy that is invisible to the protocol above it (a
// SOCKS server, say). The socket handler connects to the proxy and then
// asks the proxy object to negotiate the real destination on that
// connection, so that whatever runs on it next (HTTP, or TLS and then HTTP)
// runs unchanged.
//
// TIdSocksInfo speaks SOCKS5 (RFC 1928) with no authentication or with a
// user name and password (RFC 1929). It stays disabled unless a program
// sets its version; SOCKS 4 and 4A are refused with an error rather than
// connecting straight to the destination. Every refusal of the proxy and
// every malformed answer raises an EIdSocksError; a proxy that stalls meets
// the handler's read time-out and the call's deadline like any other read.
#pragma once

#include <cstdint>
#include <functional>

#include "core/IdGlobalBytes.h"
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

// --- the SOCKS5 answers, read through ARead (which returns exactly the
// number of bytes asked for, or raises) ---------------------------------------

using TIdSocksRead = std::function<TIdBytes(int ACount)>;

// RFC 1928 method numbers.
inline constexpr uint8_t IdSocks5NoAuthentication = 0x00;
inline constexpr uint8_t IdSocks5UsernamePassword = 0x02;
inline constexpr uint8_t IdSocks5NoAcceptableMethod = 0xFF;

// The method the proxy chose; raises unless it is one of AOffered.
uint8_t ReadSocks5MethodChoice(const TIdSocksRead& ARead, const TIdBytes& AOffered);
// The proxy's verdict on a user name and password; raises on a refusal.
void ReadSocks5AuthReply(const TIdSocksRead& ARead);

// What the proxy answered to CONNECT once it succeeded.
struct TIdSocks5Reply {
  uint8_t AddressType = 0;  // 1 IPv4, 3 host name, 4 IPv6
  TIdBytes BoundAddress;    // as sent (a host name without its length byte)
  uint16_t BoundPort = 0;
  int Length = 0;  // bytes the reply took
};
// Reads the reply to CONNECT; a refusal raises the EIdSocks* class of its
// reply code with "SOCKS5 proxy refused the connection: <reason>".
TIdSocks5Reply ReadSocks5Reply(const TIdSocksRead& ARead);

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
  void Negotiate(TIdIOHandler& AIO, const String& AHost, uint16_t APort, TIdIPVersion AIPVersion);
  void SendCredentials(TIdIOHandler& AIO, const TIdSocksRead& ARead);
  TIdBytes Destination(const String& AHost, uint16_t APort, TIdIPVersion AIPVersion) const;

  TSocksVersion FVersion = svNoSocks;
  TSocksAuthentication FAuthentication = saNoAuthentication;
  String FUsername;
  String FPassword;
  bool FResolveOnProxy = true;
};

}  // namespace wb

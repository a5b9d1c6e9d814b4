// The client side of a connection: target host and port, local binding,
// time-outs, and Connect, which makes a socket I/O handler of its own when
// none is set.
#pragma once

#include <cstdint>

#include "net/IdIOHandlerSocket.h"
#include "net/IdStackIPVersion.h"
#include "net/IdTCPConnection.h"
#include "platform/Types.h"

namespace wb {

class WIREBENCH_EXPORT TIdTCPClientCustom : public TIdTCPConnection {
 public:
  using TIdTCPConnection::TIdTCPConnection;

  virtual void Connect();
  void Connect(const String& AHost);
  void Connect(const String& AHost, uint16_t APort);
  // Connects, reads until the peer closes, and always disconnects.
  virtual String ConnectAndGetAll();

  void SetIOHandler(TIdIOHandler* AValue) override;

  // --- properties; setters also update the current handler
  const String& BoundIP() const { return FBoundIP; }
  void SetBoundIP(const String& AValue);
  uint16_t BoundPort() const { return FBoundPort; }
  void SetBoundPort(uint16_t AValue);
  uint16_t BoundPortMax() const { return FBoundPortMax; }
  void SetBoundPortMax(uint16_t AValue);
  uint16_t BoundPortMin() const { return FBoundPortMin; }
  void SetBoundPortMin(uint16_t AValue);
  int ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int AValue);
  const String& Host() const { return FHost; }
  virtual void SetHost(const String& AValue);
  TIdIPVersion IPVersion() const { return FIPVersion; }
  virtual void SetIPVersion(TIdIPVersion AValue);
  uint16_t Port() const { return FPort; }
  virtual void SetPort(uint16_t AValue);
  // The handler's value when there is a handler.
  int ReadTimeout() const;
  void SetReadTimeout(int AValue);
  TIdReuseSocket ReuseSocket() const;
  void SetReuseSocket(TIdReuseSocket AValue);
  bool UseNagle() const;
  void SetUseNagle(bool AValue);
  const TNotifyEvent& OnBeforeBind() const { return FOnBeforeBind; }
  void SetOnBeforeBind(TNotifyEvent AValue);
  const TNotifyEvent& OnAfterBind() const { return FOnAfterBind; }
  void SetOnAfterBind(TNotifyEvent AValue);
  const TNotifyEvent& OnSocketAllocated() const { return FOnSocketAllocated; }
  void SetOnSocketAllocated(TNotifyEvent AValue);
  const TNotifyEvent& OnConnected() const { return FOnConnected; }
  void SetOnConnected(TNotifyEvent AValue) { FOnConnected = std::move(AValue); }

 protected:
  virtual void FireConnected();
  virtual void CreateImplicitHandler();
  void SetUpComponent() override;
  // Copies the binding settings and bind events to a socket handler.
  void CopySocketSettings(TIdIOHandlerSocket& ASocket) const;

  String FBoundIP;
  uint16_t FBoundPort = 0;
  uint16_t FBoundPortMax = 0;
  uint16_t FBoundPortMin = 0;
  int FConnectTimeout = 0;
  String FDestination;
  String FHost;
  TIdIPVersion FIPVersion = Id_IPv4;
  TNotifyEvent FOnConnected;
  String FPassword;
  uint16_t FPort = 0;
  int FReadTimeout = -1;
  String FUsername;
  TIdReuseSocket FReuseSocket = rsOSDependent;
  bool FUseNagle = true;
  TNotifyEvent FOnBeforeBind;
  TNotifyEvent FOnAfterBind;
  TNotifyEvent FOnSocketAllocated;
};

// The client with its settings published.
class WIREBENCH_EXPORT TIdTCPClient : public TIdTCPClientCustom {
 public:
  using TIdTCPClientCustom::TIdTCPClientCustom;
};

}  // namespace wb

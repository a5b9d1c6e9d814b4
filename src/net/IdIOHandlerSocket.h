// The I/O handler over a TCP socket: owns the socket handle, allocates and
// binds it with the local binding settings, and knows the optional
// transparent proxy. TIdIOHandlerStack adds resolving and connecting.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "net/IdIOHandler.h"
#include "net/IdSocketHandle.h"
#include "net/IdStackIPVersion.h"
#include "platform/Types.h"

namespace wb {

class TIdCustomTransparentProxy;

using TNotifyEvent = std::function<void(TComponent* ASender)>;

enum TIdReuseSocket { rsOSDependent, rsTrue, rsFalse };

class WIREBENCH_EXPORT TIdIOHandlerSocket : public TIdIOHandler {
 public:
  static const TIdIOHandlerClassInfo ClassInfo;

  using TIdIOHandler::TIdIOHandler;
  using TIdIOHandler::Write;

  void Open() override;
  void Close() override;
  bool Connected() override;

  String Destination() const override;
  // "host:port", split at the last colon; text without a colon changes
  // nothing, a port that is not a number gives DefaultPort.
  void SetDestination(const String& AValue) override;

  // Sends a whole file; a missing file sends nothing and returns 0.
  int64_t WriteFile(const String& AFile, bool AEnableTransferFile = false) override;

  // --- properties
  TIdSocketHandle* Binding() const { return FBinding.get(); }
  bool BindingAllocated() const { return FBinding && FBinding->HandleAllocated(); }
  const String& BoundIP() const { return FBoundIP; }
  void SetBoundIP(const String& AValue) { FBoundIP = AValue; }
  uint16_t BoundPort() const { return FBoundPort; }
  void SetBoundPort(uint16_t AValue) { FBoundPort = AValue; }
  uint16_t BoundPortMax() const { return FBoundPortMax; }
  void SetBoundPortMax(uint16_t AValue) { FBoundPortMax = AValue; }
  uint16_t BoundPortMin() const { return FBoundPortMin; }
  void SetBoundPortMin(uint16_t AValue) { FBoundPortMin = AValue; }
  uint16_t DefaultPort() const { return FDefaultPort; }
  void SetDefaultPort(uint16_t AValue) { FDefaultPort = AValue; }
  const TNotifyEvent& OnBeforeBind() const { return FOnBeforeBind; }
  void SetOnBeforeBind(TNotifyEvent AValue) { FOnBeforeBind = std::move(AValue); }
  const TNotifyEvent& OnAfterBind() const { return FOnAfterBind; }
  void SetOnAfterBind(TNotifyEvent AValue) { FOnAfterBind = std::move(AValue); }
  const TNotifyEvent& OnSocketAllocated() const { return FOnSocketAllocated; }
  void SetOnSocketAllocated(TNotifyEvent AValue) { FOnSocketAllocated = std::move(AValue); }
  // Creates a disabled SOCKS settings object on first use.
  virtual TIdCustomTransparentProxy* TransparentProxy();
  virtual void SetTransparentProxy(TIdCustomTransparentProxy* AValue);
  // Whether a proxy is set and enabled, without creating one.
  bool UsesTransparentProxy() const;
  bool UseNagle() const;
  void SetUseNagle(bool AValue);
  TIdReuseSocket ReuseSocket() const { return FReuseSocket; }
  void SetReuseSocket(TIdReuseSocket AValue) { FReuseSocket = AValue; }
  TIdIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIdIPVersion AValue) { FIPVersion = AValue; }

 protected:
  // Allocates and binds the socket; subclasses go on to connect it.
  virtual void ConnectPeer();
  virtual void FireBeforeBind();
  virtual void FireAfterBind();
  virtual void FireSocketAllocated();

  bool TransportAvailable() override { return BindingAllocated(); }
  int TranslateTransportError(int AError) override;
  [[noreturn]] void RaiseTransportError(int AError) override;

  void BeforeDestruction() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  std::unique_ptr<TIdSocketHandle> FBinding;
  String FBoundIP;
  uint16_t FBoundPort = 0;
  uint16_t FBoundPortMax = 0;
  uint16_t FBoundPortMin = 0;
  uint16_t FDefaultPort = 0;
  TNotifyEvent FOnBeforeBind;
  TNotifyEvent FOnAfterBind;
  TNotifyEvent FOnSocketAllocated;
  TIdCustomTransparentProxy* FTransparentProxy = nullptr;
  bool FUseNagle = true;
  TIdReuseSocket FReuseSocket = rsOSDependent;
  TIdIPVersion FIPVersion = Id_IPv4;

 private:
  void ReleaseTransparentProxy();
  // Whether FTransparentProxy was created by this handler (and is freed by it).
  bool FOwnsTransparentProxy = false;
};

// A host name as a name: letter case folded and a final dot (the DNS
// root) removed. Names are compared, checked against certificates and sent
// as the TLS server name in this form; requests keep the text given.
WIREBENCH_EXPORT String HostNameForm(StringView AHost);

}  // namespace wb

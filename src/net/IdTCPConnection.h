// One connection: the I/O handler it runs on (owned when it made the
// handler itself), disconnecting with status reports, and the command and
// reply helpers of line-based text protocols.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "net/IdComponent.h"
#include "net/IdIOHandler.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdTCPConnectionReply.h"
#include "platform/Types.h"

namespace wb {

class TEncoding;
class TStrings;

// An exception class given as its raiser (EIdSomething::Toss).
using TIdExceptionClass = void (*)(const String& AMsg);

class WIREBENCH_EXPORT TIdTCPConnection : public TIdComponent {
 public:
  using TIdComponent::TIdComponent;

  // --- connection management
  virtual bool Connected();
  void Disconnect() { Disconnect(true); }
  virtual void Disconnect(bool ANotifyPeer);
  virtual void CheckForGracefulDisconnect(bool ARaiseExceptionIfDisconnected = true);
  // A new handler of ABaseType (the default class when null), owned by this
  // connection. Refused while connected.
  void CreateIOHandler(TIdIOHandlerClass ABaseType = nullptr);

  // --- text-protocol helpers
  // Sends AOut as a line and reads the reply; a code outside the allowed
  // ones (an empty list or -1: any) raises the reply's error.
  virtual int16_t SendCmd(const String& AOut, const std::vector<int16_t>& AResponse,
                          TEncoding* AEncoding = nullptr);
  int16_t SendCmd(const String& AOut, int16_t AResponse = -1, TEncoding* AEncoding = nullptr);
  String SendCmd(const String& AOut, const String& AResponse, TEncoding* AEncoding = nullptr);
  virtual int16_t GetResponse(const std::vector<int16_t>& AAllowedResponses,
                              TEncoding* AEncoding = nullptr);
  int16_t GetResponse(int16_t AAllowedResponse = -1, TEncoding* AEncoding = nullptr);
  virtual String GetResponse(const String& AAllowedResponse, TEncoding* AEncoding = nullptr);
  virtual void GetInternalResponse(TEncoding* AEncoding = nullptr);
  virtual int16_t CheckResponse(int16_t AResponse, const std::vector<int16_t>& AAllowedResponses);
  virtual String CheckResponse(const String& AResponse, const String& AAllowedResponse);
  [[noreturn]] virtual void RaiseExceptionForLastCmdResult();
  [[noreturn]] virtual void RaiseExceptionForLastCmdResult(TIdExceptionClass AException);
  // Each line with its first "=" turned into ": ", then an empty line, in
  // one write.
  void WriteHeader(const TStrings& AHeader);
  // The lines dot-stuffed, then the terminating ".".
  void WriteRFCStrings(const TStrings& AStrings);

  // --- properties
  TIdIOHandler* IOHandler() const { return FIOHandler; }
  virtual void SetIOHandler(TIdIOHandler* AValue);
  TIdIOHandlerSocket* Socket() const { return FSocket; }
  bool ManagedIOHandler() const { return FManagedIOHandler; }
  void SetManagedIOHandler(bool AValue) { FManagedIOHandler = AValue; }
  virtual TIdConnectionIntercept* Intercept() const;
  virtual void SetIntercept(TIdConnectionIntercept* AValue);
  TIdReply& Greeting() { return *FGreeting; }
  void SetGreeting(const TIdReply& AValue) { FGreeting->Assign(AValue); }
  TIdReply& LastCmdResult() { return *FLastCmdResult; }
  const TNotifyEvent& OnDisconnected() const { return FOnDisconnected; }
  void SetOnDisconnected(TNotifyEvent AValue) { FOnDisconnected = std::move(AValue); }

 protected:
  virtual void FireDisconnected();
  virtual TIdReplyClass ReplyClass() const { return &TIdReplyRFC::Create; }
  virtual void PrepareCommand(String& VCmd) { (void)VCmd; }
  virtual void DisconnectNotifyPeer() {}
  // Raises EIdNotConnected without a handler.
  TIdIOHandler& RequireIOHandler() const;

  void SetUpComponent() override;
  void BeforeDestruction() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  std::unique_ptr<TIdReply> FGreeting;
  TIdConnectionIntercept* FIntercept = nullptr;
  TIdIOHandler* FIOHandler = nullptr;
  std::unique_ptr<TIdReply> FLastCmdResult;
  bool FManagedIOHandler = false;
  TNotifyEvent FOnDisconnected;
  TIdIOHandlerSocket* FSocket = nullptr;
};

}  // namespace wb

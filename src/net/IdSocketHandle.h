// One socket with its local binding (address, port, an optional range of
// client ports to try) and its peer. Every system call goes through the
// socket stack.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/IdGlobal.h"
#include "net/IdStack.h"
#include "platform/Types.h"

namespace wb {

class TEncoding;

class WIREBENCH_EXPORT TIdSocketHandle {
 public:
  TIdSocketHandle();
  TIdSocketHandle(const TIdSocketHandle&) = delete;
  TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;
  // Closes the socket.
  virtual ~TIdSocketHandle();

  // Shutdown for sending, then close.
  virtual void DisconnectSocket();
  // Closes the socket, exclusive with the end of a Connect on another
  // thread; does nothing without a socket. Bindings stay until Reset.
  virtual void CloseSocket();
  // Connects to PeerIP:PeerPort; afterwards both bindings are filled in,
  // unless the socket was closed meanwhile.
  virtual void Connect();
  // Copies IP, Port, PeerIP, PeerPort and IPVersion.
  virtual void Assign(const TIdSocketHandle& ASource);

  void AllocateSocket(int ASocketType = 1, int AProtocol = 0);
  // Binds to IP:Port, or to the first free port from ClientPortMax down to
  // ClientPortMin when Port is 0 and a range is set.
  void Bind();
  void Listen(int AQueueCount = 5);
  // False when nothing was accepted.
  bool Accept(TIdStackSocketHandle ASocket);
  int Receive(TIdBytes& VBuffer);
  int Send(const TIdBytes& ABuffer, int AOffset = 0, int ASize = -1);
  // The text's bytes in the encoding (ASCII when none).
  int Send(const String& AData, TEncoding* AByteEncoding = nullptr);
  // Whether data (or the peer's close) is waiting within AMSec; -1 waits
  // without limit. Raises EIdConnClosedGracefully without a socket.
  bool Readable(int AMSec = -1);
  bool Select(int ATimeout);
  void SetPeer(const String& AIP, uint16_t APort, TIdIPVersion AIPVersion = Id_IPv4);
  void SetBinding(const String& AIP, uint16_t APort, TIdIPVersion AIPVersion = Id_IPv4);
  void UpdateBindingLocal();
  void UpdateBindingPeer();
  // Forgets the socket and the peer, and the local binding when asked.
  void Reset(bool AResetLocal = true);
  int GetSockOpt(int ALevel, int AOptName);
  void SetSockOpt(int ALevel, int AOptName, int AOptVal);
  void SetNagleOpt(bool AEnabled);
  void SetTTL(int AValue);

  // Datagrams and multicast.
  int SendTo(const String& AIP, uint16_t APort, const TIdBytes& ABuffer,
             TIdIPVersion AIPVersion = Id_IPv4);
  int RecvFrom(TIdBytes& VBuffer, String& VIP, uint16_t& VPort, TIdIPVersion& VIPVersion);
  // Sends to AIP resolved, or to 255.255.255.255 when empty, with broadcast
  // switched on for the send.
  void Broadcast(const String& AData, uint16_t APort, const String& AIP = String(),
                 TEncoding* AByteEncoding = nullptr);
  void AddMulticastMembership(const String& AGroupIP);
  void DropMulticastMembership(const String& AGroupIP);
  void SetLoopBack(bool AValue);
  void SetMulticastTTL(uint8_t AValue);

  // --- properties
  uint16_t ClientPortMin() const { return FClientPortMin; }
  void SetClientPortMin(uint16_t AValue) { FClientPortMin = AValue; }
  uint16_t ClientPortMax() const { return FClientPortMax; }
  void SetClientPortMax(uint16_t AValue) { FClientPortMax = AValue; }
  TIdStackSocketHandle Handle() const { return FHandle.load(); }
  bool HandleAllocated() const { return FHandleAllocated.load(); }
  const String& IP() const { return FIP; }
  void SetIP(const String& AValue) { FIP = AValue; }
  const String& PeerIP() const { return FPeerIP; }
  void SetPeerIP(const String& AValue) { FPeerIP = AValue; }
  uint16_t Port() const { return FPort; }
  void SetPort(uint16_t AValue) { FPort = AValue; }
  uint16_t PeerPort() const { return FPeerPort; }
  void SetPeerPort(uint16_t AValue) { FPeerPort = AValue; }
  int SocketType() const { return FSocketType; }
  bool OverLapped() const { return FOverLapped; }
  void SetOverLapped(bool AValue) { FOverLapped = AValue; }
  TIdIPVersion IPVersion() const { return FIPVersion; }
  // Raises EIdCannotSetIPVersionWhenConnected while a socket is allocated.
  void SetIPVersion(TIdIPVersion AValue);
  bool BroadcastEnabled() const { return FBroadcastEnabled; }
  void SetBroadcastEnabled(bool AValue);
  bool UseNagle() const { return FUseNagle; }
  void SetUseNagle(bool AValue);

 protected:
  void AssignHandle(TIdStackSocketHandle AHandle);
  bool TryBindPort(uint16_t APort);
  bool BindInClientPortRange();

 private:
  // The handle keeps the stack alive for as long as it exists.
  struct StackUse {
    StackUse() { TIdStack::IncUsage(); }
    ~StackUse() { TIdStack::DecUsage(); }
    StackUse(const StackUse&) = delete;
    StackUse& operator=(const StackUse&) = delete;
  };
  TIdStack& Stack() const { return *StackInstance; }

  StackUse FStackUse;
  uint16_t FClientPortMin = 0;
  uint16_t FClientPortMax = 0;
  // Read by a connect thread while another thread may close the socket.
  std::atomic<TIdStackSocketHandle> FHandle{Id_INVALID_SOCKET};
  std::atomic<bool> FHandleAllocated{false};
  String FIP;
  String FPeerIP;
  uint16_t FPort = 0;
  uint16_t FPeerPort = 0;
  std::unique_ptr<TIdSocketList> FReadSocketList;
  int FSocketType = 0;
  bool FOverLapped = false;
  TIdIPVersion FIPVersion = Id_IPv4;
  std::mutex FConnectionHandle;
  bool FBroadcastEnabled = false;
  bool FUseNagle = true;
};

}  // namespace wb

// The Berkeley-sockets layer of the stack: the stack operations that are
// the same for every BSD-style socket library, written over a small set of
// raw calls that the concrete stack supplies.
#pragma once

#include "net/IdStack.h"

namespace wb {

class WIREBENCH_EXPORT TIdStackBSDBase : public TIdStack {
 public:
  TIdStackBSDBase() = default;

  // --- raw calls supplied by the concrete stack
  virtual int RawCloseSocket(TIdStackSocketHandle ASocket) = 0;
  virtual int RawRecv(TIdStackSocketHandle ASocket, void* ABuffer, int ABufferLength,
                      int AFlags) = 0;
  virtual int RawSend(TIdStackSocketHandle ASocket, const void* ABuffer, int ABufferLength,
                      int AFlags) = 0;
  virtual int RawShutdown(TIdStackSocketHandle ASocket, int AHow) = 0;
  virtual bool CheckIPVersionSupport(TIdIPVersion AIPVersion) = 0;
  // An option of any layout; failure raises.
  virtual void SetSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOptName,
                               const void* AOptVal, int AOptLen) = 0;
  // Returns the number of bytes received; the sender's address is written
  // into VFrom (a 28-byte record).
  virtual int RecvFrom(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags,
                       void* VFrom, int* VFromLen) = 0;
  // Raises EIdPackageSizeTooBig for a datagram too large, EIdNotAllBytesSent
  // for a short send, the socket error otherwise.
  virtual void WSSendTo(TIdStackSocketHandle ASocket, const void* ABuffer, int ABufferLength,
                        int AFlags, const void* ATo, int AToLen) = 0;
  virtual TIdStackSocketHandle WSSocket(int AFamily, int AStruct, int AProtocol,
                                        bool AOverlapped = false) = 0;
  virtual int WSGetSockOpt(TIdStackSocketHandle ASocket, int ALevel, int AOptName, void* AOptVal,
                           int* AOptLen) = 0;
  virtual void SetBlocking(TIdStackSocketHandle ASocket, bool ABlocking) = 0;
  // Whether an error number means "try again later".
  virtual bool WouldBlock(int AResult) = 0;

  // --- stack operations common to BSD sockets
  using TIdStack::SetSocketOption;
  TIdStackSocketHandle NewSocketHandle(int ASocketType, int AProtocol,
                                       TIdIPVersion AIPVersion = Id_IPv4,
                                       bool AOverlapped = false) override;
  void Disconnect(TIdStackSocketHandle ASocket) override;
  int Receive(TIdStackSocketHandle ASocket, TIdBytes& VBuffer) override;
  int Send(TIdStackSocketHandle ASocket, const TIdBytes& ABuffer, int AOffset = 0,
           int ASize = -1) override;
  int ReceiveFrom(TIdStackSocketHandle ASocket, TIdBytes& VBuffer, String& VIP, uint16_t& VPort,
                  TIdIPVersion& VIPVersion) override;
  int SendTo(TIdStackSocketHandle ASocket, const TIdBytes& ABuffer, int AOffset, int ASize,
             const String& AIP, uint16_t APort, TIdIPVersion AIPVersion = Id_IPv4) override;
  int GetSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOptName) override;
  void SetSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOptName,
                       int AOptVal) override;
  void SetMulticastTTL(TIdStackSocketHandle AHandle, uint8_t AValue,
                       TIdIPVersion AIPVersion) override;
  void SetLoopBack(TIdStackSocketHandle AHandle, bool AValue, TIdIPVersion AIPVersion) override;
  void DropMulticastMembership(TIdStackSocketHandle AHandle, const String& AGroupIP,
                               const String& ALocalIP, TIdIPVersion AIPVersion) override;
  void AddMulticastMembership(TIdStackSocketHandle AHandle, const String& AGroupIP,
                              const String& ALocalIP, TIdIPVersion AIPVersion) override;

 protected:
  // Fills a WinSock address record for AIP (empty = any address) and APort;
  // returns its length.
  int FillSockAddr(void* VAddr, const String& AIP, uint16_t APort, TIdIPVersion AIPVersion);
  // Reads address text, port and version back from a record; a family other
  // than IPv4 or IPv6 raises EIdIPVersionUnsupported.
  void ReadSockAddr(const void* AAddr, String& VIP, uint16_t& VPort, TIdIPVersion& VIPVersion);

 private:
  void MembershipRequest(TIdStackSocketHandle AHandle, const String& AGroupIP,
                         const String& ALocalIP, TIdIPVersion AIPVersion, bool AJoin);
};

}  // namespace wb

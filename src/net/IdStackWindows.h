// The stack and the socket list over the WinSock entry points.
#pragma once

#include "net/IdStackBSDBase.h"
#include "net/IdWinsock2.h"

namespace wb {

// The WinSock stack: name resolution, socket calls, byte order and error numbers, plus the raw
// calls on which TIdStackBSDBase builds its common operations.
class WIREBENCH_EXPORT TIdStackWindows : public TIdStackBSDBase {
 public:
  // Starts the socket library once per process; a failure there raises
  // EIdStackInitializationFailed with the failure's message.
  TIdStackWindows();

  // Returns the first address the resolver gives for AHostName, as text. IPv6 raises
  // EIdIPv6Unavailable when the IPv6 name functions are missing.
  String LookupHostAddress(const String& AHostName, TIdIPVersion AIPVersion) override;
  String QueryHostName() override;
  // Resolves AAddress, then asks for the name behind it; an address with no name raises.
  String HostByAddress(const String& AAddress, TIdIPVersion AIPVersion = Id_IPv4) override;
  // Appends the IPv4 addresses of the machine's own host name, leaving existing entries in place.
  void AddLocalAddressesToList(TStrings& AAddresses) override;

  // Returns INVALID_SOCKET on failure instead of raising. A peer outside IPv4 and IPv6 has its
  // socket closed and raises.
  TIdStackSocketHandle Accept(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort,
                              TIdIPVersion& VIPVersion) override;
  void Bind(TIdStackSocketHandle ASocket, const String& AIP, uint16_t APort,
            TIdIPVersion AIPVersion = Id_IPv4) override;
  void Connect(TIdStackSocketHandle ASocket, const String& AIP, uint16_t APort,
               TIdIPVersion AIPVersion = Id_IPv4) override;
  // Returns the library result unchecked, unlike the other socket calls here.
  int IOControl(TIdStackSocketHandle ASocket, uint32_t ACmd, uint32_t& AArg) override;
  void GetPeerName(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort,
                   TIdIPVersion& VIPVersion) override;
  void GetSocketName(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort,
                     TIdIPVersion& VIPVersion) override;
  void Listen(TIdStackSocketHandle ASocket, int ABackLog) override;
  // Answers by opening and closing a probe IPv6 socket.
  bool SupportsIPv6() override;

  using TIdStack::HostToNetwork;
  using TIdStack::NetworkToHost;
  uint16_t HostToNetwork(uint16_t AValue) override;
  uint32_t HostToNetwork(uint32_t AValue) override;
  // The 64-bit forms swap the two 32-bit halves as well as the bytes inside each half.
  uint64_t HostToNetwork(uint64_t AValue) override;
  uint16_t NetworkToHost(uint16_t AValue) override;
  uint32_t NetworkToHost(uint32_t AValue) override;
  uint64_t NetworkToHost(uint64_t AValue) override;

  int WSGetLastError() override;
  void WSSetLastError(int AErr) override;

  // Thin wrappers that return WinSock's result as it is.
  int RawCloseSocket(TIdStackSocketHandle ASocket) override;
  int RawRecv(TIdStackSocketHandle ASocket, void* ABuffer, int ABufferLength, int AFlags) override;
  int RawSend(TIdStackSocketHandle ASocket, const void* ABuffer, int ABufferLength,
              int AFlags) override;
  int RawShutdown(TIdStackSocketHandle ASocket, int AHow) override;
  bool CheckIPVersionSupport(TIdIPVersion AIPVersion) override;
  using TIdStackBSDBase::SetSocketOption;
  void SetSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOptName, const void* AOptVal,
                       int AOptLen) override;
  int RecvFrom(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags, void* VFrom,
               int* VFromLen) override;
  void WSSendTo(TIdStackSocketHandle ASocket, const void* ABuffer, int ABufferLength, int AFlags,
                const void* ATo, int AToLen) override;
  TIdStackSocketHandle WSSocket(int AFamily, int AStruct, int AProtocol,
                                bool AOverlapped = false) override;
  int WSGetSockOpt(TIdStackSocketHandle ASocket, int ALevel, int AOptName, void* AOptVal,
                   int* AOptLen) override;
  // Raises when ioctlsocket fails.
  void SetBlocking(TIdStackSocketHandle ASocket, bool ABlocking) override;
  bool WouldBlock(int AResult) override;

 private:
  // GetAddrInfoW for AHost with the version's family and stream sockets;
  // a failure is raised as a socket error.
  TAddrInfoW* LookUp(const String& AHost, TIdIPVersion AIPVersion, int AFlags);
};

// A socket set kept as a WinSock fd_set, so it can go to select without being copied handle by
// handle. FLock guards FFDSet in each member that reads or changes it.
class WIREBENCH_EXPORT TIdSocketListWindows : public TIdSocketList {
 public:
  TIdSocketListWindows();

  void Add(TIdStackSocketHandle AHandle) override;
  void Remove(TIdStackSocketHandle AHandle) override;
  int Count() override;
  void Clear() override;
  std::unique_ptr<TIdSocketList> Clone() override;
  bool ContainsSocket(TIdStackSocketHandle AHandle) override;
  TIdStackSocketHandle Items(int AIndex) override;
  // A negative timeout waits without limit.
  bool SelectRead(int ATimeout = IdTimeoutInfinite) override;
  // When sockets are ready, VSocketList holds just those sockets and is made if it was null. On a
  // timeout it is untouched.
  bool SelectReadList(std::unique_ptr<TIdSocketList>& VSocketList,
                      int ATimeout = IdTimeoutInfinite) override;

 protected:
  // Narrows each non-null list to its ready sockets; lists of other kinds are copied in and then
  // refilled.
  bool DoSelect(TIdSocketList* AReadList, TIdSocketList* AWriteList, TIdSocketList* AExceptList,
                int ATimeout) override;

 private:
  // A copy of FFDSet taken under FLock.
  TFDSet Snapshot();
  // Overwrites FFDSet under FLock.
  void Replace(const TFDSet& ASet);

  // Holds at most Id_FD_SETSIZE handles, in fd_array from 0 up to fd_count.
  TFDSet FFDSet;
};

// The makers installed in StackClass and SocketListClass.
WIREBENCH_EXPORT std::unique_ptr<TIdStack> NewStackWindows();
WIREBENCH_EXPORT std::unique_ptr<TIdSocketList> NewSocketListWindows();

}  // namespace wb

// The process-wide socket stack: name resolution, socket calls, byte order,
// address text, socket lists and the translation of every socket failure
// into an EIdSocketError. Components and buffers keep it alive by counting
// their uses of it (IncUsage / DecUsage).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "core/IdGlobal.h"
#include "net/IdStackIPVersion.h"
#include "platform/Types.h"

namespace wb {

class TStrings;
class TStringList;
class TIdSocketList;
class TIdStack;

// The operating system's socket number; -1 stands for no socket.
using TIdStackSocketHandle = int32_t;
inline constexpr TIdStackSocketHandle Id_INVALID_SOCKET = -1;
inline constexpr int Id_SOCKET_ERROR = -1;

// Socket list and stack time-outs: milliseconds, or this for no limit.
inline constexpr int IdTimeoutInfinite = -2;

// Makers of the concrete stack and socket list (the "class" of each).
using TIdStackClass = std::unique_ptr<TIdStack> (*)();
using TIdSocketListClass = std::unique_ptr<TIdSocketList> (*)();

// Address family number for an IP version: 2 for IPv4, 23 for IPv6; any
// other value raises EIdIPVersionUnsupported.
WIREBENCH_EXPORT int IPFamilyOf(TIdIPVersion AIPVersion);

class WIREBENCH_EXPORT TIdStack {
 public:
  TIdStack();
  TIdStack(const TIdStack&) = delete;
  TIdStack& operator=(const TIdStack&) = delete;
  virtual ~TIdStack();

  // Usage counting; callable before any stack exists. The first use creates
  // the stack (starting the socket library once per process), the last one
  // frees it.
  static void IncUsage();
  static void DecUsage();

  // --- resolution and address text
  String ResolveHost(const String& AHost, TIdIPVersion AIPVersion = Id_IPv4);
  bool IsIP(const String& AIP);
  virtual String LookupHostAddress(const String& AHostName, TIdIPVersion AIPVersion) = 0;
  virtual String QueryHostName() = 0;
  virtual String HostByAddress(const String& AAddress, TIdIPVersion AIPVersion = Id_IPv4) = 0;
  virtual void AddLocalAddressesToList(TStrings& AAddresses) = 0;
  String HostName() { return QueryHostName(); }
  // Refilled on every read.
  TStrings& LocalAddresses();
  String LocalAddress();
  // AInAddr points at a 4-byte (IPv4) or 16-byte (IPv6) address in network
  // order.
  String TranslateTInAddrToString(const void* AInAddr, TIdIPVersion AIPVersion);
  void TranslateStringToTInAddr(const String& AIP, void* AInAddr, TIdIPVersion AIPVersion);

  // --- sockets
  virtual TIdStackSocketHandle NewSocketHandle(int ASocketType, int AProtocol,
                                               TIdIPVersion AIPVersion = Id_IPv4,
                                               bool AOverlapped = false) = 0;
  virtual TIdStackSocketHandle Accept(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort,
                                      TIdIPVersion& VIPVersion) = 0;
  virtual void Bind(TIdStackSocketHandle ASocket, const String& AIP, uint16_t APort,
                    TIdIPVersion AIPVersion = Id_IPv4) = 0;
  virtual void Connect(TIdStackSocketHandle ASocket, const String& AIP, uint16_t APort,
                       TIdIPVersion AIPVersion = Id_IPv4) = 0;
  virtual void Disconnect(TIdStackSocketHandle ASocket) = 0;
  virtual int IOControl(TIdStackSocketHandle ASocket, uint32_t ACmd, uint32_t& AArg) = 0;
  virtual void GetPeerName(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort,
                           TIdIPVersion& VIPVersion) = 0;
  virtual void GetSocketName(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort,
                             TIdIPVersion& VIPVersion) = 0;
  virtual void Listen(TIdStackSocketHandle ASocket, int ABackLog) = 0;
  // 0 means the peer closed.
  virtual int Receive(TIdStackSocketHandle ASocket, TIdBytes& VBuffer) = 0;
  // ASize -1 sends to the end; returns how many bytes the system accepted.
  virtual int Send(TIdStackSocketHandle ASocket, const TIdBytes& ABuffer, int AOffset = 0,
                   int ASize = -1) = 0;
  virtual int ReceiveFrom(TIdStackSocketHandle ASocket, TIdBytes& VBuffer, String& VIP,
                          uint16_t& VPort, TIdIPVersion& VIPVersion) = 0;
  virtual int SendTo(TIdStackSocketHandle ASocket, const TIdBytes& ABuffer, int AOffset, int ASize,
                     const String& AIP, uint16_t APort, TIdIPVersion AIPVersion = Id_IPv4) = 0;
  virtual int GetSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOptName) = 0;
  virtual void SetSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOptName,
                               int AOptVal) = 0;
  virtual bool SupportsIPv6() = 0;
  virtual void SetMulticastTTL(TIdStackSocketHandle AHandle, uint8_t AValue,
                               TIdIPVersion AIPVersion) = 0;
  virtual void SetLoopBack(TIdStackSocketHandle AHandle, bool AValue, TIdIPVersion AIPVersion) = 0;
  virtual void DropMulticastMembership(TIdStackSocketHandle AHandle, const String& AGroupIP,
                                       const String& ALocalIP, TIdIPVersion AIPVersion) = 0;
  virtual void AddMulticastMembership(TIdStackSocketHandle AHandle, const String& AGroupIP,
                                      const String& ALocalIP, TIdIPVersion AIPVersion) = 0;
  // The Internet checksum (one's complement of the one's complement sum of
  // the 16-bit words) of the run of bytes.
  virtual uint16_t CalcCheckSum(const TIdBytes& AData);

  // --- byte order
  virtual uint16_t HostToNetwork(uint16_t AValue) = 0;
  virtual uint32_t HostToNetwork(uint32_t AValue) = 0;
  virtual uint64_t HostToNetwork(uint64_t AValue) = 0;
  virtual TIdIPv6Address HostToNetwork(const TIdIPv6Address& AValue);
  virtual uint16_t NetworkToHost(uint16_t AValue) = 0;
  virtual uint32_t NetworkToHost(uint32_t AValue) = 0;
  virtual uint64_t NetworkToHost(uint64_t AValue) = 0;
  virtual TIdIPv6Address NetworkToHost(const TIdIPv6Address& AValue);

  // --- errors
  virtual int WSGetLastError() = 0;
  virtual void WSSetLastError(int AErr) = 0;
  virtual String WSTranslateSocketErrorMsg(int AErr);
  // EIdNotASocket for 10038, EIdSocketError for every other number.
  [[noreturn]] virtual void RaiseSocketError(int AErr);
  [[noreturn]] void RaiseLastSocketError();
  // -1 raises the last socket error; any other value is returned.
  int CheckForSocketError(int AResult);
  // -1 returns the last error when it is in AIgnore and raises it otherwise;
  // any other value is returned unchanged.
  int CheckForSocketError(int AResult, std::initializer_list<int> AIgnore);
  // "Socket Error # n" CR LF and the meaning of n (empty when unknown).
  static String TranslateSocketErrorMsg(int AErr);
  // RaiseSocketError for callers that have no stack at hand (socket lists).
  [[noreturn]] static void RaiseSocketErrorNumber(int AErr);

 private:
  std::unique_ptr<TStringList> FLocalAddresses;
};

// A set of up to 64 sockets to wait on. Every operation holds the list's
// own lock; the wait itself runs on a copy, outside the lock.
class WIREBENCH_EXPORT TIdSocketList {
 public:
  TIdSocketList() = default;
  TIdSocketList(const TIdSocketList&) = delete;
  TIdSocketList& operator=(const TIdSocketList&) = delete;
  virtual ~TIdSocketList() = default;

  // A list of the class in SocketListClass.
  static std::unique_ptr<TIdSocketList> CreateSocketList();
  // One wait over copies of the given lists (a null list is not watched);
  // afterwards each list holds only its ready handles. True when any is.
  static bool Select(TIdSocketList* AReadList, TIdSocketList* AWriteList,
                     TIdSocketList* AExceptList, int ATimeout = IdTimeoutInfinite);

  virtual void Add(TIdStackSocketHandle AHandle) = 0;
  virtual void Remove(TIdStackSocketHandle AHandle) = 0;
  virtual int Count() = 0;
  virtual void Clear() = 0;
  virtual std::unique_ptr<TIdSocketList> Clone() = 0;
  virtual bool ContainsSocket(TIdStackSocketHandle AHandle) = 0;
  // Raises EIdStackSetSizeExceeded for an index outside 0 .. Count - 1.
  virtual TIdStackSocketHandle Items(int AIndex) = 0;
  virtual bool SelectRead(int ATimeout = IdTimeoutInfinite) = 0;
  // As SelectRead; when any handle is readable, VSocketList (created when
  // empty) receives the readable ones.
  virtual bool SelectReadList(std::unique_ptr<TIdSocketList>& VSocketList,
                              int ATimeout = IdTimeoutInfinite) = 0;

 protected:
  virtual bool DoSelect(TIdSocketList* AReadList, TIdSocketList* AWriteList,
                        TIdSocketList* AExceptList, int ATimeout) = 0;
  std::mutex FLock;
};

// Process-wide state of the stack. StackLock serializes IncUsage/DecUsage.
WIREBENCH_EXPORT extern std::unique_ptr<TIdStack> StackInstance;
WIREBENCH_EXPORT extern int StackUsageCount;
WIREBENCH_EXPORT extern std::mutex StackLock;
WIREBENCH_EXPORT extern TIdStackClass StackClass;
WIREBENCH_EXPORT extern TIdSocketListClass SocketListClass;
WIREBENCH_EXPORT extern bool SocketLibraryStarted;

}  // namespace wb

/*
 * Socket calls shared by BSD-style stacks. Receive, Send, ReceiveFrom and the option read hand the
 * raw result to CheckForSocketError, so a -1 becomes an exception. FillSockAddr turns address text
 * into socket address structures and ReadSockAddr turns them back, both through the stack's
 * address translation. Send and SendTo first cut the requested run with SendRun and skip the
 * system call when it is empty. The int option setters funnel into the byte-buffer SetSocketOption
 * overload, and multicast join and drop share MembershipRequest, which lays out the request bytes
 * by hand.
 */
#include "net/IdStackBSDBase.h"

#include <cstring>

#include "core/IdExceptionCore.h"
#include "core/IdGlobalBytes.h"
#include "net/IdWinsock2.h"
#include "net/Messages.h"

namespace wb {

namespace {

// The run of ABuffer a send may use; an offset outside the buffer is an
// invalid argument rather than a read outside it.
int SendRun(const TIdBytes& ABuffer, int AOffset, int ASize) {
  // A negative offset is reported as WSAEINVAL through the stack's exception types; the run length
  // itself comes from AvailableLength.
  if (AOffset < 0) TIdStack::RaiseSocketErrorNumber(WSAEINVAL);
  return AvailableLength(ABuffer, ASize, AOffset);
}

}  // namespace

int TIdStackBSDBase::FillSockAddr(void* VAddr, const String& AIP, uint16_t APort,
                                  TIdIPVersion AIPVersion) {
  // Zeroed first, so an empty AIP leaves the address bytes zero.
  TIdSockAddr addr{};
  int length;
  switch (AIPVersion) {
    case Id_IPv4:
      addr.IPv4.sin_family = Id_AF_INET;
      addr.IPv4.sin_port = HostToNetwork(APort);
      if (!AIP.empty()) TranslateStringToTInAddr(AIP, &addr.IPv4.sin_addr, Id_IPv4);
      // The returned length is that of the family's structure, while the whole union is copied, so
      // VAddr must have room for a TIdSockAddr.
      length = sizeof(TSockAddrIn);
      break;
    case Id_IPv6:
      addr.IPv6.sin6_family = Id_AF_INET6;
      addr.IPv6.sin6_port = HostToNetwork(APort);
      if (!AIP.empty()) TranslateStringToTInAddr(AIP, &addr.IPv6.sin6_addr, Id_IPv6);
      length = sizeof(TSockAddrIn6);
      break;
    default:
      // IPFamilyOf raises EIdIPVersionUnsupported for any version not handled above.
      IPFamilyOf(AIPVersion);  // raises
      return 0;
  }
  std::memcpy(VAddr, &addr, sizeof addr);
  return length;
}

void TIdStackBSDBase::ReadSockAddr(const void* AAddr, String& VIP, uint16_t& VPort,
                                   TIdIPVersion& VIPVersion) {
  TIdSockAddr addr;
  std::memcpy(&addr, AAddr, sizeof addr);
  // The family stored in the structure, not an argument, chooses how the address is read; any
  // other family raises.
  switch (addr.Addr.sa_family) {
    case Id_AF_INET:
      VIP = TranslateTInAddrToString(&addr.IPv4.sin_addr, Id_IPv4);
      VPort = NetworkToHost(addr.IPv4.sin_port);
      VIPVersion = Id_IPv4;
      return;
    case Id_AF_INET6:
      VIP = TranslateTInAddrToString(&addr.IPv6.sin6_addr, Id_IPv6);
      VPort = NetworkToHost(addr.IPv6.sin6_port);
      VIPVersion = Id_IPv6;
      return;
    default:
      throw EIdIPVersionUnsupported(RSIPVersionUnsupported);
  }
}

TIdStackSocketHandle TIdStackBSDBase::NewSocketHandle(int ASocketType, int AProtocol,
                                                      TIdIPVersion AIPVersion, bool AOverlapped) {
  const TIdStackSocketHandle handle =
      WSSocket(IPFamilyOf(AIPVersion), ASocketType, AProtocol, AOverlapped);
  if (handle == Id_INVALID_SOCKET) RaiseLastSocketError();
  return handle;
}

void TIdStackBSDBase::Disconnect(TIdStackSocketHandle ASocket) {
  // Shutting down first also aborts a connect another thread is waiting in.
  RawShutdown(ASocket, SD_SEND);
  RawCloseSocket(ASocket);
}

int TIdStackBSDBase::Receive(TIdStackSocketHandle ASocket, TIdBytes& VBuffer) {
  // The buffer's size caps the read; the count is returned, 0 when the peer closed, and -1 raises.
  return CheckForSocketError(RawRecv(ASocket, VBuffer.data(), static_cast<int>(VBuffer.size()), 0));
}

int TIdStackBSDBase::Send(TIdStackSocketHandle ASocket, const TIdBytes& ABuffer, int AOffset,
                          int ASize) {
  const int run = SendRun(ABuffer, AOffset, ASize);
  // An empty run returns without a system call, so an empty buffer yields 0.
  if (run <= 0) return run;
  return CheckForSocketError(RawSend(ASocket, ABuffer.data() + AOffset, run, 0));
}

int TIdStackBSDBase::ReceiveFrom(TIdStackSocketHandle ASocket, TIdBytes& VBuffer, String& VIP,
                                 uint16_t& VPort, TIdIPVersion& VIPVersion) {
  TIdSockAddr from{};
  int fromLen = sizeof from;
  // The sender's address is decoded only after the receive succeeded; a failure raises first.
  const int received = CheckForSocketError(
      RecvFrom(ASocket, VBuffer.data(), static_cast<int>(VBuffer.size()), 0, &from, &fromLen));
  ReadSockAddr(&from, VIP, VPort, VIPVersion);
  return received;
}

int TIdStackBSDBase::SendTo(TIdStackSocketHandle ASocket, const TIdBytes& ABuffer, int AOffset,
                            int ASize, const String& AIP, uint16_t APort, TIdIPVersion AIPVersion) {
  const int run = SendRun(ABuffer, AOffset, ASize);
  if (run <= 0) return run;
  TIdSockAddr to{};
  // The destination is built from the address text on every call.
  const int toLen = FillSockAddr(&to, AIP, APort, AIPVersion);
  WSSendTo(ASocket, ABuffer.data() + AOffset, run, 0, &to, toLen);
  return run;
}

int TIdStackBSDBase::GetSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOptName) {
  int value = 0;
  int length = sizeof value;
  // Reads an int-sized option; a failure raises before the value is returned.
  CheckForSocketError(WSGetSockOpt(ASocket, ALevel, AOptName, &value, &length));
  return value;
}

void TIdStackBSDBase::SetSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOptName,
                                      int AOptVal) {
  // Forwards the int by address and size to the byte-buffer overload.
  SetSocketOption(ASocket, ALevel, AOptName, &AOptVal, static_cast<int>(sizeof AOptVal));
}

void TIdStackBSDBase::SetMulticastTTL(TIdStackSocketHandle AHandle, uint8_t AValue,
                                      TIdIPVersion AIPVersion) {
  if (AIPVersion == Id_IPv4) {
    SetSocketOption(AHandle, Id_IPPROTO_IP, Id_IP_MULTICAST_TTL, AValue);
  } else {
    // Any version other than IPv4 must pass IPFamilyOf first, so only IPv6 reaches the hop-limit
    // option.
    IPFamilyOf(AIPVersion);
    SetSocketOption(AHandle, Id_IPPROTO_IPV6, Id_IPV6_MULTICAST_HOPS, AValue);
  }
}

void TIdStackBSDBase::SetLoopBack(TIdStackSocketHandle AHandle, bool AValue,
                                  TIdIPVersion AIPVersion) {
  if (AIPVersion == Id_IPv4) {
    // The flag goes to the socket as 1 or 0; versions other than IPv4 pass the same IPFamilyOf
    // check before the IPv6 option.
    SetSocketOption(AHandle, Id_IPPROTO_IP, Id_IP_MULTICAST_LOOP, AValue ? 1 : 0);
  } else {
    IPFamilyOf(AIPVersion);
    SetSocketOption(AHandle, Id_IPPROTO_IPV6, Id_IPV6_MULTICAST_LOOP, AValue ? 1 : 0);
  }
}

void TIdStackBSDBase::MembershipRequest(TIdStackSocketHandle AHandle, const String& AGroupIP,
                                        const String& ALocalIP, TIdIPVersion AIPVersion,
                                        bool AJoin) {
  if (AIPVersion == Id_IPv4) {
    // ip_mreq: the group, then the local interface address (0 = any).
    uint8_t request[8] = {};
    // AJoin picks between the add and drop options; the same request layout serves both.
    TranslateStringToTInAddr(AGroupIP, request, Id_IPv4);
    if (!ALocalIP.empty()) TranslateStringToTInAddr(ALocalIP, request + 4, Id_IPv4);
    SetSocketOption(AHandle, Id_IPPROTO_IP, AJoin ? Id_IP_ADD_MEMBERSHIP : Id_IP_DROP_MEMBERSHIP,
                    request, sizeof request);
    return;
  }
  IPFamilyOf(AIPVersion);
  // ipv6_mreq: the group, then the interface index (0 = the default one).
  uint8_t request[20] = {};
  // Only the 16 group bytes are filled; the trailing four-byte index stays zero.
  TranslateStringToTInAddr(AGroupIP, request, Id_IPv6);
  SetSocketOption(AHandle, Id_IPPROTO_IPV6,
                  AJoin ? Id_IPV6_ADD_MEMBERSHIP : Id_IPV6_DROP_MEMBERSHIP, request,
                  sizeof request);
}

void TIdStackBSDBase::DropMulticastMembership(TIdStackSocketHandle AHandle, const String& AGroupIP,
                                              const String& ALocalIP, TIdIPVersion AIPVersion) {
  // Both wrappers differ only in the AJoin flag they pass.
  MembershipRequest(AHandle, AGroupIP, ALocalIP, AIPVersion, false);
}

void TIdStackBSDBase::AddMulticastMembership(TIdStackSocketHandle AHandle, const String& AGroupIP,
                                             const String& ALocalIP, TIdIPVersion AIPVersion) {
  MembershipRequest(AHandle, AGroupIP, ALocalIP, AIPVersion, true);
}

}  // namespace wb

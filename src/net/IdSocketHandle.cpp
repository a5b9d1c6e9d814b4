/*
 * Wraps one socket handle and the local and peer addresses that go with it, passing each operation
 * on to the shared socket stack. AssignHandle is the single place where the handle changes, and it
 * keeps the read list, the allocated flag, the socket type and the Nagle setting in step with the
 * new handle. A typical client allocates the socket with its IP version already set, optionally
 * binds, calls SetPeer and then Connect. Connect and CloseSocket share the FConnectionHandle
 * mutex, so a close from another thread and the end of a connect do not both touch the socket at
 * once.
 */
#include "net/IdSocketHandle.h"

#include "core/IdException.h"
#include "core/IdExceptionCore.h"
#include "core/IdGlobalBytes.h"
#include "core/IdGlobalStrings.h"
#include "net/IdWinsock2.h"
#include "net/Messages.h"
#include "platform/ScopeGuard.h"

namespace wb {

namespace {
// Only sockets whose SO_TYPE equals this value have their TCP_NODELAY option read or set.
constexpr int kStreamSocket = 1;
}

// Reset(true) starts the object with no handle, empty addresses and IPv4.
TIdSocketHandle::TIdSocketHandle() : FReadSocketList(TIdSocketList::CreateSocketList()) {
  Reset(true);
}

TIdSocketHandle::~TIdSocketHandle() {
  try {
    CloseSocket();
  } catch (...) {
    // A destructor must not throw; the socket is forgotten either way.
  }
}

// The old handle leaves the read list first, so Select never waits on a descriptor that is no
// longer ours. Clearing FSocketType makes SetNagleOpt a no-op until a new socket arrives.
// TCP_NODELAY 0 means Nagle is on.
void TIdSocketHandle::AssignHandle(TIdStackSocketHandle AHandle) {
  const TIdStackSocketHandle old = FHandle.load();
  if (old != Id_INVALID_SOCKET) FReadSocketList->Remove(old);
  FHandle.store(AHandle);
  FHandleAllocated.store(AHandle != Id_INVALID_SOCKET);
  if (AHandle == Id_INVALID_SOCKET) {
    FSocketType = 0;
    return;
  }
  FReadSocketList->Add(AHandle);
  FSocketType = GetSockOpt(Id_SOL_SOCKET, Id_SO_TYPE);
  if (FSocketType == kStreamSocket) FUseNagle = GetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY) == 0;
}

// A normal close leaves the handle unallocated, so Reset is skipped and the IP version and
// addresses set beforehand survive into the new socket.
void TIdSocketHandle::AllocateSocket(int ASocketType, int AProtocol) {
  CloseSocket();
  if (HandleAllocated()) Reset(true);
  AssignHandle(Stack().NewSocketHandle(ASocketType, AProtocol, FIPVersion, FOverLapped));
}

// --- binding

void TIdSocketHandle::Bind() {
  // A fixed port, or an incomplete client range, binds FPort directly; port 0 lets the stack
  // choose one.
  if (FPort != 0 || FClientPortMin == 0 || FClientPortMax == 0) {
    if (!TryBindPort(FPort)) {
      throw EIdCouldNotBindSocket(RSCouldNotBindSocket);
    }
    return;
  }
  // A reversed range such as min 5000, max 4000 raises before any bind is tried.
  if (FClientPortMax < FClientPortMin) {
    throw EIdInvalidPortRange(
        FormatInvariant(RSInvalidPortRange, {int{FClientPortMin}, int{FClientPortMax}}));
  }
  if (!BindInClientPortRange()) {
    throw EIdCanNotBindPortInRange(
        FormatInvariant(RSCanNotBindPortInRange, {int{FClientPortMin}, int{FClientPortMax}}));
  }
}

// Any exception from the bind counts as failure; reading the name back afterwards stores the port
// actually bound, which matters when 0 was asked.
bool TIdSocketHandle::TryBindPort(uint16_t APort) {
  try {
    Stack().Bind(Handle(), FIP, APort, FIPVersion);
    UpdateBindingLocal();
    return true;
  } catch (...) {
    return false;
  }
}

bool TIdSocketHandle::BindInClientPortRange() {
  if (FClientPortMax < FClientPortMin) return false;
  // Ports are tried from the top down: a range of 4000 to 4002 tries 4002, then 4001, then 4000,
  // and stops at the first that binds.
  for (int port = FClientPortMax; port >= FClientPortMin; --port) {
    if (TryBindPort(static_cast<uint16_t>(port))) return true;
  }
  return false;
}

void TIdSocketHandle::UpdateBindingLocal() {
  Stack().GetSocketName(Handle(), FIP, FPort, FIPVersion);
}

void TIdSocketHandle::UpdateBindingPeer() {
  Stack().GetPeerName(Handle(), FPeerIP, FPeerPort, FIPVersion);
}

void TIdSocketHandle::SetPeer(const String& AIP, uint16_t APort, TIdIPVersion AIPVersion) {
  FPeerIP = AIP;
  FPeerPort = APort;
  FIPVersion = AIPVersion;
}

void TIdSocketHandle::SetBinding(const String& AIP, uint16_t APort, TIdIPVersion AIPVersion) {
  FIP = AIP;
  FPort = APort;
  FIPVersion = AIPVersion;
}

// With AResetLocal false the local IP and port are kept; the peer and the IP version are always
// cleared.
void TIdSocketHandle::Reset(bool AResetLocal) {
  AssignHandle(Id_INVALID_SOCKET);
  if (AResetLocal) {
    FIP.clear();
    FPort = 0;
  }
  FPeerIP.clear();
  FPeerPort = 0;
  FIPVersion = Id_IPv4;
}

// --- connecting and closing

void TIdSocketHandle::Connect() {
  Stack().Connect(Handle(), FPeerIP, FPeerPort, FIPVersion);
  // A close on another thread may have ended the connect: read no addresses
  // from a socket that is gone.
  std::lock_guard lock(FConnectionHandle);
  // This is checked under the same mutex CloseSocket takes, so a close either finishes before this
  // check or waits until the addresses have been read.
  if (HandleAllocated()) {
    UpdateBindingLocal();
    UpdateBindingPeer();
  }
}

void TIdSocketHandle::DisconnectSocket() {
  Stack().Disconnect(Handle());
}

// The unlocked check is a fast exit; the second check under the lock lets only one caller close.
// The flag is cleared before disconnecting so Connect sees the socket as gone, and the guard drops
// the handle even if DisconnectSocket throws.
void TIdSocketHandle::CloseSocket() {
  if (!HandleAllocated()) return;
  std::lock_guard lock(FConnectionHandle);
  if (!HandleAllocated()) return;
  FHandleAllocated.store(false);
  TScopeGuard forget([&] { AssignHandle(Id_INVALID_SOCKET); });
  DisconnectSocket();
}

void TIdSocketHandle::Listen(int AQueueCount) {
  Stack().Listen(Handle(), AQueueCount);
}

// The handle is cleared before accepting, so a failed accept returns false with no socket. The
// addresses are then read from the new socket itself.
bool TIdSocketHandle::Accept(TIdStackSocketHandle ASocket) {
  Reset(true);
  String peerIP;
  uint16_t peerPort = 0;
  TIdIPVersion version = Id_IPv4;
  const TIdStackSocketHandle accepted = Stack().Accept(ASocket, peerIP, peerPort, version);
  if (accepted == Id_INVALID_SOCKET) return false;
  AssignHandle(accepted);
  UpdateBindingLocal();
  UpdateBindingPeer();
  return true;
}

// --- data

int TIdSocketHandle::Receive(TIdBytes& VBuffer) {
  return Stack().Receive(Handle(), VBuffer);
}

int TIdSocketHandle::Send(const TIdBytes& ABuffer, int AOffset, int ASize) {
  return Stack().Send(Handle(), ABuffer, AOffset, ASize);
}

int TIdSocketHandle::Send(const String& AData, TEncoding* AByteEncoding) {
  return Send(TextToBytes(AData, AByteEncoding));
}

bool TIdSocketHandle::Readable(int AMSec) {
  // -1 is mapped to the stack's infinite time-out.
  if (AMSec == -1) AMSec = IdTimeoutInfinite;
  if (!HandleAllocated()) {
    throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
  }
  return Select(AMSec);
}

bool TIdSocketHandle::Select(int ATimeout) {
  return FReadSocketList->SelectRead(ATimeout);
}

// --- options

int TIdSocketHandle::GetSockOpt(int ALevel, int AOptName) {
  return Stack().GetSocketOption(Handle(), ALevel, AOptName);
}

void TIdSocketHandle::SetSockOpt(int ALevel, int AOptName, int AOptVal) {
  Stack().SetSocketOption(Handle(), ALevel, AOptName, AOptVal);
}

// TCP_NODELAY is the inverse of Nagle: turning Nagle off sets it to 1.
void TIdSocketHandle::SetNagleOpt(bool AEnabled) {
  if (HandleAllocated() && FSocketType == kStreamSocket) {
    SetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY, AEnabled ? 0 : 1);
  }
}

// With no stream socket only the field changes, and the next AssignHandle replaces it with what
// that socket reports.
void TIdSocketHandle::SetUseNagle(bool AValue) {
  if (AValue == FUseNagle) return;
  FUseNagle = AValue;
  SetNagleOpt(AValue);
}

// The version cannot change while a handle exists, because the socket was created for the old one.
void TIdSocketHandle::SetIPVersion(TIdIPVersion AValue) {
  if (AValue == FIPVersion) return;
  if (HandleAllocated()) {
    throw EIdCannotSetIPVersionWhenConnected(RSCannotSetIPVersionWhenConnected);
  }
  FIPVersion = AValue;
}

void TIdSocketHandle::SetTTL(int AValue) {
  SetSockOpt(FIPVersion == Id_IPv6 ? Id_IPPROTO_IPV6 : Id_IPPROTO_IP, Id_IP_TTL, AValue);
}

// Only addresses and IP version are copied; the handle, socket type and options stay with this
// object.
void TIdSocketHandle::Assign(const TIdSocketHandle& ASource) {
  if (&ASource == this) return;
  FIP = ASource.FIP;
  FPort = ASource.FPort;
  FPeerIP = ASource.FPeerIP;
  FPeerPort = ASource.FPeerPort;
  FIPVersion = ASource.FIPVersion;
}

// --- datagrams and multicast

int TIdSocketHandle::SendTo(const String& AIP, uint16_t APort, const TIdBytes& ABuffer,
                            TIdIPVersion AIPVersion) {
  return Stack().SendTo(Handle(), ABuffer, 0, -1, AIP, APort, AIPVersion);
}

int TIdSocketHandle::RecvFrom(TIdBytes& VBuffer, String& VIP, uint16_t& VPort,
                              TIdIPVersion& VIPVersion) {
  return Stack().ReceiveFrom(Handle(), VBuffer, VIP, VPort, VIPVersion);
}

void TIdSocketHandle::Broadcast(const String& AData, uint16_t APort, const String& AIP,
                                TEncoding* AByteEncoding) {
  // An empty AIP sends to the limited broadcast address; anything else is resolved with the
  // socket's IP version.
  const String target =
      AIP.empty() ? String(u"255.255.255.255") : Stack().ResolveHost(AIP, FIPVersion);
  SetSockOpt(Id_SOL_SOCKET, Id_SO_BROADCAST, 1);
  // Broadcast is forced on for this one send and restored to FBroadcastEnabled afterwards, even if
  // the send throws.
  TScopeGuard restore(
      [&] { SetSockOpt(Id_SOL_SOCKET, Id_SO_BROADCAST, FBroadcastEnabled ? 1 : 0); });
  SendTo(target, APort, TextToBytes(AData, AByteEncoding), FIPVersion);
}

void TIdSocketHandle::SetBroadcastEnabled(bool AValue) {
  if (AValue == FBroadcastEnabled) return;
  FBroadcastEnabled = AValue;
  // Without a handle only the field is updated.
  if (HandleAllocated()) SetSockOpt(Id_SOL_SOCKET, Id_SO_BROADCAST, AValue ? 1 : 0);
}

void TIdSocketHandle::AddMulticastMembership(const String& AGroupIP) {
  Stack().AddMulticastMembership(Handle(), AGroupIP, FIP, FIPVersion);
}

void TIdSocketHandle::DropMulticastMembership(const String& AGroupIP) {
  Stack().DropMulticastMembership(Handle(), AGroupIP, FIP, FIPVersion);
}

void TIdSocketHandle::SetLoopBack(bool AValue) {
  Stack().SetLoopBack(Handle(), AValue, FIPVersion);
}

void TIdSocketHandle::SetMulticastTTL(uint8_t AValue) {
  Stack().SetMulticastTTL(Handle(), AValue, FIPVersion);
}

}  // namespace wb

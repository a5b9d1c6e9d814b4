/*
 * Implements the stack and the socket list over WinSock. Name lookups go through the private
 * LookUp, and each caller hands its GetAddrInfoW answer to an AddrInfoGuard so the answer is freed
 * whether the method returns or raises. Most socket calls raise a failure through
 * CheckForSocketError or RaiseSocketError. The raw calls, WSGetSockOpt, RecvFrom and IOControl
 * return the library's result unchecked, and Accept returns INVALID_SOCKET as it is. The socket
 * list keeps one fd_set, and each member that reads or changes it takes FLock; select always runs
 * on a copy taken by Snapshot, outside the lock, and only DoSelect writes the narrowed copy back.
 */
#include "net/IdStackWindows.h"

#include <algorithm>
#include <cstring>

#include "core/IdExceptionCore.h"
#include "net/IdWinsock2.h"
#include "net/Messages.h"
#include "platform/ClassesStrings.h"
#include "platform/ScopeGuard.h"

namespace wb {

namespace {

// Releases a lookup answer on every path.
struct AddrInfoGuard {
  // The answer list to free. It stays null until LookUp returns, so a lookup that raises leaves
  // nothing for the destructor.
  TAddrInfoW* Head = nullptr;
  AddrInfoGuard() = default;
  // Copying is deleted so two guards never free the same list.
  AddrInfoGuard(const AddrInfoGuard&) = delete;
  AddrInfoGuard& operator=(const AddrInfoGuard&) = delete;
  ~AddrInfoGuard() {
    if (Head != nullptr) FreeAddrInfoW(Head);
  }
};

// Picks the address field of one answer by its family. AF_INET6 yields the IPv6 record's sin6_addr
// and reports Id_IPv6; any other family is read as IPv4. The pointer points into AInfo, so it is
// valid only while the answer list lives.
const void* InAddrOf(const TAddrInfoW& AInfo, TIdIPVersion& VIPVersion) {
  auto* addr = reinterpret_cast<const TIdSockAddr*>(AInfo.ai_addr);
  if (AInfo.ai_family == Id_AF_INET6) {
    VIPVersion = Id_IPv6;
    return &addr->IPv6.sin6_addr;
  }
  VIPVersion = Id_IPv4;
  return &addr->IPv4.sin_addr;
}

}  // namespace

std::unique_ptr<TIdStack> NewStackWindows() {
  return std::make_unique<TIdStackWindows>();
}

std::unique_ptr<TIdSocketList> NewSocketListWindows() {
  return std::make_unique<TIdSocketListWindows>();
}

// SocketLibraryStarted is set only after both loads succeed, so a failed start leaves it clear and
// the next construction tries again.
TIdStackWindows::TIdStackWindows() {
  if (SocketLibraryStarted) return;
  try {
    LoadSocketLibrary();
    LoadIPv6NameFunctions();
  } catch (const Exception& e) {
    throw EIdStackInitializationFailed(e.Message());
  }
  SocketLibraryStarted = true;
}

// --- resolution

TAddrInfoW* TIdStackWindows::LookUp(const String& AHost, TIdIPVersion AIPVersion, int AFlags) {
  // Zero-filled so every hint not set below stays zero.
  TAddrInfoW hints{};
  hints.ai_flags = AFlags;
  hints.ai_family = IPFamilyOf(AIPVersion);
  // Asking for stream sockets alone keeps the resolver from returning each address once per socket
  // type.
  hints.ai_socktype = Id_SOCK_STREAM;
  // A name with a zero character in it would be cut short there and look
  // up some other host.
  if (AHost.find(u'\0') != String::npos) RaiseSocketError(WSAHOST_NOT_FOUND);
  TAddrInfoW* answer = nullptr;
  // No service is passed, so the port fields in the answer are zero.
  const int rc = GetAddrInfoW(AHost.c_str(), nullptr, &hints, &answer);
  if (rc != 0) {
    if (answer != nullptr) FreeAddrInfoW(answer);
    // The resolver's own error code is mapped to a socket error number before it is raised.
    RaiseSocketError(NameErrorToSocketError(rc));
  }
  return answer;
}

String TIdStackWindows::LookupHostAddress(const String& AHostName, TIdIPVersion AIPVersion) {
  // IPv6 is refused up front when the IPv6 name functions are not available; an IPv4 request goes
  // on either way.
  if (!IPv6NameFunctionsAvailable() && AIPVersion == Id_IPv6) {
    throw EIdIPv6Unavailable(RSIPv6Unavailable);
  }
  AddrInfoGuard answer;
  // Only the first answer is used; the guard frees the whole list on return or raise.
  answer.Head = LookUp(AHostName, AIPVersion, 0);
  TIdIPVersion version;
  const void* inAddr = InAddrOf(*answer.Head, version);
  return TranslateTInAddrToString(inAddr, version);
}

String TIdStackWindows::HostByAddress(const String& AAddress, TIdIPVersion AIPVersion) {
  if (!IPv6NameFunctionsAvailable() && AIPVersion == Id_IPv6) {
    throw EIdIPv6Unavailable(RSIPv6Unavailable);
  }
  AddrInfoGuard answer;
  // The text is first resolved to an address record, and GetNameInfoW then maps that record back
  // to a name.
  answer.Head = LookUp(AAddress, AIPVersion, Id_AI_CANONNAME);
  Char host[Id_NI_MAXHOST] = {};
  // Id_NI_NAMEREQD makes an address with no registered name fail and raise, instead of returning
  // the address as text.
  const int rc = GetNameInfoW(answer.Head->ai_addr, static_cast<int>(answer.Head->ai_addrlen), host,
                              Id_NI_MAXHOST, nullptr, 0, Id_NI_NAMEREQD);
  if (rc != 0) RaiseSocketError(NameErrorToSocketError(rc));
  return String(host);
}

String TIdStackWindows::QueryHostName() {
  // The name is read as bytes and decoded from UTF-8. A name longer than the 250-byte buffer makes
  // gethostname fail, which raises.
  char name[250] = {};
  CheckForSocketError(gethostname(name, sizeof name));
  return FromUtf8(name);
}

void TIdStackWindows::AddLocalAddressesToList(TStrings& AAddresses) {
  AddrInfoGuard answer;
  // Local addresses come from resolving the machine's own name, for IPv4 only.
  answer.Head = LookUp(QueryHostName(), Id_IPv4, 0);
  AAddresses.BeginUpdate();
  // EndUpdate runs even when Add raises, so the list is not left in update mode.
  TScopeGuard endUpdate([&] { AAddresses.EndUpdate(); });
  // Every answer in the chain adds one line, in resolver order, with nothing skipped or merged.
  for (const TAddrInfoW* p = answer.Head; p != nullptr; p = p->ai_next) {
    TIdIPVersion version;
    const void* inAddr = InAddrOf(*p, version);
    AAddresses.Add(TranslateTInAddrToString(inAddr, version));
  }
}

// --- sockets

TIdStackSocketHandle TIdStackWindows::Accept(TIdStackSocketHandle ASocket, String& VIP,
                                             uint16_t& VPort, TIdIPVersion& VIPVersion) {
  // The record has room for either family, and length tells accept how much room there is.
  TIdSockAddr addr{};
  int length = sizeof addr;
  const TIdStackSocketHandle result = accept(ASocket, &addr.Addr, &length);
  // A failed accept is handed back as INVALID_SOCKET without raising, so the caller must check it.
  if (result == INVALID_SOCKET) return result;
  // A peer of any other family is closed here before raising, so the accepted handle is not
  // leaked.
  if (addr.Addr.sa_family != Id_AF_INET && addr.Addr.sa_family != Id_AF_INET6) {
    closesocket(result);
    throw EIdIPVersionUnsupported(RSIPVersionUnsupported);
  }
  ReadSockAddr(&addr, VIP, VPort, VIPVersion);
  return result;
}

void TIdStackWindows::Bind(TIdStackSocketHandle ASocket, const String& AIP, uint16_t APort,
                           TIdIPVersion AIPVersion) {
  TIdSockAddr addr{};
  // The length FillSockAddr returns matches the family it wrote, so bind reads the right layout.
  const int length = FillSockAddr(&addr, AIP, APort, AIPVersion);
  CheckForSocketError(bind(ASocket, &addr.Addr, length));
}

void TIdStackWindows::Connect(TIdStackSocketHandle ASocket, const String& AIP, uint16_t APort,
                              TIdIPVersion AIPVersion) {
  TIdSockAddr addr{};
  const int length = FillSockAddr(&addr, AIP, APort, AIPVersion);
  CheckForSocketError(connect(ASocket, &addr.Addr, length));
}

int TIdStackWindows::IOControl(TIdStackSocketHandle ASocket, uint32_t ACmd, uint32_t& AArg) {
  // Returns ioctlsocket's result unchecked. AArg carries the argument in and any answer out.
  return ioctlsocket(ASocket, ACmd, &AArg);
}

void TIdStackWindows::GetPeerName(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort,
                                  TIdIPVersion& VIPVersion) {
  TIdSockAddr addr{};
  int length = sizeof addr;
  // A failure raises before ReadSockAddr ever sees the record.
  CheckForSocketError(getpeername(ASocket, &addr.Addr, &length));
  ReadSockAddr(&addr, VIP, VPort, VIPVersion);
}

void TIdStackWindows::GetSocketName(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort,
                                    TIdIPVersion& VIPVersion) {
  TIdSockAddr addr{};
  int length = sizeof addr;
  CheckForSocketError(getsockname(ASocket, &addr.Addr, &length));
  ReadSockAddr(&addr, VIP, VPort, VIPVersion);
}

void TIdStackWindows::Listen(TIdStackSocketHandle ASocket, int ABackLog) {
  CheckForSocketError(listen(ASocket, ABackLog));
}

bool TIdStackWindows::SupportsIPv6() {
  // Probes by making a throwaway IPv6 stream socket, so every call creates and closes one.
  const TSocket probe = socket(Id_AF_INET6, Id_SOCK_STREAM, 0);
  if (probe == INVALID_SOCKET) return false;
  closesocket(probe);
  return true;
}

bool TIdStackWindows::CheckIPVersionSupport(TIdIPVersion AIPVersion) {
  if (AIPVersion == Id_IPv6) return SupportsIPv6();
  // Any value other than the two known versions answers false.
  return AIPVersion == Id_IPv4;
}

// --- byte order

uint16_t TIdStackWindows::HostToNetwork(uint16_t AValue) {
  return (htons)(AValue);
}

uint32_t TIdStackWindows::HostToNetwork(uint32_t AValue) {
  return (htonl)(AValue);
}

uint64_t TIdStackWindows::HostToNetwork(uint64_t AValue) {
  // The halves are converted and change places: a full 8-byte swap.
  const uint32_t high = (htonl)(static_cast<uint32_t>(AValue >> 32));
  const uint32_t low = (htonl)(static_cast<uint32_t>(AValue));
  // For example, 0x0102030405060708 on a little-endian host: high becomes 0x04030201, low becomes
  // 0x08070605, and the result is 0x0807060504030201.
  return (static_cast<uint64_t>(low) << 32 | high);
}

uint16_t TIdStackWindows::NetworkToHost(uint16_t AValue) {
  return (ntohs)(AValue);
}

uint32_t TIdStackWindows::NetworkToHost(uint32_t AValue) {
  return (ntohl)(AValue);
}

uint64_t TIdStackWindows::NetworkToHost(uint64_t AValue) {
  // This is the same swap as HostToNetwork, and it undoes itself: applying it twice gives back the
  // first value.
  const uint32_t high = (ntohl)(static_cast<uint32_t>(AValue >> 32));
  const uint32_t low = (ntohl)(static_cast<uint32_t>(AValue));
  return (static_cast<uint64_t>(low) << 32 | high);
}

// --- errors

int TIdStackWindows::WSGetLastError() {
  // Reads the calling thread's last WinSock error.
  return WSAGetLastError();
}

void TIdStackWindows::WSSetLastError(int AErr) {
  WSASetLastError(AErr);
}

// --- raw calls

int TIdStackWindows::RawCloseSocket(TIdStackSocketHandle ASocket) {
  return closesocket(ASocket);
}

int TIdStackWindows::RawRecv(TIdStackSocketHandle ASocket, void* ABuffer, int ABufferLength,
                             int AFlags) {
  return recv(ASocket, static_cast<char*>(ABuffer), ABufferLength, AFlags);
}

int TIdStackWindows::RawSend(TIdStackSocketHandle ASocket, const void* ABuffer, int ABufferLength,
                             int AFlags) {
  return send(ASocket, static_cast<const char*>(ABuffer), ABufferLength, AFlags);
}

int TIdStackWindows::RawShutdown(TIdStackSocketHandle ASocket, int AHow) {
  return shutdown(ASocket, AHow);
}

void TIdStackWindows::SetSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOptName,
                                      const void* AOptVal, int AOptLen) {
  // Failure raises. AOptLen must give the size of the value behind AOptVal.
  CheckForSocketError(
      setsockopt(ASocket, ALevel, AOptName, static_cast<const char*>(AOptVal), AOptLen));
}

int TIdStackWindows::RecvFrom(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags,
                              void* VFrom, int* VFromLen) {
  // Returns recvfrom's result unchecked. VFromLen goes in as the room in VFrom and comes back as
  // the length written.
  return recvfrom(ASocket, static_cast<char*>(ABuffer), ALength, AFlags,
                  static_cast<TSockAddr*>(VFrom), VFromLen);
}

void TIdStackWindows::WSSendTo(TIdStackSocketHandle ASocket, const void* ABuffer, int ABufferLength,
                               int AFlags, const void* ATo, int AToLen) {
  const int sent = sendto(ASocket, static_cast<const char*>(ABuffer), ABufferLength, AFlags,
                          static_cast<const TSockAddr*>(ATo), AToLen);
  // An oversized datagram is recognised by WSAEMSGSIZE and raised as its own exception before any
  // other error.
  if (sent == SOCKET_ERROR) {
    const int err = WSGetLastError();
    if (err == WSAEMSGSIZE) throw EIdPackageSizeTooBig(RSPackageSizeTooBig);
    RaiseSocketError(err);
  }
  // A send that reports fewer bytes than asked also raises, so a return from here means every byte
  // went out.
  if (sent != ABufferLength) throw EIdNotAllBytesSent(RSNotAllBytesSent);
}

TIdStackSocketHandle TIdStackWindows::WSSocket(int AFamily, int AStruct, int AProtocol,
                                               bool AOverlapped) {
  // Only the overlapped case needs WSASocketW, with the flag that allows overlapped I/O; any other
  // socket comes from plain socket.
  if (AOverlapped) {
    return WSASocketW(AFamily, AStruct, AProtocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
  }
  return socket(AFamily, AStruct, AProtocol);
}

int TIdStackWindows::WSGetSockOpt(TIdStackSocketHandle ASocket, int ALevel, int AOptName,
                                  void* AOptVal, int* AOptLen) {
  return getsockopt(ASocket, ALevel, AOptName, static_cast<char*>(AOptVal), AOptLen);
}

void TIdStackWindows::SetBlocking(TIdStackSocketHandle ASocket, bool ABlocking) {
  // FIONBIO has the opposite sense: 1 turns blocking off and 0 turns it on, so ABlocking true
  // sends 0.
  uint32_t nonBlocking = ABlocking ? 0 : 1;
  CheckForSocketError(ioctlsocket(ASocket, Id_FIONBIO, &nonBlocking));
}

bool TIdStackWindows::WouldBlock(int AResult) {
  // Only WSAEWOULDBLOCK counts; every other code answers false.
  return AResult == WSAEWOULDBLOCK;
}

// --- socket lists

namespace {

// Converts milliseconds to a timeval. 2500 gives 2 seconds and 500000 microseconds, 0 gives a zero
// wait so select only polls, and a negative value gives null so select waits without limit.
// VStorage must outlive the select call.
TTimeVal* ToTimeVal(int ATimeout, TTimeVal& VStorage) {
  if (ATimeout < 0) return nullptr;  // no limit
  VStorage.tv_sec = ATimeout / 1000;
  VStorage.tv_usec = (ATimeout % 1000) * 1000;
  return &VStorage;
}

// One select over the sets; failure raises; true when any socket is ready.
bool SelectSets(TFDSet* ARead, TFDSet* AWrite, TFDSet* AExcept, int ATimeout) {
  TTimeVal storage{};
  // WinSock ignores select's first argument, so 0 is passed. select changes the sets in place so
  // they hold only the ready sockets.
  const int result = select(0, ARead, AWrite, AExcept, ToTimeVal(ATimeout, storage));
  // The error number is read right after the call, before anything else can change it.
  if (result == SOCKET_ERROR) TIdStack::RaiseSocketErrorNumber(WSAGetLastError());
  return result > 0;
}

// Copies a list of another kind one Items call at a time; handles past Id_FD_SETSIZE are left out
// of the select.
TFDSet SetOf(TIdSocketList& AList) {
  TFDSet set{};
  const int count = AList.Count();
  for (int i = 0; i < count && i < Id_FD_SETSIZE; ++i)
    set.fd_array[set.fd_count++] = AList.Items(i);
  return set;
}

// Rewrites VList to hold exactly the handles in the set, in the set's order.
void FillList(TIdSocketList& VList, const TFDSet& ASet) {
  VList.Clear();
  for (uint32_t i = 0; i < ASet.fd_count; ++i) VList.Add(ASet.fd_array[i]);
}

}  // namespace

// The set starts empty, with fd_count zero.
TIdSocketListWindows::TIdSocketListWindows() : FFDSet{} {}

// Returns a copy taken under the lock, so select and callers can work on it without holding FLock.
TFDSet TIdSocketListWindows::Snapshot() {
  std::lock_guard lock(FLock);
  return FFDSet;
}

void TIdSocketListWindows::Replace(const TFDSet& ASet) {
  std::lock_guard lock(FLock);
  FFDSet = ASet;
}

void TIdSocketListWindows::Add(TIdStackSocketHandle AHandle) {
  std::lock_guard lock(FLock);
  // There is no duplicate check, so a handle added twice takes two slots. A full set raises and
  // stays unchanged.
  if (FFDSet.fd_count >= Id_FD_SETSIZE) throw EIdStackSetSizeExceeded(RSSetSizeExceeded);
  FFDSet.fd_array[FFDSet.fd_count++] = AHandle;
}

void TIdSocketListWindows::Remove(TIdStackSocketHandle AHandle) {
  std::lock_guard lock(FLock);
  for (uint32_t i = 0; i < FFDSet.fd_count; ++i) {
    if (FFDSet.fd_array[i] == AHandle) {
      // The last handle moves into the freed slot, so order is not kept. Only the first match
      // goes, and a handle that is absent is ignored. Removing B from [A,B,C] leaves [A,C];
      // removing A leaves [C,B].
      FFDSet.fd_array[i] = FFDSet.fd_array[FFDSet.fd_count - 1];
      --FFDSet.fd_count;
      return;
    }
  }
}

int TIdSocketListWindows::Count() {
  std::lock_guard lock(FLock);
  return static_cast<int>(FFDSet.fd_count);
}

void TIdSocketListWindows::Clear() {
  std::lock_guard lock(FLock);
  FD_ZERO_SET(FFDSet);
}

std::unique_ptr<TIdSocketList> TIdSocketListWindows::Clone() {
  // The new list is not yet shared, so its set is written without its lock. The source's set is
  // read under the source's lock through Snapshot.
  auto clone = std::make_unique<TIdSocketListWindows>();
  clone->FFDSet = Snapshot();
  return clone;
}

bool TIdSocketListWindows::ContainsSocket(TIdStackSocketHandle AHandle) {
  std::lock_guard lock(FLock);
  // __WSAFDIsSet scans the set and answers non-zero when the handle is in it.
  return __WSAFDIsSet(AHandle, &FFDSet) != 0;
}

TIdStackSocketHandle TIdSocketListWindows::Items(int AIndex) {
  std::lock_guard lock(FLock);
  // An index outside 0..Count-1 raises the set-size error.
  if (AIndex < 0 || AIndex >= static_cast<int>(FFDSet.fd_count)) {
    throw EIdStackSetSizeExceeded(RSSetSizeExceeded);
  }
  return FFDSet.fd_array[AIndex];
}

bool TIdSocketListWindows::SelectRead(int ATimeout) {
  // Selects on a copy, so this list is not narrowed; only the yes/no answer comes back.
  TFDSet set = Snapshot();
  return SelectSets(&set, nullptr, nullptr, ATimeout);
}

bool TIdSocketListWindows::SelectReadList(std::unique_ptr<TIdSocketList>& VSocketList,
                                          int ATimeout) {
  TFDSet set = Snapshot();
  // On a timeout VSocketList is left as it was, even when it is null.
  if (!SelectSets(&set, nullptr, nullptr, ATimeout)) return false;
  // A null list is made here. An existing list is cleared and refilled with only the ready
  // handles.
  if (!VSocketList) VSocketList = CreateSocketList();
  FillList(*VSocketList, set);
  return true;
}

bool TIdSocketListWindows::DoSelect(TIdSocketList* AReadList, TIdSocketList* AWriteList,
                                    TIdSocketList* AExceptList, int ATimeout) {
  TIdSocketList* lists[3] = {AReadList, AWriteList, AExceptList};
  TFDSet sets[3] = {};
  for (int i = 0; i < 3; ++i) {
    // A null list keeps its slot and reaches select as a null set.
    if (lists[i] == nullptr) continue;
    auto* own = dynamic_cast<TIdSocketListWindows*>(lists[i]);
    // A list of this kind hands over its whole set at once; any other list is copied one handle at
    // a time.
    sets[i] = own != nullptr ? own->Snapshot() : SetOf(*lists[i]);
  }
  const bool ready = SelectSets(AReadList ? &sets[0] : nullptr, AWriteList ? &sets[1] : nullptr,
                                AExceptList ? &sets[2] : nullptr, ATimeout);
  // After select each set holds only its ready sockets, so each list passed in is narrowed to
  // them: a list of this kind gets the set back whole, and any other list is cleared and refilled.
  for (int i = 0; i < 3; ++i) {
    if (lists[i] == nullptr) continue;
    auto* own = dynamic_cast<TIdSocketListWindows*>(lists[i]);
    if (own != nullptr) {
      own->Replace(sets[i]);
    } else {
      FillList(*lists[i], sets[i]);
    }
  }
  return ready;
}

}  // namespace wb

#include "net/IdIOHandlerStack.h"

#include <algorithm>
#include <chrono>

#include "core/IdExceptionCore.h"
#include "core/IdGlobalStrings.h"
#include "net/IdIOHandlerSocketProxy.h"
#include "net/IdStack.h"
#include "net/IdWinsock2.h"
#include "net/Messages.h"

namespace wb {

namespace {

// Switches a socket to non-blocking mode for the life of the object.
class NonBlockingScope {
 public:
  explicit NonBlockingScope(TIdStackSocketHandle AHandle) : FHandle(AHandle) { Set(1, true); }
  ~NonBlockingScope() {
    // The socket may already be closed (time-out); nothing to restore then.
    if (FActive) Set(0, false);
  }
  NonBlockingScope(const NonBlockingScope&) = delete;
  NonBlockingScope& operator=(const NonBlockingScope&) = delete;
  void Restore() {
    if (FActive) Set(0, true);
    FActive = false;
  }
  void Forget() { FActive = false; }

 private:
  void Set(uint32_t AValue, bool ARaise) {
    uint32_t arg = AValue;
    const int result = StackInstance->IOControl(FHandle, Id_FIONBIO, arg);
    if (ARaise) StackInstance->CheckForSocketError(result);
  }
  TIdStackSocketHandle FHandle;
  bool FActive = true;
};

// Waits up to AMSec for a connect under way on AHandle to finish either
// way. A finished connect shows as writable, a failed one also as an error.
bool ConnectFinished(TIdStackSocketHandle AHandle, int AMSec) {
  TFDSet writeSet{};
  TFDSet errorSet{};
  FD_ADD(AHandle, writeSet);
  FD_ADD(AHandle, errorSet);
  TTimeVal wait{};
  wait.tv_sec = AMSec / 1000;
  wait.tv_usec = (AMSec % 1000) * 1000;
  const int ready = select(0, nullptr, &writeSet, &errorSet, &wait);
  StackInstance->CheckForSocketError(ready);
  return ready > 0;
}

}  // namespace

const TIdIOHandlerClassInfo TIdIOHandlerStack::ClassInfo{
    u"TIdIOHandlerStack", &TIdIOHandlerSocket::ClassInfo,
    [](TComponent* AOwner) -> TIdIOHandler* { return CreateComponent<TIdIOHandlerStack>(AOwner); }};

namespace {
// The socket handler is what a connection makes when it is given none.
[[maybe_unused]] const bool kRegistered = [] {
  TIdIOHandler::SetDefaultClass(&TIdIOHandlerStack::ClassInfo);
  return true;
}();
}  // namespace

// --- the transport ------------------------------------------------------------

int TIdIOHandlerStack::ReadFromTransport(TIdBytes& VBuffer) {
  return FBinding->Receive(VBuffer);
}

TIdIOHandler::TReceiveWait TIdIOHandlerStack::ReceiveWithin(int AMSec, TIdBytes& VBuffer,
                                                            int& VCount) {
  if (!FQueueHinted || !FBinding || !FBinding->HandleAllocated()) {
    return TReceiveWait::Unsupported;
  }
  const TIdStackSocketHandle handle = FBinding->Handle();
  const int limit = std::max(AMSec, 0);
  if (limit != FReceiveLimit) {
    FBinding->SetSockOpt(Id_SOL_SOCKET, Id_SO_RCVTIMEO, limit);
    FReceiveLimit = limit;
  }
  int queued = -1;
  const int count = RecvNotingQueue(handle, reinterpret_cast<char*>(VBuffer.data()),
                                    static_cast<int>(VBuffer.size()), &queued);
  if (count == SOCKET_ERROR) {
    // The socket's time-out lapsed, or a signal ended the wait: the reader
    // waits out what is left of its own time.
    StackInstance->CheckForSocketError(count, {WSAEWOULDBLOCK, WSAEINTR});
    return TReceiveWait::CutShort;
  }
  VCount = count;
  return TReceiveWait::Received;
}

int TIdIOHandlerStack::WriteToTransport(const TIdBytes& ABuffer, int AOffset, int ALength) {
  return FBinding->Send(ABuffer, AOffset, ALength);
}

// Every look asks the socket: an answer kept from an earlier look would
// miss bytes or a close that came since, and a connection reused on it
// would read them as the next answer.
bool TIdIOHandlerStack::Readable(int AMSec) {
  if (!FBinding) throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
  return PollReadable(AMSec);
}

bool TIdIOHandlerStack::PollReadable(int AMSec) {
  if (!FBinding->HandleAllocated()) throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
  TWSAPollFD entry{FBinding->Handle(), Id_POLLIN, 0};
  const int ready = WSAPoll(&entry, 1, AMSec < 0 ? -1 : AMSec);
  if (ready == SOCKET_ERROR) TIdStack::RaiseSocketErrorNumber(WSAGetLastError());
  if (entry.revents & Id_POLLNVAL) TIdStack::RaiseSocketErrorNumber(WSAENOTSOCK);
  return ready > 0;
}

bool TIdIOHandlerStack::Writable(int AMSec) {
  if (!FBinding || !FBinding->HandleAllocated()) return true;
  std::unique_ptr<TIdSocketList> list = TIdSocketList::CreateSocketList();
  list->Add(FBinding->Handle());
  return TIdSocketList::Select(nullptr, list.get(), nullptr, AMSec);
}

bool TIdIOHandlerStack::Connected() {
  // One look at the socket without waiting: this is where a peer close or
  // data that has arrived meanwhile is noticed.
  FillInputBuffer(false, 0, false);
  return TIdIOHandlerSocket::Connected();
}

void TIdIOHandlerStack::CheckForDisconnect(bool ARaiseExceptionIfDisconnected, bool AIgnoreBuffer) {
  bool disconnected;
  if (ClosedGracefully()) {
    if (BindingAllocated()) {
      Close();
      ReportStatus(hsDisconnected);
    }
    disconnected = true;
  } else {
    disconnected = !BindingAllocated();
  }
  if (disconnected && ARaiseExceptionIfDisconnected && (InputBufferIsEmpty() || AIgnoreBuffer)) {
    throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
  }
}

// --- connecting -------------------------------------------------------------------

String TIdIOHandlerStack::ResolveTarget(const String& AHost, TIdIPVersion AIPVersion) {
  TIdStack& stack = *StackInstance;
  if (AIPVersion == Id_IPv6) {
    String canonical = CanonicalIPv6Text(AHost);
    if (!canonical.empty()) return AHost;
  } else if (stack.IsIP(AHost)) {
    return AHost;
  }
  ReportStatus(hsResolving, {AHost});
  return stack.ResolveHost(AHost, AIPVersion);
}

void TIdIOHandlerStack::ConnectPeer() {
  FQueueHinted = false;
  FReceiveLimit = 0;
  TIdIOHandlerSocket::ConnectPeer();
  const bool viaProxy = UsesTransparentProxy();
  String host = FHost;
  int port = FPort;
  TIdIPVersion version = FIPVersion;
  if (viaProxy) {
    host = FTransparentProxy->Host();
    port = FTransparentProxy->Port();
    version = FTransparentProxy->IPVersion();
  }
  const String address = ResolveTarget(host, version);
  FBinding->SetPeer(address, static_cast<uint16_t>(port), version);
  ReportStatus(hsConnecting, {FBinding->PeerIP()});
  // No message-pumping component exists here, so without a time-out the
  // connect is the system's own blocking one.
  if (FConnectTimeout != 0) {
    DoConnectTimeout(FConnectTimeout);
  } else {
    FBinding->Connect();
  }
  if (viaProxy) {
    FTransparentProxy->Connect(this, FHost, static_cast<uint16_t>(FPort), FIPVersion);
  }
  FQueueHinted = EnableQueueHint(FBinding->Handle()) == 0;
}

// The connect runs non-blocking on this thread and is waited for in slices.
// A connect thread blocked in connect() would not be woken by closing its
// socket on this platform, and might connect a descriptor number that was
// closed and handed out again meanwhile; a non-blocking connect has neither
// problem, and on time-out the socket is simply closed.
void TIdIOHandlerStack::DoConnectTimeout(int ATimeout) {
  using Clock = std::chrono::steady_clock;
  const TIdStackSocketHandle handle = FBinding->Handle();
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ATimeout, 0));
  NonBlockingScope nonBlocking(handle);
  try {
    bool finished = false;
    try {
      FBinding->Connect();
      finished = true;
    } catch (const EIdSocketError& e) {
      if (e.LastError() != WSAEWOULDBLOCK) throw;
    }
    while (!finished) {
      int slice = IdConnectWaitSlice;
      if (ATimeout >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        slice = static_cast<int>(std::min<int64_t>(slice, left));
      }
      finished = ConnectFinished(handle, slice);
    }
    if (!finished) {
      nonBlocking.Forget();
      Close();
      throw EIdConnectTimeout(RSConnectTimeout);
    }
    const int error = FBinding->GetSockOpt(Id_SOL_SOCKET, Id_SO_ERROR);
    if (error != 0) StackInstance->RaiseSocketError(error);
    nonBlocking.Restore();
    FBinding->UpdateBindingLocal();
    FBinding->UpdateBindingPeer();
  } catch (const EIdConnectTimeout&) {
    throw;
  } catch (const EIdSocketError& e) {
    throw EIdSocketError(e.LastError(), e.Message());
  } catch (const EIdConnectException&) {
    throw;
  } catch (const Exception& e) {
    throw EIdConnectException(e.Message());
  }
}

}  // namespace wb

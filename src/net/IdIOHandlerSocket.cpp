#include "net/IdIOHandlerSocket.h"

#include <sys/stat.h>

#include <typeinfo>

#include "core/IdExceptionCore.h"
#include "core/IdGlobalStrings.h"
#include "net/IdIOHandlerSocketProxy.h"
#include "net/IdStack.h"
#include "net/IdWinsock2.h"
#include "platform/ScopeGuard.h"

namespace wb {

namespace {

constexpr int kStreamSocket = 1;
constexpr int kMaxPortTextLength = 255;

bool FileExists(const String& AFile) {
  struct stat info {};
  return ::stat(ToUtf8(AFile).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

const TIdIOHandlerClassInfo TIdIOHandlerSocket::ClassInfo{u"TIdIOHandlerSocket",
                                                          &TIdIOHandler::ClassInfo, nullptr};

// --- opening and closing ----------------------------------------------------

void TIdIOHandlerSocket::Open() {
  TIdIOHandler::Open();
  if (FBinding) {
    // A socket still open from before would leak once the handle forgets it.
    FBinding->CloseSocket();
    FBinding->Reset(true);
  } else {
    FBinding = std::make_unique<TIdSocketHandle>();
  }
  FBinding->SetClientPortMin(FBoundPortMin);
  FBinding->SetClientPortMax(FBoundPortMax);
  if (!FHost.empty() && FPort > 0) ConnectPeer();
}

void TIdIOHandlerSocket::Close() {
  TScopeGuard closeHandler([&] { TIdIOHandler::Close(); });
  if (FBinding) FBinding->CloseSocket();
}

bool TIdIOHandlerSocket::Connected() {
  return (BindingAllocated() && TIdIOHandler::Connected()) || !InputBufferIsEmpty();
}

// --- allocating and binding -------------------------------------------------

void TIdIOHandlerSocket::ConnectPeer() {
  FireBeforeBind();
  FBinding->SetIPVersion(FIPVersion);
  FBinding->AllocateSocket(kStreamSocket, 0);
  FireSocketAllocated();
  if (!FBoundIP.empty()) FBinding->SetIP(FBoundIP);
  FBinding->SetPort(FBoundPort);
  FBinding->SetClientPortMin(FBoundPortMin);
  FBinding->SetClientPortMax(FBoundPortMax);
  if (FReuseSocket == rsTrue) FBinding->SetSockOpt(Id_SOL_SOCKET, Id_SO_REUSEADDR, 1);
  FBinding->Bind();
  FBinding->SetUseNagle(FUseNagle);
  FireAfterBind();
}

void TIdIOHandlerSocket::FireBeforeBind() {
  if (FOnBeforeBind) FOnBeforeBind(this);
}

void TIdIOHandlerSocket::FireAfterBind() {
  if (FOnAfterBind) FOnAfterBind(this);
}

void TIdIOHandlerSocket::FireSocketAllocated() {
  if (FOnSocketAllocated) FOnSocketAllocated(this);
}

// --- transport errors -------------------------------------------------------

// After a shutdown or an aborted connection the peer has gone away in an
// orderly enough way that the read ends quietly.
int TIdIOHandlerSocket::TranslateTransportError(int AError) {
  return StackInstance->CheckForSocketError(AError, {WSAESHUTDOWN, WSAECONNABORTED});
}

void TIdIOHandlerSocket::RaiseTransportError(int AError) {
  StackInstance->RaiseSocketError(AError);
  TIdStack::RaiseSocketErrorNumber(AError);  // for an override that returned
}

// --- destination ------------------------------------------------------------

String TIdIOHandlerSocket::Destination() const {
  String result = FHost;
  if (FPort > 0 && FPort != FDefaultPort) result += u":" + FromUtf8(std::to_string(FPort));
  return result;
}

void TIdIOHandlerSocket::SetDestination(const String& AValue) {
  const size_t colon = AValue.rfind(u':');
  if (colon == String::npos) return;
  SetHost(AValue.substr(0, colon));
  const String portText = AValue.substr(colon + 1, kMaxPortTextLength);
  int port = TrimmedToIntDef(portText, FDefaultPort);
  // A number that is no port would wrap to some other port on the wire.
  if (port < 0 || port > 65535) port = FDefaultPort;
  SetPort(port);
}

// --- settings ---------------------------------------------------------------

bool TIdIOHandlerSocket::UseNagle() const {
  return FBinding ? FBinding->UseNagle() : FUseNagle;
}

void TIdIOHandlerSocket::SetUseNagle(bool AValue) {
  FUseNagle = AValue;
  if (FBinding) FBinding->SetUseNagle(AValue);
}

TIdCustomTransparentProxy* TIdIOHandlerSocket::TransparentProxy() {
  if (!FTransparentProxy) {
    FTransparentProxy = CreateComponent<TIdSocksInfo>();
    FOwnsTransparentProxy = true;
  }
  return FTransparentProxy;
}

bool TIdIOHandlerSocket::UsesTransparentProxy() const {
  return FTransparentProxy && FTransparentProxy->Enabled();
}

void TIdIOHandlerSocket::ReleaseTransparentProxy() {
  TIdCustomTransparentProxy* proxy = FTransparentProxy;
  const bool owned = FOwnsTransparentProxy;
  FTransparentProxy = nullptr;
  FOwnsTransparentProxy = false;
  if (!proxy) return;
  if (owned) {
    proxy->Free();
  } else {
    RemoveFreeNotification(proxy);
  }
}

void TIdIOHandlerSocket::SetTransparentProxy(TIdCustomTransparentProxy* AValue) {
  if (AValue == FTransparentProxy) return;
  if (!AValue) {
    ReleaseTransparentProxy();
    return;
  }
  if (AValue->Owner()) {
    ReleaseTransparentProxy();
    FTransparentProxy = AValue;
    FreeNotification(AValue);
    return;
  }
  // A proxy without an owner of its own is copied, never kept: its creator
  // may free it at any time. A referenced proxy is never written to.
  if (!FTransparentProxy || !FOwnsTransparentProxy ||
      typeid(*FTransparentProxy) != typeid(*AValue)) {
    TIdCustomTransparentProxy* copy = AValue->CreateSameClass();
    ReleaseTransparentProxy();
    FTransparentProxy = copy;
    FOwnsTransparentProxy = true;
  }
  FTransparentProxy->Assign(*AValue);
}

void TIdIOHandlerSocket::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent && AComponent == FTransparentProxy) {
    FTransparentProxy = nullptr;
    FOwnsTransparentProxy = false;
  }
  TIdIOHandler::Notification(AComponent, AOperation);
}

// --- files ------------------------------------------------------------------

int64_t TIdIOHandlerSocket::WriteFile(const String& AFile, bool AEnableTransferFile) {
  // The stack has no routine that serves a file straight from the kernel,
  // so a file always goes through the ordinary write path.
  (void)AEnableTransferFile;
  if (!FileExists(AFile)) return 0;
  return TIdIOHandler::WriteFile(AFile, AEnableTransferFile);
}

// --- teardown ---------------------------------------------------------------

void TIdIOHandlerSocket::BeforeDestruction() {
  ReleaseTransparentProxy();
  // The handle's destruction closes the socket.
  FBinding.reset();
  TIdIOHandler::BeforeDestruction();
}

String HostNameForm(StringView AHost) {
  String name = LowerCaseText(AHost);
  if (name.size() > 1 && name.back() == u'.') name.pop_back();
  return name;
}

}  // namespace wb

/*
 * Connects a TCP client through an IO handler and keeps every connection setting in the client's
 * own fields. Each setter stores its value and, when a handler or FSocket is present, passes it on
 * at once. SetIOHandler and Connect push the whole set again, so a handler added later starts with
 * the client's values. Connect checks that the client is not connected and has a host and a port,
 * makes a default handler if none is set, opens it and reports success; on failure it closes the
 * handler and drops it if the client made it.
 */
#include "net/IdTCPClient.h"

#include "core/IdExceptionCore.h"
#include "net/IdIOHandlerStack.h"
#include "net/Messages.h"
#include "platform/ScopeGuard.h"

namespace wb {

// Defaults set after the base set-up: read timeout -1, bound port and port range 0, Nagle on.
void TIdTCPClientCustom::SetUpComponent() {
  TIdTCPConnection::SetUpComponent();
  FReadTimeout = -1;
  FBoundPort = 0;
  FBoundPortMin = 0;
  FBoundPortMax = 0;
  FUseNagle = true;
}

// --- connecting -------------------------------------------------------------------

void TIdTCPClientCustom::Connect() {
  if (Connected()) throw EIdAlreadyConnected(RSAlreadyConnected);
  if (FHost.empty()) throw EIdHostRequired();
  if (FPort == 0) throw EIdPortRequired();
  // FManagedIOHandler marks a handler the client made for itself, which the failure path below
  // drops again.
  if (!FIOHandler) {
    CreateImplicitHandler();
    FIOHandler->SetOnStatus(OnStatus());
    FManagedIOHandler = true;
  }
  // A failed connect leaves no half-open handler behind, and drops one the
  // client made for itself.
  TScopeGuard dropHandler([&] {
    if (FIOHandler && FManagedIOHandler) SetIOHandler(nullptr);
  });
  // Declared after dropHandler, so on failure it runs first and the handler is closed before a
  // managed one is detached.
  TScopeGuard closeHandler([&] {
    if (FIOHandler) FIOHandler->Close();
  });
  // Settings are pushed again right before Open, so any value set on the handler directly is
  // replaced by the client's.
  if (!FDestination.empty()) FIOHandler->SetDestination(FDestination);
  FIOHandler->SetPort(FPort);
  FIOHandler->SetHost(FHost);
  FIOHandler->SetConnectTimeout(FConnectTimeout);
  FIOHandler->SetReadTimeout(FReadTimeout);
  if (FSocket) CopySocketSettings(*FSocket);
  FIOHandler->Open();
  // An intercept on the handler learns of the connection before the status report and OnConnected
  // go out.
  if (TIdConnectionIntercept* intercept = FIOHandler->Intercept()) intercept->Connect(this);
  ReportStatus(hsConnected, {FHost});
  FireConnected();
  // Only a complete run dismisses both guards, so an exception from OnConnected still closes the
  // connection.
  closeHandler.Dismiss();
  dropHandler.Dismiss();
}

void TIdTCPClientCustom::Connect(const String& AHost) {
  SetHost(AHost);
  Connect();
}

void TIdTCPClientCustom::Connect(const String& AHost, uint16_t APort) {
  SetHost(AHost);
  SetPort(APort);
  Connect();
}

String TIdTCPClientCustom::ConnectAndGetAll() {
  Connect();
  // The connection is closed after reading, whether AllData returns or raises. A failed Connect
  // raises before this guard exists, so Disconnect is not called then.
  TScopeGuard disconnect([&] { Disconnect(); });
  return FIOHandler->AllData();
}

void TIdTCPClientCustom::CreateImplicitHandler() {
  // Referencing the socket handler here also keeps it in a program linked
  // against the static library, so that its registration runs.
  if (!TIdIOHandler::DefaultClass()) TIdIOHandler::SetDefaultClass(&TIdIOHandlerStack::ClassInfo);
  // Goes through SetIOHandler so the new handler gets the client's settings at once.
  SetIOHandler(TIdIOHandler::MakeDefaultIOHandler(this));
}

void TIdTCPClientCustom::FireConnected() {
  if (FOnConnected) FOnConnected(this);
}

// --- the handler -------------------------------------------------------------------

void TIdTCPClientCustom::SetIOHandler(TIdIOHandler* AValue) {
  // The base stores the handler first. A null value just clears it and pushes nothing.
  TIdTCPConnection::SetIOHandler(AValue);
  if (!FIOHandler) return;
  FIOHandler->SetPort(FPort);
  FIOHandler->SetHost(FHost);
  FIOHandler->SetConnectTimeout(FConnectTimeout);
  FIOHandler->SetReadTimeout(FReadTimeout);
  if (FSocket) CopySocketSettings(*FSocket);
}

// Copies all ten socket settings, the three events included, from the client's fields.
void TIdTCPClientCustom::CopySocketSettings(TIdIOHandlerSocket& ASocket) const {
  ASocket.SetBoundIP(FBoundIP);
  ASocket.SetBoundPort(FBoundPort);
  ASocket.SetBoundPortMin(FBoundPortMin);
  ASocket.SetBoundPortMax(FBoundPortMax);
  ASocket.SetIPVersion(FIPVersion);
  ASocket.SetReuseSocket(FReuseSocket);
  ASocket.SetUseNagle(FUseNagle);
  ASocket.SetOnBeforeBind(FOnBeforeBind);
  ASocket.SetOnAfterBind(FOnAfterBind);
  ASocket.SetOnSocketAllocated(FOnSocketAllocated);
}

// --- settings ------------------------------------------------------------------------

void TIdTCPClientCustom::SetBoundIP(const String& AValue) {
  // The value is stored first so a socket attached later still gets it through CopySocketSettings,
  // and it is forwarded now when a socket is present.
  FBoundIP = AValue;
  if (FSocket) FSocket->SetBoundIP(AValue);
}

void TIdTCPClientCustom::SetBoundPort(uint16_t AValue) {
  FBoundPort = AValue;
  if (FSocket) FSocket->SetBoundPort(AValue);
}

void TIdTCPClientCustom::SetBoundPortMax(uint16_t AValue) {
  FBoundPortMax = AValue;
  if (FSocket) FSocket->SetBoundPortMax(AValue);
}

void TIdTCPClientCustom::SetBoundPortMin(uint16_t AValue) {
  FBoundPortMin = AValue;
  if (FSocket) FSocket->SetBoundPortMin(AValue);
}

void TIdTCPClientCustom::SetConnectTimeout(int AValue) {
  FConnectTimeout = AValue;
  if (FIOHandler) FIOHandler->SetConnectTimeout(AValue);
}

void TIdTCPClientCustom::SetHost(const String& AValue) {
  FHost = AValue;
  if (FIOHandler) FIOHandler->SetHost(AValue);
}

void TIdTCPClientCustom::SetIPVersion(TIdIPVersion AValue) {
  FIPVersion = AValue;
  if (FSocket) FSocket->SetIPVersion(AValue);
}

void TIdTCPClientCustom::SetPort(uint16_t AValue) {
  FPort = AValue;
  if (FIOHandler) FIOHandler->SetPort(AValue);
}

int TIdTCPClientCustom::ReadTimeout() const {
  // The getter reads the live handler when one exists, so a value set on the handler directly
  // shows here; without a handler the stored field answers.
  return FIOHandler ? FIOHandler->ReadTimeout() : FReadTimeout;
}

void TIdTCPClientCustom::SetReadTimeout(int AValue) {
  FReadTimeout = AValue;
  if (FIOHandler) FIOHandler->SetReadTimeout(AValue);
}

TIdReuseSocket TIdTCPClientCustom::ReuseSocket() const {
  return FSocket ? FSocket->ReuseSocket() : FReuseSocket;
}

void TIdTCPClientCustom::SetReuseSocket(TIdReuseSocket AValue) {
  FReuseSocket = AValue;
  if (FSocket) FSocket->SetReuseSocket(AValue);
}

bool TIdTCPClientCustom::UseNagle() const {
  return FSocket ? FSocket->UseNagle() : FUseNagle;
}

void TIdTCPClientCustom::SetUseNagle(bool AValue) {
  FUseNagle = AValue;
  if (FSocket) FSocket->SetUseNagle(AValue);
}

void TIdTCPClientCustom::SetOnBeforeBind(TNotifyEvent AValue) {
  // AValue is moved into the field, so the socket gets its copy from the field and not from the
  // moved-from argument.
  FOnBeforeBind = std::move(AValue);
  if (FSocket) FSocket->SetOnBeforeBind(FOnBeforeBind);
}

void TIdTCPClientCustom::SetOnAfterBind(TNotifyEvent AValue) {
  FOnAfterBind = std::move(AValue);
  if (FSocket) FSocket->SetOnAfterBind(FOnAfterBind);
}

void TIdTCPClientCustom::SetOnSocketAllocated(TNotifyEvent AValue) {
  FOnSocketAllocated = std::move(AValue);
  if (FSocket) FSocket->SetOnSocketAllocated(FOnSocketAllocated);
}

}  // namespace wb

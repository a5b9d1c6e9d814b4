/*
 * Joins an I/O handler, an optional intercept and two reply objects into one connection. The
 * handler is borrowed unless FManagedIOHandler is set; in that case SetIOHandler and
 * BeforeDestruction free it. Free notifications clear the stored pointers when the handler or
 * intercept is destroyed elsewhere. SendCmd writes one prepared line, then GetResponse reads lines
 * into FLastCmdResult until the reply class sees an end marker, and checks the code.
 * SetUpComponent must have run before any reply is read, since it makes both reply objects.
 */
#include "net/IdTCPConnection.h"

#include <algorithm>

#include "core/IdExceptionCore.h"
#include "core/IdGlobalStrings.h"
#include "net/Messages.h"
#include "platform/Classes.h"
#include "platform/ScopeGuard.h"

namespace wb {

namespace {

// A reply longer than this is not a reply but a peer that never stops.
constexpr int MaxReplyLines = 10000;

// Puts CRLF between lines and none after the last; no lines give an empty string.
String JoinLines(const TStrings& ALines) {
  String text;
  for (int i = 0; i < ALines.Count(); ++i) {
    if (i > 0) text += u"\r\n";
    text += ALines.Get(i);
  }
  return text;
}

}  // namespace

// --- life cycle -----------------------------------------------------------------

void TIdTCPConnection::SetUpComponent() {
  TIdComponent::SetUpComponent();
  // The reply class comes from a virtual call, so a subclass decides the type of both Greeting and
  // LastCmdResult.
  const TIdReplyClass replyClass = ReplyClass();
  FGreeting = replyClass();
  FLastCmdResult = replyClass();
}

void TIdTCPConnection::BeforeDestruction() {
  // A Close that throws is held until the handler and replies are released, so a failing close
  // still frees a managed handler.
  std::exception_ptr failure;
  if (FIOHandler) {
    try {
      FIOHandler->Close();
    } catch (...) {
      failure = std::current_exception();
    }
    SetIOHandler(nullptr);
  }
  FGreeting.reset();
  FLastCmdResult.reset();
  TIdComponent::BeforeDestruction();
  if (failure) std::rethrow_exception(failure);
}

void TIdTCPConnection::Notification(TComponent* AComponent, TOperation AOperation) {
  // A handler freed elsewhere drops its pointers and the ownership flag, so SetIOHandler never
  // frees or touches it again.
  if (AOperation == opRemove && AComponent) {
    if (AComponent == FIntercept) FIntercept = nullptr;
    if (AComponent == FIOHandler) {
      FIOHandler = nullptr;
      FSocket = nullptr;
      FManagedIOHandler = false;
    }
  }
  TIdComponent::Notification(AComponent, AOperation);
}

// --- the handler -------------------------------------------------------------------

void TIdTCPConnection::SetIOHandler(TIdIOHandler* AValue) {
  if (AValue == FIOHandler) return;
  // A handler that already carries an intercept other than the connection's is refused before
  // anything changes.
  if (AValue && FIntercept && AValue->Intercept() && AValue->Intercept() != FIntercept) {
    throw EIdException(RSDifferentIntercept);
  }
  if (FManagedIOHandler && FIOHandler) {
    // Pointers are cleared before Free, so nothing below reaches the freed handler.
    TIdIOHandler* managed = FIOHandler;
    FIOHandler = nullptr;
    FSocket = nullptr;
    managed->Free();
  }
  FSocket = nullptr;
  FManagedIOHandler = false;
  if (FIOHandler) {
    FIOHandler->SetWorkTarget(nullptr);
    RemoveFreeNotification(FIOHandler);
  }
  if (AValue) {
    FreeNotification(AValue);
    AValue->SetWorkTarget(this);
    if (FIntercept) AValue->SetIntercept(FIntercept);
    FSocket = dynamic_cast<TIdIOHandlerSocket*>(AValue);
  }
  FIOHandler = AValue;
}

void TIdTCPConnection::CreateIOHandler(TIdIOHandlerClass ABaseType) {
  if (Connected()) throw EIdException(RSCannotChangeConnectedIOHandler);
  TIdIOHandler* handler =
      ABaseType ? TIdIOHandler::MakeIOHandler(ABaseType) : TIdIOHandler::MakeDefaultIOHandler();
  // If SetIOHandler throws, for instance on a clashing intercept, the new handler is freed.
  TScopeGuard freeUnused([&] { handler->Free(); });
  SetIOHandler(handler);
  freeUnused.Dismiss();
  // Set only after SetIOHandler, which resets the flag to false.
  FManagedIOHandler = true;
}

TIdIOHandler& TIdTCPConnection::RequireIOHandler() const {
  if (!FIOHandler) throw EIdNotConnected(RSNotConnected);
  return *FIOHandler;
}

TIdConnectionIntercept* TIdTCPConnection::Intercept() const {
  return FIOHandler ? FIOHandler->Intercept() : FIntercept;
}

void TIdTCPConnection::SetIntercept(TIdConnectionIntercept* AValue) {
  if (AValue != FIntercept && FIOHandler && AValue && FIOHandler->Intercept() &&
      FIOHandler->Intercept() != AValue) {
    throw EIdException(RSDifferentIntercept);
  }
  // The free notification moves from the old intercept to the new, so Notification clears
  // FIntercept only for the current one.
  if (FIntercept) RemoveFreeNotification(FIntercept);
  FIntercept = AValue;
  if (FIntercept) FreeNotification(FIntercept);
  if (FIOHandler) FIOHandler->SetIntercept(AValue);
}

// --- connection state ------------------------------------------------------------

bool TIdTCPConnection::Connected() {
  return FIOHandler && FIOHandler->Connected();
}

void TIdTCPConnection::Disconnect(bool ANotifyPeer) {
  // Looking at the socket below may notice a peer close and close the
  // handler itself; the connection still counts as having been open, so
  // that the disconnect is reported and OnDisconnected runs once.
  const bool wasOpen = FIOHandler && FIOHandler->Opened();
  // The guard closes and reports even when DisconnectNotifyPeer throws.
  TScopeGuard finish([this, wasOpen] {
    if (FIOHandler && (wasOpen || FIOHandler->Opened())) {
      ReportStatus(hsDisconnecting);
      FIOHandler->Close();
      FireDisconnected();
      ReportStatus(hsDisconnected);
    }
  });
  if (ANotifyPeer && Connected()) DisconnectNotifyPeer();
}

void TIdTCPConnection::FireDisconnected() {
  if (FOnDisconnected) FOnDisconnected(this);
}

void TIdTCPConnection::CheckForGracefulDisconnect(bool ARaiseExceptionIfDisconnected) {
  // Without a handler there is nothing to check; the call raises only when
  // ARaiseExceptionIfDisconnected is set.
  if (FIOHandler) {
    FIOHandler->CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
  } else if (ARaiseExceptionIfDisconnected) {
    throw EIdException(RSNotConnected);
  }
}

// --- commands and replies -----------------------------------------------------------

int16_t TIdTCPConnection::SendCmd(const String& AOut, const std::vector<int16_t>& AResponse,
                                  TEncoding* AEncoding) {
  TIdIOHandler& handler = RequireIOHandler();
  String command = AOut;
  // PrepareCommand lets a subclass rewrite the line; the caller's AOut is left as it is.
  PrepareCommand(command);
  handler.WriteLn(command, AEncoding);
  return GetResponse(AResponse, AEncoding);
}

int16_t TIdTCPConnection::SendCmd(const String& AOut, int16_t AResponse, TEncoding* AEncoding) {
  std::vector<int16_t> allowed;
  // Example: SendCmd("NOOP", 250) allows only 250; the default -1 leaves the list empty, and then
  // any code passes.
  if (AResponse != -1) allowed.push_back(AResponse);
  return SendCmd(AOut, allowed, AEncoding);
}

String TIdTCPConnection::SendCmd(const String& AOut, const String& AResponse,
                                 TEncoding* AEncoding) {
  TIdIOHandler& handler = RequireIOHandler();
  String command = AOut;
  PrepareCommand(command);
  handler.WriteLn(command, AEncoding);
  return GetResponse(AResponse, AEncoding);
}

int16_t TIdTCPConnection::GetResponse(const std::vector<int16_t>& AAllowedResponses,
                                      TEncoding* AEncoding) {
  GetInternalResponse(AEncoding);
  return CheckResponse(static_cast<int16_t>(FLastCmdResult->NumericCode()), AAllowedResponses);
}

int16_t TIdTCPConnection::GetResponse(int16_t AAllowedResponse, TEncoding* AEncoding) {
  std::vector<int16_t> allowed;
  if (AAllowedResponse != -1) allowed.push_back(AAllowedResponse);
  return GetResponse(allowed, AEncoding);
}

String TIdTCPConnection::GetResponse(const String& AAllowedResponse, TEncoding* AEncoding) {
  GetInternalResponse(AEncoding);
  return CheckResponse(FLastCmdResult->Code(), AAllowedResponse);
}

void TIdTCPConnection::GetInternalResponse(TEncoding* AEncoding) {
  TIdIOHandler& handler = RequireIOHandler();
  // A separate empty reply answers IsEndMarker, so FLastCmdResult keeps its last content until the
  // whole reply is read.
  const std::unique_ptr<TIdReply> probe = ReplyClass()();
  TStringList lines;
  for (;;) {
    // The check comes before each read, so at most MaxReplyLines lines are kept.
    if (lines.Count() >= MaxReplyLines) throw EIdMaxCaptureLineExceeded(RSMaxCaptureLineExceeded);
    const String line = handler.ReadLnWait(2147483647, AEncoding);
    // Example with RFC replies: "250-Hello" is kept and reading goes on; "250 OK" is kept and ends
    // the loop, giving code 250 and the text lines Hello and OK.
    lines.Add(line);
    if (probe->IsEndMarker(line)) break;
  }
  FLastCmdResult->SetFormattedReply(lines);
}

int16_t TIdTCPConnection::CheckResponse(int16_t AResponse,
                                        const std::vector<int16_t>& AAllowedResponses) {
  // An empty list accepts every code; otherwise the reply's own error is raised.
  if (!AAllowedResponses.empty() && std::find(AAllowedResponses.begin(), AAllowedResponses.end(),
                                              AResponse) == AAllowedResponses.end()) {
    RaiseExceptionForLastCmdResult();
  }
  return AResponse;
}

String TIdTCPConnection::CheckResponse(const String& AResponse, const String& AAllowedResponse) {
  // Codes compare without regard to case; an empty AAllowedResponse accepts any.
  if (!AAllowedResponse.empty() && !SameTextNoCase(AResponse, AAllowedResponse)) {
    RaiseExceptionForLastCmdResult();
  }
  return AResponse;
}

void TIdTCPConnection::RaiseExceptionForLastCmdResult() {
  FLastCmdResult->RaiseReplyError();
  throw EIdReplyError(JoinLines(FLastCmdResult->Text()));  // for an override that returned
}

void TIdTCPConnection::RaiseExceptionForLastCmdResult(TIdExceptionClass AException) {
  const String text = JoinLines(FLastCmdResult->Text());
  // The raiser is expected to throw; if it is null or returns, a plain EIdException with the reply
  // text follows.
  if (AException) AException(text);
  throw EIdException(text);
}

// --- writing helpers ---------------------------------------------------------------

void TIdTCPConnection::WriteHeader(const TStrings& AHeader) {
  TIdIOHandler& handler = RequireIOHandler();
  // A buffer opened by an outer caller is left to that caller to close or cancel.
  const bool openedHere = !handler.WriteBufferingActive();
  if (openedHere) handler.WriteBufferOpen();
  // On an exception only a buffer opened here is cancelled, so a half-written header is not sent.
  TScopeGuard cancelUnsent([&] {
    if (openedHere) handler.WriteBufferCancel();
  });
  for (int i = 0; i < AHeader.Count(); ++i) {
    // Example: "Content-Type=text/plain" goes out as "Content-Type: text/plain".
    handler.WriteLn(ReplaceFirstOccurrence(AHeader.Get(i), u"=", u": "));
  }
  handler.WriteLn();
  if (openedHere) handler.WriteBufferClose();
  cancelUnsent.Dismiss();
}

void TIdTCPConnection::WriteRFCStrings(const TStrings& AStrings) {
  RequireIOHandler().WriteRFCStrings(AStrings, true);
}

}  // namespace wb

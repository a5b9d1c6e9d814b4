#include "net/IdComponent.h"

#include "core/IdGlobal.h"
#include "net/IdStack.h"
#include "net/Messages.h"
#include "platform/ScopeGuard.h"

namespace wb {

String IdStatusText(TIdStatus AStatus) {
  switch (AStatus) {
    case hsResolving:
      return RSStatusResolving;
    case hsConnecting:
      return RSStatusConnecting;
    case hsConnected:
      return RSStatusConnected;
    case hsDisconnecting:
      return RSStatusDisconnecting;
    case hsDisconnected:
      return RSDisconnected;
    case hsStatusText:
    case ftpTransfer:
    case ftpReady:
    case ftpAborted:
      break;
  }
  return u"%s";
}

TIdComponent::~TIdComponent() {
  // Owned components were freed by the teardown already, so this use is
  // given back after theirs.
  if (FUsesStack) {
    try {
      TIdStack::DecUsage();
    } catch (...) {
      // Nothing may leave a destructor.
    }
  }
}

void TIdComponent::SetUpComponent() {
  TIdBaseComponent::SetUpComponent();
  TIdStack::IncUsage();
  FUsesStack = true;
}

void TIdComponent::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent && AComponent == FWorkTarget) FWorkTarget = nullptr;
  TIdBaseComponent::Notification(AComponent, AOperation);
}

void TIdComponent::SetWorkTarget(TIdComponent* AValue) {
  if (AValue == FWorkTarget) return;
  if (FWorkTarget) RemoveFreeNotification(FWorkTarget);
  FWorkTarget = AValue;
  if (AValue) FreeNotification(AValue);
}

void TIdComponent::ReportStatus(TIdStatus AStatus) {
  if (FOnStatus) ReportStatus(AStatus, FormatArgs{String()});
}

void TIdComponent::ReportStatus(TIdStatus AStatus, const FormatArgs& AArgs) {
  // Without a handler nothing is formatted.
  if (!FOnStatus) return;
  FOnStatus(this, AStatus, FormatInvariant(IdStatusText(AStatus), AArgs));
}

void TIdComponent::BeginWork(TWorkMode AWorkMode, int64_t ASize) {
  if (FWorkTarget) {
    FWorkTarget->BeginWork(AWorkMode, ASize);
    return;
  }
  TWorkCounters& info = FWorkInfos[AWorkMode];
  ++info.Nesting;
  // Only the outermost bracket starts a count; inner ones change nothing.
  if (info.Nesting == 1) {
    info.WorkCountMax = ASize;
    info.WorkCount = 0;
    if (FOnWorkBegin) FOnWorkBegin(this, AWorkMode, ASize);
  }
}

void TIdComponent::DoWork(TWorkMode AWorkMode, int64_t ACount) {
  if (FWorkTarget) {
    FWorkTarget->DoWork(AWorkMode, ACount);
    return;
  }
  TWorkCounters& info = FWorkInfos[AWorkMode];
  // Progress outside a bracket is not counted.
  if (info.Nesting < 1) return;
  info.WorkCount += ACount;
  if (FOnWork) FOnWork(this, AWorkMode, info.WorkCount);
}

void TIdComponent::EndWork(TWorkMode AWorkMode) {
  if (FWorkTarget) {
    FWorkTarget->EndWork(AWorkMode);
    return;
  }
  TWorkCounters& info = FWorkInfos[AWorkMode];
  // The count drops even when the handler raises, so brackets stay paired.
  TScopeGuard leave([&] { --info.Nesting; });
  if (info.Nesting == 1 && FOnWorkEnd) FOnWorkEnd(this, AWorkMode);
}

}  // namespace wb

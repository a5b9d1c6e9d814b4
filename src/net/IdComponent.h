// The base of every network component: status reports with fixed texts and
// nested progress accounting per direction, which one component can forward
// to another. Every component holds one use of the socket stack for its
// lifetime.
#pragma once

#include <cstdint>
#include <functional>

#include "net/IdBaseComponent.h"
#include "platform/Format.h"
#include "platform/Types.h"

namespace wb {

enum TWorkMode { wmRead, wmWrite };

enum TIdStatus {
  hsResolving,
  hsConnecting,
  hsConnected,
  hsDisconnecting,
  hsDisconnected,
  hsStatusText,
  ftpTransfer,
  ftpReady,
  ftpAborted
};

using TIdStatusEvent =
    std::function<void(TComponent* ASender, TIdStatus AStatus, const String& AStatusText)>;
using TWorkBeginEvent =
    std::function<void(TComponent* ASender, TWorkMode AWorkMode, int64_t AWorkCountMax)>;
using TWorkEvent =
    std::function<void(TComponent* ASender, TWorkMode AWorkMode, int64_t AWorkCount)>;
using TWorkEndEvent = std::function<void(TComponent* ASender, TWorkMode AWorkMode)>;

struct WIREBENCH_EXPORT TWorkCounters {
  int64_t WorkCount = 0;     // bytes counted in the open bracket
  int64_t WorkCountMax = 0;  // the size announced when the outermost bracket began
  int32_t Nesting = 0;       // depth of open brackets
};

// The fixed text of a status, with its placeholders unfilled.
WIREBENCH_EXPORT String IdStatusText(TIdStatus AStatus);

class WIREBENCH_EXPORT TIdComponent : public TIdBaseComponent {
 public:
  using TIdBaseComponent::TIdBaseComponent;

  // Brackets and counts work in one direction; see the .cpp for the nesting
  // rules. With a WorkTarget set, all three go to the target instead.
  virtual void BeginWork(TWorkMode AWorkMode, int64_t ASize = 0);
  virtual void DoWork(TWorkMode AWorkMode, int64_t ACount);
  virtual void EndWork(TWorkMode AWorkMode);

  const TIdStatusEvent& OnStatus() const { return FOnStatus; }
  void SetOnStatus(TIdStatusEvent AValue) { FOnStatus = std::move(AValue); }
  const TWorkEvent& OnWork() const { return FOnWork; }
  void SetOnWork(TWorkEvent AValue) { FOnWork = std::move(AValue); }
  const TWorkBeginEvent& OnWorkBegin() const { return FOnWorkBegin; }
  void SetOnWorkBegin(TWorkBeginEvent AValue) { FOnWorkBegin = std::move(AValue); }
  const TWorkEndEvent& OnWorkEnd() const { return FOnWorkEnd; }
  void SetOnWorkEnd(TWorkEndEvent AValue) { FOnWorkEnd = std::move(AValue); }

  // Not owned; cleared when the target is destroyed.
  TIdComponent* WorkTarget() const { return FWorkTarget; }
  void SetWorkTarget(TIdComponent* AValue);

  const TWorkCounters& WorkInfo(TWorkMode AWorkMode) const { return FWorkInfos[AWorkMode]; }

  // Reports a status with one empty text as its argument.
  void ReportStatus(TIdStatus AStatus);
  // Arguments beyond the text's placeholders are ignored.
  void ReportStatus(TIdStatus AStatus, const FormatArgs& AArgs);

 protected:
  ~TIdComponent() override;
  void SetUpComponent() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  TIdStatusEvent FOnStatus;
  TWorkEvent FOnWork;
  TWorkBeginEvent FOnWorkBegin;
  TWorkEndEvent FOnWorkEnd;
  TWorkCounters FWorkInfos[2];
  TIdComponent* FWorkTarget = nullptr;
  bool FUsesStack = false;
};

}  // namespace wb

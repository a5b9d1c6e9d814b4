// The base of the library's components: the second construction phase
// (SetUpComponent) and the version text.
#pragma once

#include "platform/Component.h"
#include "platform/Types.h"

namespace wb {

// Runs SetUpComponent once the most derived object exists, so that every
// class's defaults and sub-objects are in place when the factory returns.
class WIREBENCH_EXPORT TIdInitializerComponent : public TComponent {
 public:
  explicit TIdInitializerComponent(TComponent* AOwner = nullptr) : TComponent(AOwner) {}
  void AfterConstruction() override;

 protected:
  // Each override runs its base's step first, then sets its own defaults
  // and creates its sub-objects.
  virtual void SetUpComponent() {}
};

class WIREBENCH_EXPORT TIdBaseComponent : public TIdInitializerComponent {
 public:
  using TIdInitializerComponent::TIdInitializerComponent;
  String Version() const;
};

}  // namespace wb

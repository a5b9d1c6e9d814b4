/*
 * Calls SetUpComponent after the base's after-construction step, and returns the version text.
 */
#include "net/IdBaseComponent.h"

namespace wb {

void TIdInitializerComponent::AfterConstruction() {
  TComponent::AfterConstruction();
  SetUpComponent();
}

String TIdBaseComponent::Version() const {
  return u"10.5.7";
}

}  // namespace wb

#include "platform/Component.h"

#include <algorithm>
#include <exception>

namespace wb {

namespace {

void EraseOne(std::vector<TComponent*>& AList, TComponent* AItem) {
  auto found = std::find(AList.begin(), AList.end(), AItem);
  if (found != AList.end()) AList.erase(found);
}

void AddOnce(std::vector<TComponent*>& AList, TComponent* AItem) {
  if (std::find(AList.begin(), AList.end(), AItem) == AList.end()) AList.push_back(AItem);
}

}  // namespace

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Reached without Free only when a constructor failed: the derived parts
  // are gone already, so only the base's own links are undone here.
  if (!FTornDown) {
    try {
      TComponent::BeforeDestruction();
    } catch (...) {
      // Nothing may leave a destructor.
    }
  }
}

void TComponent::Free() {
  std::exception_ptr failure;
  if (!FTornDown && !FDestroying) {
    FDestroying = true;
    try {
      BeforeDestruction();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!FTornDown) {
      // An override raised before reaching the base teardown; finish it so
      // that no owner or linked component keeps a pointer to this one.
      try {
        TComponent::BeforeDestruction();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
  } else if (FDestroying && !FTornDown) {
    return;  // Free called again from inside this component's own teardown.
  }
  delete this;
  if (failure) std::rethrow_exception(failure);
}

void TComponent::BeforeDestruction() {
  FDestroying = true;
  RemoveFreeNotifications();
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
  FTornDown = true;
}

void TComponent::DestroyComponents() {
  std::exception_ptr failure;
  while (!FComponents.empty()) {
    TComponent* child = FComponents.back();
    // Leave the list first, so that the owner does not see the child again
    // from its own removal notification.
    FComponents.pop_back();
    child->FOwner = nullptr;
    Notification(child, opRemove);
    try {
      child->Free();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// One link at a time, each side under its own lock and never both: the other
// side may be a shared component that clients on other threads link and
// unlink meanwhile. The other side is told with no lock held, so that its
// reaction may link and unlink in turn.
void TComponent::RemoveFreeNotifications() {
  while (TComponent* other = TakeLastLink()) {
    {
      const std::lock_guard lock(other->FLinkLock);
      EraseOne(other->FFreeNotifies, this);
    }
    other->Notification(this, opRemove);
  }
}

TComponent* TComponent::TakeLastLink() {
  const std::lock_guard lock(FLinkLock);
  if (FFreeNotifies.empty()) return nullptr;
  TComponent* last = FFreeNotifies.back();
  FFreeNotifies.pop_back();
  return last;
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  const std::scoped_lock lock(FLinkLock, AComponent->FLinkLock);
  AddOnce(FFreeNotifies, AComponent);
  AddOnce(AComponent->FFreeNotifies, this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent) Unlink(AComponent);
}

void TComponent::Unlink(TComponent* AComponent) {
  if (AComponent == this) return;
  const std::scoped_lock lock(FLinkLock, AComponent->FLinkLock);
  EraseOne(FFreeNotifies, AComponent);
  EraseOne(AComponent->FFreeNotifies, this);
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner != this) return;
  EraseOne(FComponents, AComponent);
  AComponent->FOwner = nullptr;
  Notification(AComponent, opRemove);
}

void TComponent::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent) Unlink(AComponent);
  // Copy: a handler may free or re-parent components while being told.
  const std::vector<TComponent*> owned = FComponents;
  for (TComponent* child : owned) {
    const bool stillOwned =
        std::find(FComponents.begin(), FComponents.end(), child) != FComponents.end();
    if (child != AComponent && stillOwned) child->Notification(AComponent, AOperation);
  }
}

}  // namespace wb

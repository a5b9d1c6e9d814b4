// The component class: owner-based lifetime, names, tags and removal
// notifications, with two-phase construction and teardown.
//
// C++ constructors and destructors do not dispatch to the derived class, but
// component set-up and teardown must. Components are therefore made by
// CreateComponent<T>(...), which runs the virtual AfterConstruction once the
// object is whole, and destroyed by Free(), which runs the virtual
// BeforeDestruction while the object is still whole and then deletes it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/ScopeGuard.h"
#include "platform/Types.h"

namespace wb {

enum TOperation { opInsert, opRemove };

class WIREBENCH_EXPORT TComponent {
 public:
  explicit TComponent(TComponent* AOwner = nullptr);
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  // Runs the virtual teardown, then deletes the object. Null-safe through
  // FreeAndNil-style helpers; calling it on a component owned by another
  // removes it from its owner first.
  void Free();

  // The second construction phase; overridden by the layers above to run
  // their initialisation once the most derived object exists.
  virtual void AfterConstruction() {}

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int AIndex) const { return FComponents.at(static_cast<size_t>(AIndex)); }

  const String& Name() const { return FName; }
  void SetName(const String& AName) { FName = AName; }
  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t ATag) { FTag = ATag; }

  // Asks that AComponent be told (Notification with opRemove) when this
  // component is destroyed. The link is mutual: either side's destruction
  // tells the other. Linking and unlinking are safe from any thread, so
  // clients on several threads can link one shared component; the
  // notifications run with no link lock held. Destroying a component while
  // another thread links it, or uses it, stays the caller's error.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);

  bool Destroying() const { return FDestroying; }

 protected:
  // Only Free deletes; a component is never a stack object.
  virtual ~TComponent();

  // Told about components inserted into or removed from this one, and about
  // the destruction of components linked by FreeNotification. The base
  // passes the news on to every owned component.
  virtual void Notification(TComponent* AComponent, TOperation AOperation);

  // The virtual teardown. Overrides do their own work first and then call
  // the base, which tells linked components, frees owned components and
  // leaves the owner.
  virtual void BeforeDestruction();

 private:
  void DestroyComponents();
  void RemoveFreeNotifications();
  TComponent* TakeLastLink();
  void Unlink(TComponent* AComponent);

  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  // Guards FFreeNotifies. A link edits both sides' lists, so both locks are
  // taken together (std::scoped_lock, free of lock-order deadlocks).
  std::mutex FLinkLock;
  std::vector<TComponent*> FFreeNotifies;
  String FName;
  intptr_t FTag = 0;
  bool FDestroying = false;
  bool FTornDown = false;
};

// The one factory of components: construction, then the virtual second phase.
// If the second phase raises, the half-made component is freed and the error
// goes on.
template <class T, class... Args>
T* CreateComponent(Args&&... AArgs) {
  static_assert(std::is_base_of_v<TComponent, T>, "components only");
  T* component = new T(std::forward<Args>(AArgs)...);
  TScopeGuard freeHalfMade([&] { component->Free(); });
  component->AfterConstruction();
  freeHalfMade.Dismiss();
  return component;
}

// Frees a component and clears the pointer first, so that notifications
// raised during the teardown never see a dangling value.
template <class T>
void FreeAndNil(T*& AComponent) {
  T* component = AComponent;
  AComponent = nullptr;
  if (component) component->Free();
}

struct WIREBENCH_EXPORT TComponentDeleter {
  void operator()(TComponent* AComponent) const {
    if (AComponent) AComponent->Free();
  }
};

// Sole ownership of a component without an owner, freed through Free.
template <class T>
using TComponentPtr = std::unique_ptr<T, TComponentDeleter>;

template <class T, class... Args>
TComponentPtr<T> MakeComponent(Args&&... AArgs) {
  return TComponentPtr<T>(CreateComponent<T>(std::forward<Args>(AArgs)...));
}

}  // namespace wb

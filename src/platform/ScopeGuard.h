// One way to run a cleanup when a scope ends, on every path.
//
//   TScopeGuard restore([&] { stream.SetPosition(start); });
//
// On a normal exit a failing cleanup raises like any other statement. While
// an exception is already leaving the scope, a failing cleanup is dropped:
// the first failure is the one the caller should see, and a second one
// would end the program.
#pragma once

#include <exception>
#include <utility>

namespace wb {

template <class F>
class TScopeGuard {
 public:
  explicit TScopeGuard(F AAction)
      : FAction(std::move(AAction)), FUncaught(std::uncaught_exceptions()) {}
  TScopeGuard(const TScopeGuard&) = delete;
  TScopeGuard& operator=(const TScopeGuard&) = delete;

  ~TScopeGuard() noexcept(false) {
    if (!FActive) return;
    // Whether an exception is leaving the scope matters only when the
    // cleanup fails, so only then is it asked.
    try {
      FAction();
    } catch (...) {
      if (std::uncaught_exceptions() == FUncaught) throw;
      // The exception already on its way out is the one to report.
    }
  }

  // The cleanup is not needed after all.
  void Dismiss() { FActive = false; }

 private:
  F FAction;
  int FUncaught;
  bool FActive = true;
};

}  // namespace wb

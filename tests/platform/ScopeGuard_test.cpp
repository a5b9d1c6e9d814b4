#include "platform/ScopeGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace wb {
namespace {

// A cleanup runs on every way out; one that fails raises on a normal exit
// and gives way to an exception already leaving the scope, also when the
// guard itself was made while another exception was being unwound.
TEST(ScopeGuard, CleanupRunsOnEveryExitAndFailsOnlyWhenNothingElseDid) {
  int runs = 0;
  {
    TScopeGuard guard([&] { ++runs; });
  }
  {
    TScopeGuard guard([&] { ++runs; });
    guard.Dismiss();
  }
  EXPECT_EQ(runs, 1);

  const auto failing = [&] {
    ++runs;
    throw std::runtime_error("cleanup");
  };
  try {
    TScopeGuard guard(failing);
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cleanup");
  }
  try {
    TScopeGuard guard(failing);
    throw std::logic_error("body");
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "body");
  }
  EXPECT_EQ(runs, 3);

  // Made by a destructor during unwinding: its own failure still raises
  // inside that destructor, where a handler can take it.
  struct Unwinder {
    int& Seen;
    ~Unwinder() {
      try {
        TScopeGuard inner([] { throw std::runtime_error("inner"); });
      } catch (const std::runtime_error&) {
        ++Seen;
      }
    }
  };
  int seen = 0;
  try {
    Unwinder unwinder{seen};
    throw std::logic_error("outer");
  } catch (const std::logic_error& e) {
    EXPECT_EQ(std::string(e.what()), "outer");
  }
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace wb

// The root of the library's exception family and the "silent" branch used
// for the peer's orderly close.
#pragma once

#include <utility>

#include "platform/SysUtils.h"

namespace wb {

class WIREBENCH_EXPORT EIdException : public Exception {
 public:
  EIdException() : Exception(String()) {}
  explicit EIdException(String AMsg) : Exception(std::move(AMsg)) {}

  // Raises an exception of the class Toss is called on. Every class of the
  // family redeclares it (see WB_ID_EXCEPTION), so EIdReadTimeout::Toss
  // raises an EIdReadTimeout.
  [[noreturn]] static void Toss(const String& AMsg);
};

// Declares an exception class that adds nothing but its type: constructors
// from a message (or none, for an empty message) and its own Toss.
#define WB_ID_EXCEPTION(Name, Base)                                         \
  class WIREBENCH_EXPORT Name : public Base {                               \
   public:                                                                  \
    using Base::Base;                                                       \
    [[noreturn]] static void Toss(const String& AMsg) { throw Name(AMsg); } \
  }

// Base for conditions that are part of normal operation rather than faults.
WB_ID_EXCEPTION(EIdSilentException, EIdException);

// The peer closed the connection in an orderly way.
WB_ID_EXCEPTION(EIdConnClosedGracefully, EIdSilentException);

}  // namespace wb

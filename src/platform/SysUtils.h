// The class library's base exception and its general-purpose errors.
#pragma once

#include <exception>
#include <string>

#include "platform/Types.h"

namespace wb {

// Base of every exception the system raises: a UTF-16 message, with what()
// giving its UTF-8 form.
class WIREBENCH_EXPORT Exception : public std::exception {
 public:
  explicit Exception(String message);
  const String& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FUtf8.c_str(); }

 private:
  String FMessage;
  std::string FUtf8;
};

// An argument outside its valid range (the class library's argument error).
class WIREBENCH_EXPORT EArgumentException : public Exception {
 public:
  using Exception::Exception;
};

// Text that does not convert to a number.
class WIREBENCH_EXPORT EConvertError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace wb

// A small printf-style formatter over String for the library's messages.
// Numbers are written with std::to_chars, so no locale ever changes them.
//
// Supported: %d %u %x %s and %%, each optionally with "-" (left-justify),
// a width and a ".precision" (minimum digits for numbers, maximum
// characters for %s), e.g. "%5d", "%-10s", "%.4x". %x writes uppercase
// hexadecimal, and a negative value is written in two's complement of the
// argument's own width. A directive with no argument left, an argument of
// the wrong kind, or an unknown directive raises EConvertError.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/Types.h"

namespace wb {

// One argument of a Format call: an integer (remembering whether it came
// from a 32-bit or a 64-bit type) or a text.
class WIREBENCH_EXPORT FormatArg {
 public:
  enum class Kind { Int, Text };

  FormatArg(int value) : FormatArg(static_cast<int64_t>(value), 32, true) {}
  FormatArg(unsigned value) : FormatArg(static_cast<int64_t>(value), 32, false) {}
  FormatArg(long value) : FormatArg(static_cast<int64_t>(value), 64, true) {}
  FormatArg(unsigned long value) : FormatArg(static_cast<int64_t>(value), 64, false) {}
  FormatArg(long long value) : FormatArg(static_cast<int64_t>(value), 64, true) {}
  FormatArg(unsigned long long value) : FormatArg(static_cast<int64_t>(value), 64, false) {}
  FormatArg(const String& text) : FKind(Kind::Text), FText(text) {}
  FormatArg(StringView text) : FKind(Kind::Text), FText(text) {}
  FormatArg(const Char* text) : FKind(Kind::Text), FText(text) {}

  Kind GetKind() const { return FKind; }
  // The integer's bits; for an unsigned 64-bit value the bit pattern.
  int64_t IntValue() const { return FInt; }
  int Bits() const { return FBits; }
  bool IsSigned() const { return FSigned; }
  const String& Text() const { return FText; }

 private:
  FormatArg(int64_t value, int bits, bool isSigned)
      : FKind(Kind::Int), FInt(value), FBits(bits), FSigned(isSigned) {}

  Kind FKind;
  int64_t FInt = 0;
  int FBits = 0;
  bool FSigned = true;
  String FText;
};

using FormatArgs = std::vector<FormatArg>;

WIREBENCH_EXPORT String Format(StringView format, const FormatArgs& args);
WIREBENCH_EXPORT String Format(StringView format, std::initializer_list<FormatArg> args);

}  // namespace wb

// Helpers shared by the fuzz targets: turning raw input into text, comparing
// bytes, and stopping on a broken invariant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/Types.h"

namespace wb::fuzz {

// Traps so that libFuzzer records the input that broke an invariant.
inline void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

// Odd sizes read the bytes as UTF-16 (reaching lone surrogates), even sizes
// one character per byte (reaching every control character).
inline String TextOf(const uint8_t* data, size_t size) {
  String text;
  if (size % 2 == 1) {
    for (size_t i = 1; i + 1 < size; i += 2) text += static_cast<Char>(data[i] | data[i + 1] << 8);
  } else {
    for (size_t i = 0; i < size; ++i) text += static_cast<Char>(data[i]);
  }
  return text;
}

inline bool SameBytes(const std::vector<uint8_t>& ABytes, std::string_view AExpected) {
  return ABytes.size() == AExpected.size() &&
         std::string_view(reinterpret_cast<const char*>(ABytes.data()), ABytes.size()) == AExpected;
}

}  // namespace wb::fuzz

// Dotted IPv4 text from outside (URLs, proxy settings) through the address
// parser: it must never crash, and any value it yields must survive a round
// trip through its plain dotted-quad form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/IdGlobalStrings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const wb::String text = wb::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  bool error = false;
  const uint32_t value = wb::IPv4TextToUInt32(text, error);
  if (error) return 0;
  const wb::String quad = wb::FormatInvariant(
      u"%u.%u.%u.%u", {value >> 24, (value >> 16) & 0xFFu, (value >> 8) & 0xFFu, value & 0xFFu});
  bool quadError = true;
  if (wb::IPv4TextToUInt32(quad, quadError) != value || quadError) __builtin_trap();
  return 0;
}

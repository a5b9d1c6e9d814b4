// IPv6 literal text from outside (URLs, host settings) through the
// canonicaliser and the word parser: no crash, an accepted text always
// gives eight groups, and the canonical form parses to the same words.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/IdGlobalStrings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const wb::String text = wb::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const wb::String canonical = wb::CanonicalIPv6Text(text);
  wb::TIdIPv6Address words{};
  bool error = false;
  wb::IPv6TextToWords(text, words, error);
  if (error != canonical.empty()) __builtin_trap();
  if (error) return 0;
  if (std::count(canonical.begin(), canonical.end(), u':') != 7) __builtin_trap();
  wb::TIdIPv6Address again{};
  bool againError = true;
  wb::IPv6TextToWords(canonical, again, againError);
  if (againError || again != words) __builtin_trap();
  return 0;
}

// Basic types shared by every layer: UTF-16 text, bytes, dates, and the
// converters to and from UTF-8 used at the edges (terminal, Qt, host names,
// file paths, what()).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Export.h"

namespace wb {

using Char = char16_t;
using String = std::u16string;
using StringView = std::u16string_view;
using TBytes = std::vector<uint8_t>;

// Days since 30 December 1899; the fraction is the time of day; 0 = not set.
using TDateTime = double;

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
WIREBENCH_EXPORT std::string ToUtf8(StringView text);
// UTF-8 to UTF-16; each malformed sequence becomes U+FFFD.
WIREBENCH_EXPORT String FromUtf8(std::string_view text);

}  // namespace wb

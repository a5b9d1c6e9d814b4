// The fixed message texts of the core layer's errors, each defined once:
// RS<What>, a UTF-16 constant; a text with %d or %s is a format for
// FormatInvariant. (Each layer has a Messages.h of the same scheme.)
#pragma once

#include "platform/Types.h"

namespace wb {

// String helpers
inline constexpr Char RSInvalidCharPos[] = u"Invalid ACharPos";
inline constexpr Char RSCharIndexOutOfBounds[] = u"Index out of bounds (%d)";
inline constexpr Char RSUnpairedSurrogate[] = u"Unpaired surrogate at position %d";
inline constexpr Char RSInvalidIPv6Address[] = u"%s is not a valid IPv6 address";

// Byte arrays
inline constexpr Char RSByteIndexOutOfRange[] = u"Byte index out of range";

}  // namespace wb

// The fixed message texts of the platform layer's errors, each defined once.
// Every layer keeps its texts in its own Messages.h under the same scheme:
// RS<What>, a UTF-16 constant; a text with %d or %s is a format for Format.
#pragma once

#include "platform/Types.h"

namespace wb {

// Formats
inline constexpr Char RSFormatInvalid[] = u"Format '%s' invalid or incompatible with argument";

// Streams and files
inline constexpr Char RSStreamSetSizeNotSupported[] = u"Stream does not support setting its size";
inline constexpr Char RSStreamReadError[] = u"Stream read error";
inline constexpr Char RSStreamWriteError[] = u"Stream write error";
inline constexpr Char RSStreamSeekError[] = u"Stream seek error";
inline constexpr Char RSFileCreateError[] = u"Cannot create file \"%s\". %s";
inline constexpr Char RSFileOpenError[] = u"Cannot open file \"%s\". %s";

// String lists
inline constexpr Char RSListIndexError[] = u"List index out of bounds (%d)";

// Encodings
inline constexpr Char RSTextTooLargeToConvert[] = u"Text too large to convert";
inline constexpr Char RSInvalidCodePage[] = u"Invalid code page";

// Locks
inline constexpr Char RSTwoReadersUpgrading[] =
    u"Two readers cannot both take the write lock at once";

}  // namespace wb

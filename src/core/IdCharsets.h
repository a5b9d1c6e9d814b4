// MIME charset names (as found in Content-Type) and their Windows code pages.
#pragma once

#include <cstdint>
#include <span>

#include "platform/Types.h"

namespace wb {

struct WIREBENCH_EXPORT TIdCharsetEntry {
  const Char* Name;
  uint16_t CodePage;  // 0: no converter; such a name behaves as an unknown one
};

// The table in lookup order; the first entry is the empty name.
WIREBENCH_EXPORT std::span<const TIdCharsetEntry> CharsetTable();

// The code page of the first entry whose name equals ACharset without regard
// to ASCII letter case; 0 for an empty, unknown or code-page-less name.
WIREBENCH_EXPORT uint16_t CodePageForCharset(const String& ACharset);

}  // namespace wb

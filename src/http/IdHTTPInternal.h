// Small text helpers shared by the files of the HTTP client.
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace wb::httpdetail {

// Removes every character with code 32 or below from both ends.
String TrimText(StringView AText);
// Uppercases ASCII letters only, so that no locale changes a comparison.
String UpperAscii(StringView AText);
bool ContainsCaseSensitive(StringView AText, StringView ASub);
// A decimal number of 1 to 5 digits in 1..65535, else -1.
int32_t ParsePortText(StringView AText);
String IntText(int64_t AValue);
// Characters outside printable ASCII (controls, space, DEL and everything
// above) percent-encoded as UTF-8; "%" and the rest left alone.
String EncodeRequestTarget(StringView AText);
// True when AText holds a character at or below the space, or one outside
// printable ASCII (a host name goes out as ASCII; anything else would be
// mangled on the wire).
bool HasUnsafeHostChar(StringView AText);

}  // namespace wb::httpdetail

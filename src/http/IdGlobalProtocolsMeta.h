// Header values declared by an HTML page in META http-equiv tags.
//
// The scanner reads untrusted markup: it runs in time linear in the body
// size, never reads past the text, and never raises on malformed markup (an
// unterminated tag or value simply ends the scan).
#pragma once

#include <vector>

#include "platform/Types.h"

namespace wb {

class TStream;
class TIdHeaderList;

// Scans AText and returns one header line ("Name: content") per META tag
// whose first attribute is http-equiv, found inside the HEAD of the page.
// Tags before the HTML tag, inside comments, TITLE and SCRIPT elements, and
// everything after a BODY that came before HEAD, are ignored. The text is
// expected to be the 7-bit form of the body.
WIREBENCH_EXPORT std::vector<String> ScanMetaHttpEquivText(const String& AText);

// Rewinds AStream, reads it to its end as 7-bit ASCII (bytes above 127 become
// "?") and appends the lines found by ScanMetaHttpEquivText to AHeaders with
// a plain add (no folding, no replacement). A stream that cannot be read
// raises its own error.
WIREBENCH_EXPORT void ScanMetaHttpEquiv(TStream& AStream, TIdHeaderList& AHeaders);

}  // namespace wb

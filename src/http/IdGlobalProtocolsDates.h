// Internet dates: tolerant parsing of the historic HTTP and cookie date forms,
// conversion between GMT and local time, and the two forms the client writes.
//
// Dates are TDateTime values (days since 30 December 1899). Parsing never
// raises: text that cannot be read gives 0 (or false). Month, day and zone
// names compare by ASCII case rules, so the user's locale has no say.
#pragma once

#include "platform/Types.h"

namespace wb {

// Parses the date and time at the start of Value into VDateTime, as written
// (no zone applied), and leaves the rest of the text, normally the zone, in
// Value. False, with VDateTime 0, for empty or unreadable text.
WIREBENCH_EXPORT bool ParseInternetDate(String& Value, TDateTime& VDateTime);

// 1 (Sunday) to 7 for a day name ("SUN" ... "SAT", any case), else 0.
WIREBENCH_EXPORT int DayNameIndex(StringView ADay);
// 1 to 12 for an English, Spanish, German, Dutch, French or other listed
// month name or abbreviation (any case), else 0.
WIREBENCH_EXPORT int MonthNameIndex(StringView AMonth);
// The "+hhmm"/"-hhmm" offset of a zone name ("EST", "CET", "Z", ...); the
// first entry of the zone table wins, and an unknown name gives "-0000".
WIREBENCH_EXPORT String ZoneNameToOffsetText(StringView AZone);
// The zone offset ("+0200", "GMT", ...) at the start of S as a signed
// fraction of a day, east of Greenwich positive; 0 when it cannot be read.
WIREBENCH_EXPORT TDateTime OffsetTextToDateTime(StringView S);

// The local TDateTime for an Internet date text; 0 when it cannot be parsed.
WIREBENCH_EXPORT TDateTime InternetDateToLocal(StringView S);
// Local time minus UTC right now, as a signed fraction of a day. Raises
// EIdFailedToRetreiveTimeZoneInfo when the host cannot tell.
WIREBENCH_EXPORT TDateTime LocalOffsetFromUTC();

// 'Sun, 06 Nov 1994 08:49:37 GMT' for a GMT value.
WIREBENCH_EXPORT String FormatHttpDate(TDateTime ADateTime);
// 'Sun, 06-Nov-1994 08:49:37 GMT' for a GMT value.
WIREBENCH_EXPORT String FormatCookieDate(TDateTime ADateTime);
// The same two forms for a local value.
WIREBENCH_EXPORT String LocalToHttpDate(TDateTime ADateTime);
WIREBENCH_EXPORT String LocalToCookieDate(TDateTime ADateTime);

}  // namespace wb

// The host's local time zone and the calendar arithmetic of TDateTime.
//
// The time-zone query keeps the sign convention of the Windows call it
// stands in for: a bias is UTC minus local time in minutes, so zones east of
// Greenwich have a negative bias (UTC = local + bias).
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace wb {

// Answers of GetTimeZoneInformation.
inline constexpr uint32_t TIME_ZONE_ID_UNKNOWN = 0;  // the zone has no daylight time
inline constexpr uint32_t TIME_ZONE_ID_STANDARD = 1;
inline constexpr uint32_t TIME_ZONE_ID_DAYLIGHT = 2;
inline constexpr uint32_t TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

struct WIREBENCH_EXPORT TTimeZoneInformation {
  int32_t Bias = 0;          // base bias: UTC minus local standard time, minutes
  int32_t StandardBias = 0;  // added to Bias during standard time
  int32_t DaylightBias = 0;  // added to Bias during daylight time
};

// Fills AInfo for the current moment from the host's zone rules (TZ and the
// zone database) and says which season is in force; TIME_ZONE_ID_INVALID when
// the host cannot tell.
WIREBENCH_EXPORT uint32_t GetTimeZoneInformation(TTimeZoneInformation& AInfo);

// The bias in force at this moment, from one reading of the zone rules:
// always Bias plus the bias of the season that GetTimeZoneInformation
// reports, and false exactly when it answers TIME_ZONE_ID_INVALID. For
// callers that need the sum and not the parts, at half the cost.
WIREBENCH_EXPORT bool GetCurrentTimeZoneBias(int32_t& VBias);

// Calendar arithmetic over TDateTime (days since 30 December 1899, fraction =
// time of day). The Try forms return false for a date or time that does not
// exist (month 13, 31 April, hour 24, year 0 or above 9999).
WIREBENCH_EXPORT bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& VDate);
WIREBENCH_EXPORT bool TryEncodeTime(int AHour, int AMin, int ASec, int AMSec, TDateTime& VTime);
WIREBENCH_EXPORT bool IsLeapYear(int AYear);
WIREBENCH_EXPORT int DaysInAMonth(int AYear, int AMonth);

// Splits a value into its parts; the time is rounded to the millisecond.
// Days count on one straight line, so -0.25 is 29 December 1899 18:00.
// Values outside years 1 to 9999 (or not finite) give false and zero parts.
WIREBENCH_EXPORT bool DecodeDateTime(TDateTime AValue, int& VYear, int& VMonth, int& VDay,
                                     int& VHour, int& VMin, int& VSec, int& VMSec);
// 1 = Sunday ... 7 = Saturday; 0 for a value outside the calendar's range.
WIREBENCH_EXPORT int DayOfWeek(TDateTime AValue);

// The current local date and time.
WIREBENCH_EXPORT TDateTime Now();

}  // namespace wb

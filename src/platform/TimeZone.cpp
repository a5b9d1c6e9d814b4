#include "platform/TimeZone.h"

#include <cmath>
#include <ctime>

namespace wb {

namespace {

constexpr int64_t kMSecsPerDay = 86400000;
// Day numbers of 1 January 0001 and of 1 January 10000 in TDateTime terms.
constexpr int64_t kMinDay = -693593;
constexpr int64_t kMaxDay = 2958466;
// TDateTime day of 1 January 1970.
constexpr int64_t kUnixEpochDay = 25569;
// Half a year: far enough from now to land in the other season of any zone
// that has daylight time.
constexpr time_t kHalfYear = 182 * 86400;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// Splits a value into a whole day and the milliseconds of that day. The
// scale is read as one straight line (day = floor), so adding a time or an
// offset works the same before 30 December 1899 as after it.
bool SplitDateTime(TDateTime AValue, int64_t& VDay, int64_t& VMSecs) {
  if (!std::isfinite(AValue) || AValue < kMinDay - 1 || AValue > kMaxDay + 1) return false;
  const auto total = static_cast<int64_t>(std::llround(AValue * kMSecsPerDay));
  VDay = total / kMSecsPerDay;
  VMSecs = total % kMSecsPerDay;
  if (VMSecs < 0) {
    VMSecs += kMSecsPerDay;
    --VDay;
  }
  return VDay >= kMinDay && VDay < kMaxDay;
}

bool LocalTime(time_t t, std::tm& out) {
  return localtime_r(&t, &out) != nullptr;
}

int32_t BiasOf(const std::tm& tm) {
  return static_cast<int32_t>(-tm.tm_gmtoff / 60);
}

}  // namespace

uint32_t GetTimeZoneInformation(TTimeZoneInformation& AInfo) {
  AInfo = TTimeZoneInformation{};
  const time_t now = std::time(nullptr);
  std::tm current{};
  if (now == static_cast<time_t>(-1) || !LocalTime(now, current) || current.tm_isdst < 0) {
    return TIME_ZONE_ID_INVALID;
  }
  std::tm other{};
  const bool haveOther = LocalTime(now + kHalfYear, other) && other.tm_isdst >= 0;
  const bool otherSeason = haveOther && (other.tm_isdst > 0) != (current.tm_isdst > 0);
  if (!otherSeason) {
    // No daylight time in force now nor half a year away: a zone without the
    // distinction, or one that keeps the same season all year.
    AInfo.Bias = BiasOf(current);
    if (current.tm_isdst > 0) return TIME_ZONE_ID_DAYLIGHT;
    return TIME_ZONE_ID_UNKNOWN;
  }
  const std::tm& standard = current.tm_isdst > 0 ? other : current;
  const std::tm& daylight = current.tm_isdst > 0 ? current : other;
  AInfo.Bias = BiasOf(standard);
  AInfo.DaylightBias = BiasOf(daylight) - AInfo.Bias;
  return current.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

bool GetCurrentTimeZoneBias(int32_t& VBias) {
  // GetTimeZoneInformation's second reading, half a year on, only splits the
  // bias of the current reading into a base and a season part.
  const time_t now = std::time(nullptr);
  std::tm current{};
  if (now == static_cast<time_t>(-1) || !LocalTime(now, current) || current.tm_isdst < 0) {
    return false;
  }
  VBias = BiasOf(current);
  return true;
}

bool IsLeapYear(int AYear) {
  return AYear % 4 == 0 && (AYear % 100 != 0 || AYear % 400 == 0);
}

int DaysInAMonth(int AYear, int AMonth) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (AMonth < 1 || AMonth > 12) return 0;
  return AMonth == 2 && IsLeapYear(AYear) ? 29 : kDays[AMonth - 1];
}

bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& VDate) {
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12) return false;
  if (ADay < 1 || ADay > DaysInAMonth(AYear, AMonth)) return false;
  const int64_t days =
      DaysFromCivil(AYear, static_cast<unsigned>(AMonth), static_cast<unsigned>(ADay)) +
      kUnixEpochDay;
  VDate = static_cast<TDateTime>(days);
  return true;
}

bool TryEncodeTime(int AHour, int AMin, int ASec, int AMSec, TDateTime& VTime) {
  if (AHour < 0 || AHour > 23 || AMin < 0 || AMin > 59 || ASec < 0 || ASec > 59 || AMSec < 0 ||
      AMSec > 999) {
    return false;
  }
  const int64_t ms = ((AHour * 60LL + AMin) * 60 + ASec) * 1000 + AMSec;
  VTime = static_cast<TDateTime>(ms) / kMSecsPerDay;
  return true;
}

bool DecodeDateTime(TDateTime AValue, int& VYear, int& VMonth, int& VDay, int& VHour, int& VMin,
                    int& VSec, int& VMSec) {
  VYear = VMonth = VDay = VHour = VMin = VSec = VMSec = 0;
  int64_t day = 0;
  int64_t ms = 0;
  if (!SplitDateTime(AValue, day, ms)) return false;
  CivilFromDays(day - kUnixEpochDay, VYear, VMonth, VDay);
  VHour = static_cast<int>(ms / 3600000);
  VMin = static_cast<int>(ms / 60000 % 60);
  VSec = static_cast<int>(ms / 1000 % 60);
  VMSec = static_cast<int>(ms % 1000);
  return true;
}

int DayOfWeek(TDateTime AValue) {
  int64_t day = 0;
  int64_t ms = 0;
  if (!SplitDateTime(AValue, day, ms)) return 0;
  // Day 0, 30 December 1899, was a Saturday.
  const int64_t sundayBased = ((day + 6) % 7 + 7) % 7;
  return static_cast<int>(sundayBased) + 1;
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm local{};
  if (!LocalTime(ts.tv_sec, local)) return 0;
  TDateTime date = 0;
  TDateTime time = 0;
  TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
  // A leap second (tm_sec 60) is folded into the last second of the minute.
  TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                static_cast<int>(ts.tv_nsec / 1000000), time);
  return date + time;
}

}  // namespace wb

#include "http/IdGlobalProtocolsDates.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "core/IdException.h"
#include "core/IdExceptionCore.h"
#include "core/IdGlobal.h"
#include "http/Messages.h"
#include "platform/AsciiText.h"
#include "platform/Format.h"
#include "platform/SysUtils.h"
#include "platform/TimeZone.h"

namespace wb {

namespace {

struct MonthName {
  StringView Name;
  int Month;
};

// Month names in English, Spanish, German, Dutch, French and the rest, month
// by month; any of the spellings of a month means that month.
constexpr MonthName kMonthNames[] = {
    {u"JAN", 1},   {u"ENO", 1},  {u"JANV", 1},  {u"FEB", 2},  {u"FBRO", 2}, {u"FÉV", 2},
    {u"FÉVR", 2},  {u"MAR", 3},  {u"MRZ", 3},   {u"MZO", 3},  {u"MRT", 3},  {u"MARS", 3},
    {u"APR", 4},   {u"AB", 4},   {u"AVR", 4},   {u"MAY", 5},  {u"MAI", 5},  {u"MEI", 5},
    {u"MAJ", 5},   {u"JUN", 6},  {u"JUNE", 6},  {u"JUIN", 6}, {u"JUL", 7},  {u"JULY", 7},
    {u"JUIL", 7},  {u"JUI", 7},  {u"AUG", 8},   {u"AGTO", 8}, {u"AOÛ", 8},  {u"AOÛT", 8},
    {u"SEP", 9},   {u"SEPT", 9}, {u"SBRE", 9},  {u"AVG", 9},  {u"OCT", 10}, {u"OKT", 10},
    {u"OBRE", 10}, {u"NOV", 11}, {u"NBRE", 11}, {u"DEC", 12}, {u"DEZ", 12}, {u"DBRE", 12},
    {u"DÉC", 12},
};

constexpr StringView kDayNames[7] = {u"SUN", u"MON", u"TUE", u"WED", u"THU", u"FRI", u"SAT"};

struct ZoneEntry {
  StringView Name;
  StringView Offset;
};

// Searched from the top: where a name occurs twice only its first offset is
// ever used ("CST" +1030, "EST" +1100, "WST" +0900).
constexpr ZoneEntry kZones[] = {
    {u"A", u"+0100"},    {u"ACDT", u"+1030"}, {u"ACST", u"+0930"}, {u"ADT", u"-0300"},
    {u"AEDT", u"+1100"}, {u"AEST", u"+1000"}, {u"AKDT", u"-0800"}, {u"AKST", u"-0900"},
    {u"AST", u"-0400"},  {u"AWDT", u"+0900"}, {u"AWST", u"+0800"}, {u"B", u"+0200"},
    {u"BST", u"+0100"},  {u"C", u"+0300"},    {u"CDT", u"+1030"},  {u"CDT", u"-0500"},
    {u"CEDT", u"+0200"}, {u"CEST", u"+0200"}, {u"CET", u"+0100"},  {u"CST", u"+1030"},
    {u"CST", u"+0930"},  {u"CST", u"-0600"},  {u"CXT", u"+0700"},  {u"D", u"+0400"},
    {u"E", u"+0500"},    {u"EDT", u"+1100"},  {u"EDT", u"-0400"},  {u"EEDT", u"+0300"},
    {u"EEST", u"+0300"}, {u"EET", u"+0200"},  {u"EST", u"+1100"},  {u"EST", u"+1000"},
    {u"EST", u"-0500"},  {u"F", u"+0600"},    {u"G", u"+0700"},    {u"GMT", u"+0000"},
    {u"H", u"+0800"},    {u"HAA", u"-0300"},  {u"HAC", u"-0500"},  {u"HADT", u"-0900"},
    {u"HAE", u"-0400"},  {u"HAP", u"-0700"},  {u"HAR", u"-0600"},  {u"HAST", u"-1000"},
    {u"HAT", u"-0230"},  {u"HAY", u"-0800"},  {u"HNA", u"-0400"},  {u"HNC", u"-0600"},
    {u"HNE", u"-0500"},  {u"HNP", u"-0800"},  {u"HNR", u"-0700"},  {u"HNT", u"-0330"},
    {u"HNY", u"-0900"},  {u"I", u"+0900"},    {u"IST", u"+0100"},  {u"K", u"+1000"},
    {u"L", u"+1100"},    {u"M", u"+1200"},    {u"MDT", u"-0600"},  {u"MEHSZ", u"+0300"},
    {u"MESZ", u"+0200"}, {u"MEZ", u"+0100"},  {u"MSD", u"+0400"},  {u"MSK", u"+0300"},
    {u"MST", u"-0700"},  {u"N", u"-0100"},    {u"NDT", u"-0230"},  {u"NFT", u"+1130"},
    {u"NST", u"-0330"},  {u"O", u"-0200"},    {u"P", u"-0300"},    {u"PDT", u"-0700"},
    {u"PST", u"-0800"},  {u"Q", u"-0400"},    {u"R", u"-0500"},    {u"S", u"-0600"},
    {u"T", u"-0700"},    {u"U", u"-0800"},    {u"UT", u"+0000"},   {u"UTC", u"+0000"},
    {u"V", u"-0900"},    {u"W", u"-1000"},    {u"WDT", u"+0900"},  {u"WEDT", u"+0100"},
    {u"WEST", u"+0100"}, {u"WET", u"+0000"},  {u"WST", u"+0900"},  {u"WST", u"+0800"},
    {u"X", u"-1100"},    {u"Y", u"-1200"},    {u"Z", u"+0000"},
};
static_assert(std::size(kZones) == 91);

constexpr const Char* kWriteDayNames[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
constexpr const Char* kWriteMonthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                              u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

// --- Name lookups ----------------------------------------------------------------
//
// The names are compared without regard to case, and that comparison never
// lets a non-ASCII character equal an ASCII one. So a text can equal an
// ASCII name only when it is ASCII itself, and then ASCII folding decides.
// Every ASCII name above is one to eight letters A to Z: such a name, and a
// text folded the same way, packs into one number, a letter per byte from
// the top, and the numbers sort as the names do.

constexpr size_t kMaxKeyLetters = 8;

// The packed name, or 0 when the text is no name of that shape, which rules
// out every ASCII name.
constexpr uint64_t NameKey(StringView AText) {
  if (AText.empty() || AText.size() > kMaxKeyLetters) return 0;
  uint64_t key = 0;
  for (const Char c : AText) {
    const Char upper = AsciiUpper(c);
    if (upper < u'A' || upper > u'Z') return 0;
    key = key << 8 | upper;
  }
  return key << 8 * (kMaxKeyLetters - AText.size());
}

constexpr bool IsAsciiText(StringView AText) {
  return std::all_of(AText.begin(), AText.end(), [](Char c) { return c < 0x80; });
}

struct MonthKey {
  uint64_t Key;
  int Month;
};

constexpr size_t kAsciiMonthNameCount = static_cast<size_t>(
    std::count_if(std::begin(kMonthNames), std::end(kMonthNames),
                  [](const MonthName& AName) { return IsAsciiText(AName.Name); }));

// The ASCII month names by key.
constexpr std::array<MonthKey, kAsciiMonthNameCount> kMonthKeys = [] {
  std::array<MonthKey, kAsciiMonthNameCount> keys{};
  size_t n = 0;
  for (const MonthName& name : kMonthNames) {
    if (IsAsciiText(name.Name)) keys[n++] = {NameKey(name.Name), name.Month};
  }
  std::sort(keys.begin(), keys.end(),
            [](const MonthKey& a, const MonthKey& b) { return a.Key < b.Key; });
  return keys;
}();

// A name listed twice names the same month both times, so whichever copy a
// search meets first gives the answer the table order would.
constexpr bool MonthKeysAreSound() {
  for (size_t i = 0; i < kMonthKeys.size(); ++i) {
    if (kMonthKeys[i].Key == 0) return false;
    if (i > 0 && kMonthKeys[i].Key == kMonthKeys[i - 1].Key &&
        kMonthKeys[i].Month != kMonthKeys[i - 1].Month) {
      return false;
    }
  }
  return true;
}
static_assert(MonthKeysAreSound());

constexpr std::array<uint64_t, 7> kDayKeys = [] {
  std::array<uint64_t, 7> keys{};
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = NameKey(kDayNames[i]);
  return keys;
}();
static_assert(std::find(kDayKeys.begin(), kDayKeys.end(), 0u) == kDayKeys.end());

constexpr std::array<uint64_t, std::size(kZones)> kZoneKeys = [] {
  std::array<uint64_t, std::size(kZones)> keys{};
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = NameKey(kZones[i].Name);
  return keys;
}();

// The zone table is in name order, a repeated name right after its first
// entry: the first key not below a name's is then that name's first entry.
constexpr bool ZoneKeysAscend() {
  for (size_t i = 0; i < kZoneKeys.size(); ++i) {
    if (kZoneKeys[i] == 0 || (i > 0 && kZoneKeys[i] < kZoneKeys[i - 1])) return false;
  }
  return true;
}
static_assert(ZoneKeysAscend());

int MonthOfKey(uint64_t AKey) {
  const auto found = std::lower_bound(
      kMonthKeys.begin(), kMonthKeys.end(), AKey,
      [](const MonthKey& AEntry, uint64_t AWanted) { return AEntry.Key < AWanted; });
  return found != kMonthKeys.end() && found->Key == AKey ? found->Month : 0;
}

int MonthIndexOf(StringView AMonth) {
  if (AMonth.empty()) return 0;
  const uint64_t key = NameKey(AMonth);
  if (key != 0) return MonthOfKey(key);
  if (IsAsciiText(AMonth)) return 0;
  // Only the accented names can equal a non-ASCII text; the full case fold
  // decides (an accented letter in either case).
  for (const MonthName& name : kMonthNames) {
    if (SameTextNoCase(AMonth, name.Name)) return name.Month;
  }
  return 0;
}

int DayIndexOf(StringView ADay) {
  const uint64_t key = NameKey(ADay.substr(0, 3));
  if (key == 0) return 0;
  const auto found = std::find(kDayKeys.begin(), kDayKeys.end(), key);
  return found == kDayKeys.end() ? 0 : static_cast<int>(found - kDayKeys.begin()) + 1;
}

StringView ZoneOffsetText(StringView AZone) {
  const uint64_t key = NameKey(AZone);
  if (key != 0) {
    const auto found = std::lower_bound(kZoneKeys.begin(), kZoneKeys.end(), key);
    if (found != kZoneKeys.end() && *found == key) {
      return kZones[static_cast<size_t>(found - kZoneKeys.begin())].Offset;
    }
  }
  return u"-0000";
}

// --- The text walk ---------------------------------------------------------------
//
// The date is read front to back through views of the caller's text; the
// only copy is made when asctime order puts the time back in front of what
// follows the year.

// Takes the text before the first ADelim (all of it when there is none) off
// AText, and the delimiter with it.
StringView Fetch(StringView& AText, Char ADelim) {
  size_t at = 0;
  while (at < AText.size() && AText[at] != ADelim) ++at;
  const StringView token = AText.substr(0, at);
  AText.remove_prefix(at < AText.size() ? at + 1 : at);
  return token;
}

// TrimmedToIntDef, with the usual few plain digits read on the spot (nine
// always fit).
int ReadIntOr(StringView AText, int ADefault) {
  if (AText.empty() || AText.size() > 9) return TrimmedToIntDef(AText, ADefault);
  int value = 0;
  for (const Char c : AText) {
    if (!IsAsciiDigit(c)) return TrimmedToIntDef(AText, ADefault);
    value = value * 10 + (c - u'0');
  }
  return value;
}

// TrimmedToInt without its exception: two readings with different defaults
// agree only when the text is a number.
bool TryReadInt(StringView AText, int& VValue) {
  const int32_t value = TrimmedToIntDef(AText, 0);
  if (value != TrimmedToIntDef(AText, 1)) return false;
  VValue = value;
  return true;
}

// "-" when a hyphen at position 2 or later comes before the first space.
Char DateSeparator(StringView AText) {
  const size_t space = AText.find(u' ');
  if (space == StringView::npos) return u' ';
  return AText.substr(0, space).find(u'-', 1) != StringView::npos ? u'-' : u' ';
}

// Drops a leading day name up to the next space, or up to the comma when
// one follows it directly ("Sun,06 Nov ...").
void SkipDayName(StringView& AText) {
  if (DayIndexOf(AText) == 0) return;
  if (AText.size() >= 5 && AText[3] == u',' && AText[4] != u' ') {
    AText.remove_prefix(4);
  } else {
    Fetch(AText, u' ');
  }
  AText = TrimLeftControlsAndSpace(AText);
}

void ReadDayAndMonth(StringView& AText, int& VDay, int& VMonth) {
  const Char sep = DateSeparator(AText);
  auto readDay = [&] {
    VDay = static_cast<uint16_t>(ReadIntOr(TrimControlsAndSpace(Fetch(AText, sep)), 1));
    AText = TrimLeftControlsAndSpace(AText);
  };
  auto readMonth = [&] {
    VMonth = MonthIndexOf(Fetch(AText, sep));
    AText = TrimLeftControlsAndSpace(AText);
  };
  if (MonthIndexOf(AText.substr(0, AText.find(sep))) != 0) {
    readMonth();
    readDay();
  } else {
    readDay();
    readMonth();
  }
}

constexpr int kYearNotANumber = 65535;

// Two-character years 0 to 49 are this century's, 50 to 99 the last one's;
// three characters count from 1900.
int WindowedYear(int AYear, size_t ATextLength) {
  if (ATextLength == 2 && AYear >= 0 && AYear <= 49) return AYear + 2000;
  if (ATextLength == 2 && AYear >= 50 && AYear <= 99) return AYear + 1900;
  if (ATextLength == 3) return AYear + 1900;
  return AYear;
}

// Reads the year; asctime order puts the time before it, in which case the
// time is put back in front of the remaining text, in ARebuilt. False when
// neither token is a number.
bool ReadYear(StringView& AText, String& ARebuilt, int& VYear) {
  StringView yearText = TrimControlsAndSpace(Fetch(AText, u' '));
  int year = ReadIntOr(yearText, kYearNotANumber);
  if (year == kYearNotANumber) {
    const StringView timeText = yearText;
    yearText = TrimControlsAndSpace(Fetch(AText, u' '));
    ARebuilt.reserve(timeText.size() + 1 + AText.size());
    ARebuilt.assign(timeText).append(u" ").append(AText);
    AText = TrimRightControlsAndSpace(StringView(ARebuilt));
    if (!TryReadInt(yearText, year)) return false;
  }
  VYear = WindowedYear(year, yearText.size());
  return true;
}

enum class Meridiem { None, AM, PM };

// Cuts an "AM" marker and everything after it off the text, or else a "PM"
// marker (so "PM ... AM" is morning); one pass finds either.
Meridiem TakeMeridiem(StringView& AText) {
  size_t pm = StringView::npos;
  for (size_t i = 1; i < AText.size(); ++i) {
    if (AText[i] != u'M') continue;
    if (AText[i - 1] == u'A') {
      AText = AText.substr(0, i - 1);
      return Meridiem::AM;
    }
    if (AText[i - 1] == u'P' && pm == StringView::npos) pm = i - 1;
  }
  if (pm == StringView::npos) return Meridiem::None;
  AText = AText.substr(0, pm);
  return Meridiem::PM;
}

// The time of day, 0 when the text holds none; false for one that does not
// exist.
bool ReadTime(StringView& AText, TDateTime& VTime) {
  VTime = 0;
  const Meridiem meridiem = TakeMeridiem(AText);
  const Char sep = AText.find(u'.') != StringView::npos ? u'.' : u':';
  if (AText.find(sep) == StringView::npos) return true;
  StringView token = Fetch(AText, u' ');
  int hour = ReadIntOr(TrimControlsAndSpace(Fetch(token, sep)), 0);
  const int minute = ReadIntOr(TrimControlsAndSpace(Fetch(token, sep)), 0);
  const int second = ReadIntOr(TrimControlsAndSpace(Fetch(token, u' ')), 0);
  AText = TrimLeftControlsAndSpace(AText);
  if (meridiem == Meridiem::AM && hour == 12) hour = 0;
  if (meridiem == Meridiem::PM && hour < 12) hour += 12;
  return TryEncodeTime(hour, minute, second, 0, VTime);
}

bool ReadDateAndTime(StringView& AText, String& ARebuilt, TDateTime& VDateTime) {
  SkipDayName(AText);
  int day = 0;
  int month = 0;
  ReadDayAndMonth(AText, day, month);
  int year = 0;
  if (!ReadYear(AText, ARebuilt, year)) return false;
  TDateTime date = 0;
  if (!TryEncodeDate(year, month, day, date)) return false;
  TDateTime time = 0;
  if (!ReadTime(AText, time)) return false;
  VDateTime = date + time;
  return true;
}

// ParseInternetDate over a view: AText is left as the text not read, a view
// into the original text or into ARebuilt. A failed parse leaves it where
// reading stopped.
bool ParseDateText(StringView& AText, String& ARebuilt, TDateTime& VDateTime) {
  VDateTime = 0;
  AText = TrimControlsAndSpace(AText);
  if (AText.empty()) return false;
  TDateTime value = 0;
  if (!ReadDateAndTime(AText, ARebuilt, value)) return false;
  VDateTime = value;
  AText = TrimLeftControlsAndSpace(AText);
  return true;
}

// One two-character field of "+hhmm" read as an integer; a pair of digits
// on the spot.
bool ReadOffsetField(StringView AText, int& VValue) {
  if (AText.size() == 2 && IsAsciiDigit(AText[0]) && IsAsciiDigit(AText[1])) {
    VValue = (AText[0] - u'0') * 10 + (AText[1] - u'0');
    return true;
  }
  if (!IsIntegerText(AText)) return false;
  VValue = TrimmedToIntDef(AText, 0);
  return true;
}

// Keeps values the calendar cannot show (a far expiry computed from a huge
// max-age, say) inside it, so that formatting never fails.
TDateTime ClampToCalendar(TDateTime AValue) {
  TDateTime low = 0;
  TDateTime high = 0;
  TDateTime lastSecond = 0;
  TryEncodeDate(1, 1, 1, low);
  TryEncodeDate(9999, 12, 31, high);
  TryEncodeTime(23, 59, 59, 0, lastSecond);
  if (std::isnan(AValue) || AValue < low) return low;
  return AValue > high + lastSecond ? high + lastSecond : AValue;
}

struct DateParts {
  int Year, Month, Day, Hour, Min, Sec, MSec, DayOfWeek;
};

DateParts Decode(TDateTime AValue) {
  const TDateTime value = ClampToCalendar(AValue);
  DateParts p{};
  DecodeDateTime(value, p.Year, p.Month, p.Day, p.Hour, p.Min, p.Sec, p.MSec);
  p.DayOfWeek = DayOfWeek(value);
  return p;
}

String TimeText(const DateParts& p) {
  return Format(u"%.2d:%.2d:%.2d", {p.Hour, p.Min, p.Sec});
}

}  // namespace

int DayNameIndex(StringView ADay) {
  return DayIndexOf(ADay);
}

int MonthNameIndex(StringView AMonth) {
  return MonthIndexOf(AMonth);
}

String ZoneNameToOffsetText(StringView AZone) {
  return String(ZoneOffsetText(AZone));
}

bool ParseInternetDate(String& Value, TDateTime& VDateTime) {
  String rebuilt;
  StringView rest = Value;
  const bool parsed = ParseDateText(rest, rebuilt, VDateTime);
  Value = String(rest);
  return parsed;
}

TDateTime OffsetTextToDateTime(StringView S) {
  StringView t = TrimControlsAndSpace(S);
  t = t.substr(0, t.find(u' '));
  if (t.empty()) return 0;
  if (t[0] != u'+' && t[0] != u'-') t = ZoneOffsetText(t);
  if (t.size() != 5 || (t[0] != u'+' && t[0] != u'-')) return 0;
  int hours = 0;
  int minutes = 0;
  if (!ReadOffsetField(t.substr(1, 2), hours) || !ReadOffsetField(t.substr(3, 2), minutes)) {
    return 0;
  }
  TDateTime offset = 0;
  if (!TryEncodeTime(hours, minutes, 0, 0, offset)) return 0;
  return t[0] == u'-' ? -offset : offset;
}

TDateTime LocalOffsetFromUTC() {
  int32_t bias = 0;
  if (!GetCurrentTimeZoneBias(bias)) {
    throw EIdFailedToRetreiveTimeZoneInfo(RSTimeZoneInfoFailed);
  }
  const int32_t minutes = bias < 0 ? -bias : bias;
  const TDateTime offset = (minutes / 60) / 24.0 + (minutes % 60) / 1440.0;
  return bias > 0 ? -offset : offset;
}

TDateTime InternetDateToLocal(StringView S) {
  String rebuilt;
  StringView rest = S;
  TDateTime value = 0;
  if (!ParseDateText(rest, rebuilt, value)) return 0;
  return value - OffsetTextToDateTime(rest) + LocalOffsetFromUTC();
}

String FormatHttpDate(TDateTime ADateTime) {
  const DateParts p = Decode(ADateTime);
  return Format(u"%s, %.2d %s %.4d %s %s",
                {kWriteDayNames[p.DayOfWeek - 1], p.Day, kWriteMonthNames[p.Month - 1], p.Year,
                 TimeText(p), u"GMT"});
}

String FormatCookieDate(TDateTime ADateTime) {
  const DateParts p = Decode(ADateTime);
  return Format(u"%s, %.2d-%s-%.2d %s %s",
                {kWriteDayNames[p.DayOfWeek - 1], p.Day, kWriteMonthNames[p.Month - 1], p.Year,
                 TimeText(p), u"GMT"});
}

String LocalToHttpDate(TDateTime ADateTime) {
  return FormatHttpDate(ADateTime - LocalOffsetFromUTC());
}

String LocalToCookieDate(TDateTime ADateTime) {
  return FormatCookieDate(ADateTime - LocalOffsetFromUTC());
}

}  // namespace wb

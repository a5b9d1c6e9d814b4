// The straightforward reading of Internet dates that the library's faster
// one must agree with on every input: texts cut and copied step by step,
// every name compared with the full case fold. The date fuzz target holds
// each result of the library against it.
#pragma once

#include <cmath>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "core/IdException.h"
#include "core/IdExceptionCore.h"
#include "core/IdGlobal.h"
#include "http/Messages.h"
#include "platform/AsciiText.h"
#include "platform/SysUtils.h"
#include "platform/TimeZone.h"

namespace wb::fuzz::datereference {

// Declared first so that the steps below call these and not the library's.
inline int DayNameIndex(const String& ADay);
inline int MonthNameIndex(const String& AMonth);
inline String ZoneNameToOffsetText(const String& AZone);

// Month names in English, Spanish, German, Dutch, French and the rest, one
// row per month; any spelling in a row means that month.
inline const std::initializer_list<const Char*> kMonthNames[12] = {
    {u"JAN", u"ENO", u"JANV"},
    {u"FEB", u"FBRO", u"FÉV", u"FÉVR"},
    {u"MAR", u"MRZ", u"MZO", u"MRT", u"MARS"},
    {u"APR", u"AB", u"AVR"},
    {u"MAY", u"MAI", u"MEI", u"MAJ"},
    {u"JUN", u"JUNE", u"JUIN"},
    {u"JUL", u"JULY", u"JUIL", u"JUI"},
    {u"AUG", u"AGTO", u"AOÛ", u"AOÛT"},
    {u"SEP", u"SEPT", u"SBRE", u"AVG"},
    {u"OCT", u"OKT", u"OBRE"},
    {u"NOV", u"NBRE"},
    {u"DEC", u"DEZ", u"DBRE", u"DÉC"},
};

inline constexpr const Char* kDayNames[7] = {u"SUN", u"MON", u"TUE", u"WED",
                                             u"THU", u"FRI", u"SAT"};

struct ZoneEntry {
  const Char* Name;
  const Char* Offset;
};

// Searched from the top: where a name occurs twice only its first offset is
// ever used ("CST" +1030, "EST" +1100, "WST" +0900).
inline constexpr ZoneEntry kZones[] = {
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

// Thrown inside the parser to end it; never leaves this unit.
struct ParseFailure {};

// Takes the text before the first ADelim (all of it when there is none) and
// removes it and the delimiter from AValue.
inline String Fetch(String& AValue, const String& ADelim) {
  return TakeToken(AValue, ADelim, true, true);
}

inline bool Contains(const String& s, const String& sub) {
  return s.find(sub) != String::npos;
}

inline int ReadIntOr(const String& AText, int ADefault) {
  return TrimmedToIntDef(AText, ADefault);
}

// "-" when a hyphen at position 2 or later comes before the first space.
inline String DateSeparator(const String& AValue) {
  const size_t space = AValue.find(u' ');
  if (space == String::npos) return u" ";
  const size_t dash = AValue.find(u'-', 1);
  return dash != String::npos && dash < space ? u"-" : u" ";
}

inline void SkipDayName(String& Value) {
  if (DayNameIndex(Value.substr(0, 3)) == 0) return;
  if (Value.size() >= 4 && Value[3] == u',' && (Value.size() < 5 || Value[4] != u' ')) {
    Value.insert(4, u" ");
  }
  Fetch(Value, u" ");
  Value = String(TrimLeftControlsAndSpace(Value));
}

inline void ReadDayAndMonth(String& Value, int& VDay, int& VMonth) {
  const String sep = DateSeparator(Value);
  auto readDay = [&] {
    VDay = static_cast<uint16_t>(ReadIntOr(TrimControlsAndSpace(Fetch(Value, sep)), 1));
    Value = String(TrimLeftControlsAndSpace(Value));
  };
  auto readMonth = [&] {
    VMonth = MonthNameIndex(Fetch(Value, sep));
    Value = String(TrimLeftControlsAndSpace(Value));
  };
  const String first = TakeToken(Value, sep, false, true);
  if (MonthNameIndex(first) != 0) {
    readMonth();
    readDay();
  } else {
    readDay();
    readMonth();
  }
}

inline constexpr int kYearNotANumber = 65535;

// Reads the year; asctime order puts the time before it, in which case the
// time is put back in front of the remaining text.
inline int ReadYear(String& Value) {
  String yearText = TrimControlsAndSpace(Fetch(Value, u" "));
  int year = ReadIntOr(yearText, kYearNotANumber);
  if (year == kYearNotANumber) {
    const String timeText = yearText;
    yearText = TrimControlsAndSpace(Fetch(Value, u" "));
    Value = TrimRightControlsAndSpace(timeText + u" " + Value);
    year = TrimmedToInt(yearText);  // EConvertError ends the parse
  }
  if (yearText.size() == 2 && year >= 0 && year <= 49) return year + 2000;
  if (yearText.size() == 2 && year >= 50 && year <= 99) return year + 1900;
  if (yearText.size() == 3) return year + 1900;
  return year;
}

enum class Meridiem { None, AM, PM };

// Cuts an "AM"/"PM" marker and everything after it off the text.
inline Meridiem TakeMeridiem(String& Value) {
  for (const auto& [marker, kind] : {std::pair{u"AM", Meridiem::AM}, {u"PM", Meridiem::PM}}) {
    const size_t at = Value.find(marker);
    if (at != String::npos) {
      Value.resize(at);
      return kind;
    }
  }
  return Meridiem::None;
}

inline TDateTime ReadTime(String& Value) {
  const Meridiem meridiem = TakeMeridiem(Value);
  const String sep = Contains(Value, u".") ? u"." : u":";
  if (!Contains(Value, sep)) return 0;
  String token = Fetch(Value, u" ");
  int hour = ReadIntOr(TrimControlsAndSpace(Fetch(token, sep)), 0);
  const int minute = ReadIntOr(TrimControlsAndSpace(Fetch(token, sep)), 0);
  const int second = ReadIntOr(TrimControlsAndSpace(Fetch(token, u" ")), 0);
  Value = String(TrimLeftControlsAndSpace(Value));
  if (meridiem == Meridiem::AM && hour == 12) hour = 0;
  if (meridiem == Meridiem::PM && hour < 12) hour += 12;
  TDateTime time = 0;
  if (!TryEncodeTime(hour, minute, second, 0, time)) throw ParseFailure{};
  return time;
}

inline TDateTime ParseDateAndTime(String& Value) {
  SkipDayName(Value);
  int day = 0;
  int month = 0;
  ReadDayAndMonth(Value, day, month);
  const int year = ReadYear(Value);
  TDateTime date = 0;
  if (!TryEncodeDate(year, month, day, date)) throw ParseFailure{};
  return date + ReadTime(Value);
}

inline int DayNameIndex(const String& ADay) {
  const String head = ADay.substr(0, 3);
  for (int i = 0; i < 7; ++i) {
    if (SameTextNoCase(head, kDayNames[i])) return i + 1;
  }
  return 0;
}

inline int MonthNameIndex(const String& AMonth) {
  if (AMonth.empty()) return 0;
  for (int month = 0; month < 12; ++month) {
    for (const Char* name : kMonthNames[month]) {
      if (SameTextNoCase(AMonth, name)) return month + 1;
    }
  }
  return 0;
}

inline String ZoneNameToOffsetText(const String& AZone) {
  for (const ZoneEntry& zone : kZones) {
    if (SameTextNoCase(AZone, zone.Name)) return zone.Offset;
  }
  return u"-0000";
}

inline bool ParseInternetDate(String& Value, TDateTime& VDateTime) {
  VDateTime = 0;
  Value = String(TrimControlsAndSpace(Value));
  if (Value.empty()) return false;
  try {
    VDateTime = ParseDateAndTime(Value);
  } catch (const ParseFailure&) {
    VDateTime = 0;
    return false;
  } catch (const Exception&) {
    VDateTime = 0;
    return false;
  }
  Value = String(TrimLeftControlsAndSpace(Value));
  return true;
}

inline TDateTime OffsetTextToDateTime(const String& S) {
  String t(TrimControlsAndSpace(S));
  t = TakeToken(t, u" ", false, true);
  if (t.empty()) return 0;
  if (t[0] != u'+' && t[0] != u'-') t = ZoneNameToOffsetText(t);
  if (t.size() != 5 || (t[0] != u'+' && t[0] != u'-')) return 0;
  const String hoursText = t.substr(1, 2);
  const String minutesText = t.substr(3, 2);
  if (!IsIntegerText(hoursText) || !IsIntegerText(minutesText)) return 0;
  TDateTime offset = 0;
  if (!TryEncodeTime(TrimmedToIntDef(hoursText, 0), TrimmedToIntDef(minutesText, 0), 0, 0,
                     offset)) {
    return 0;
  }
  return t[0] == u'-' ? -offset : offset;
}

inline TDateTime LocalOffsetFromUTC() {
  TTimeZoneInformation info;
  int32_t bias = 0;
  switch (GetTimeZoneInformation(info)) {
    case TIME_ZONE_ID_UNKNOWN:
      bias = info.Bias;
      break;
    case TIME_ZONE_ID_STANDARD:
      bias = info.Bias + info.StandardBias;
      break;
    case TIME_ZONE_ID_DAYLIGHT:
      bias = info.Bias + info.DaylightBias;
      break;
    default:
      throw EIdFailedToRetreiveTimeZoneInfo(RSTimeZoneInfoFailed);
  }
  const int32_t minutes = bias < 0 ? -bias : bias;
  const TDateTime offset = (minutes / 60) / 24.0 + (minutes % 60) / 1440.0;
  return bias > 0 ? -offset : offset;
}

inline TDateTime InternetDateToLocal(const String& S) {
  String rest = S;
  TDateTime value = 0;
  if (!ParseInternetDate(rest, value)) return 0;
  return value - OffsetTextToDateTime(rest) + LocalOffsetFromUTC();
}

}  // namespace wb::fuzz::datereference

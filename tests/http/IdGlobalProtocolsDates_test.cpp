#include "http/IdGlobalProtocolsDates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/IdExceptionCore.h"
#include "platform/TimeZone.h"

namespace wb {
namespace {

TDateTime DT(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  TDateTime date = 0;
  TDateTime time = 0;
  EXPECT_TRUE(TryEncodeDate(y, mo, d, date));
  EXPECT_TRUE(TryEncodeTime(h, mi, s, 0, time));
  return date + time;
}

// Prints a value as text so that failures show a readable date.
std::string Show(TDateTime v) {
  int y, mo, d, h, mi, s, ms;
  if (!DecodeDateTime(v, y, mo, d, h, mi, s, ms)) return "<invalid " + std::to_string(v) + ">";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
  return buf;
}

// Sets TZ for one test and puts the old value back afterwards.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) FOld = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (FOld) {
      setenv("TZ", FOld->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> FOld;
};

struct ParseCase {
  const char16_t* input;
  bool ok;
  TDateTime expected;  // as written, no zone applied
  const char16_t* rest;
};

// Printed as the input text, so that case lists and failures read the same
// in every build.
void PrintTo(const ParseCase& ACase, std::ostream* AOut) {
  *AOut << "\"" << ToUtf8(ACase.input) << "\"";
}

class ParseInternetDateTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseInternetDateTest, ReadsDateTimeAndLeavesTheRest) {
  const ParseCase& c = GetParam();
  String value = c.input;
  TDateTime dt = -1;
  EXPECT_EQ(ParseInternetDate(value, dt), c.ok);
  EXPECT_EQ(Show(dt), Show(c.expected));
  if (c.ok) {
    EXPECT_EQ(ToUtf8(value), ToUtf8(c.rest));
  } else {
    EXPECT_EQ(dt, 0);
  }
}

const TDateTime kRfc = DT(1994, 11, 6, 8, 49, 37);

INSTANTIATE_TEST_SUITE_P(
    Formats, ParseInternetDateTest,
    testing::Values(
        // The three forms HTTP allows.
        ParseCase{u"Sun, 06 Nov 1994 08:49:37 GMT", true, kRfc, u"GMT"},
        ParseCase{u"Sunday, 06-Nov-94 08:49:37 GMT", true, kRfc, u"GMT"},
        ParseCase{u"Sun Nov  6 08:49:37 1994", true, kRfc, u""},
        // Sloppy variants.
        ParseCase{u"Sun,06 Nov 1994 08:49:37 GMT", true, kRfc, u"GMT"},
        ParseCase{u"  sun, 06 nov 1994 08:49:37   gmt  ", true, kRfc, u"gmt"},
        ParseCase{u"Nov 6 1994", true, DT(1994, 11, 6), u""},
        ParseCase{u"Wed, 09-Jun-2021 10:18:14 GMT", true, DT(2021, 6, 9, 10, 18, 14), u"GMT"},
        // Two- and three-digit years.
        ParseCase{u"06 Nov 10 08:49:37 +0200", true, DT(2010, 11, 6, 8, 49, 37), u"+0200"},
        ParseCase{u"06 Nov 49 08:49:37", true, DT(2049, 11, 6, 8, 49, 37), u""},
        ParseCase{u"06 Nov 50 08:49:37", true, DT(1950, 11, 6, 8, 49, 37), u""},
        ParseCase{u"06 Nov 70 08:49:37 +0200", true, DT(1970, 11, 6, 8, 49, 37), u"+0200"},
        ParseCase{u"06 Nov 110 08:49:37 +0200", true, DT(2010, 11, 6, 8, 49, 37), u"+0200"},
        ParseCase{u"06 Nov 0094 08:49:37", true, DT(94, 11, 6, 8, 49, 37), u""},
        // AM/PM (what follows the marker is dropped) and dotted times.
        ParseCase{u"Tue, 15 Nov 1994 08:12:31 PM GMT", true, DT(1994, 11, 15, 20, 12, 31), u""},
        ParseCase{u"15 Nov 1994 12:00:00 AM", true, DT(1994, 11, 15), u""},
        ParseCase{u"15 Nov 1994 12:30:00 PM", true, DT(1994, 11, 15, 12, 30), u""},
        ParseCase{u"15 Nov 1994 08.12.31 CET", true, DT(1994, 11, 15, 8, 12, 31), u"CET"},
        // Month names of other languages, in any case.
        ParseCase{u"06 Mrz 2001 10:00:00", true, DT(2001, 3, 6, 10), u""},
        ParseCase{u"06 FÉVR 2012 10:00:00", true, DT(2012, 2, 6, 10), u""},
        ParseCase{u"06 févr 2012", true, DT(2012, 2, 6), u""},
        ParseCase{u"06 avg 2012", true, DT(2012, 9, 6), u""},
        ParseCase{u"06 maj 2012", true, DT(2012, 5, 6), u""},
        // Dates that do not exist, or no month name at all.
        ParseCase{u"06.11.1994", false, 0, u""}, ParseCase{u"31 Apr 2001 10:00:00", false, 0, u""},
        ParseCase{u"29 Feb 2001", false, 0, u""},
        ParseCase{u"29 Feb 2000", true, DT(2000, 2, 29), u""},
        ParseCase{u"06 Nov 1994 24:00:00", false, 0, u""},
        ParseCase{u"06 Nov 1994 10:60:00", false, 0, u""},
        ParseCase{u"Sun Nov 6 08:49:37 xyz", false, 0, u""},
        ParseCase{u"06 Nov 99999 10:00:00", false, 0, u""}, ParseCase{u"", false, 0, u""},
        ParseCase{u" \t\r\n", false, 0, u""}, ParseCase{u"Sun,", false, 0, u""},
        // Odd texts whose reading must not change: a number in any integer
        // syntax, a hyphen only counting before the first space, a year of
        // 65535 taken for a time, "AM" winning over an earlier "PM", and
        // what follows an asctime year kept as the rest.
        ParseCase{u"0x10 Nov 1994", true, DT(1994, 11, 16), u""},
        ParseCase{u"06 Nov-1994", false, 0, u""}, ParseCase{u"-06 Nov 1994", false, 0, u""},
        ParseCase{u"06 Nov 65535 1994", true, DT(1994, 11, 6), u"65535"},
        ParseCase{u"15 Nov 1994 08:12:31 PM x AM", true, DT(1994, 11, 15, 8, 12, 31), u"PM x "},
        ParseCase{u"Sun Nov  6 08:49:37 1994 GMT", true, kRfc, u"GMT"}));

TEST(InternetDateNames, DayMonthAndZoneLookups) {
  EXPECT_EQ(DayNameIndex(u"sun"), 1);
  EXPECT_EQ(DayNameIndex(u"Saturday"), 7);
  EXPECT_EQ(DayNameIndex(u"Su"), 0);
  EXPECT_EQ(MonthNameIndex(u"AVG"), 9);  // not August
  EXPECT_EQ(MonthNameIndex(u"maj"), 5);
  EXPECT_EQ(MonthNameIndex(u"Dbre"), 12);
  EXPECT_EQ(MonthNameIndex(u"aoû"), 8);
  EXPECT_EQ(MonthNameIndex(u""), 0);
  EXPECT_EQ(MonthNameIndex(u"Ja"), 0);
  // Accented names in either case; no non-ASCII letter passes for an ASCII
  // one (long s, Kelvin sign, fullwidth letters), and no ASCII one for an
  // accented one.
  EXPECT_EQ(MonthNameIndex(u"fÉv"), 2);
  EXPECT_EQ(MonthNameIndex(u"déc"), 12);
  EXPECT_EQ(MonthNameIndex(u"FEV"), 0);
  EXPECT_EQ(MonthNameIndex(u"\u017Fep"), 0);
  EXPECT_EQ(MonthNameIndex(u"\uFF2A\uFF21\uFF2E"), 0);
  EXPECT_EQ(MonthNameIndex(u"Januaryy"), 0);
  EXPECT_EQ(DayNameIndex(u"\u017Fun"), 0);
  EXPECT_EQ(ToUtf8(ZoneNameToOffsetText(u"\u212A")), "-0000");
  // Only the first entry of a name that occurs twice is used.
  EXPECT_EQ(ToUtf8(ZoneNameToOffsetText(u"EST")), "+1100");
  EXPECT_EQ(ToUtf8(ZoneNameToOffsetText(u"cdt")), "+1030");
  EXPECT_EQ(ToUtf8(ZoneNameToOffsetText(u"WST")), "+0900");
  EXPECT_EQ(ToUtf8(ZoneNameToOffsetText(u"Z")), "+0000");
  EXPECT_EQ(ToUtf8(ZoneNameToOffsetText(u"NOPE")), "-0000");
  EXPECT_EQ(ToUtf8(ZoneNameToOffsetText(u"a")), "+0100");
  EXPECT_EQ(ToUtf8(ZoneNameToOffsetText(u"Mehsz")), "+0300");
  EXPECT_EQ(ToUtf8(ZoneNameToOffsetText(u"UTCX")), "-0000");
  EXPECT_EQ(ToUtf8(ZoneNameToOffsetText(u"")), "-0000");
}

TEST(InternetDateNames, OffsetText) {
  const TDateTime hour = 1.0 / 24;
  const struct {
    const char16_t* text;
    TDateTime offset;
  } cases[] = {
      {u"GMT", 0},
      {u"+0200", 2 * hour},
      {u"-0130", -1.5 * hour},
      {u"EST", 11 * hour},
      {u"est", 11 * hour},
      {u"CST", 10.5 * hour},
      {u"NOPE", 0},
      {u"+05:30", 0},
      {u"+2500", 0},
      {u"+0260", 0},
      {u"", 0},
      {u"  +0100 (CET)", hour},
      {u"-0000", 0},
      {u"+01z0", 0},
      {u"0100", 0},
      {u"+x1x2", hour + 2 * hour / 60},  // each field is read as any integer
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(OffsetTextToDateTime(c.text), c.offset, 1e-9) << ToUtf8(c.text);
  }
}

TEST(InternetDateFormat, WritesHttpAndCookieForms) {
  EXPECT_EQ(ToUtf8(FormatHttpDate(kRfc)), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(ToUtf8(FormatCookieDate(kRfc)), "Sun, 06-Nov-1994 08:49:37 GMT");
  // Day names across leap days, the epoch of the type and dates before it.
  EXPECT_EQ(ToUtf8(FormatHttpDate(DT(2000, 2, 29, 23, 59, 59))), "Tue, 29 Feb 2000 23:59:59 GMT");
  EXPECT_EQ(ToUtf8(FormatHttpDate(0)), "Sat, 30 Dec 1899 00:00:00 GMT");
  EXPECT_EQ(ToUtf8(FormatHttpDate(DT(1800, 1, 1, 12))), "Wed, 01 Jan 1800 12:00:00 GMT");
  EXPECT_EQ(ToUtf8(FormatCookieDate(DT(5, 3, 1))), "Tue, 01-Mar-05 00:00:00 GMT");
  // Values the calendar cannot show stay inside it instead of failing.
  EXPECT_EQ(ToUtf8(FormatCookieDate(1e12)), "Fri, 31-Dec-9999 23:59:59 GMT");
  EXPECT_EQ(ToUtf8(FormatHttpDate(-1e12)), "Mon, 01 Jan 0001 00:00:00 GMT");
}

TEST(InternetDateFormat, FormattedDatesParseBack) {
  for (TDateTime v : {DT(1970, 1, 1), DT(1900, 3, 1, 1, 2, 3), DT(2038, 1, 19, 3, 14, 8),
                      DT(2024, 12, 31, 23, 59, 59), DT(1850, 7, 4, 6, 30)}) {
    for (const String& text : {FormatHttpDate(v), FormatCookieDate(v)}) {
      String rest = text;
      TDateTime back = 0;
      ASSERT_TRUE(ParseInternetDate(rest, back)) << ToUtf8(text);
      EXPECT_EQ(Show(back), Show(v)) << ToUtf8(text);
      EXPECT_EQ(ToUtf8(rest), "GMT");
    }
  }
}

TEST(InternetDateLocal, ConvertsThroughTheZoneOfTheText) {
  ScopedTZ tz("UTC0");
  const struct {
    const char16_t* text;
    TDateTime local;
  } cases[] = {
      {u"Sun, 06 Nov 1994 08:49:37 GMT", kRfc},
      {u"Sun, 06 Nov 1994 08:49:37 +0200", DT(1994, 11, 6, 6, 49, 37)},
      {u"Sun, 06 Nov 1994 08:49:37 -0500", DT(1994, 11, 6, 13, 49, 37)},
      {u"Sun, 06 Nov 1994 08:49:37 EST", DT(1994, 11, 5, 21, 49, 37)},  // +1100
      {u"Sun, 06 Nov 1994 08:49:37 Mars/Olympus", kRfc},
      {u"Sun Nov  6 08:49:37 1994", kRfc},
      {u"", 0},
      {u"garbage", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(InternetDateToLocal(c.text)), Show(c.local)) << ToUtf8(c.text);
  }
}

TEST(InternetDateLocal, AppliesTheHostZone) {
  {
    ScopedTZ tz("<+0530>-5:30");
    EXPECT_NEAR(LocalOffsetFromUTC(), 5.5 / 24, 1e-9);
    EXPECT_EQ(Show(InternetDateToLocal(u"Sun, 06 Nov 1994 08:49:37 GMT")),
              Show(DT(1994, 11, 6, 14, 19, 37)));
    EXPECT_EQ(ToUtf8(LocalToHttpDate(DT(1994, 11, 6, 14, 19, 37))),
              "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(ToUtf8(LocalToCookieDate(DT(1994, 11, 6, 4, 19, 37))),
              "Sat, 05-Nov-1994 22:49:37 GMT");
  }
  {
    ScopedTZ tz("<-03>3");  // west of Greenwich: the offset is negative
    EXPECT_NEAR(LocalOffsetFromUTC(), -3.0 / 24, 1e-9);
    EXPECT_EQ(Show(InternetDateToLocal(u"Sun, 06 Nov 1994 01:00:00 GMT")),
              Show(DT(1994, 11, 5, 22)));
  }
}

TEST(TimeZoneQuery, ReportsBiasesWithWindowsSigns) {
  {
    ScopedTZ tz("UTC0");
    TTimeZoneInformation info;
    EXPECT_EQ(GetTimeZoneInformation(info), TIME_ZONE_ID_UNKNOWN);
    EXPECT_EQ(info.Bias, 0);
  }
  {
    // Central Europe: base bias -60, one more hour east in summer.
    ScopedTZ tz("CET-1CEST,M3.5.0,M10.5.0/3");
    TTimeZoneInformation info;
    const uint32_t id = GetTimeZoneInformation(info);
    ASSERT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT);
    EXPECT_EQ(info.Bias, -60);
    EXPECT_EQ(info.StandardBias, 0);
    EXPECT_EQ(info.DaylightBias, -60);
    EXPECT_NEAR(LocalOffsetFromUTC(), (id == TIME_ZONE_ID_DAYLIGHT ? 2.0 : 1.0) / 24, 1e-9);
  }
  {
    // Southern hemisphere: summer is at the other end of the year.
    ScopedTZ tz("AEST-10AEDT,M10.1.0,M4.1.0/3");
    TTimeZoneInformation info;
    const uint32_t id = GetTimeZoneInformation(info);
    ASSERT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT);
    EXPECT_EQ(info.Bias, -600);
    EXPECT_EQ(info.DaylightBias, -60);
  }
  {
    // Daylight time all year round still counts the daylight hour.
    ScopedTZ tz("XST-1XDT,J1/0,J365/25");
    EXPECT_NEAR(LocalOffsetFromUTC(), 2.0 / 24, 1e-9);
  }
}

// The one-reading bias is the sum the full query's parts make, in zones
// without daylight time, in either season north and south, and in a zone
// that keeps daylight time all year.
TEST(TimeZoneQuery, CurrentBiasIsTheSumOfTheQuerysParts) {
  for (const char* zone :
       {"UTC0", "<+0530>-5:30", "<-03>3", "CET-1CEST,M3.5.0,M10.5.0/3", "CET-1CEST,J1/0,J365/25",
        "AEST-10AEDT,M10.1.0,M4.1.0/3", "XST-1XDT,J1/0,J365/25", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
    ScopedTZ tz(zone);
    TTimeZoneInformation info;
    const uint32_t id = GetTimeZoneInformation(info);
    ASSERT_NE(id, TIME_ZONE_ID_INVALID) << zone;
    const int32_t season = id == TIME_ZONE_ID_DAYLIGHT   ? info.DaylightBias
                           : id == TIME_ZONE_ID_STANDARD ? info.StandardBias
                                                         : 0;
    int32_t bias = 12345;
    ASSERT_TRUE(GetCurrentTimeZoneBias(bias)) << zone;
    EXPECT_EQ(bias, info.Bias + season) << zone;
  }
}

TEST(TimeZoneQuery, NowIsLocalTime) {
  ScopedTZ tz("<+0530>-5:30");
  const time_t before = std::time(nullptr);
  const TDateTime now = Now();
  // Seconds since the Unix epoch, read back from the local value.
  const double utcSeconds = (now - DT(1970, 1, 1) - 5.5 / 24) * 86400;
  EXPECT_NEAR(utcSeconds, static_cast<double>(before), 5);
}

}  // namespace
}  // namespace wb

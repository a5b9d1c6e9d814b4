#include "net/IdSpeedMeter.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace wb {
namespace {

using Clock = TIdSpeedMeter::TClock;
using std::chrono::milliseconds;

struct Arrival {
  int AtMs;
  int64_t Bytes;
};

struct MeterCase {
  const char* Name;
  int64_t Limit;  // bytes per second
  int SpanMs;
  std::vector<Arrival> Arrivals;  // in time order
  int FirstSlowMs;                // -1: never within the run
};

// The first millisecond at which the meter finds the transfer too slow,
// asked every millisecond as a reader that wakes often would, or -1.
int FirstSlow(const MeterCase& ACase, int ARunMs) {
  const Clock::time_point start{};
  TIdSpeedMeter meter;
  meter.Start(ACase.Limit, ACase.SpanMs, start);
  size_t next = 0;
  for (int ms = 0; ms <= ARunMs; ++ms) {
    const Clock::time_point now = start + milliseconds(ms);
    while (next < ACase.Arrivals.size() && ACase.Arrivals[next].AtMs == ms) {
      meter.Add(ACase.Arrivals[next++].Bytes, now);
    }
    if (meter.TooSlow(now)) return ms;
  }
  return -1;
}

std::vector<Arrival> Every(int AFromMs, int AToMs, int AStepMs, int64_t ABytes) {
  std::vector<Arrival> arrivals;
  for (int ms = AFromMs; ms < AToMs; ms += AStepMs) arrivals.push_back({ms, ABytes});
  return arrivals;
}

std::vector<Arrival> Then(std::vector<Arrival> AFirst, const std::vector<Arrival>& ASecond) {
  AFirst.insert(AFirst.end(), ASecond.begin(), ASecond.end());
  return AFirst;
}

// The rate is the rate of the last span: a slow stretch is found one span
// after it began (and at most a bucket later), whatever came before it.
TEST(IdSpeedMeter, FindsASlowSpanOneSpanAfterItBegan) {
  const std::vector<MeterCase> cases = {
      {"one byte a second against 2 over 3 s", 2, 3000, Every(0, 20000, 1000, 1), 3000},
      {"nothing at all", 100, 1000, {}, 1000},
      {"exactly at the limit", 100, 1000, Every(0, 8000, 100, 10), -1},
      {"a burst, then a trickle", 1000, 1000, Then({{0, 5000}}, Every(50, 8000, 50, 1)), 1100},
      {"fast for 5 s, then nothing", 1000, 1000, Every(0, 5000, 10, 100), 6000},
      {"fast for 5 s, then a trickle", 1000, 1000,
       Then(Every(0, 5000, 10, 100), Every(5000, 9000, 100, 1)), 6000},
      {"a limit of 0 is off", 0, 1000, {}, -1},
      {"a span of 0 is off", 100, 0, {}, -1},
  };
  for (const MeterCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int found = FirstSlow(c, 8000);
    if (c.FirstSlowMs < 0) {
      EXPECT_EQ(found, -1);
    } else {
      EXPECT_GE(found, c.FirstSlowMs);
      EXPECT_LE(found, c.FirstSlowMs + c.SpanMs / TIdSpeedMeter::Buckets);
    }
  }
}

TEST(IdSpeedMeter, NextCheckIsTheEndOfTheFirstSpanThenEachBucket) {
  const Clock::time_point start{};
  TIdSpeedMeter meter;
  meter.Start(10, 1000, start);
  EXPECT_EQ(meter.NextCheck(start), start + milliseconds(1000));
  EXPECT_EQ(meter.NextCheck(start + milliseconds(999)), start + milliseconds(1000));
  EXPECT_EQ(meter.NextCheck(start + milliseconds(1000)), start + milliseconds(1100));
  EXPECT_EQ(meter.NextCheck(start + milliseconds(1150)), start + milliseconds(1200));
  // Starting again measures afresh.
  meter.Start(10, 500, start + milliseconds(2000));
  EXPECT_FALSE(meter.TooSlow(start + milliseconds(2499)));
  EXPECT_TRUE(meter.TooSlow(start + milliseconds(2500)));
}

// Buckets passed over without a look carried nothing, also where the ring
// has come round to a bucket that held bytes before.
TEST(IdSpeedMeter, BucketsPassedOverAreEmptied) {
  const Clock::time_point start{};
  TIdSpeedMeter meter;
  meter.Start(10, 1000, start);
  meter.Add(1000, start);
  meter.Add(1, start + milliseconds(1150));
  EXPECT_TRUE(meter.TooSlow(start + milliseconds(2100)));
  meter.Add(1000, start + milliseconds(5000));
  EXPECT_TRUE(meter.TooSlow(start + milliseconds(5000)));
  EXPECT_FALSE(meter.TooSlow(start + milliseconds(6000)));
}

// A limit too large to multiply by the span still finds any transfer slow.
TEST(IdSpeedMeter, AHugeLimitDoesNotOverflow) {
  const Clock::time_point start{};
  TIdSpeedMeter meter;
  meter.Start(INT64_MAX, 1000, start);
  meter.Add(INT64_MAX / 4, start);
  EXPECT_TRUE(meter.TooSlow(start + milliseconds(1000)));
}

}  // namespace
}  // namespace wb

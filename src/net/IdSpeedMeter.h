// The rate of a transfer over its last few seconds, for a low-speed limit.
//
// Bytes are counted into buckets of a tenth of the span each, a ring of
// whole buckets plus the one being filled. Once a whole span has passed
// since the start, the span that ended at the last bucket boundary is
// measured: fewer bytes than the limit over it makes the transfer too
// slow. So a rate that falls below the limit is found one span (and at
// most one bucket) after it fell, whatever the transfer did before; a fast
// start does not buy a slow tail a second span.
//
// Every operation takes the time from the caller, who reads the clock once
// for all its limits.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "platform/Types.h"

namespace wb {

class WIREBENCH_EXPORT TIdSpeedMeter {
 public:
  using TClock = std::chrono::steady_clock;

  static constexpr int Buckets = 10;

  // Measures from ANow on: ABytesPerSecond over ASpanMs. Either <= 0 turns
  // the meter off.
  void Start(int64_t ABytesPerSecond, int ASpanMs, TClock::time_point ANow);
  bool Active() const { return FLimit > 0; }

  void Add(int64_t ABytes, TClock::time_point ANow);
  // Whether the last whole span carried fewer bytes than the limit asks.
  // False until a span has passed since Start, and while off.
  bool TooSlow(TClock::time_point ANow);
  // The next time at which TooSlow can change its answer: the end of the
  // first span, then each bucket boundary.
  TClock::time_point NextCheck(TClock::time_point ANow) const;

 private:
  int64_t BucketAt(TClock::time_point ANow) const;
  // Makes ABucket the one being filled; the whole buckets it passes over
  // carried nothing.
  void MoveTo(int64_t ABucket);

  int64_t FLimit = 0;
  int64_t FNeeded = 0;
  TClock::time_point FStart{};
  TClock::duration FBucketLength{1};
  // Whole buckets and the one being filled (FCurrent), by index modulo
  // the ring's size.
  std::array<int64_t, Buckets + 1> FBytes{};
  int64_t FCurrent = 0;
};

}  // namespace wb

/*
 * Keeps the meter's ring of eleven byte counters, indexed by bucket number since Start modulo the
 * ring size; Add and TooSlow both first advance the ring to the caller's time, zeroing the buckets
 * skipped, before touching the counters.
 */
#include "net/IdSpeedMeter.h"

#include <algorithm>
#include <limits>

namespace wb {

namespace {

constexpr int64_t RingSize = TIdSpeedMeter::Buckets + 1;

}  // namespace

void TIdSpeedMeter::Start(int64_t ABytesPerSecond, int ASpanMs, TClock::time_point ANow) {
  const bool on = ABytesPerSecond > 0 && ASpanMs > 0;
  // Example: 1000 bytes per second over 5000 ms needs 5000 bytes per span, and each bucket lasts
  // 500 ms.
  FLimit = on ? ABytesPerSecond : 0;
  // Bytes a span at the limit carries, without overflow for any limit a
  // program can set.
  FNeeded = !on ? 0
            : FLimit > std::numeric_limits<int64_t>::max() / ASpanMs
                ? std::numeric_limits<int64_t>::max()
                : FLimit * ASpanMs / 1000;
  FStart = ANow;
  // When the meter is off, a 1 ms span keeps the length positive, and the one-tick floor keeps
  // BucketAt from dividing by zero.
  FBucketLength = std::max<TClock::duration>(
      std::chrono::duration_cast<TClock::duration>(std::chrono::milliseconds(on ? ASpanMs : 1)) /
          Buckets,
      TClock::duration{1});
  FBytes.fill(0);
  FCurrent = 0;
}

int64_t TIdSpeedMeter::BucketAt(TClock::time_point ANow) const {
  return ANow <= FStart ? 0 : (ANow - FStart) / FBucketLength;
}

void TIdSpeedMeter::MoveTo(int64_t ABucket) {
  if (ABucket <= FCurrent) return;
  // A jump of more than a ring's worth, such as from bucket 3 to 40, clears all eleven slots once.
  const int64_t passed = std::min(ABucket - FCurrent, RingSize);
  for (int64_t i = 1; i <= passed; ++i) FBytes[static_cast<size_t>((FCurrent + i) % RingSize)] = 0;
  FCurrent = ABucket;
}

void TIdSpeedMeter::Add(int64_t ABytes, TClock::time_point ANow) {
  if (!Active()) return;
  MoveTo(BucketAt(ANow));
  FBytes[static_cast<size_t>(FCurrent % RingSize)] += ABytes;
}

bool TIdSpeedMeter::TooSlow(TClock::time_point ANow) {
  if (!Active()) return false;
  const int64_t bucket = BucketAt(ANow);
  if (bucket < Buckets) return false;
  MoveTo(bucket);
  int64_t carried = 0;
  for (int64_t i = 1; i <= Buckets; ++i) {
    // FCurrent is at least Buckets here, so the index never goes negative; the bucket still being
    // filled is left out of the sum.
    carried += FBytes[static_cast<size_t>((FCurrent - i) % RingSize)];
  }
  return carried < FNeeded;
}

TIdSpeedMeter::TClock::time_point TIdSpeedMeter::NextCheck(TClock::time_point ANow) const {
  const int64_t next = std::max<int64_t>(BucketAt(ANow) + 1, Buckets);
  return FStart + next * FBucketLength;
}

}  // namespace wb

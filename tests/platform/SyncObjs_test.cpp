#include "platform/SyncObjs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace wb {
namespace {

using namespace std::chrono_literals;

// Waits up to two seconds for a condition another thread makes true.
template <class Pred>
bool WaitFor(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(MultiReadExclusiveWrite, WriterReentersAndReadsWhileOthersWait) {
  TMultiReadExclusiveWriteSynchronizer lock;
  std::atomic<bool> otherIn{false};
  lock.BeginWrite();
  lock.BeginWrite();
  lock.BeginRead();  // the writer may read its own data
  std::thread reader([&] {
    TReadLockGuard guard(lock);
    otherIn = true;
  });
  lock.EndRead();
  lock.EndWrite();
  ASSERT_TRUE(WaitFor([&] { return lock.WaitingReaders() == 1; })) << "the reader never queued";
  EXPECT_FALSE(otherIn) << "a reader got in while the writer still held one level";
  lock.EndWrite();
  EXPECT_TRUE(WaitFor([&] { return otherIn.load(); }));
  reader.join();
}

TEST(MultiReadExclusiveWrite, ReadersShareAndWriterWaitsForThem) {
  TMultiReadExclusiveWriteSynchronizer lock;
  std::atomic<int> inside{0};
  std::atomic<bool> release{false};
  std::atomic<bool> writerIn{false};
  auto reader = [&] {
    TReadLockGuard guard(lock);
    ++inside;
    WaitFor([&] { return release.load(); });
  };
  std::thread r1(reader), r2(reader);
  ASSERT_TRUE(WaitFor([&] { return inside.load() == 2; })) << "readers did not share the lock";
  std::thread writer([&] {
    TWriteLockGuard guard(lock);
    writerIn = true;
  });
  ASSERT_TRUE(WaitFor([&] { return lock.WaitingWriters() == 1; })) << "the writer never queued";
  EXPECT_FALSE(writerIn);
  release = true;
  r1.join();
  r2.join();
  EXPECT_TRUE(WaitFor([&] { return writerIn.load(); }));
  writer.join();
}

TEST(MultiReadExclusiveWrite, NestedReadPassesAWaitingWriter) {
  TMultiReadExclusiveWriteSynchronizer lock;
  std::atomic<bool> writerIn{false};
  lock.BeginRead();
  std::thread writer([&] {
    TWriteLockGuard guard(lock);
    writerIn = true;
  });
  ASSERT_TRUE(WaitFor([&] { return lock.WaitingWriters() == 1; })) << "the writer never queued";
  lock.BeginRead();  // would deadlock if it queued behind the writer
  lock.EndRead();
  EXPECT_FALSE(writerIn);
  lock.EndRead();
  EXPECT_TRUE(WaitFor([&] { return writerIn.load(); }));
  writer.join();
}

TEST(MultiReadExclusiveWrite, ReaderUpgradesButTwoUpgradersDoNotDeadlock) {
  TMultiReadExclusiveWriteSynchronizer lock;
  lock.BeginRead();
  lock.BeginWrite();  // sole reader: upgrades at once
  lock.EndWrite();
  std::atomic<bool> otherReading{false};
  std::atomic<bool> otherRaised{false};
  std::atomic<bool> otherDone{false};
  std::thread other([&] {
    lock.BeginRead();
    otherReading = true;
    WaitFor([&] { return otherDone.load(); });
    try {
      lock.BeginWrite();
      lock.EndWrite();
    } catch (const ESyncObjectException&) {
      otherRaised = true;
    }
    lock.EndRead();
  });
  ASSERT_TRUE(WaitFor([&] { return otherReading.load(); }));
  // This thread starts to upgrade while the other reader is still inside; the
  // other thread's own upgrade must then raise rather than wait for us.
  std::thread release([&] {
    WaitFor([&] { return lock.WaitingWriters() == 1; });
    otherDone = true;
  });
  try {
    lock.BeginWrite();
    EXPECT_TRUE(otherRaised);
    lock.EndWrite();
  } catch (const ESyncObjectException&) {
    ADD_FAILURE() << "the first upgrader was refused";
  }
  lock.EndRead();
  release.join();
  other.join();
}

TEST(MultiReadExclusiveWrite, ConcurrentReadersAndWritersSeeConsistentState) {
  TMultiReadExclusiveWriteSynchronizer lock;
  long a = 0, b = 0;  // a writer keeps them equal; plain longs so a sanitizer sees any race
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        TReadLockGuard guard(lock);
        if (a != b) ++torn;
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        TWriteLockGuard outer(lock);
        ++a;
        TWriteLockGuard inner(lock);
        TReadLockGuard read(lock);
        ++b;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(a, 4000);
  EXPECT_EQ(b, 4000);
}

// Readers, writers and readers that upgrade, all at once: a release that
// woke the wrong threads (or too few) would leave one waiting for good.
TEST(MultiReadExclusiveWrite, EveryWaitingThreadGetsItsTurn) {
  TMultiReadExclusiveWriteSynchronizer lock;
  long value = 0;
  std::atomic<long> upgrades{0};
  std::atomic<long> seen{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) {
        TReadLockGuard guard(lock);
        seen += value >= 0;
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1500; ++i) {
        TWriteLockGuard guard(lock);
        ++value;
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        TReadLockGuard read(lock);
        try {
          TWriteLockGuard write(lock);
          ++value;
          ++upgrades;
        } catch (const ESyncObjectException&) {
          // the other upgrader was first: this one stays a reader
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(seen.load(), 9000);
  EXPECT_EQ(value, 3000 + upgrades.load());
  EXPECT_GT(upgrades.load(), 0);
}

}  // namespace
}  // namespace wb

// Locks of the class library that std:: does not provide as such.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/SysUtils.h"

namespace wb {

// Raised when a lock is used in a way that could only deadlock.
class WIREBENCH_EXPORT ESyncObjectException : public Exception {
 public:
  using Exception::Exception;
};

// Many readers or one writer. Unlike std::shared_mutex, the thread that holds
// the write lock may take it again and may also take the read lock (a cookie
// store's assignment clears the store while holding the write lock, and the
// records it frees take the lock once more). A thread that already reads may
// read again even while a writer waits, so nested reads never deadlock; new
// readers otherwise queue behind a waiting writer so writers do not starve.
// Readers and writers wait apart, and a release wakes only those that can
// then go on: one writer when the last reader or a writer leaves and
// writers wait, else every waiting reader.
class WIREBENCH_EXPORT TMultiReadExclusiveWriteSynchronizer {
 public:
  TMultiReadExclusiveWriteSynchronizer() = default;
  TMultiReadExclusiveWriteSynchronizer(const TMultiReadExclusiveWriteSynchronizer&) = delete;
  TMultiReadExclusiveWriteSynchronizer& operator=(const TMultiReadExclusiveWriteSynchronizer&) =
      delete;

  void BeginRead();
  void EndRead();
  // A reader may ask for the write lock: it then waits until the other
  // readers have left. Two readers doing so at once would wait for each other
  // forever, so the second one raises ESyncObjectException instead.
  void BeginWrite();
  void EndWrite();

  // Threads blocked in BeginRead or BeginWrite at this moment, for callers
  // that must know another thread is queued before they go on.
  int WaitingReaders() const;
  int WaitingWriters() const;

 private:
  bool IsWriter(std::thread::id self) const { return FWriteDepth > 0 && FWriter == self; }
  bool CanWrite(std::thread::id self) const;
  // The entry of a reading thread, or null.
  std::pair<std::thread::id, int>* FindReader(std::thread::id self);
  // After a release: wakes the threads that may now go on. Called with
  // FMutex held.
  void WakeWaiters();

  mutable std::mutex FMutex;
  std::condition_variable FReadersMayGo;
  std::condition_variable FWritersMayGo;
  std::thread::id FWriter;
  int FWriteDepth = 0;
  int FWriterReads = 0;  // read locks taken by the writer while it writes
  int FWaitingWriters = 0;
  int FWaitingReaders = 0;
  bool FUpgrading = false;
  // Read depth per reading thread. Readers are few, so a list searched in
  // order is quicker than a map, and its storage stays for the next one.
  std::vector<std::pair<std::thread::id, int>> FReaders;
};

// Scope guards for the two sides of the lock.
class WIREBENCH_EXPORT TReadLockGuard {
 public:
  explicit TReadLockGuard(TMultiReadExclusiveWriteSynchronizer& lock) : FLock(lock) {
    FLock.BeginRead();
  }
  ~TReadLockGuard() { FLock.EndRead(); }
  TReadLockGuard(const TReadLockGuard&) = delete;
  TReadLockGuard& operator=(const TReadLockGuard&) = delete;

 private:
  TMultiReadExclusiveWriteSynchronizer& FLock;
};

class WIREBENCH_EXPORT TWriteLockGuard {
 public:
  explicit TWriteLockGuard(TMultiReadExclusiveWriteSynchronizer& lock) : FLock(lock) {
    FLock.BeginWrite();
  }
  ~TWriteLockGuard() { FLock.EndWrite(); }
  TWriteLockGuard(const TWriteLockGuard&) = delete;
  TWriteLockGuard& operator=(const TWriteLockGuard&) = delete;

 private:
  TMultiReadExclusiveWriteSynchronizer& FLock;
};

}  // namespace wb

/*
 * Implements the reader/writer lock declared in SyncObjs.h. One mutex guards all counters and the
 * per-thread read-depth list, while readers and writers wait on two separate condition variables.
 * Every Begin and End call takes FMutex before changing any state, and each release calls
 * WakeWaiters under that same lock.
 */
#include "platform/SyncObjs.h"

#include "platform/Messages.h"

namespace wb {

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
  const auto self = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(FMutex);
  if (IsWriter(self)) {
    ++FWriterReads;
    return;
  }
  if (auto* reader = FindReader(self)) {
    ++reader->second;
    return;
  }
  ++FWaitingReaders;
  FReadersMayGo.wait(guard, [this] { return FWriteDepth == 0 && FWaitingWriters == 0; });
  --FWaitingReaders;
  FReaders.emplace_back(self, 1);
}

std::pair<std::thread::id, int>* TMultiReadExclusiveWriteSynchronizer::FindReader(
    std::thread::id self) {
  for (auto& reader : FReaders) {
    if (reader.first == self) return &reader;
  }
  return nullptr;
}

int TMultiReadExclusiveWriteSynchronizer::WaitingReaders() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FWaitingReaders;
}

int TMultiReadExclusiveWriteSynchronizer::WaitingWriters() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FWaitingWriters;
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
  const auto self = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(FMutex);
  // Read locks the writer took while writing are given back first; once those are gone, EndRead
  // falls through to the read entry it held before upgrading.
  if (IsWriter(self) && FWriterReads > 0) {
    --FWriterReads;
    return;
  }
  auto* reader = FindReader(self);
  if (!reader) return;  // unbalanced release: nothing to give back
  if (--reader->second == 0) {
    *reader = FReaders.back();
    FReaders.pop_back();
    // Waiters are woken only when a thread stops reading altogether; a nested EndRead changes
    // nothing they wait for.
    WakeWaiters();
  }
}

void TMultiReadExclusiveWriteSynchronizer::WakeWaiters() {
  if (FWriteDepth > 0) return;
  if (FWaitingWriters > 0) {
    // Readers still inside keep every writer waiting, except a reader that
    // waits to write itself: it alone can go on when it is the last one.
    if (FReaders.empty())
      FWritersMayGo.notify_one();
    else if (FUpgrading && FReaders.size() == 1)
      FWritersMayGo.notify_all();  // the upgrading one is among them
    return;
  }
  if (FWaitingReaders > 0) FReadersMayGo.notify_all();
}

bool TMultiReadExclusiveWriteSynchronizer::CanWrite(std::thread::id self) const {
  if (FWriteDepth > 0) return false;
  if (FReaders.empty()) return true;
  // The caller being the only remaining reader is the upgrade case; it keeps its read entry while
  // it writes.
  return FReaders.size() == 1 && FReaders.front().first == self;
}

void TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
  const auto self = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(FMutex);
  if (IsWriter(self)) {
    ++FWriteDepth;
    return;
  }
  const bool upgrade = FindReader(self) != nullptr;
  if (upgrade) {
    // This check runs before FWaitingWriters is raised, so the throw leaves no waiting count
    // behind.
    if (FUpgrading) throw ESyncObjectException(RSTwoReadersUpgrading);
    FUpgrading = true;
  }
  ++FWaitingWriters;
  FWritersMayGo.wait(guard, [this, self] { return CanWrite(self); });
  --FWaitingWriters;
  if (upgrade) FUpgrading = false;
  FWriter = self;
  FWriteDepth = 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
  const auto self = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(FMutex);
  if (!IsWriter(self)) return;  // unbalanced release: nothing to give back
  if (--FWriteDepth == 0) {
    FWriter = std::thread::id();
    // Read locks taken during the write and not yet released are dropped along with it.
    FWriterReads = 0;
    WakeWaiters();
  }
}

}  // namespace wb

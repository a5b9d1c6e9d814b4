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
  auto it = FReaders.find(self);
  if (it != FReaders.end()) {
    ++it->second;
    return;
  }
  ++FWaitingReaders;
  FChanged.wait(guard, [this] { return FWriteDepth == 0 && FWaitingWriters == 0; });
  --FWaitingReaders;
  FReaders.emplace(self, 1);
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
  if (IsWriter(self) && FWriterReads > 0) {
    --FWriterReads;
    return;
  }
  auto it = FReaders.find(self);
  if (it == FReaders.end()) return;  // unbalanced release: nothing to give back
  if (--it->second == 0) {
    FReaders.erase(it);
    FChanged.notify_all();
  }
}

bool TMultiReadExclusiveWriteSynchronizer::CanWrite(std::thread::id self) const {
  if (FWriteDepth > 0) return false;
  if (FReaders.empty()) return true;
  return FReaders.size() == 1 && FReaders.begin()->first == self;
}

void TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
  const auto self = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(FMutex);
  if (IsWriter(self)) {
    ++FWriteDepth;
    return;
  }
  const bool upgrade = FReaders.count(self) != 0;
  if (upgrade) {
    if (FUpgrading) throw ESyncObjectException(RSTwoReadersUpgrading);
    FUpgrading = true;
  }
  ++FWaitingWriters;
  FChanged.wait(guard, [this, self] { return CanWrite(self); });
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
    FWriterReads = 0;
    FChanged.notify_all();
  }
}

}  // namespace wb

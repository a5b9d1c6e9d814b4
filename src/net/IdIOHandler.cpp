// Handler classes, connection state and the write side of the I/O handler.
#include "net/IdIOHandler.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/IdExceptionCore.h"
#include "net/IdStack.h"
#include "net/IdWinsock2.h"
#include "net/Messages.h"
#include "platform/Classes.h"
#include "platform/ScopeGuard.h"

namespace wb {

namespace {

// How many reads may keep what a departed peer left in the receive queue.
constexpr int kMaxKeptReads = 64;

std::vector<TIdIOHandlerClass>& Registry() {
  static std::vector<TIdIOHandlerClass> registry;
  return registry;
}

TIdIOHandlerClass& DefaultClassSlot() {
  static TIdIOHandlerClass defaultClass = nullptr;
  return defaultClass;
}

// The run of ABuffer from AOffset, limited to ALength when that is >= 0.
int64_t WriteCount(const TIdBytes& ABuffer, int ALength, int AOffset) {
  if (AOffset < 0) return 0;
  int64_t count = static_cast<int64_t>(ABuffer.size()) - AOffset;
  if (ALength >= 0) count = std::min<int64_t>(count, ALength);
  return count;
}

TIdBytes BigEndianBytes(uint64_t AValue, int AWidth) {
  TIdBytes bytes(static_cast<size_t>(AWidth));
  for (int i = AWidth - 1; i >= 0; --i) {
    bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(AValue & 0xFF);
    AValue >>= 8;
  }
  return bytes;
}

}  // namespace

// --- handler classes ------------------------------------------------------------

const TIdIOHandlerClassInfo TIdIOHandler::ClassInfo{u"TIdIOHandler", nullptr, nullptr};

bool TIdIOHandlerClassInfo::InheritsFrom(const TIdIOHandlerClassInfo* ABase) const {
  for (const TIdIOHandlerClassInfo* cls = this; cls; cls = cls->Parent) {
    if (cls == ABase) return true;
  }
  return false;
}

void TIdIOHandler::RegisterIOHandler(TIdIOHandlerClass AClass) {
  if (!AClass) return;
  auto& registry = Registry();
  if (std::find(registry.begin(), registry.end(), AClass) == registry.end())
    registry.push_back(AClass);
}

void TIdIOHandler::SetDefaultClass(TIdIOHandlerClass AClass) {
  DefaultClassSlot() = AClass;
  RegisterIOHandler(AClass);
}

TIdIOHandlerClass TIdIOHandler::DefaultClass() {
  return DefaultClassSlot();
}

TIdIOHandler* TIdIOHandler::MakeDefaultIOHandler(TComponent* AOwner) {
  TIdIOHandlerClass cls = DefaultClassSlot();
  if (!cls || !cls->Create) {
    throw EIdException(
        FormatInvariant(RSNoIOHandlerOfType, {String(TIdIOHandler::ClassInfo.ClassName)}));
  }
  return cls->Create(AOwner);
}

TIdIOHandler* TIdIOHandler::MakeIOHandler(TIdIOHandlerClass ABaseType, TComponent* AOwner) {
  const auto& registry = Registry();
  for (auto it = registry.rbegin(); it != registry.rend(); ++it) {
    if ((*it)->Create && (*it)->InheritsFrom(ABaseType)) return (*it)->Create(AOwner);
  }
  const Char* name = ABaseType ? ABaseType->ClassName : TIdIOHandler::ClassInfo.ClassName;
  throw EIdException(FormatInvariant(RSNoIOHandlerOfType, {String(name)}));
}

// --- life cycle -------------------------------------------------------------------

void TIdIOHandler::SetUpComponent() {
  TIdComponent::SetUpComponent();
  FInputBuffer =
      std::make_unique<TIdBuffer>([this](TIdBuffer*, int ABytes) { DoWork(wmRead, ABytes); });
  FDefStringEncoding = ResolveTextEncoding(nullptr, nullptr, tekASCII);
}

void TIdIOHandler::BeforeDestruction() {
  // Close is virtual: a transport closes itself here while it is whole.
  std::exception_ptr failure;
  if (FInputBuffer) {
    try {
      Close();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  FWriteBuffer.reset();
  FInputBuffer.reset();
  TIdComponent::BeforeDestruction();
  if (failure) std::rethrow_exception(failure);
}

void TIdIOHandler::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent && AComponent == FIntercept) FIntercept = nullptr;
  TIdComponent::Notification(AComponent, AOperation);
}

void TIdIOHandler::SetIntercept(TIdConnectionIntercept* AValue) {
  if (AValue == FIntercept) return;
  if (FIntercept) RemoveFreeNotification(FIntercept);
  FIntercept = AValue;
  if (AValue) FreeNotification(AValue);
}

void TIdIOHandler::SetRecvBufferSize(int AValue) {
  if (AValue < 1) throw EIdException(RSInvalidRecvBufferSize);
  FRecvBufferSize = AValue;
}

void TIdIOHandler::SetDefStringEncoding(TEncoding* AValue) {
  FDefStringEncoding = ResolveTextEncoding(AValue, nullptr, tekASCII);
}

TEncoding* TIdIOHandler::ResolveEncoding(TEncoding* AByteEncoding) const {
  return ResolveTextEncoding(AByteEncoding, FDefStringEncoding, tekASCII);
}

// --- connection state -----------------------------------------------------------------

void TIdIOHandler::Open() {
  FOpened = false;
  FClosedGracefully = false;
  WriteBufferClear();
  if (FInputBuffer) FInputBuffer->Clear();
  FOpened = true;
}

void TIdIOHandler::Close() {
  TScopeGuard markClosed([&] {
    FOpened = false;
    if (FWriteBuffer) FWriteBuffer->Clear();
  });
  if (FIntercept) FIntercept->Disconnect();
}

void TIdIOHandler::CloseGracefully() {
  FClosedGracefully = true;
}

bool TIdIOHandler::Connected() {
  CheckForDisconnect(false, false);
  const bool bufferEmpty = InputBufferIsEmpty();
  if ((FClosedGracefully || !FInputBuffer) && bufferEmpty) return false;
  return FOpened;
}

bool TIdIOHandler::CheckForDataOnSource(int ATimeout) {
  if (!FInputBuffer) return false;
  const int before = FInputBuffer->Size();
  if (!Connected()) return false;
  if (FInputBuffer->Size() > before) return true;
  return FillInputBuffer(false, ATimeout, false) > 0;
}

bool TIdIOHandler::Readable(int) {
  return false;
}

TIdIOHandler::TReceiveWait TIdIOHandler::ReceiveWithin(int, TIdBytes&, int&) {
  return TReceiveWait::Unsupported;
}

bool TIdIOHandler::Writable(int) {
  return true;
}

// --- limits over many waits ---------------------------------------------------------

void TIdIOHandler::SetDeadline(TClock::time_point ADeadline, const String& AMessage) {
  FHasDeadline = true;
  FDeadline = ADeadline;
  FDeadlineMessage = AMessage;
}

void TIdIOHandler::ClearDeadline() {
  FHasDeadline = false;
}

void TIdIOHandler::SetLowSpeedLimit(int64_t ABytesPerSecond, int ATimeMs, const String& AMessage) {
  FSpeedMeter.Start(ABytesPerSecond, ATimeMs, TClock::now());
  FLowSpeedMessage = AMessage;
}

int TIdIOHandler::LimitedWait(int ATimeout, bool& VLimited) const {
  VLimited = false;
  const bool speed = FSpeedMeter.Active();
  if (!FHasDeadline && !speed) return ATimeout;
  const TClock::time_point now = TClock::now();
  TClock::time_point end = FHasDeadline ? FDeadline : TClock::time_point::max();
  // A quiet transfer is judged at the next point where its rate can be.
  if (speed) end = std::min(end, FSpeedMeter.NextCheck(now));
  const int64_t left =
      std::clamp<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count(), 0,
                          std::numeric_limits<int>::max());
  if (ATimeout >= 0 && ATimeout <= left) return ATimeout;
  VLimited = true;
  return static_cast<int>(left);
}

void TIdIOHandler::CountTransferred(int64_t ABytes) {
  if (FSpeedMeter.Active()) FSpeedMeter.Add(ABytes, TClock::now());
}

void TIdIOHandler::CheckTransferLimits() {
  if (!FHasDeadline && !FSpeedMeter.Active()) return;
  const TClock::time_point now = TClock::now();
  if (FHasDeadline && now >= FDeadline) throw EIdReadTimeout(FDeadlineMessage);
  if (FSpeedMeter.TooSlow(now)) throw EIdReadTimeout(FLowSpeedMessage);
}

bool TIdIOHandler::InputBufferIsEmpty() const {
  return !FInputBuffer || FInputBuffer->Size() == 0;
}

void TIdIOHandler::InputBufferToStream(TStream& AStream, int AByteCount) {
  if (FInputBuffer) FInputBuffer->ExtractToStream(AStream, AByteCount);
}

String TIdIOHandler::InputBufferAsString(TEncoding* AByteEncoding) {
  if (!FInputBuffer) return String();
  return FInputBuffer->ExtractToString(-1, ResolveEncoding(AByteEncoding));
}

// --- writing ------------------------------------------------------------------------------

void TIdIOHandler::Write(const TIdBytes& ABuffer, int ALength, int AOffset) {
  const int64_t count = WriteCount(ABuffer, ALength, AOffset);
  if (count < 1) return;
  if (!FWriteBuffer) {
    WriteDirect(ABuffer, static_cast<int>(count), AOffset);
    return;
  }
  FWriteBuffer->Write(ABuffer, static_cast<int>(count), AOffset);
  const int threshold = FWriteBufferThreshold;
  if (threshold > 0) {
    // Coalesce: the transport sees writes of exactly the threshold size.
    while (FWriteBuffer && FWriteBuffer->Size() >= threshold) WriteBufferFlush(threshold);
  }
}

// A peer that refuses what is sent often answers first and then resets the
// connection; its answer waits in the receive queue, which the close would
// drop. It is moved to the input buffer so a caller can still read it. A
// peer that is gone sends nothing more, so this ends.
void TIdIOHandler::KeepArrivedInput() {
  try {
    for (int reads = 0; reads < kMaxKeptReads; ++reads) {
      if (FillInputBuffer(false, 0, false) <= 0) return;
    }
  } catch (const std::exception&) {
    // The failed write is what the caller hears about.
  }
}

// Socket errors after which the peer is gone rather than the call wrong:
// shutdown, connection aborted, connection reset.
bool TIdIOHandler::PeerIsGone(int AError) {
  return AError == WSAESHUTDOWN || AError == WSAECONNABORTED || AError == WSAECONNRESET;
}

// One send. When it finds the peer gone, what the peer sent before it went
// is kept for reading and the connection is closed before the error goes
// up; other errors raise with the connection still open.
int TIdIOHandler::SendOrLetGo(const TIdBytes& ABlock, int AOffset, int ALength) {
  const auto letGo = [this] {
    KeepArrivedInput();
    FClosedGracefully = true;
    Close();
  };
  int written = 0;
  try {
    written = WriteToTransport(ABlock, AOffset, ALength);
  } catch (const EIdSocketError& e) {
    if (PeerIsGone(e.LastError())) letGo();
    throw;
  }
  if (written < 0) {
    const int error =
        StackInstance->CheckForSocketError(written, {WSAESHUTDOWN, WSAECONNABORTED, WSAECONNRESET});
    letGo();
    StackInstance->RaiseSocketError(error);
  }
  return written;
}

void TIdIOHandler::WriteDirect(const TIdBytes& ABuffer, int ALength, int AOffset) {
  CheckForDisconnect(true, true);
  const int64_t count = WriteCount(ABuffer, ALength, AOffset);
  if (count < 1) return;
  // An intercept may change what it is given, so it gets a copy; without
  // one the caller's bytes are sent where they are.
  TIdBytes intercepted;
  const TIdBytes* block = &ABuffer;
  int start = AOffset;
  int length = static_cast<int>(count);
  if (FIntercept) {
    intercepted.assign(ABuffer.begin() + AOffset, ABuffer.begin() + AOffset + count);
    FIntercept->Send(intercepted);
    block = &intercepted;
    start = 0;
    length = static_cast<int>(intercepted.size());
  }
  int position = 0;
  while (position < length) {
    // A peer that stops reading would hold a send for ever; under a limit
    // the send waits only as long as the limit lets it.
    for (bool limited = true; limited && (FHasDeadline || FSpeedMeter.Active());) {
      if (Writable(LimitedWait(IdTimeoutWait, limited))) break;
      CheckTransferLimits();
    }
    const int written = SendOrLetGo(*block, start + position, length - position);
    if (written == 0) FClosedGracefully = true;
    CheckForDisconnect(true, false);
    if (written == 0) {
      // The transport took nothing and the check above did not raise
      // (unread input keeps it quiet): end here rather than spin.
      throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
    }
    DoWork(wmWrite, written);
    CountTransferred(written);
    position += written;
    // A peer that takes bytes, only too few, is judged as a quiet one is.
    CheckTransferLimits();
  }
}

void TIdIOHandler::Write(const String& AOut, TEncoding* AByteEncoding) {
  if (AOut.empty()) return;
  Write(ResolveEncoding(AByteEncoding)->GetBytes(AOut));
}

void TIdIOHandler::WriteLn(const String& AOut, TEncoding* AByteEncoding) {
  // One write, so that a line and its break coalesce in the write buffer.
  Write(AOut + u"\r\n", AByteEncoding);
}

void TIdIOHandler::WriteLn(TEncoding* AByteEncoding) {
  WriteLn(String(), AByteEncoding);
}

void TIdIOHandler::Write(TStream& AStream, int64_t ASize, bool AWriteByteCount) {
  int64_t size = ASize;
  if (ASize < 0) {
    const int64_t position = AStream.Position();
    size = AStream.Size() - position;
    AStream.SetPosition(position);
  } else if (ASize == 0) {
    AStream.SetPosition(0);
    size = AStream.Size();
  }
  if (size > std::numeric_limits<int32_t>::max() && !FLargeStream) {
    throw EIdIOHandlerRequiresLargeStream(RSRequiresLargeStream);
  }
  if (AWriteByteCount) {
    Write(FLargeStream ? BigEndianBytes(static_cast<uint64_t>(size), 8)
                       : BigEndianBytes(static_cast<uint32_t>(size), 4));
  }
  WithWork(wmWrite, size, [&] {
    TIdBytes chunk;
    int64_t remaining = size;
    while (remaining > 0) {
      const int64_t want = std::min<int64_t>(std::max(FSendBufferSize, 1), remaining);
      chunk.resize(static_cast<size_t>(want));
      const int64_t got = AStream.Read(chunk.data(), want);
      if (got <= 0) throw EIdNoDataToRead(RSNoDataToRead);
      Write(chunk, static_cast<int>(got), 0);
      remaining -= got;
    }
  });
}

// --- write buffering ----------------------------------------------------------------

void TIdIOHandler::WriteBufferOpen(int AThreshold) {
  if (FWriteBuffer) {
    FWriteBuffer->Clear();
  } else {
    FWriteBuffer = std::make_unique<TIdBuffer>();
  }
  FWriteBufferThreshold = AThreshold;
}

void TIdIOHandler::WriteBufferFlush(int AByteCount) {
  if (!FWriteBuffer || FWriteBuffer->Size() == 0) return;
  TIdBytes bytes;
  FWriteBuffer->ExtractToBytes(bytes, AByteCount);
  WriteDirect(bytes);
}

void TIdIOHandler::WriteBufferClose() {
  TScopeGuard endBuffering([&] { FWriteBuffer.reset(); });
  WriteBufferFlush(-1);
}

void TIdIOHandler::WriteBufferCancel() {
  WriteBufferClear();
  WriteBufferClose();
}

void TIdIOHandler::WriteBufferClear() {
  if (FWriteBuffer) FWriteBuffer->Clear();
}

}  // namespace wb

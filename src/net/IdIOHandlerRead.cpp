// The read side of the I/O handler: filling the input buffer from the
// transport, lines, byte counts, stream bodies and discards.
#include <algorithm>
#include <cstring>
#include <limits>

#include "core/IdExceptionCore.h"
#include "net/IdIOHandler.h"
#include "net/Messages.h"
#include "platform/AsciiText.h"
#include "platform/Classes.h"
#include "platform/ScopeGuard.h"
#include "platform/TextScan.h"

namespace wb {

namespace {

// A count announced by the peer may be far larger than what it will send:
// the target stream is sized ahead by at most this much, then grows as
// bytes arrive.
constexpr int64_t MaxStreamPreSize = 64 * 1024;

// A line terminator in the bytes of the line's encoding. A terminator is a
// character or two, so it is encoded into a small array, not on the heap:
// reading a line should not cost an allocation for it.
class TEncodedTerminator {
 public:
  TEncodedTerminator(StringView ATerminator, const TEncoding& AEncoding) {
    const int length = static_cast<int>(ATerminator.size());
    if (AEncoding.GetMaxByteCount(length) <= static_cast<int>(sizeof(FSmall))) {
      FSize = AEncoding.GetBytes(ATerminator.data(), length, FSmall, sizeof(FSmall));
      FData = FSmall;
    } else {
      FLarge = AEncoding.GetBytes(String(ATerminator));
      FSize = static_cast<int>(FLarge.size());
      FData = FLarge.data();
    }
    if (FSize <= 0) {
      FSmall[0] = 10;
      FSize = 1;
      FData = FSmall;
    }
  }
  TEncodedTerminator(const TEncodedTerminator&) = delete;
  TEncodedTerminator& operator=(const TEncodedTerminator&) = delete;

  const uint8_t* Data() const { return FData; }
  int Size() const { return FSize; }

 private:
  uint8_t FSmall[16] = {};
  TIdBytes FLarge;
  const uint8_t* FData = FSmall;
  int FSize = 0;
};

// Restores a value when the scope ends, whichever way it ends.
template <class T>
class ScopedValue {
 public:
  ScopedValue(T& ASlot, T AValue) : FSlot(ASlot), FSaved(ASlot) { FSlot = AValue; }
  ~ScopedValue() { FSlot = FSaved; }
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;

 private:
  T& FSlot;
  T FSaved;
};

}  // namespace

// --- filling --------------------------------------------------------------------------

// How one fill waits for input and takes it from the transport, for every
// transport alike. It keeps the fill's own time-out across its passes, cut
// to the limits over many waits, and chooses how to receive: in one call
// under a time-out where the transport can (ReceiveWithin), else, and for
// the rest of a wait cut short, a look with Readable and then a read.
// Every look is made now: nothing is kept from one fill to the next.
class TIdIOHandler::TReceivePath {
 public:
  enum class TOutcome {
    Received,  // VCount holds what the transport returned (> 0, 0 or < 0)
    TimedOut,  // the fill's own time-out
    LimitDue,  // a limit's time came: check the limits, then go on
    Gone,      // input showed, but the handler is not open or has no transport
  };

  TReceivePath(TIdIOHandler& AHandler, int ATimeout)
      : FHandler(AHandler),
        FTimeout(ATimeout),
        // Only a wait in milliseconds needs the clock.
        FIdleEnd(ATimeout > 0 ? TClock::now() + std::chrono::milliseconds(ATimeout)
                              : TClock::time_point{}) {}

  // A probe (time-out 0) looks once and is never cut short by a limit.
  bool Probe() const { return FTimeout == 0; }

  // One wait and, when input is there, one read into the handler's scratch.
  TOutcome Next(int& VCount) {
    bool cutShort = false;
    for (;;) {
      bool limited = false;
      const int wait = NextWait(limited);
      TReceiveWait got = TReceiveWait::Unsupported;
      if (!cutShort && wait != 0 && Receivable())
        got = FHandler.ReceiveWithin(wait, Scratch(), VCount);
      // A wait cut short goes round once more with the time that is left,
      // waited for with Readable.
      cutShort = got == TReceiveWait::CutShort;
      if (cutShort) continue;
      if (got == TReceiveWait::Unsupported) {
        if (!FHandler.Readable(wait)) {
          got = TReceiveWait::TimedOut;
        } else if (Receivable()) {
          VCount = FHandler.ReadFromTransport(Scratch());
          got = TReceiveWait::Received;
        }
      }
      if (got == TReceiveWait::TimedOut) return limited ? TOutcome::LimitDue : TOutcome::TimedOut;
      return got == TReceiveWait::Received ? TOutcome::Received : TOutcome::Gone;
    }
  }

 private:
  bool Receivable() const { return FHandler.FOpened && FHandler.TransportAvailable(); }

  TIdBytes& Scratch() {
    FHandler.FRecvScratch.resize(static_cast<size_t>(FHandler.FRecvBufferSize));
    return FHandler.FRecvScratch;
  }

  // The fill's time-out, less what earlier passes used, cut to the limits.
  int NextWait(bool& VLimited) {
    VLimited = false;
    int wait = FTimeout;
    if (Probe()) return wait;
    if (FTimeout > 0 && !FFirstPass) {
      wait = static_cast<int>(std::max<int64_t>(
          0, std::chrono::ceil<std::chrono::milliseconds>(FIdleEnd - TClock::now()).count()));
    }
    FFirstPass = false;
    return FHandler.LimitedWait(wait, VLimited);
  }

  TIdIOHandler& FHandler;
  const int FTimeout;
  const TClock::time_point FIdleEnd;
  bool FFirstPass = true;
};

int TIdIOHandler::FillInputBuffer(bool ARaiseExceptionIfDisconnected, int ATimeout,
                                  bool ARaiseExceptionOnTimeout) {
  return FillFromTransport(ARaiseExceptionIfDisconnected, ATimeout, ARaiseExceptionOnTimeout,
                           false);
}

int TIdIOHandler::FillFromTransport(bool ARaiseExceptionIfDisconnected, int ATimeout,
                                    bool ARaiseExceptionOnTimeout, bool ALeaveInScratch) {
  if (ATimeout == IdTimeoutDefault) {
    ATimeout =
        (FReadTimeOut == IdTimeoutDefault || FReadTimeOut == 0) ? IdTimeoutWait : FReadTimeOut;
  }
  CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
  if (!TransportAvailable()) {
    if (ARaiseExceptionIfDisconnected) throw EIdException(RSNotConnected);
    return 0;
  }
  TReceivePath path(*this, ATimeout);
  for (;;) {
    int count = 0;
    switch (path.Next(count)) {
      case TReceivePath::TOutcome::LimitDue:
        CheckTransferLimits();
        continue;
      case TReceivePath::TOutcome::TimedOut:
        if (ARaiseExceptionOnTimeout) throw EIdReadTimeout(RSReadTimeout);
        return -1;
      case TReceivePath::TOutcome::Gone:
        if (ARaiseExceptionIfDisconnected) {
          if (FOpened) throw EIdClosedSocket(RSDisconnected);
          throw EIdNotConnected(RSNotConnected);
        }
        break;
      case TReceivePath::TOutcome::Received:
        break;
    }
    bool swallowed = false;
    if (count > 0) count = PlaceReceived(count, ALeaveInScratch, swallowed);
    if (count > 0) {
      CountTransferred(count);
      // Bytes left in the scratch are the caller's to place before any
      // limit may raise; it checks the limits itself.
      if (!path.Probe() && !ALeaveInScratch) CheckTransferLimits();
    } else if (!swallowed) {
      NoteReceiveEnd(count, ARaiseExceptionIfDisconnected);
    }
    CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
    if (count > 0) return count;
    if (!TransportAvailable()) return 0;
  }
}

int TIdIOHandler::PlaceReceived(int ACount, bool ALeaveInScratch, bool& VSwallowed) {
  // A transport may not claim more than the array holds.
  ACount = std::min(ACount, static_cast<int>(FRecvScratch.size()));
  if (FIntercept) {
    TIdBytes chunk(FRecvScratch.begin(), FRecvScratch.begin() + ACount);
    FIntercept->Receive(chunk);
    ACount = static_cast<int>(chunk.size());
    // An intercept that keeps a chunk to itself (waiting for more input)
    // has not seen a close.
    VSwallowed = ACount == 0;
    FInputBuffer->Write(chunk);
  } else if (!ALeaveInScratch) {
    FInputBuffer->Write(FRecvScratch, ACount, 0);
  }
  return ACount;
}

void TIdIOHandler::NoteReceiveEnd(int ACount, bool ARaiseExceptionIfDisconnected) {
  if (ACount == 0) {
    FClosedGracefully = true;
    return;
  }
  // A serious error raises here, with the connection as it stands.
  const int error = TranslateTransportError(ACount);
  FClosedGracefully = true;
  Close();
  if (ARaiseExceptionIfDisconnected && FInputBuffer->Size() == 0) RaiseTransportError(error);
}

// --- lines ------------------------------------------------------------------------------

String TIdIOHandler::ReadLn(TEncoding* AByteEncoding) {
  return ReadLn(u"\n", IdTimeoutDefault, -1, AByteEncoding);
}

String TIdIOHandler::ReadLn(const String& ATerminator, TEncoding* AByteEncoding) {
  return ReadLn(ATerminator, IdTimeoutDefault, -1, AByteEncoding);
}

String TIdIOHandler::ReadLn(const String& ATerminator, int ATimeout, int AMaxLineLength,
                            TEncoding* AByteEncoding) {
  String line;
  ReadLnInto(line, ATerminator, ATimeout, AMaxLineLength, AByteEncoding);
  return line;
}

void TIdIOHandler::ReadLnInto(String& VLine, StringView ATerminator, int ATimeout,
                              int AMaxLineLength, TEncoding* AByteEncoding) {
  TEncoding* encoding = ResolveEncoding(AByteEncoding);
  if (AMaxLineLength < 0) AMaxLineLength = FMaxLineLength;
  const StringView terminator = ATerminator.empty() ? StringView(u"\n") : ATerminator;
  const TEncodedTerminator terminatorBytes(terminator, *encoding);
  const int terminatorLength = terminatorBytes.Size();
  const bool lfOnly = terminator == u"\n";

  FReadLnSplit = false;
  FReadLnTimedOut = false;
  int searchStart = 0;
  int found = -1;
  // Only a time-out in milliseconds needs the clock.
  const uint32_t startTicks = ATimeout >= 0 ? CurrentTicks() : 0;

  for (;;) {
    const int buffered = FInputBuffer->Size();
    if (buffered > 0) {
      found = searchStart < buffered
                  ? FInputBuffer->IndexOf(terminatorBytes.Data(), terminatorLength, searchStart)
                  : -1;
      // Only bytes where a terminator could still begin are searched again.
      searchStart = std::max(buffered - (terminatorLength - 1), 0);
    }
    if (AMaxLineLength > 0) {
      // Over the limit: either the terminator lies beyond it, or so many
      // bytes wait without one that any terminator still to come must.
      // The second test keeps a line that never ends from growing the
      // buffer without bound.
      const bool tooLong =
          found > AMaxLineLength ||
          (found < 0 && static_cast<int64_t>(buffered) >
                            static_cast<int64_t>(AMaxLineLength) + terminatorLength);
      if (tooLong) {
        if (FMaxLineAction == maException)
          throw EIdReadLnMaxLineLengthExceeded(RSMaxLineLengthExceeded);
        FReadLnSplit = true;
        FInputBuffer->PeekString(AMaxLineLength, encoding, VLine);
        FInputBuffer->Remove(AMaxLineLength);
        return;
      }
    }
    if (found < 0) {
      CheckForDisconnect(true, true);
      const int filled = FillInputBuffer(true, ATimeout, ATimeout == IdTimeoutDefault);
      FReadLnTimedOut =
          filled == -1 || (ATimeout >= 0 && TicksElapsed(startTicks, CurrentTicks()) >=
                                                static_cast<uint32_t>(ATimeout));
      if (FReadLnTimedOut) {
        VLine.clear();
        return;
      }
      continue;
    }
    int lineLength = found;
    if (lfOnly && found > 0 && FInputBuffer->PeekByte(found - 1) == 13) --lineLength;
    FInputBuffer->PeekString(lineLength, encoding, VLine);
    FInputBuffer->Remove(found + terminatorLength);
    return;
  }
}

bool TIdIOHandler::TakeBuffered8BitLine(String& VLine, bool& VHasNulOrCR) {
  const int size = FInputBuffer->Size();
  if (size == 0) return false;
  const uint8_t* head = FInputBuffer->LiveBytes();
  const auto* lineFeed =
      static_cast<const uint8_t*>(std::memchr(head, 10, static_cast<size_t>(size)));
  if (!lineFeed) return false;
  const int found = static_cast<int>(lineFeed - head);
  if (FMaxLineLength > 0 && found > FMaxLineLength) return false;
  FReadLnSplit = false;
  FReadLnTimedOut = false;
  // 8-bit text is the bytes widened one for one.
  const int length = found > 0 && head[found - 1] == 13 ? found - 1 : found;
  VLine.resize(static_cast<size_t>(length));
  VHasNulOrCR = WidenBytesNoting<true>(head, static_cast<size_t>(length), VLine.data());
  FInputBuffer->Remove(found + 1);
  return true;
}

String TIdIOHandler::ReadLnSplit(bool& AWasSplit, const String& ATerminator, int ATimeout,
                                 int AMaxLineLength, TEncoding* AByteEncoding) {
  ScopedValue<TIdMaxLineAction> split(FMaxLineAction, maSplit);
  String line = ReadLn(ATerminator, ATimeout, AMaxLineLength, AByteEncoding);
  AWasSplit = FReadLnSplit;
  return line;
}

String TIdIOHandler::ReadLnWait(int AFailCount, TEncoding* AByteEncoding) {
  for (int attempt = 0; attempt < AFailCount; ++attempt) {
    String line = TrimControlsAndSpace(ReadLn(AByteEncoding));
    if (FReadLnTimedOut) throw EIdReadTimeout(RSReadTimeout);
    if (!line.empty()) return line;
  }
  throw EIdReadLnWaitMaxAttemptsExceeded(RSReadLnWaitMaxAttemptsExceeded);
}

// --- byte counts ----------------------------------------------------------------------

void TIdIOHandler::ReadBytes(TIdBytes& VBuffer, int AByteCount, bool AAppend) {
  if (AByteCount > 0) {
    while (FInputBuffer->Size() < AByteCount) {
      const int added = FillInputBuffer(false, IdTimeoutDefault, true);
      if (added > 0 && FInputBuffer->Size() >= AByteCount) break;
      // Raises once the peer has closed; the partial bytes stay buffered.
      CheckForDisconnect(true, true);
    }
    FInputBuffer->ExtractToBytes(VBuffer, AByteCount, AAppend, -1);
  } else if (AByteCount < 0) {
    FillInputBuffer(false, FReadTimeOut, false);
    CheckForDisconnect(true, true);
    FInputBuffer->ExtractToBytes(VBuffer, -1, AAppend, -1);
  }
}

void TIdIOHandler::ReadStream(TStream& AStream, int64_t AByteCount, bool AReadUntilDisconnect) {
  int64_t count = AByteCount;
  if (AByteCount == -1 && !AReadUntilDisconnect) {
    const int width = FLargeStream ? 8 : 4;
    TIdBytes prefix;
    ReadBytes(prefix, width, false);
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | prefix[static_cast<size_t>(i)];
    count = FLargeStream ? static_cast<int64_t>(value)
                         : static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(value)));
  }
  // Only an explicit request reads until the peer closes: a negative count
  // that came from anywhere else is refused.
  if (count < 0 && !AReadUntilDisconnect) {
    throw EIdIOHandler(FormatInvariant(RSInvalidByteCount, {count}));
  }
  const bool untilDisconnect = count < 0;
  if (!untilDisconnect) {
    const int64_t position = AStream.Position();
    if (count > std::numeric_limits<int64_t>::max() - position) {
      throw EIdIOHandlerStreamDataTooLarge(RSStreamDataTooLarge);
    }
    AStream.SetSize(position + std::min(count, MaxStreamPreSize));
    if (AStream.Position() != position) AStream.SetPosition(position);
  }

  auto body = [&] {
    if (untilDisconnect) {
      FInputBuffer->ExtractToStream(AStream, -1);
    } else {
      const int64_t taken = std::min<int64_t>(count, FInputBuffer->Size());
      FInputBuffer->ExtractToStream(AStream, static_cast<int>(taken));
      count -= taken;
    }
    // An intercept sees every received block on its way into the input
    // buffer; without one, each read goes straight to the stream.
    if (FIntercept) {
      ReadStreamThroughBuffer(AStream, count, untilDisconnect);
    } else {
      ReadStreamDirect(AStream, count, untilDisconnect);
    }
  };

  // Whatever happens, the stream ends where the data ended: the part sized
  // ahead and never filled is cut off.
  TScopeGuard cut([&] {
    try {
      const int64_t position = AStream.Position();
      if (AStream.Size() > position) AStream.SetSize(position);
    } catch (const std::exception&) {
      // A stream that cannot be cut keeps its size; the read's own outcome
      // is what the caller needs to see.
    }
  });
  WithWork(wmRead, untilDisconnect ? 0 : count, body);
}

void TIdIOHandler::ReadStreamThroughBuffer(TStream& AStream, int64_t ACount,
                                           bool AUntilDisconnect) {
  // Sized by the first extract: a small body that is already buffered
  // then costs no large zero-filled block per call.
  TIdBytes chunk;
  for (;;) {
    int n = AUntilDisconnect ? FRecvBufferSize
                             : static_cast<int>(std::min<int64_t>(FRecvBufferSize, ACount));
    if (!AUntilDisconnect && n < 1) break;
    bool finished = false;
    try {
      ReadBytes(chunk, n, false);
    } catch (const EIdConnClosedGracefully&) {
      n = std::min(n, FInputBuffer->Size());
      FInputBuffer->ExtractToBytes(chunk, n, false, -1);
      if (!AUntilDisconnect) {
        if (n > 0) AStream.WriteBuffer(chunk.data(), n);
        throw;
      }
      finished = true;
    } catch (...) {
      n = std::min(n, FInputBuffer->Size());
      FInputBuffer->ExtractToBytes(chunk, n, false, -1);
      if (n > 0) AStream.WriteBuffer(chunk.data(), n);
      throw;
    }
    if (n > 0) {
      AStream.WriteBuffer(chunk.data(), n);
      if (!AUntilDisconnect) ACount -= n;
    }
    if (finished) break;
  }
}

namespace {

// Progress of a body read straight from the transport, reported in the
// same steps as reading it chunk by chunk through the input buffer: one
// report per chunk of RecvBufferSize bytes (the last one shorter), and what
// a failure leaves of the current chunk.
class TChunkProgress {
 public:
  TChunkProgress(TIdComponent& AComponent, int AChunkSize, int64_t ACount, bool AUnlimited)
      : FComponent(AComponent), FChunkSize(AChunkSize), FRemaining(ACount), FUnlimited(AUnlimited) {
    FChunkLeft = NextChunk();
  }
  void Add(int64_t ABytes) {
    while (ABytes > 0 && FChunkLeft > 0) {
      const int64_t take = std::min(ABytes, FChunkLeft);
      FChunkDone += take;
      FChunkLeft -= take;
      ABytes -= take;
      if (!FUnlimited) FRemaining -= take;
      if (FChunkLeft == 0) {
        Report();
        FChunkLeft = NextChunk();
      }
    }
  }
  // The bytes of a chunk that will not be completed.
  void Report() {
    if (FChunkDone > 0) FComponent.DoWork(wmRead, FChunkDone);
    FChunkDone = 0;
  }

 private:
  int64_t NextChunk() const {
    return FUnlimited ? FChunkSize : std::min<int64_t>(FChunkSize, FRemaining);
  }
  TIdComponent& FComponent;
  int64_t FChunkSize;
  int64_t FRemaining;
  bool FUnlimited;
  int64_t FChunkLeft = 0;
  int64_t FChunkDone = 0;
};

}  // namespace

// Each read lands in the receive array and goes from there to the stream:
// the one copy a body byte makes on its way to the caller. Reads still ask
// for RecvBufferSize bytes; what arrives beyond a counted body stays in the
// input buffer for whatever reads next.
void TIdIOHandler::ReadStreamDirect(TStream& AStream, int64_t ACount, bool AUntilDisconnect) {
  TChunkProgress progress(*this, FRecvBufferSize, ACount, AUntilDisconnect);
  try {
    while (AUntilDisconnect || ACount > 0) {
      const int got = FillFromTransport(false, IdTimeoutDefault, true, true);
      if (got <= 0) {
        // Raises once the peer has closed.
        CheckForDisconnect(true, true);
        continue;
      }
      const int taken = AUntilDisconnect ? got : static_cast<int>(std::min<int64_t>(got, ACount));
      if (taken < got) FInputBuffer->Write(FRecvScratch, got - taken, taken);
      progress.Add(taken);
      if (!AUntilDisconnect) ACount -= taken;
      AStream.WriteBuffer(FRecvScratch.data(), taken);
      CheckTransferLimits();
    }
  } catch (const EIdConnClosedGracefully&) {
    progress.Report();
    if (!AUntilDisconnect) throw;
  } catch (...) {
    progress.Report();
    throw;
  }
}

void TIdIOHandler::Discard(int64_t AByteCount) {
  if (AByteCount <= 0) return;
  WithWork(wmRead, AByteCount, [&] {
    int64_t remaining = AByteCount;
    for (;;) {
      const int buffered = FInputBuffer->Size();
      if (buffered > 0) {
        const int64_t take = std::min<int64_t>(
            {remaining, static_cast<int64_t>(std::numeric_limits<int32_t>::max()), buffered});
        FInputBuffer->Remove(static_cast<int>(take));
        remaining -= take;
      }
      if (remaining < 1) break;
      if (FillInputBuffer(false, IdTimeoutDefault, true) <= 0) CheckForDisconnect(true, true);
    }
  });
}

void TIdIOHandler::DiscardAll() {
  WithWork(wmRead, 0, [&] {
    // Nothing of a body being dropped may stay behind, however it ends.
    TScopeGuard dropBuffered([&] { FInputBuffer->Clear(); });
    FInputBuffer->Clear();
    for (;;) {
      try {
        if (FillInputBuffer(false, IdTimeoutDefault, true) > 0) {
          FInputBuffer->Clear();
        } else {
          CheckForDisconnect(true, true);
        }
      } catch (const EIdConnClosedGracefully&) {
        FInputBuffer->Clear();
        break;
      }
    }
  });
}

}  // namespace wb

/*
 * Implements TIdBuffer as one storage array whose live bytes run from FHeadIndex for FSize bytes;
 * every write, extract, peek and search counts positions from that head. Writes check the 32-bit
 * limit with CheckAdd before they change storage, and extracts check their range with
 * CheckByteCount before they copy. Each consuming path ends in Remove, which advances the head,
 * compacts once the head passes the growth factor, empties through Clear when nothing is left, and
 * then calls FOnBytesRemoved. Each buffer holds one socket stack use from construction to
 * destruction.
 */
#include "net/IdBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/IdExceptionCore.h"
#include "net/IdStack.h"
#include "net/Messages.h"
#include "platform/Classes.h"

namespace wb {

namespace {

// Every size the buffer reaches stays within int32, and CheckAdd tests it in 64-bit arithmetic.
constexpr int64_t MaxBufferSize = std::numeric_limits<int32_t>::max();
// The most heap a cleared buffer holds on to for its next append: one
// transport read at the default size.
constexpr size_t KeptBlockSize = 32768;

// Big-endian (network order) layout of an unsigned value of AWidth bytes.
void PutBigEndian(uint64_t AValue, uint8_t* AOut, int AWidth) {
  // Fills from the last byte backwards, so the low byte lands last: 0x1234 at width 2 gives 0x12,
  // 0x34.
  for (int i = AWidth - 1; i >= 0; --i) {
    AOut[i] = static_cast<uint8_t>(AValue & 0xFF);
    AValue >>= 8;
  }
}

uint64_t GetBigEndian(const uint8_t* AIn, int AWidth) {
  uint64_t value = 0;
  // Each earlier byte is shifted up eight bits, so 0x12, 0x34 reads back as 0x1234.
  for (int i = 0; i < AWidth; ++i) value = (value << 8) | AIn[i];
  return value;
}

// First position in [AFirst, ALast) where APattern begins wholly inside the
// range, or nullptr. memchr finds candidates for the first byte quickly,
// which is what line reading spends its time on.
const uint8_t* FindPattern(const uint8_t* AFirst, const uint8_t* ALast, const uint8_t* APattern,
                           size_t APatternLength) {
  if (static_cast<size_t>(ALast - AFirst) < APatternLength) return nullptr;
  // lastStart is the last position where a full match can begin: for a 10-byte range and a 2-byte
  // pattern it is offset 8, so memchr scans 9 bytes.
  const uint8_t* lastStart = ALast - APatternLength;
  const uint8_t* cursor = AFirst;
  while (cursor <= lastStart) {
    const void* hit = std::memchr(cursor, APattern[0], static_cast<size_t>(lastStart - cursor) + 1);
    if (!hit) return nullptr;
    const uint8_t* candidate = static_cast<const uint8_t*>(hit);
    // The first byte has already matched, so only the rest is compared; on a miss the search
    // resumes one byte past the candidate.
    if (APatternLength == 1 || std::memcmp(candidate + 1, APattern + 1, APatternLength - 1) == 0)
      return candidate;
    cursor = candidate + 1;
  }
  return nullptr;
}

}  // namespace

TIdBuffer::TIdBuffer() {
  // Every other constructor delegates here, so each buffer takes exactly one stack use, which the
  // destructor gives back.
  TIdStack::IncUsage();
}

TIdBuffer::TIdBuffer(TIdBufferBytesRemoved AOnBytesRemoved) : TIdBuffer() {
  FOnBytesRemoved = std::move(AOnBytesRemoved);
}

TIdBuffer::TIdBuffer(int AGrowthFactor) : TIdBuffer() {
  SetGrowthFactor(AGrowthFactor);
}

TIdBuffer::TIdBuffer(const TIdBytes& ABytes, int ASize) : TIdBuffer() {
  // The delegated constructor has finished, so a failure below still runs
  // the destructor and gives the stack use back.
  const int64_t length = static_cast<int64_t>(ABytes.size());
  // Asking for more than the array holds is an error here, not a clip as in Write with a length.
  if (ASize > length) {
    throw EIdNotEnoughDataInBuffer(FormatInvariant(RSNotEnoughDataInBuffer, {ASize, length}));
  }
  // A negative size means the whole array, capped at the buffer's limit.
  if (ASize < 0) ASize = static_cast<int>(std::min(length, MaxBufferSize));
  if (ASize > 0) WriteRaw(ABytes.data(), ASize, -1);
}

TIdBuffer::~TIdBuffer() {
  Clear();
  try {
    TIdStack::DecUsage();
  } catch (...) {
    // Nothing may leave a destructor.
  }
}

// --- checks -------------------------------------------------------------------

void TIdBuffer::CheckAdd(int64_t AByteCount, int64_t AIndex) const {
  // Rearranged form of FSize + AIndex + AByteCount > MaxBufferSize; AIndex is a positioned write's
  // destination and 0 for appends.
  if (MaxBufferSize - AByteCount < static_cast<int64_t>(FSize) + AIndex) {
    throw EIdTooMuchDataInBuffer(RSTooMuchDataInBuffer);
  }
}

void TIdBuffer::CheckByteCount(int64_t AByteCount, int64_t AIndex) const {
  // Negative counts or offsets fail, as does any range ending past the live bytes; the message
  // reports the count and the current size.
  if (AByteCount < 0 || AIndex < 0 || AByteCount + AIndex > static_cast<int64_t>(FSize)) {
    throw EIdNotEnoughDataInBuffer(
        FormatInvariant(RSNotEnoughDataInBuffer, {static_cast<int64_t>(AByteCount), FSize}));
  }
}

TEncoding* TIdBuffer::TextEncoding(TEncoding* AByteEncoding) const {
  return ResolveTextEncoding(AByteEncoding, FByteEncoding, tekASCII);
}

// --- writing --------------------------------------------------------------------

void TIdBuffer::Write(const TIdBytes& ABytes, int ADestIndex) {
  Write(ABytes, -1, 0, ADestIndex);
}

void TIdBuffer::Write(const TIdBytes& ABytes, int ALength, int AOffset, int ADestIndex) {
  const int64_t length = static_cast<int64_t>(ABytes.size());
  // An offset outside the array, which includes every offset into an empty array, is ignored
  // silently.
  if (AOffset < 0 || AOffset >= length) return;
  int64_t count = length - AOffset;
  // Example: a 10-byte array from offset 4 with ALength 100 writes 6 bytes; ALength 0 writes
  // nothing.
  if (ALength >= 0) count = std::min<int64_t>(count, ALength);
  if (count <= 0) return;
  if (count > MaxBufferSize) throw EIdTooMuchDataInBuffer(RSTooMuchDataInBuffer);
  WriteRaw(ABytes.data() + AOffset, static_cast<int>(count), ADestIndex);
}

void TIdBuffer::Write(const String& AString, TEncoding* AByteEncoding, int ADestIndex) {
  // An empty string writes nothing and never consults the encoding.
  if (AString.empty()) return;
  const TIdBytes bytes = TextEncoding(AByteEncoding)->GetBytes(AString);
  Write(bytes, ADestIndex);
}

void TIdBuffer::Write(TStream& AStream, int64_t AByteCount) {
  int64_t count;
  if (AByteCount < 0) {
    count = AStream.Size() - AStream.Position();
  } else if (AByteCount == 0) {
    AStream.SetPosition(0);
    count = AStream.Size();
  } else {
    count = std::min(AByteCount, AStream.Size() - AStream.Position());
  }
  if (count < 1) return;
  CheckAdd(count, 0);
  const int oldSize = FSize;
  // The live bytes must start at storage index 0, because the read below lands at oldSize from the
  // array's start and would otherwise overwrite them.
  CompactHead(true);
  // Storage ends exactly at the announced count, and any slack beyond it is dropped.
  FBytes.resize(static_cast<size_t>(oldSize + count));
  int64_t got = 0;
  while (got < count) {
    const int64_t n = AStream.Read(FBytes.data() + oldSize + got, count - got);
    // A read of zero or fewer bytes ends the loop, and the stream is treated as exhausted.
    if (n <= 0) break;
    got += n;
  }
  // A stream that delivers less than it announced adds only what it gave.
  FSize = oldSize + static_cast<int>(got);
  // When the stream gave nothing to an empty buffer, the storage sized for it is released or
  // cleared.
  if (FSize == 0) Clear();
}

void TIdBuffer::WriteRaw(const uint8_t* ASource, int ACount, int ADestIndex) {
  if (ACount <= 0) return;
  CheckAdd(ACount, std::max(ADestIndex, 0));
  if (ADestIndex >= 0) {
    WritePositioned(ASource, ACount, ADestIndex);
    return;
  }
  if (FSize == 0) {
    // An append to an empty buffer allocates exactly the appended length.
    FHeadIndex = 0;
    FBytes.assign(ASource, ASource + ACount);
    FSize = ACount;
    return;
  }
  // Moves the live bytes to the front without shrinking, so FSize is also the append position.
  CompactHead(false);
  if (static_cast<int64_t>(FBytes.size()) - FSize < ACount) {
    // Storage grows by the growth factor beyond the need: 100 live bytes in 100 bytes of storage
    // plus a 10-byte append, at the default 2048, gives 2158.
    FBytes.resize(static_cast<size_t>(static_cast<int64_t>(FSize) + ACount + FGrowthFactor));
  }
  std::memcpy(FBytes.data() + FSize, ASource, static_cast<size_t>(ACount));
  FSize += ACount;
}

void TIdBuffer::WritePositioned(const uint8_t* ASource, int ACount, int ADestIndex) {
  // end becomes the new size when the write reaches past the live bytes; inside them the write
  // only overwrites.
  const int64_t end = static_cast<int64_t>(ADestIndex) + ACount;
  if (FSize == 0) {
    FHeadIndex = 0;
    // On an empty buffer the positions before ADestIndex come out zero: writing 2 bytes at 6 gives
    // size 8 with bytes 0 to 5 zero.
    FBytes.assign(static_cast<size_t>(end), 0);
    std::memcpy(FBytes.data() + ADestIndex, ASource, static_cast<size_t>(ACount));
    FSize = static_cast<int>(end);
    return;
  }
  if (end > FSize) {
    // Positions count from the head; grow rather than write past storage.
    if (FHeadIndex + end > static_cast<int64_t>(FBytes.size())) {
      // Compacting may free enough room at the tail, so storage grows only if the end still does
      // not fit.
      CompactHead(false);
      if (end > static_cast<int64_t>(FBytes.size()))
        FBytes.resize(static_cast<size_t>(end + FGrowthFactor));
    }
    if (ADestIndex > FSize) {
      // A gap between the old end and the destination reads as zeros, not
      // as stale bytes left in the slack.
      std::fill(FBytes.begin() + FHeadIndex + FSize, FBytes.begin() + FHeadIndex + ADestIndex, 0);
    }
    // Example: with 4 live bytes, writing 2 bytes at 6 zeroes positions 4 and 5 and leaves 8 live
    // bytes.
    FSize = static_cast<int>(end);
  }
  // When the end lies inside the live bytes this overwrites in place and the size does not change.
  std::memcpy(FBytes.data() + FHeadIndex + ADestIndex, ASource, static_cast<size_t>(ACount));
}

void TIdBuffer::WriteNumber(const uint8_t* ABytes, int AWidth, int ADestIndex) {
  if (ADestIndex >= 0) {
    WriteRaw(ABytes, AWidth, ADestIndex);
    return;
  }
  // Appended numbers skip compaction: storage is resized to end exactly after the new bytes, and
  // any head gap is kept.
  CheckAdd(AWidth, 0);
  // An empty buffer restarts at storage index 0.
  if (FSize == 0) FHeadIndex = 0;
  FBytes.resize(static_cast<size_t>(FHeadIndex + FSize + AWidth));
  std::memcpy(FBytes.data() + FHeadIndex + FSize, ABytes, static_cast<size_t>(AWidth));
  FSize += AWidth;
}

void TIdBuffer::Write(uint8_t AValue, int ADestIndex) {
  WriteNumber(&AValue, 1, ADestIndex);
}

void TIdBuffer::Write(uint16_t AValue, int ADestIndex) {
  uint8_t bytes[2];
  PutBigEndian(AValue, bytes, 2);
  WriteNumber(bytes, 2, ADestIndex);
}

void TIdBuffer::Write(uint32_t AValue, int ADestIndex) {
  uint8_t bytes[4];
  PutBigEndian(AValue, bytes, 4);
  WriteNumber(bytes, 4, ADestIndex);
}

void TIdBuffer::Write(int64_t AValue, int ADestIndex) {
  uint8_t bytes[8];
  PutBigEndian(static_cast<uint64_t>(AValue), bytes, 8);
  WriteNumber(bytes, 8, ADestIndex);
}

void TIdBuffer::Write(const TIdIPv6Address& AValue, int ADestIndex) {
  uint8_t bytes[16];
  // Each 16-bit group takes two bytes at 2*i, high byte first.
  for (size_t i = 0; i < AValue.size(); ++i) PutBigEndian(AValue[i], bytes + 2 * i, 2);
  WriteNumber(bytes, 16, ADestIndex);
}

// --- taking -----------------------------------------------------------------------

void TIdBuffer::ExtractToBytes(TIdBytes& VBytes, int AByteCount, bool AAppend, int AIndex) {
  // A negative count takes everything live; on an empty buffer that is zero and the call does
  // nothing.
  if (AByteCount < 0) AByteCount = FSize;
  if (AByteCount == 0) return;
  const int offset = std::max(AIndex, 0);
  // A negative AByteCount combined with a positive AIndex asks for FSize bytes past that index, so
  // it fails here.
  CheckByteCount(AByteCount, offset);
  const uint8_t* source = FBytes.data() + FHeadIndex + offset;
  if (AAppend) {
    const size_t oldLength = VBytes.size();
    VBytes.resize(oldLength + static_cast<size_t>(AByteCount));
    std::memcpy(VBytes.data() + oldLength, source, static_cast<size_t>(AByteCount));
  } else {
    if (VBytes.size() < static_cast<size_t>(AByteCount))
      VBytes.resize(static_cast<size_t>(AByteCount));
    std::memcpy(VBytes.data(), source, static_cast<size_t>(AByteCount));
  }
  // Only AIndex < 0 consumes; an explicit index copies and leaves the buffer as it was, so AIndex
  // 3 with count 2 peeks at live bytes 3 and 4.
  if (AIndex < 0) Remove(AByteCount);
}

String TIdBuffer::ExtractToString(int AByteCount, TEncoding* AByteEncoding) {
  if (AByteCount < 0) AByteCount = FSize;
  // Zero bytes, including an empty buffer with the default count, give empty text without touching
  // the encoding.
  if (AByteCount < 1) return String();
  // Decoded straight from storage, then removed: no intermediate copy.
  String text = PeekString(AByteCount, AByteEncoding);
  Remove(AByteCount);
  return text;
}

String TIdBuffer::PeekString(int AByteCount, TEncoding* AByteEncoding) const {
  String text;
  PeekString(AByteCount, AByteEncoding, text);
  return text;
}

void TIdBuffer::PeekString(int AByteCount, TEncoding* AByteEncoding, String& VText) const {
  if (AByteCount < 1) {
    VText.clear();
    return;
  }
  // The range is validated before decoding, so a count past the live bytes throws instead of
  // reading beyond them.
  CheckByteCount(AByteCount, 0);
  TextEncoding(AByteEncoding)
      ->GetString(FBytes.data() + FHeadIndex, static_cast<size_t>(AByteCount), VText);
}

void TIdBuffer::ExtractToIdBuffer(TIdBuffer& ABuffer, int AByteCount, int AIndex) {
  if (AByteCount < 0) AByteCount = FSize;
  TIdBytes bytes;
  // The bytes are gathered in a temporary array that starts empty, then appended to ABuffer.
  ExtractToBytes(bytes, AByteCount, true, AIndex);
  ABuffer.Write(bytes);
}

void TIdBuffer::ExtractToStream(TStream& AStream, int AByteCount, int AIndex) {
  if (AByteCount < 0) AByteCount = FSize;
  if (AByteCount == 0) return;
  const int offset = std::max(AIndex, 0);
  CheckByteCount(AByteCount, offset);
  // Written straight from the head: the live bytes do not move, and a stream
  // that fails leaves the buffer as it was.
  AStream.WriteBuffer(FBytes.data() + FHeadIndex + offset, AByteCount);
  if (AIndex < 0) Remove(AByteCount);
}

void TIdBuffer::ExtractNumber(uint8_t* AOut, int AWidth, int AIndex) {
  const int offset = std::max(AIndex, 0);
  // The width is checked like any count, so a 4-byte read with 3 live bytes throws and leaves the
  // buffer unchanged.
  CheckByteCount(AWidth, offset);
  std::memcpy(AOut, FBytes.data() + FHeadIndex + offset, static_cast<size_t>(AWidth));
  if (AIndex < 0) Remove(AWidth);
}

uint8_t TIdBuffer::ExtractToByte(int AIndex) {
  uint8_t value = 0;
  ExtractNumber(&value, 1, AIndex);
  return value;
}

uint16_t TIdBuffer::ExtractToWord(int AIndex) {
  uint8_t bytes[2];
  ExtractNumber(bytes, 2, AIndex);
  return static_cast<uint16_t>(GetBigEndian(bytes, 2));
}

uint32_t TIdBuffer::ExtractToLongWord(int AIndex) {
  uint8_t bytes[4];
  ExtractNumber(bytes, 4, AIndex);
  return static_cast<uint32_t>(GetBigEndian(bytes, 4));
}

int64_t TIdBuffer::ExtractToInt64(int AIndex) {
  uint8_t bytes[8];
  ExtractNumber(bytes, 8, AIndex);
  // The 64-bit pattern is reinterpreted as signed, matching how Write(int64_t) stored it.
  return static_cast<int64_t>(GetBigEndian(bytes, 8));
}

void TIdBuffer::ExtractToIPv6(int AIndex, TIdIPv6Address& VAddress) {
  uint8_t bytes[16];
  ExtractNumber(bytes, 16, AIndex);
  for (size_t i = 0; i < VAddress.size(); ++i)
    VAddress[i] = static_cast<uint16_t>(GetBigEndian(bytes + 2 * i, 2));
}

void TIdBuffer::Remove(int AByteCount) {
  if (AByteCount < 0) return;
  // Removing as much as is held, or more, is not an error; it empties the buffer.
  if (AByteCount >= FSize) {
    Clear();
  } else {
    FHeadIndex += AByteCount;
    FSize -= AByteCount;
    // The head gap is reclaimed once it passes the growth factor: at the default 2048, a head at
    // 2000 advanced by 100 compacts and may shrink.
    if (FHeadIndex > FGrowthFactor) CompactHead(true);
  }
  // The handler is told the requested count, even 0; after a Clear this can exceed what was held.
  BytesRemoved(AByteCount);
}

void TIdBuffer::BytesRemoved(int AByteCount) {
  if (FOnBytesRemoved) FOnBytesRemoved(this, AByteCount);
}

// The storage array is empty afterwards, as the rules say; a block no
// larger than one read stays allocated under it, so that a buffer which
// empties after every short reply does not allocate for the next one.
void TIdBuffer::Clear() {
  if (FBytes.capacity() > KeptBlockSize) {
    // Swapping with an empty array releases storage above the kept size, while clear() keeps the
    // capacity for reuse.
    TIdBytes().swap(FBytes);
  } else {
    FBytes.clear();
  }
  FHeadIndex = 0;
  FSize = 0;
}

// --- inspecting ---------------------------------------------------------------------

int TIdBuffer::IndexOf(const TIdBytes& ABytes, int AStartPos) const {
  return IndexOf(ABytes.data(), static_cast<int>(ABytes.size()), AStartPos);
}

int TIdBuffer::IndexOf(const uint8_t* ABytes, int ALength, int AStartPos) const {
  // An empty buffer answers -1 before any argument check, so even an empty pattern is not an error
  // there.
  if (FSize <= 0) return -1;
  if (ALength <= 0) throw EIdException(RSBufferMissingTerminator);
  // AStartPos must fall inside the live bytes; a start one past the end throws instead of
  // returning -1.
  if (AStartPos < 0 || AStartPos >= FSize) throw EIdException(RSBufferInvalidStartPos);
  const uint8_t* first = FBytes.data() + FHeadIndex;
  // A one-byte pattern (a line feed, mostly) is the plain byte search.
  const void* found =
      ALength == 1
          ? std::memchr(first + AStartPos, ABytes[0], static_cast<size_t>(FSize - AStartPos))
          : FindPattern(first + AStartPos, first + FSize, ABytes, static_cast<size_t>(ALength));
  // The match is turned back into a head-relative position: in live bytes a, b, CR, LF, a CRLF
  // search from 0 gives 2.
  return found ? static_cast<int>(static_cast<const uint8_t*>(found) - first) : -1;
}

int TIdBuffer::IndexOf(uint8_t AByte, int AStartPos) const {
  return IndexOf(&AByte, 1, AStartPos);
}

int TIdBuffer::IndexOf(const String& AString, int AStartPos, TEncoding* AByteEncoding) const {
  // An empty string becomes an empty pattern, which throws unless the buffer is empty.
  const TIdBytes bytes =
      AString.empty() ? TIdBytes() : TextEncoding(AByteEncoding)->GetBytes(AString);
  return IndexOf(bytes, AStartPos);
}

uint8_t TIdBuffer::PeekByte(int AIndex) const {
  // An empty buffer and an out-of-range index fail with different messages.
  if (FSize == 0) throw EIdException(RSNoBytesInBuffer);
  if (AIndex < 0 || AIndex >= FSize) throw EIdException(RSIndexOutOfBounds);
  return FBytes[static_cast<size_t>(FHeadIndex + AIndex)];
}

void TIdBuffer::SaveToStream(TStream& AStream) {
  // Copies all live bytes without consuming them.
  if (FSize > 0) AStream.WriteBuffer(FBytes.data() + FHeadIndex, FSize);
}

String TIdBuffer::AsString() {
  if (FSize == 0) return String();
  // Decodes all live bytes with the default choice of encoding, without consuming them.
  return TextEncoding(nullptr)->GetString(FBytes.data() + FHeadIndex, static_cast<size_t>(FSize));
}

void TIdBuffer::CompactHead(bool ACanShrink) {
  // With the head already at 0 nothing happens, not even the shrink that ACanShrink allows.
  if (FHeadIndex == 0) return;
  // memmove is used because source and destination overlap whenever the gap is smaller than the
  // live bytes.
  std::memmove(FBytes.data(), FBytes.data() + FHeadIndex, static_cast<size_t>(FSize));
  FHeadIndex = 0;
  if (ACanShrink && static_cast<int64_t>(FBytes.size()) - FSize > FGrowthFactor) {
    // Example: 10000 bytes of storage with 100 live and a growth factor of 2048 shrink to 2148.
    FBytes.resize(static_cast<size_t>(static_cast<int64_t>(FSize) + FGrowthFactor));
  }
}

void TIdBuffer::SetCapacity(int AValue) {
  // Capacity may not drop below the live bytes but can otherwise shrink or grow; the live bytes
  // move to the front first so the resize keeps them.
  if (AValue < FSize) throw EIdException(RSCapacityTooSmall);
  CompactHead(true);
  FBytes.resize(static_cast<size_t>(AValue));
}

}  // namespace wb

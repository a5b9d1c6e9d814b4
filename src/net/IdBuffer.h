// The first-in, first-out byte queue under every read and write of the
// connection layer.
//
// Appends go to the tail; consuming from the head only advances the head
// index. Live bytes move to the front of storage only when an append finds a
// gap there, when a removal leaves the head past the growth factor, or on an
// explicit CompactHead. Storage grows to what is needed plus GrowthFactor.
//
// Sizes are 32-bit like the wire formats built on the buffer; every size and
// index check is computed in 64 bits so that no sum can wrap.
//
// Explicit (non-negative) indexes of the extract forms and destination
// indexes of positioned writes count from the head, like IndexOf and
// PeekByte; -1 means "at the head, consuming" for extracts and "append" for
// writes.
#pragma once

#include <cstdint>
#include <functional>

#include "core/IdGlobal.h"

namespace wb {

class TIdBuffer;
class TStream;
class TEncoding;

using TIdBufferBytesRemoved = std::function<void(TIdBuffer* ASender, int ABytes)>;

class WIREBENCH_EXPORT TIdBuffer {
 public:
  static constexpr int DefaultGrowthFactor = 2048;

  TIdBuffer();
  explicit TIdBuffer(TIdBufferBytesRemoved AOnBytesRemoved);
  explicit TIdBuffer(int AGrowthFactor);
  // Starts out holding the first ASize bytes of ABytes (all of them when
  // ASize is negative); ASize may not exceed the array's length.
  TIdBuffer(const TIdBytes& ABytes, int ASize);
  TIdBuffer(const TIdBuffer&) = delete;
  TIdBuffer& operator=(const TIdBuffer&) = delete;
  ~TIdBuffer();

  // --- appending and positioned writes (ADestIndex -1: append)
  void Write(const TIdBytes& ABytes, int ADestIndex = -1);
  // The core write: ALength bytes from AOffset, clipped to what the array
  // holds from there (a negative length means all of them).
  void Write(const TIdBytes& ABytes, int ALength, int AOffset, int ADestIndex = -1);
  void Write(const String& AString, TEncoding* AByteEncoding = nullptr, int ADestIndex = -1);
  // AByteCount < 0: from the stream's position to its end; 0: the whole
  // stream, rewound first; > 0: at most that many from the position.
  void Write(TStream& AStream, int64_t AByteCount = 0);
  // Numbers go in network byte order.
  void Write(uint8_t AValue, int ADestIndex = -1);
  void Write(uint16_t AValue, int ADestIndex = -1);
  void Write(uint32_t AValue, int ADestIndex = -1);
  void Write(int64_t AValue, int ADestIndex = -1);
  void Write(const TIdIPv6Address& AValue, int ADestIndex = -1);

  // --- taking bytes (AIndex -1: from the head, consuming)
  // Without AAppend the bytes go to VBytes[0 .. n): VBytes grows to n when
  // shorter and is never shortened.
  void ExtractToBytes(TIdBytes& VBytes, int AByteCount = -1, bool AAppend = true, int AIndex = -1);
  String ExtractToString(int AByteCount = -1, TEncoding* AByteEncoding = nullptr);
  String Extract(int AByteCount = -1, TEncoding* AByteEncoding = nullptr) {
    return ExtractToString(AByteCount, AByteEncoding);
  }
  void ExtractToIdBuffer(TIdBuffer& ABuffer, int AByteCount = -1, int AIndex = -1);
  void ExtractToStream(TStream& AStream, int AByteCount = -1, int AIndex = -1);
  uint8_t ExtractToByte(int AIndex = -1);
  uint16_t ExtractToWord(int AIndex = -1);
  uint32_t ExtractToLongWord(int AIndex = -1);
  int64_t ExtractToInt64(int AIndex = -1);
  void ExtractToIPv6(int AIndex, TIdIPv6Address& VAddress);

  void Remove(int AByteCount);
  void Clear();

  // --- inspecting
  // Position from the head of the first occurrence at or after AStartPos
  // that lies wholly inside the live bytes, or -1.
  int IndexOf(const TIdBytes& ABytes, int AStartPos = 0) const;
  int IndexOf(const uint8_t* ABytes, int ALength, int AStartPos) const;
  int IndexOf(uint8_t AByte, int AStartPos = 0) const;
  int IndexOf(const String& AString, int AStartPos = 0, TEncoding* AByteEncoding = nullptr) const;
  uint8_t PeekByte(int AIndex) const;
  // The Size() live bytes from the head, read in place; valid until the
  // buffer next changes.
  const uint8_t* LiveBytes() const { return FBytes.data() + FHeadIndex; }
  // The first AByteCount live bytes decoded, without removing them.
  String PeekString(int AByteCount, TEncoding* AByteEncoding = nullptr) const;
  // The same into text the caller keeps (its storage is reused).
  void PeekString(int AByteCount, TEncoding* AByteEncoding, String& VText) const;
  void SaveToStream(TStream& AStream);
  String AsString();

  void CompactHead(bool ACanShrink = true);

  int Capacity() const { return static_cast<int>(FBytes.size()); }
  void SetCapacity(int AValue);
  TEncoding* Encoding() const { return FByteEncoding; }
  void SetEncoding(TEncoding* AValue) { FByteEncoding = AValue; }
  int GrowthFactor() const { return FGrowthFactor; }
  void SetGrowthFactor(int AValue) { FGrowthFactor = AValue < 0 ? 0 : AValue; }
  int Size() const { return FSize; }
  // Where the live bytes begin in storage; exposed for diagnostics.
  int HeadIndex() const { return FHeadIndex; }
  const TIdBufferBytesRemoved& OnBytesRemoved() const { return FOnBytesRemoved; }
  void SetOnBytesRemoved(TIdBufferBytesRemoved AValue) { FOnBytesRemoved = std::move(AValue); }

 private:
  void CheckAdd(int64_t AByteCount, int64_t AIndex) const;
  void CheckByteCount(int64_t AByteCount, int64_t AIndex) const;
  // Copies ACount bytes into the buffer: appended (ADestIndex < 0) or at a
  // head-relative position, growing storage as needed.
  void WriteRaw(const uint8_t* ASource, int ACount, int ADestIndex);
  void WritePositioned(const uint8_t* ASource, int ACount, int ADestIndex);
  void WriteNumber(const uint8_t* ABytes, int AWidth, int ADestIndex);
  // Reads AWidth bytes at AIndex (or the head, consuming) into AOut.
  void ExtractNumber(uint8_t* AOut, int AWidth, int AIndex);
  TEncoding* TextEncoding(TEncoding* AByteEncoding) const;
  void BytesRemoved(int AByteCount);

  TIdBytes FBytes;
  TEncoding* FByteEncoding = nullptr;
  int FGrowthFactor = DefaultGrowthFactor;
  int FHeadIndex = 0;
  TIdBufferBytesRemoved FOnBytesRemoved;
  int FSize = 0;
};

}  // namespace wb

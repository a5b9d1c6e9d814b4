/*
 * Implements the byte-array helpers, the conversions between text and bytes, and the 8-bit
 * encoding. Each conversion picks its encoding through ResolveTextEncoding and falls back to ASCII
 * when given none. Start indexes and counts are first turned into a clamped run length by
 * ClampRun, TextRun or ByteRun, so a position or count out of range gives an empty result. The
 * fixed-width put and get operations instead check their range with CheckRange and throw. The
 * shared 8-bit instance lives in one atomic slot: it is created lazily, published by
 * compare-and-exchange, and freed by a static object's destructor at shutdown.
 */
#include "core/IdGlobalBytes.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <exception>

#include "core/Messages.h"
#include "platform/SysUtils.h"
#include "platform/TextScan.h"

namespace wb {

// ---- Encoding choice ---------------------------------------------------

TEncoding* StandardTextEncoding(TextEncodingKind AKind) {
  // tekOSDefault and any value past tekUTF8 take the default branch, which returns the system's
  // default encoding.
  switch (AKind) {
    case tekASCII:
      return TEncoding::ASCII();
    case tekUTF7:
      return TEncoding::UTF7();
    case tekUTF8:
      return TEncoding::UTF8();
    default:
      return TEncoding::Default();
  }
}

void EnsureTextEncoding(TEncoding*& VEncoding, TextEncodingKind AKind) {
  // A slot that already holds an encoding is never replaced, even when it does not match AKind.
  if (VEncoding == nullptr) VEncoding = StandardTextEncoding(AKind);
}

TEncoding* ResolveTextEncoding(TEncoding* AEncoding, TEncoding* ADefault, TextEncodingKind AKind) {
  if (AEncoding != nullptr) return AEncoding;
  if (ADefault != nullptr) return ADefault;
  return StandardTextEncoding(AKind);
}

// ---- The 8-bit encoding ------------------------------------------------

TId8BitEncoding::TId8BitEncoding() : TEncoding(0, u"8-bit") {}

// Each character is one byte, so the count equals the input count, and a negative count gives 0.
int TId8BitEncoding::GetByteCount(const Char*, int charCount) const {
  return std::max(charCount, 0);
}

int TId8BitEncoding::GetBytes(const Char* chars, int charCount, uint8_t* bytes,
                              int byteCount) const {
  // Only the smaller of the two counts is converted. With 5 characters and room for 3 bytes, 3
  // bytes are written and 3 is returned.
  const int n = std::max(std::min(charCount, byteCount), 0);
  for (int i = 0; i < n; ++i) {
    // A code unit above 0xFF cannot fit in a byte, so U+0100 and every surrogate half encode as
    // '?'.
    bytes[i] = chars[i] <= 0xFF ? static_cast<uint8_t>(chars[i]) : uint8_t('?');
  }
  return n;
}

int TId8BitEncoding::GetCharCount(const uint8_t*, int byteCount) const {
  return std::max(byteCount, 0);
}

int TId8BitEncoding::GetChars(const uint8_t* bytes, int byteCount, Char* chars,
                              int charCount) const {
  const int n = std::max(std::min(byteCount, charCount), 0);
  // The conversion fills n characters, one per byte, with no table lookup.
  WidenBytes(bytes, static_cast<size_t>(n), chars);
  return n;
}

String TId8BitEncoding::DecodeAll(const uint8_t* bytes, size_t byteCount) const {
  String out;
  DecodeInto(bytes, byteCount, out);
  return out;
}

void TId8BitEncoding::DecodeInto(const uint8_t* bytes, size_t byteCount, String& out) const {
  // The general path refuses what a count cannot hold.
  if (byteCount > static_cast<size_t>(INT_MAX)) {
    out = TEncoding::DecodeAll(bytes, byteCount);
    return;
  }
  // The output is sized once to the byte count, so the widening writes straight into the string's
  // buffer.
  out.resize(byteCount);
  WidenBytes(bytes, byteCount, out.data());
}

std::unique_ptr<TEncoding> TId8BitEncoding::Clone() const {
  return New8BitEncoding();
}

int TId8BitEncoding::GetMaxByteCount(int ACharCount) const {
  return ACharCount;
}

int TId8BitEncoding::GetMaxCharCount(int AByteCount) const {
  return AByteCount;
}

TBytes TId8BitEncoding::GetPreamble() const {
  return {};
}

namespace {

// Because of constinit, the slot is null before any dynamic initialisation runs. A call to
// Get8BitEncoding from another static initialiser therefore sees an empty slot and never a partly
// built one.
constinit std::atomic<TId8BitEncoding*> gShared8BitEncoding{nullptr};

// Frees the shared instance at shutdown, clearing the slot first.
struct Shared8BitEncodingRelease {
  ~Shared8BitEncodingRelease() {
    // The exchange takes the pointer out and leaves the slot null. The unique_ptr then deletes the
    // instance when it leaves scope.
    std::unique_ptr<TId8BitEncoding> instance(gShared8BitEncoding.exchange(nullptr));
  }
} gShared8BitEncodingRelease;

}  // namespace

TId8BitEncoding* Get8BitEncoding() {
  // The acquire load pairs with the acq_rel exchange below, so a thread that sees the pointer also
  // sees the fully constructed object.
  TId8BitEncoding* current = gShared8BitEncoding.load(std::memory_order_acquire);
  if (current != nullptr) return current;
  auto fresh = New8BitEncoding();
  TId8BitEncoding* expected = nullptr;
  // If the exchange succeeds, the slot now owns the instance, so ownership is released rather than
  // freed. If it fails, expected is overwritten with the pointer that won.
  if (gShared8BitEncoding.compare_exchange_strong(expected, fresh.get(),
                                                  std::memory_order_acq_rel)) {
    return fresh.release();
  }
  // Another thread published first; ours is freed on return.
  return expected;
}

std::unique_ptr<TId8BitEncoding> New8BitEncoding() {
  return std::make_unique<TId8BitEncoding>();
}

std::unique_ptr<TEncoding> EncodingForCharset(const String& ACharset) {
  std::unique_ptr<TEncoding> encoding;
  // An empty charset name skips the lookup altogether and goes straight to the 8-bit fallback.
  if (!ACharset.empty()) {
    try {
      const uint16_t codePage = CodePageForCharset(ACharset);
      // A code page of 0 means the name has none, so encoding stays null.
      if (codePage != 0) encoding = TEncoding::GetEncoding(codePage);
    } catch (const std::exception&) {
      // No usable converter: the 8-bit fallback below.
    }
  }
  // This line ensures the caller never receives a null encoding.
  if (encoding == nullptr) encoding = New8BitEncoding();
  return encoding;
}

String ReadTextInCharset(TStream& AStream, const String& ACharset) {
  const std::unique_ptr<TEncoding> encoding = EncodingForCharset(ACharset);
  // A count of -1 reads from the current position to the end. The encoding is destroyed only after
  // the text has been decoded.
  return ReadTextFromStream(AStream, -1, encoding.get());
}

// ---- Text and bytes ----------------------------------------------------

namespace {

// The run of ACount items that fits in available (ACount < 0: all of it).
int64_t ClampRun(int64_t available, int64_t count) {
  if (available < 0) available = 0;
  // Examples: with available 10, a count of 4 gives 4; a count of -1 or 12 gives 10; with
  // available -3 the result is 0 whatever the count.
  return (count >= 0 && count < available) ? count : available;
}

// The run of characters from the 1-based index; a start before the first
// character is no run at all (it would read before the text).
int64_t TextRun(const String& text, int count, int index) {
  if (index < 1) return 0;
  // For a 5-character text, index 2 leaves 4 characters; index 7 gives -1, which is clamped to 0.
  return ClampRun(static_cast<int64_t>(text.size()) - index + 1, count);
}

int64_t ByteRun(const TIdBytes& bytes, int64_t count, int index) {
  if (index < 0) return 0;
  // The index is 0-based here. For a 6-byte array, index 4 leaves 2 bytes.
  return ClampRun(static_cast<int64_t>(bytes.size()) - index, count);
}

void CheckRange(const TIdBytes& bytes, int index, int64_t width) {
  // The sum is computed in 64 bits so that index plus width cannot overflow int. For a 4-byte
  // array, index 1 with width 4 reaches 5, which is past the end, so it throws.
  if (index < 0 || static_cast<int64_t>(index) + width > static_cast<int64_t>(bytes.size())) {
    throw EArgumentException(RSByteIndexOutOfRange);
  }
}

}  // namespace

TIdBytes TextToBytes(const String& AValue, int ACount, int AIndex, TEncoding* AEncoding) {
  const int64_t run = TextRun(AValue, ACount, AIndex);
  // Returning before the encoding is resolved means an empty or out-of-range request never touches
  // an encoding.
  if (run <= 0) return {};
  TEncoding* encoding = ResolveTextEncoding(AEncoding, nullptr, tekASCII);
  // AIndex - 1 converts the 1-based index to 0-based. The run was already clamped, so substr stays
  // inside the text.
  return encoding->GetBytes(
      StringView(AValue).substr(static_cast<size_t>(AIndex - 1), static_cast<size_t>(run)));
}

TIdBytes TextToBytes(const String& AValue, TEncoding* AEncoding) {
  return TextToBytes(AValue, -1, 1, AEncoding);
}

TIdBytes CharToBytes(Char AValue, TEncoding* AEncoding) {
  return ResolveTextEncoding(AEncoding, nullptr, tekASCII)->GetBytes(StringView(&AValue, 1));
}

String BytesToText(const TIdBytes& AValue, int AStartIndex, int ACount, TEncoding* AEncoding) {
  const int64_t run = ByteRun(AValue, ACount, AStartIndex);
  // A negative start, or a start at or past the end, yields an empty string without resolving an
  // encoding.
  if (run < 1) return String();
  TEncoding* encoding = ResolveTextEncoding(AEncoding, nullptr, tekASCII);
  return encoding->GetString(AValue.data() + AStartIndex, static_cast<size_t>(run));
}

String BytesToText(const TIdBytes& AValue, TEncoding* AEncoding) {
  return BytesToText(AValue, 0, -1, AEncoding);
}

String ReadTextFromStream(TStream& AStream, int64_t AByteCount, TEncoding* AEncoding) {
  TIdBytes bytes;
  // The buffer is grown to the requested count, but the stream may deliver fewer bytes.
  const int64_t read = TIdStreamHelper::ReadBytes(AStream, bytes, AByteCount, 0);
  if (read <= 0) return String();
  TEncoding* encoding = ResolveTextEncoding(AEncoding, nullptr, tekASCII);
  // Only the bytes actually read are decoded, so zero-filled buffer space after a short read never
  // becomes text.
  return encoding->GetString(bytes.data(), static_cast<size_t>(std::min<int64_t>(
                                               read, static_cast<int64_t>(bytes.size()))));
}

void WriteTextToStream(TStream& AStream, const String& AText, int ACount, TEncoding* AEncoding,
                       int AIndex) {
  if (TextRun(AText, ACount, AIndex) <= 0) return;
  const TIdBytes bytes = TextToBytes(AText, ACount, AIndex, AEncoding);
  // An encoding may produce no bytes for a non-empty run, so the buffer write is skipped when
  // nothing was produced.
  if (!bytes.empty()) AStream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void WriteTextToStream(TStream& AStream, const String& AText, TEncoding* AEncoding) {
  WriteTextToStream(AStream, AText, -1, AEncoding, 1);
}

// ---- Numbers and bytes -------------------------------------------------

namespace {

template <typename T>
TIdBytes ValueToBytes(T value) {
  TIdBytes bytes(sizeof value);
  // The native byte representation is copied as is. On a little-endian host, Int16ToBytes(0x1234)
  // gives {0x34, 0x12}.
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

template <typename T>
void PutValue(T value, TIdBytes& bytes, int index) {
  // The range is checked before the copy, so an index or width that does not fit throws and leaves
  // the array unchanged.
  CheckRange(bytes, index, sizeof value);
  std::memcpy(bytes.data() + index, &value, sizeof value);
}

template <typename T>
T GetValue(const TIdBytes& bytes, int index) {
  CheckRange(bytes, index, sizeof(T));
  T value;
  // Copying with memcpy reads the value at any byte offset, whatever its alignment.
  std::memcpy(&value, bytes.data() + index, sizeof value);
  return value;
}

}  // namespace

TIdBytes Int16ToBytes(uint16_t AValue) {
  return ValueToBytes(AValue);
}
TIdBytes Int32ToBytes(uint32_t AValue) {
  return ValueToBytes(AValue);
}
TIdBytes Int64ToBytes(uint64_t AValue) {
  return ValueToBytes(AValue);
}
TIdBytes ByteToBytes(uint8_t AValue) {
  return TIdBytes{AValue};
}

void PutInt16(uint16_t AValue, TIdBytes& VBytes, int AIndex) {
  PutValue(AValue, VBytes, AIndex);
}
void PutInt32(uint32_t AValue, TIdBytes& VBytes, int AIndex) {
  PutValue(AValue, VBytes, AIndex);
}
void PutInt64(uint64_t AValue, TIdBytes& VBytes, int AIndex) {
  PutValue(AValue, VBytes, AIndex);
}
void PutIPv6(const TIdIPv6Address& AValue, TIdBytes& VBytes, int AIndex) {
  PutValue(AValue, VBytes, AIndex);
}

uint16_t GetInt16(const TIdBytes& AValue, int AIndex) {
  return GetValue<uint16_t>(AValue, AIndex);
}
int32_t GetInt32(const TIdBytes& AValue, int AIndex) {
  // This reads the same four bytes that PutInt32 writes, but as a signed value, so 0xFFFFFFFF
  // comes back as -1.
  return GetValue<int32_t>(AValue, AIndex);
}
int64_t GetInt64(const TIdBytes& AValue, int AIndex) {
  return GetValue<int64_t>(AValue, AIndex);
}
TIdIPv6Address GetIPv6(const TIdBytes& AValue, int AIndex) {
  return GetValue<TIdIPv6Address>(AValue, AIndex);
}

// ---- Byte arrays -------------------------------------------------------

int AvailableLength(const TIdBytes& ABytes, int ACount, int AIndex) {
  // ByteRun works in 64 bits, and capping at INT_MAX keeps the narrowing to int from wrapping.
  return static_cast<int>(std::min<int64_t>(ByteRun(ABytes, ACount, AIndex), INT_MAX));
}

void CopyBytes(const TIdBytes& ASource, int ASourceIndex, TIdBytes& VDest, int ADestIndex,
               int ALength) {
  // A zero or negative length returns before any range check, so its indexes are never validated.
  if (ALength <= 0) return;
  CheckRange(ASource, ASourceIndex, ALength);
  CheckRange(VDest, ADestIndex, ALength);
  // The two arrays may be one; memmove copes with the overlap.
  std::memmove(VDest.data() + ADestIndex, ASource.data() + ASourceIndex,
               static_cast<size_t>(ALength));
}

TIdBytes SliceBytes(const TIdBytes& ASource, int ACount, int AIndex) {
  const int run = AvailableLength(ASource, ACount, AIndex);
  if (run <= 0) return {};
  // A positive run means AIndex is within the array and AIndex + run is at most its size, so both
  // iterators stay in bounds.
  return TIdBytes(ASource.begin() + AIndex, ASource.begin() + AIndex + run);
}

void AppendToBytes(TIdBytes& VBytes, const TIdBytes& ASource, int AIndex, int ACount) {
  const int run = AvailableLength(ASource, ACount, AIndex);
  if (run <= 0) return;
  const size_t oldSize = VBytes.size();
  // Grow first, then copy by index: when ASource is VBytes its bytes before
  // the call still sit at the same indexes after the growth.
  VBytes.resize(oldSize + static_cast<size_t>(run));
  std::memcpy(VBytes.data() + oldSize, ASource.data() + AIndex, static_cast<size_t>(run));
}

void AppendOneByte(TIdBytes& VBytes, uint8_t AByte) {
  VBytes.push_back(AByte);
}

String ByteToHexText(uint8_t AByte) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  // The high nibble is emitted first: 0xA7 gives "A7" and 0x05 gives "05".
  return String{kDigits[AByte >> 4], kDigits[AByte & 0x0F]};
}

// ---- Streams -----------------------------------------------------------

int64_t TIdStreamHelper::ReadBytes(TStream& AStream, TIdBytes& VBytes, int64_t ACount,
                                   int AOffset) {
  // A negative offset throws before anything is read from the stream.
  if (AOffset < 0) throw EArgumentException(RSByteIndexOutOfRange);
  if (ACount < 0) ACount = AStream.Size() - AStream.Position();
  // A stream positioned past its end has nothing to read either.
  if (ACount <= 0) return 0;
  const auto needed = static_cast<size_t>(AOffset) + static_cast<size_t>(ACount);
  // The buffer is only ever grown. Bytes beyond AOffset + ACount that were already in VBytes are
  // kept.
  if (VBytes.size() < needed) VBytes.resize(needed);
  // The stream's own count is returned, and it may be less than ACount at the end of the stream.
  return AStream.Read(VBytes.data() + AOffset, ACount);
}

int64_t TIdStreamHelper::Write(TStream& AStream, const TIdBytes& ABytes, int64_t ACount,
                               int AOffset) {
  if (ABytes.empty()) return 0;
  const int64_t run = ByteRun(ABytes, ACount, AOffset);
  if (run <= 0) return 0;
  // The run starts at AOffset and was clamped to the array by ByteRun, so the write never reads
  // past the array.
  return AStream.Write(ABytes.data() + AOffset, run);
}

int64_t TIdStreamHelper::Seek(TStream& AStream, int64_t AOffset, TSeekOrigin AOrigin) {
  return AStream.Seek(AOffset, AOrigin);
}

// The file is opened for reading only, and fmShareDenyWrite asks that writers be refused while it
// stays open.
TIdReadFileExclusiveStream::TIdReadFileExclusiveStream(const String& AFile)
    : TFileStream(AFile, fmOpenRead | fmShareDenyWrite) {}

}  // namespace wb

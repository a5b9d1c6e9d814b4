// Byte arrays and their helpers, conversions between text and bytes, the
// 8-bit encoding, charset lookup and small stream helpers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/IdCharsets.h"
#include "platform/Classes.h"
#include "platform/Encoding.h"
#include "platform/Types.h"

namespace wb {

// Absent and empty are the same value; byte positions are 0-based.
using TIdBytes = TBytes;
using TIdByteArray = TBytes;

// Eight 16-bit groups, each in host byte order.
using TIdIPv6Address = std::array<uint16_t, 8>;

// The encoding an operation falls back to when it is given none. Values past
// tekUTF8 mean the system ANSI code page.
enum TextEncodingKind { tekASCII, tekUTF7, tekUTF8, tekOSDefault };

// ---- Encoding choice ------------------------------------------------------

// The standard (process-wide, never freed by callers) encoding of a kind.
WIREBENCH_EXPORT TEncoding* StandardTextEncoding(TextEncodingKind AKind);
// An empty slot receives the standard encoding of the kind; a filled slot
// is left alone.
WIREBENCH_EXPORT void EnsureTextEncoding(TEncoding*& VEncoding, TextEncodingKind AKind = tekASCII);
// AEncoding if given, else ADefault if given, else the standard one of AKind.
WIREBENCH_EXPORT TEncoding* ResolveTextEncoding(TEncoding* AEncoding, TEncoding* ADefault = nullptr,
                                                TextEncodingKind AKind = tekASCII);

// Bytes 0..255 map one to one onto U+0000..U+00FF; other code units encode
// to "?".
class WIREBENCH_EXPORT TId8BitEncoding : public TEncoding {
 public:
  TId8BitEncoding();

  using TEncoding::GetByteCount;
  using TEncoding::GetBytes;
  using TEncoding::GetCharCount;

  int GetByteCount(const Char* chars, int charCount) const override;
  int GetBytes(const Char* chars, int charCount, uint8_t* bytes, int byteCount) const override;
  int GetCharCount(const uint8_t* bytes, int byteCount) const override;
  int GetChars(const uint8_t* bytes, int byteCount, Char* chars, int charCount) const override;
  std::unique_ptr<TEncoding> Clone() const override;
  int GetMaxByteCount(int ACharCount) const override;
  int GetMaxCharCount(int AByteCount) const override;
  TBytes GetPreamble() const override;

 protected:
  // One character per byte: a straight widening, with no count to ask for.
  String DecodeAll(const uint8_t* bytes, size_t byteCount) const override;
  void DecodeInto(const uint8_t* bytes, size_t byteCount, String& out) const override;
};

// The shared, process-wide instance: created on first use, published with a
// compare-and-exchange, freed at shutdown; callers never free it.
WIREBENCH_EXPORT TId8BitEncoding* Get8BitEncoding();
// A private instance owned by the caller (the not-shared form).
WIREBENCH_EXPORT std::unique_ptr<TId8BitEncoding> New8BitEncoding();

// A new encoding for the charset name, owned by the caller and never absent:
// the name's code page when it has one and a converter exists here, the
// 8-bit encoding otherwise (empty, unknown or code-page-less names included).
WIREBENCH_EXPORT std::unique_ptr<TEncoding> EncodingForCharset(const String& ACharset);
// Decodes the stream's bytes from its position to its end in the charset.
WIREBENCH_EXPORT String ReadTextInCharset(TStream& AStream, const String& ACharset);

// ---- Text and bytes (an absent encoding means ASCII) ----------------------

// Encodes ACount characters from the 1-based AIndex (-1: to the end); the run
// is clamped to the text.
WIREBENCH_EXPORT TIdBytes TextToBytes(const String& AValue, int ACount = -1, int AIndex = 1,
                                      TEncoding* AEncoding = nullptr);
WIREBENCH_EXPORT TIdBytes TextToBytes(const String& AValue, TEncoding* AEncoding);
WIREBENCH_EXPORT TIdBytes CharToBytes(Char AValue, TEncoding* AEncoding = nullptr);
// Decodes ACount bytes from the 0-based AStartIndex (-1: to the end); the run
// is clamped to the array.
WIREBENCH_EXPORT String BytesToText(const TIdBytes& AValue, int AStartIndex = 0, int ACount = -1,
                                    TEncoding* AEncoding = nullptr);
WIREBENCH_EXPORT String BytesToText(const TIdBytes& AValue, TEncoding* AEncoding);
// Reads AByteCount bytes (-1: to the end) and decodes exactly those read.
WIREBENCH_EXPORT String ReadTextFromStream(TStream& AStream, int64_t AByteCount = -1,
                                           TEncoding* AEncoding = nullptr);
WIREBENCH_EXPORT void WriteTextToStream(TStream& AStream, const String& AText, int ACount = -1,
                                        TEncoding* AEncoding = nullptr, int AIndex = 1);
WIREBENCH_EXPORT void WriteTextToStream(TStream& AStream, const String& AText,
                                        TEncoding* AEncoding);

// ---- Numbers and bytes, in host byte order ---------------------------------
// The put and get operations raise EArgumentException when offset plus width
// falls outside the array, rather than touch memory that is not there.

WIREBENCH_EXPORT TIdBytes Int16ToBytes(uint16_t AValue);
WIREBENCH_EXPORT TIdBytes Int32ToBytes(uint32_t AValue);
WIREBENCH_EXPORT TIdBytes Int64ToBytes(uint64_t AValue);
WIREBENCH_EXPORT TIdBytes ByteToBytes(uint8_t AValue);

WIREBENCH_EXPORT void PutInt16(uint16_t AValue, TIdBytes& VBytes, int AIndex);
WIREBENCH_EXPORT void PutInt32(uint32_t AValue, TIdBytes& VBytes, int AIndex);
WIREBENCH_EXPORT void PutInt64(uint64_t AValue, TIdBytes& VBytes, int AIndex);
WIREBENCH_EXPORT void PutIPv6(const TIdIPv6Address& AValue, TIdBytes& VBytes, int AIndex);

WIREBENCH_EXPORT uint16_t GetInt16(const TIdBytes& AValue, int AIndex);
WIREBENCH_EXPORT int32_t GetInt32(const TIdBytes& AValue, int AIndex);
WIREBENCH_EXPORT int64_t GetInt64(const TIdBytes& AValue, int AIndex);
WIREBENCH_EXPORT TIdIPv6Address GetIPv6(const TIdBytes& AValue, int AIndex);

// ---- Byte arrays -----------------------------------------------------------

// available = length - index (never below 0); ACount when 0 <= ACount <
// available, else available.
WIREBENCH_EXPORT int AvailableLength(const TIdBytes& ABytes, int ACount, int AIndex);
// Copies ALength bytes; neither array grows. Raises EArgumentException when
// either range falls outside its array.
WIREBENCH_EXPORT void CopyBytes(const TIdBytes& ASource, int ASourceIndex, TIdBytes& VDest,
                                int ADestIndex, int ALength);
WIREBENCH_EXPORT TIdBytes SliceBytes(const TIdBytes& ASource, int ACount, int AIndex);
// Appends the AvailableLength run of ASource; safe when both are one array.
WIREBENCH_EXPORT void AppendToBytes(TIdBytes& VBytes, const TIdBytes& ASource, int AIndex = 0,
                                    int ACount = -1);
WIREBENCH_EXPORT void AppendOneByte(TIdBytes& VBytes, uint8_t AByte);
// Two uppercase hexadecimal digits.
WIREBENCH_EXPORT String ByteToHexText(uint8_t AByte);

// ---- Streams ---------------------------------------------------------------

class WIREBENCH_EXPORT TIdStreamHelper {
 public:
  TIdStreamHelper() = delete;
  // Reads ACount bytes (< 0: size - position) into VBytes at AOffset, growing
  // VBytes to AOffset + ACount when shorter (never shrinking it); returns what
  // the stream's read returned.
  static int64_t ReadBytes(TStream& AStream, TIdBytes& VBytes, int64_t ACount = -1,
                           int AOffset = 0);
  // Writes the AvailableLength run of ABytes; returns what the stream's write
  // returned (0 for an empty run).
  static int64_t Write(TStream& AStream, const TIdBytes& ABytes, int64_t ACount = -1,
                       int AOffset = 0);
  static int64_t Seek(TStream& AStream, int64_t AOffset, TSeekOrigin AOrigin);
};

// A file opened read-only while denying other writers. On Linux the denial is
// an advisory read lock on the open file description (fcntl F_OFD_SETLK):
// opening fails while another descriptor holds a write lock, and a writer
// that asks for a write lock (fcntl, lockf) is refused while this stream is
// open. Writers that take no lock are not stopped, and locks taken with
// flock() do not interact with it.
class WIREBENCH_EXPORT TIdReadFileExclusiveStream : public TFileStream {
 public:
  explicit TIdReadFileExclusiveStream(const String& AFile);
};

}  // namespace wb

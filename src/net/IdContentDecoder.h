// Streaming decoders for compressed response bodies (deflate, gzip, brotli,
// zstd). Compressed bytes are pushed in as they arrive and the decoded bytes
// go straight into a destination stream through one fixed-size chunk, so the
// memory a decoder holds does not grow with the size of the body. A limit on
// the decoded size stops compression bombs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/IdException.h"
#include "platform/Types.h"

namespace wb {

class TStream;

// Any failure to decode a body.
WB_ID_EXCEPTION(EIdDecompressorError, EIdException);
// The decoded body would pass the decoder's limit.
WB_ID_EXCEPTION(EIdDecompressedSizeExceeded, EIdDecompressorError);
// The compressed bytes are not a valid stream of their coding: bad header,
// bad check value or length, or unexpected bytes after the end.
WB_ID_EXCEPTION(EIdCompressedDataError, EIdDecompressorError);
// The compressed bytes stop before the end of the stream.
WB_ID_EXCEPTION(EIdCompressedDataTruncated, EIdCompressedDataError);

// deflate takes both the zlib-wrapped and the raw form; gzip takes several
// members one after the other; zstd takes several frames.
enum TIdContentCoding { ccDeflate, ccGZip, ccBrotli, ccZstd };

// The coding of a Content-Encoding token ("deflate", "gzip", "x-gzip", "br",
// "zstd", in any letter case). False for "identity" and every other token.
WIREBENCH_EXPORT bool ContentCodingFromName(const String& AName, TIdContentCoding& VCoding);
// The token of a coding, as used in messages: "deflate", "gzip", "br", "zstd".
WIREBENCH_EXPORT String ContentCodingName(TIdContentCoding ACoding);

class WIREBENCH_EXPORT TIdContentDecoder {
 public:
  // The limit a client applies unless told otherwise: 1 GiB.
  static constexpr int64_t DefaultMaxDecodedSize = int64_t{1} << 30;

  // A decoder writing to ADest at its position. AMaxDecodedSize bounds the
  // bytes written; a negative value means no bound. ADest stays the
  // caller's and must outlive the decoder.
  static std::unique_ptr<TIdContentDecoder> Create(TIdContentCoding ACoding, TStream& ADest,
                                                   int64_t AMaxDecodedSize = DefaultMaxDecodedSize);

  TIdContentDecoder(const TIdContentDecoder&) = delete;
  TIdContentDecoder& operator=(const TIdContentDecoder&) = delete;
  virtual ~TIdContentDecoder();

  // Decodes ALen more compressed bytes and writes what they yield. Raises
  // EIdCompressedDataError on bytes that cannot belong to a valid stream and
  // EIdDecompressedSizeExceeded once the output would pass the limit (the
  // bytes up to the limit have then been written, none beyond). After an
  // error every further call raises.
  void Write(const uint8_t* AData, size_t ALen);
  // Declares the end of the compressed bytes. Raises
  // EIdCompressedDataTruncated when the stream is incomplete. A body of no
  // bytes at all decodes to nothing without an error: servers label empty
  // bodies with a coding too.
  void Finish();

  TIdContentCoding Coding() const { return FCoding; }
  // Compressed bytes taken in and decoded bytes written so far.
  int64_t EncodedSize() const { return FEncodedSize; }
  int64_t DecodedSize() const { return FDecodedSize; }
  int64_t MaxDecodedSize() const { return FMaxDecodedSize; }

 protected:
  // Decoded bytes leave through one chunk of this size.
  static constexpr size_t ChunkSize = 64 * 1024;

  TIdContentDecoder(TIdContentCoding ACoding, TStream& ADest, int64_t AMaxDecodedSize);

  // Decodes ALen (> 0) bytes, handing output to Emit.
  virtual void Decode(const uint8_t* AData, size_t ALen) = 0;
  // Whether the bytes seen so far form complete streams.
  virtual bool AtEnd() const = 0;

  uint8_t* Chunk() { return FChunk.data(); }
  // Writes ACount bytes of the chunk to the destination, up to the limit.
  void Emit(size_t ACount);

  [[noreturn]] void RaiseCorrupt(const String& ADetail) const;
  [[noreturn]] void RaiseTrailing() const;
  [[noreturn]] void RaiseOutOfMemory() const;

 private:
  TIdContentCoding FCoding;
  TStream& FDest;
  int64_t FMaxDecodedSize;
  int64_t FEncodedSize = 0;
  int64_t FDecodedSize = 0;
  bool FFailed = false;
  bool FFinished = false;
  std::vector<uint8_t> FChunk;
};

}  // namespace wb

// Encoders for building compressed bodies at test time (zlib, brotli, zstd),
// so that no compressed blobs are kept in the repository. Header-only: a
// program that includes it links brotlienc besides the library.
#pragma once

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace wb::test {

using Bytes = std::vector<uint8_t>;

enum class Wrap { Raw, ZLib, GZip };

// deflate in the given wrapper (raw, RFC 1950, or one gzip member).
inline Bytes Deflate(const uint8_t* AData, size_t ALen, Wrap AWrap, int ALevel = 6) {
  const int bits = AWrap == Wrap::Raw    ? -MAX_WBITS
                   : AWrap == Wrap::ZLib ? MAX_WBITS
                                         : MAX_WBITS + 16;
  z_stream stream{};
  if (deflateInit2(&stream, ALevel, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  Bytes out(deflateBound(&stream, static_cast<uLong>(ALen)) + 64);
  stream.next_in = const_cast<Bytef*>(AData);
  stream.avail_in = static_cast<uInt>(ALen);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  return out;
}

inline Bytes Brotli(const uint8_t* AData, size_t ALen, int AQuality = 5) {
  size_t size = BrotliEncoderMaxCompressedSize(ALen);
  Bytes out(size ? size : 16);
  size = out.size();
  if (!BrotliEncoderCompress(AQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, ALen, AData,
                             &size, out.data())) {
    throw std::runtime_error("BrotliEncoderCompress");
  }
  out.resize(size);
  return out;
}

// One zstd frame, with its content checksum.
inline Bytes Zstd(const uint8_t* AData, size_t ALen, int ALevel = 3) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, ALevel);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  Bytes out(ZSTD_compressBound(ALen));
  const size_t size = ZSTD_compress2(context, out.data(), out.size(), AData, ALen);
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(size)) throw std::runtime_error("ZSTD_compress2");
  out.resize(size);
  return out;
}

inline Bytes Concat(Bytes AFirst, const Bytes& ASecond) {
  AFirst.insert(AFirst.end(), ASecond.begin(), ASecond.end());
  return AFirst;
}

}  // namespace wb::test

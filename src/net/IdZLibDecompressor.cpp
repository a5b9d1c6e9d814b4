/*
 * Decodes a whole gzip or deflate stream in three steps: it creates the streaming decoder for the
 * coding, bounded by MaxDecodedSize, then feeds it the input in 64 KiB reads until a read returns
 * zero or less, and finally finishes it. Both stream methods take this one path.
 */
#include "net/IdZLibDecompressor.h"

#include <vector>

#include "platform/ClassesStreams.h"

namespace wb {

namespace {

constexpr int64_t ReadChunkSize = 64 * 1024;

}  // namespace

void DecodeWholeStream(TIdContentDecoder& ADecoder, TStream& AInStream) {
  std::vector<uint8_t> chunk(ReadChunkSize);
  for (;;) {
    const int64_t got = AInStream.Read(chunk.data(), ReadChunkSize);
    if (got <= 0) break;
    ADecoder.Write(chunk.data(), static_cast<size_t>(got));
  }
  ADecoder.Finish();
}

void TIdZLibDecompressor::DecompressDeflateStream(TStream& AInStream, TStream& AOutStream) {
  Decompress(ccDeflate, AInStream, AOutStream);
}

void TIdZLibDecompressor::DecompressGZipStream(TStream& AInStream, TStream& AOutStream) {
  Decompress(ccGZip, AInStream, AOutStream);
}

void TIdZLibDecompressor::Decompress(TIdContentCoding ACoding, TStream& AInStream,
                                     TStream& AOutStream) {
  auto decoder = TIdContentDecoder::Create(ACoding, AOutStream, FMaxDecodedSize);
  DecodeWholeStream(*decoder, AInStream);
}

}  // namespace wb

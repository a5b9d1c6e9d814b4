// The library's body decompressor: gzip and deflate (zlib-wrapped or raw)
// on zlib, through the streaming decoders of IdContentDecoder.
#pragma once

#include <cstdint>

#include "net/IdContentDecoder.h"
#include "net/IdZLibCompressorBase.h"

namespace wb {

class WIREBENCH_EXPORT TIdZLibDecompressor : public TIdZLibCompressorBase {
 public:
  using TIdZLibCompressorBase::TIdZLibCompressorBase;

  bool IsReady() override { return true; }
  // Both read AInStream from its position to its end and write the decoded
  // bytes to AOutStream at its position, raising the EIdDecompressorError
  // family on corrupt or truncated data and past MaxDecodedSize.
  void DecompressDeflateStream(TStream& AInStream, TStream& AOutStream) override;
  void DecompressGZipStream(TStream& AInStream, TStream& AOutStream) override;
  std::unique_ptr<TIdContentDecoder> CreateStreamDecoder(TIdContentCoding ACoding, TStream& ADest,
                                                         int64_t AMaxDecodedSize) override {
    return TIdContentDecoder::Create(ACoding, ADest, AMaxDecodedSize);
  }

  // The most bytes one call may write; negative for no bound.
  int64_t MaxDecodedSize() const { return FMaxDecodedSize; }
  void SetMaxDecodedSize(int64_t AValue) { FMaxDecodedSize = AValue; }

 private:
  void Decompress(TIdContentCoding ACoding, TStream& AInStream, TStream& AOutStream);

  int64_t FMaxDecodedSize = TIdContentDecoder::DefaultMaxDecodedSize;
};

// Feeds the rest of AInStream through ADecoder and finishes it.
WIREBENCH_EXPORT void DecodeWholeStream(TIdContentDecoder& ADecoder, TStream& AInStream);

}  // namespace wb

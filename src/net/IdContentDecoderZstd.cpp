// zstd on the zstd library, one frame after another.
#include <zstd.h>

#include "net/IdContentDecoderInternal.h"
#include "platform/Types.h"

namespace wb::decoder_detail {

namespace {

// HTTP's zstd coding caps the window at 8 MiB; a frame that asks for more
// is refused rather than allowed to claim up to the library's default.
constexpr int MaxWindowLog = 23;

class TIdZstdContentDecoder final : public TIdContentDecoder {
 public:
  TIdZstdContentDecoder(TStream& ADest, int64_t AMaxDecodedSize)
      : TIdContentDecoder(ccZstd, ADest, AMaxDecodedSize), FContext(ZSTD_createDCtx()) {
    if (!FContext) RaiseOutOfMemory();
    ZSTD_DCtx_setParameter(FContext, ZSTD_d_windowLogMax, MaxWindowLog);
  }
  ~TIdZstdContentDecoder() override { ZSTD_freeDCtx(FContext); }

 protected:
  void Decode(const uint8_t* AData, size_t ALen) override;
  bool AtEnd() const override { return FFrameEnded; }

 private:
  ZSTD_DCtx* FContext;
  bool FFrameEnded = false;
};

void TIdZstdContentDecoder::Decode(const uint8_t* AData, size_t ALen) {
  ZSTD_inBuffer in{AData, ALen, 0};
  bool outputFull = false;
  while (in.pos < in.size || outputFull) {
    ZSTD_outBuffer out{Chunk(), ChunkSize, 0};
    const size_t result = ZSTD_decompressStream(FContext, &out, &in);
    if (ZSTD_isError(result)) {
      Emit(out.pos);
      RaiseCorrupt(FromUtf8(ZSTD_getErrorName(result)));
    }
    Emit(out.pos);
    // 0: a frame is complete and fully flushed, even when its last bytes
    // filled the chunk; only input left over starts the next frame.
    FFrameEnded = result == 0;
    outputFull = !FFrameEnded && out.pos == out.size;
  }
}

}  // namespace

std::unique_ptr<TIdContentDecoder> MakeZstdDecoder(TStream& ADest, int64_t AMaxDecodedSize) {
  return std::make_unique<TIdZstdContentDecoder>(ADest, AMaxDecodedSize);
}

}  // namespace wb::decoder_detail

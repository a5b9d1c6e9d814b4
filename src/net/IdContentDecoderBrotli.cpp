// br on the brotli library. The decoder's large-window extension stays off,
// so a stream cannot ask for a window beyond the format's 16 MiB.
#include <brotli/decode.h>

#include "net/IdContentDecoderInternal.h"
#include "platform/Types.h"

namespace wb::decoder_detail {

namespace {

class TIdBrotliContentDecoder final : public TIdContentDecoder {
 public:
  TIdBrotliContentDecoder(TStream& ADest, int64_t AMaxDecodedSize)
      : TIdContentDecoder(ccBrotli, ADest, AMaxDecodedSize),
        FState(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {
    // The raise leaves the constructor, so the destructor below never runs with a null state.
    if (!FState) RaiseOutOfMemory();
  }
  ~TIdBrotliContentDecoder() override { BrotliDecoderDestroyInstance(FState); }

 protected:
  void Decode(const uint8_t* AData, size_t ALen) override;
  bool AtEnd() const override { return BrotliDecoderIsFinished(FState); }

 private:
  BrotliDecoderState* FState;
};

void TIdBrotliContentDecoder::Decode(const uint8_t* AData, size_t ALen) {
  // Write passes only non-empty input, so any bytes offered after a finished stream are trailing
  // data.
  if (BrotliDecoderIsFinished(FState)) RaiseTrailing();
  for (;;) {
    size_t availOut = ChunkSize;
    uint8_t* nextOut = Chunk();
    // The library moves AData forward and shrinks ALen in place. Each pass offers a whole fresh
    // chunk.
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(FState, &ALen, &AData, &availOut, &nextOut, nullptr);
    // Output is emitted before the result is checked. Bytes decoded just before an error or the
    // end still reach the destination and count against the limit.
    Emit(ChunkSize - availOut);
    switch (result) {
      // The chunk filled while more output is pending, so the loop drains it again before taking
      // more input.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return;
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Success with input left over means bytes follow the end of the stream.
        if (ALen > 0) RaiseTrailing();
        return;
      default:
        RaiseCorrupt(FromUtf8(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(FState))));
    }
  }
}

}  // namespace

std::unique_ptr<TIdContentDecoder> MakeBrotliDecoder(TStream& ADest, int64_t AMaxDecodedSize) {
  return std::make_unique<TIdBrotliContentDecoder>(ADest, AMaxDecodedSize);
}

}  // namespace wb::decoder_detail

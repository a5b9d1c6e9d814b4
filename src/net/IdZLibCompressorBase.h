// The interface of a body decompressor. A program that wants gzip or
// deflate bodies decoded installs a component derived from this class (such
// as TIdZLibDecompressor) as the HTTP client's Compressor.
#pragma once

#include <cstdint>
#include <memory>

#include "net/IdBaseComponent.h"
#include "net/IdContentDecoder.h"

namespace wb {

class TStream;

class WIREBENCH_EXPORT TIdZLibCompressorBase : public TIdBaseComponent {
 public:
  using TIdBaseComponent::TIdBaseComponent;

  // Whether the decompressor can work now; a client asks for compressed
  // bodies only when it is.
  virtual bool IsReady() = 0;
  // AInStream holds the compressed bytes, positioned at its start; the
  // inflated bytes are written to AOutStream at its position.
  virtual void DecompressDeflateStream(TStream& AInStream, TStream& AOutStream) = 0;
  virtual void DecompressGZipStream(TStream& AInStream, TStream& AOutStream) = 0;
  // A decoder that takes the body as it arrives and writes the decoded
  // bytes to ADest, at most AMaxDecodedSize of them (negative: no bound).
  // None by default: the client then collects the compressed body and hands
  // it to the stream methods above.
  virtual std::unique_ptr<TIdContentDecoder> CreateStreamDecoder(TIdContentCoding /*ACoding*/,
                                                                 TStream& /*ADest*/,
                                                                 int64_t /*AMaxDecodedSize*/) {
    return nullptr;
  }
};

}  // namespace wb

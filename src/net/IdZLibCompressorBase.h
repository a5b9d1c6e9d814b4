// The interface of a body decompressor. The library ships none; a program
// that wants gzip or deflate bodies decoded installs a component derived from
// this class as the HTTP client's Compressor.
#pragma once

#include "net/IdBaseComponent.h"

namespace wb {

class TStream;

class TIdZLibCompressorBase : public TIdBaseComponent {
 public:
  using TIdBaseComponent::TIdBaseComponent;

  // Whether the decompressor can work now; a client asks for compressed
  // bodies only when it is.
  virtual bool IsReady() = 0;
  // AInStream holds the compressed bytes, positioned at its start; the
  // inflated bytes are written to AOutStream at its position.
  virtual void DecompressDeflateStream(TStream& AInStream, TStream& AOutStream) = 0;
  virtual void DecompressGZipStream(TStream& AInStream, TStream& AOutStream) = 0;
};

}  // namespace wb

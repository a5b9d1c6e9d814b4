// The engines behind TIdContentDecoder::Create, one source file each.
#pragma once

#include <cstdint>
#include <memory>

#include "net/IdContentDecoder.h"

namespace wb::decoder_detail {

// ACoding is ccDeflate or ccGZip.
std::unique_ptr<TIdContentDecoder> MakeZLibDecoder(TIdContentCoding ACoding, TStream& ADest,
                                                   int64_t AMaxDecodedSize);
std::unique_ptr<TIdContentDecoder> MakeBrotliDecoder(TStream& ADest, int64_t AMaxDecodedSize);
std::unique_ptr<TIdContentDecoder> MakeZstdDecoder(TStream& ADest, int64_t AMaxDecodedSize);

}  // namespace wb::decoder_detail

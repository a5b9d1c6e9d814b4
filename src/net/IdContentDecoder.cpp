#include "net/IdContentDecoder.h"

#include <algorithm>

#include "core/IdGlobalStrings.h"
#include "net/IdContentDecoderInternal.h"
#include "platform/AsciiText.h"
#include "platform/ClassesStreams.h"
#include "platform/Format.h"

namespace wb {

bool ContentCodingFromName(const String& AName, TIdContentCoding& VCoding) {
  const StringView token = TrimControlsAndSpace(StringView(AName));
  if (SameTextNoCase(token, u"deflate")) {
    VCoding = ccDeflate;
  } else if (SameTextNoCase(token, u"gzip") || SameTextNoCase(token, u"x-gzip")) {
    VCoding = ccGZip;
  } else if (SameTextNoCase(token, u"br")) {
    VCoding = ccBrotli;
  } else if (SameTextNoCase(token, u"zstd")) {
    VCoding = ccZstd;
  } else {
    return false;
  }
  return true;
}

String ContentCodingName(TIdContentCoding ACoding) {
  switch (ACoding) {
    case ccDeflate:
      return u"deflate";
    case ccGZip:
      return u"gzip";
    case ccBrotli:
      return u"br";
    case ccZstd:
      return u"zstd";
  }
  return String();
}

std::unique_ptr<TIdContentDecoder> TIdContentDecoder::Create(TIdContentCoding ACoding,
                                                             TStream& ADest,
                                                             int64_t AMaxDecodedSize) {
  switch (ACoding) {
    case ccDeflate:
    case ccGZip:
      return decoder_detail::MakeZLibDecoder(ACoding, ADest, AMaxDecodedSize);
    case ccBrotli:
      return decoder_detail::MakeBrotliDecoder(ADest, AMaxDecodedSize);
    case ccZstd:
      return decoder_detail::MakeZstdDecoder(ADest, AMaxDecodedSize);
  }
  EIdDecompressorError::Toss(u"Unknown content coding");
}

TIdContentDecoder::TIdContentDecoder(TIdContentCoding ACoding, TStream& ADest,
                                     int64_t AMaxDecodedSize)
    : FCoding(ACoding), FDest(ADest), FMaxDecodedSize(AMaxDecodedSize), FChunk(ChunkSize) {}

TIdContentDecoder::~TIdContentDecoder() = default;

void TIdContentDecoder::Write(const uint8_t* AData, size_t ALen) {
  if (FFailed) EIdDecompressorError::Toss(u"The decoder stopped at an earlier error");
  if (FFinished) EIdDecompressorError::Toss(u"Compressed data written after its end");
  if (ALen == 0) return;
  FEncodedSize += static_cast<int64_t>(ALen);
  try {
    Decode(AData, ALen);
  } catch (...) {
    FFailed = true;
    throw;
  }
}

void TIdContentDecoder::Finish() {
  if (FFailed) EIdDecompressorError::Toss(u"The decoder stopped at an earlier error");
  FFinished = true;
  if (FEncodedSize == 0 || AtEnd()) return;
  FFailed = true;
  EIdCompressedDataTruncated::Toss(
      Format(u"The %s data ends before the end of its stream", {ContentCodingName(FCoding)}));
}

void TIdContentDecoder::Emit(size_t ACount) {
  if (ACount == 0) return;
  int64_t allowed = static_cast<int64_t>(ACount);
  if (FMaxDecodedSize >= 0) allowed = std::min(allowed, FMaxDecodedSize - FDecodedSize);
  if (allowed > 0) {
    FDest.WriteBuffer(FChunk.data(), allowed);
    FDecodedSize += allowed;
  }
  if (allowed < static_cast<int64_t>(ACount)) {
    EIdDecompressedSizeExceeded::Toss(
        Format(u"The decoded %s body exceeds the limit of %d bytes",
               {ContentCodingName(FCoding), static_cast<long long>(FMaxDecodedSize)}));
  }
}

void TIdContentDecoder::RaiseCorrupt(const String& ADetail) const {
  EIdCompressedDataError::Toss(
      Format(u"Corrupt %s data: %s", {ContentCodingName(FCoding), ADetail}));
}

void TIdContentDecoder::RaiseTrailing() const {
  EIdCompressedDataError::Toss(
      Format(u"Unexpected data after the end of the %s stream", {ContentCodingName(FCoding)}));
}

void TIdContentDecoder::RaiseOutOfMemory() const {
  EIdDecompressorError::Toss(
      Format(u"Out of memory while decoding %s data", {ContentCodingName(FCoding)}));
}

}  // namespace wb

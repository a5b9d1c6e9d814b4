/*
 * Maps Content-Encoding tokens to codings and back, picks the engine for a coding, and holds the
 * state that every engine shares. Write and Finish guard each call with two flags: any exception
 * thrown by an engine's Decode sets FFailed, so every later call raises, and Finish sets
 * FFinished, so a later Write raises. An engine decodes into the shared chunk and passes the count
 * to Emit. Emit applies the decoded-size limit and keeps the running total. The Raise helpers put
 * the coding's token into every error message.
 */
#include "net/IdContentDecoder.h"

#include <algorithm>

#include "core/IdGlobalStrings.h"
#include "net/IdContentDecoderInternal.h"
#include "net/Messages.h"
#include "platform/AsciiText.h"
#include "platform/ClassesStreams.h"
#include "platform/Format.h"

namespace wb {

// Control characters and spaces at both ends are trimmed first, so " GZip\r" matches. VCoding is
// written only on a match, so on false it keeps whatever the caller put there.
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

// A value outside the enum falls through to an empty string.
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
  // deflate and gzip share the zlib engine, which is told which of the two it serves. Any other
  // value reaches the raise below.
  switch (ACoding) {
    case ccDeflate:
    case ccGZip:
      return decoder_detail::MakeZLibDecoder(ACoding, ADest, AMaxDecodedSize);
    case ccBrotli:
      return decoder_detail::MakeBrotliDecoder(ADest, AMaxDecodedSize);
    case ccZstd:
      return decoder_detail::MakeZstdDecoder(ADest, AMaxDecodedSize);
  }
  EIdDecompressorError::Toss(RSDecoderUnknownCoding);
}

TIdContentDecoder::TIdContentDecoder(TIdContentCoding ACoding, TStream& ADest,
                                     int64_t AMaxDecodedSize)
    : FCoding(ACoding), FDest(ADest), FMaxDecodedSize(AMaxDecodedSize), FChunk(ChunkSize) {}

TIdContentDecoder::~TIdContentDecoder() = default;

// The flag checks come before the zero-length return, so even an empty write raises after a
// failure or after Finish. Empty writes add nothing to FEncodedSize.
void TIdContentDecoder::Write(const uint8_t* AData, size_t ALen) {
  if (FFailed) EIdDecompressorError::Toss(RSDecoderStopped);
  if (FFinished) EIdDecompressorError::Toss(RSDecoderWriteAfterEnd);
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
  if (FFailed) EIdDecompressorError::Toss(RSDecoderStopped);
  // FFinished is set before the check, so a Write after a failed Finish still raises. A body of no
  // bytes (FEncodedSize 0) never reaches AtEnd.
  FFinished = true;
  if (FEncodedSize == 0 || AtEnd()) return;
  FFailed = true;
  EIdCompressedDataTruncated::Toss(Format(RSDecoderCutShort, {ContentCodingName(FCoding)}));
}

void TIdContentDecoder::Emit(size_t ACount) {
  if (ACount == 0) return;
  int64_t allowed = static_cast<int64_t>(ACount);
  // Worked case: the limit is 100, 90 bytes are already written and ACount is 30. Then allowed is
  // 10, those 10 are written, and the check below raises. With a negative limit nothing is
  // clamped. With the limit already reached, allowed is 0 or less, so nothing is written but the
  // raise still happens.
  if (FMaxDecodedSize >= 0) allowed = std::min(allowed, FMaxDecodedSize - FDecodedSize);
  if (allowed > 0) {
    FDest.WriteBuffer(FChunk.data(), allowed);
    FDecodedSize += allowed;
  }
  if (allowed < static_cast<int64_t>(ACount)) {
    EIdDecompressedSizeExceeded::Toss(Format(
        RSDecoderOverLimit, {ContentCodingName(FCoding), static_cast<long long>(FMaxDecodedSize)}));
  }
}

void TIdContentDecoder::RaiseCorrupt(const String& ADetail) const {
  EIdCompressedDataError::Toss(Format(RSDecoderCorrupt, {ContentCodingName(FCoding), ADetail}));
}

void TIdContentDecoder::RaiseTrailing() const {
  EIdCompressedDataError::Toss(Format(RSDecoderTrailingData, {ContentCodingName(FCoding)}));
}

void TIdContentDecoder::RaiseOutOfMemory() const {
  EIdDecompressorError::Toss(Format(RSDecoderOutOfMemory, {ContentCodingName(FCoding)}));
}

}  // namespace wb

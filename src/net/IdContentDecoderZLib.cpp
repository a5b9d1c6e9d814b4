// deflate and gzip on zlib.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>

#include "net/IdContentDecoderInternal.h"
#include "net/Messages.h"
#include "platform/Types.h"

namespace wb::decoder_detail {

namespace {

constexpr int RawDeflateBits = -MAX_WBITS;
constexpr int ZLibDeflateBits = MAX_WBITS;
constexpr int GZipBits = MAX_WBITS + 16;
// zlib counts input in 32-bit units.
constexpr size_t MaxSlice = size_t{1} << 30;

// Servers send "deflate" both wrapped in the zlib header (RFC 1950) and raw
// (RFC 1951). A zlib header has compression method 8 in the low nibble of
// its first byte and makes the first two bytes, read big-endian, a multiple
// of 31.
bool LooksZLibWrapped(uint8_t ACmf, uint8_t AFlg) {
  return (ACmf & 0x0F) == Z_DEFLATED && (ACmf * 256 + AFlg) % 31 == 0;
}

String ZLibMessage(const z_stream& AStream) {
  return FromUtf8(AStream.msg ? AStream.msg : "invalid data");
}

class TIdZLibContentDecoder final : public TIdContentDecoder {
 public:
  TIdZLibContentDecoder(TIdContentCoding ACoding, TStream& ADest, int64_t AMaxDecodedSize)
      : TIdContentDecoder(ACoding, ADest, AMaxDecodedSize) {
    if (ACoding == ccGZip) Start(GZipBits);
  }
  ~TIdZLibContentDecoder() override {
    if (FStarted) inflateEnd(&FStream);
  }

 protected:
  void Decode(const uint8_t* AData, size_t ALen) override;
  bool AtEnd() const override { return FStreamEnded; }

 private:
  void Start(int AWindowBits);
  void StartNextMember();
  void Inflate(const uint8_t* AData, size_t ALen);
  // Returns false when inflate can make no more progress with this input.
  bool InflateStep();
  [[noreturn]] void RaiseInflateError(int AResult);

  z_stream FStream{};
  gz_header FHeader{};
  bool FStarted = false;
  bool FStreamEnded = false;
  int FMembersEnded = 0;
  // deflate: the first bytes, held until two of them tell the form.
  uint8_t FLead[2] = {0, 0};
  size_t FLeadLen = 0;
};

void TIdZLibContentDecoder::Start(int AWindowBits) {
  if (inflateInit2(&FStream, AWindowBits) != Z_OK) RaiseOutOfMemory();
  FStarted = true;
  // Only to learn whether a member's header was complete (done 1) when an
  // error comes; nothing of the header is kept.
  if (AWindowBits == GZipBits) inflateGetHeader(&FStream, &FHeader);
}

void TIdZLibContentDecoder::StartNextMember() {
  inflateReset(&FStream);
  FHeader = gz_header{};
  inflateGetHeader(&FStream, &FHeader);
  FStreamEnded = false;
}

void TIdZLibContentDecoder::Decode(const uint8_t* AData, size_t ALen) {
  if (!FStarted) {
    while (FLeadLen < 2 && ALen > 0) {
      FLead[FLeadLen++] = *AData++;
      --ALen;
    }
    if (FLeadLen < 2) return;
    Start(LooksZLibWrapped(FLead[0], FLead[1]) ? ZLibDeflateBits : RawDeflateBits);
    Inflate(FLead, FLeadLen);
  }
  while (ALen > 0) {
    const size_t slice = std::min(ALen, MaxSlice);
    Inflate(AData, slice);
    AData += slice;
    ALen -= slice;
  }
}

void TIdZLibContentDecoder::Inflate(const uint8_t* AData, size_t ALen) {
  FStream.next_in = AData;
  FStream.avail_in = static_cast<uInt>(ALen);
  while (InflateStep()) {
  }
}

bool TIdZLibContentDecoder::InflateStep() {
  if (FStreamEnded) {
    if (FStream.avail_in == 0) return false;
    if (Coding() != ccGZip) RaiseTrailing();
    StartNextMember();
  }
  FStream.next_out = Chunk();
  FStream.avail_out = static_cast<uInt>(ChunkSize);
  const int result = inflate(&FStream, Z_NO_FLUSH);
  const bool outputFull = FStream.avail_out == 0;
  Emit(ChunkSize - FStream.avail_out);
  switch (result) {
    case Z_OK:
      return FStream.avail_in > 0 || outputFull;
    case Z_STREAM_END:
      FStreamEnded = true;
      ++FMembersEnded;
      return FStream.avail_in > 0;
    case Z_BUF_ERROR:
      // No progress possible: all input taken and nothing left to write.
      return false;
    default:
      RaiseInflateError(result);
  }
}

void TIdZLibContentDecoder::RaiseInflateError(int AResult) {
  if (AResult == Z_MEM_ERROR) RaiseOutOfMemory();
  if (AResult == Z_NEED_DICT) RaiseCorrupt(RSDecoderNeedsDictionary);
  if (Coding() == ccGZip && FMembersEnded > 0 && FHeader.done != 1) {
    EIdCompressedDataError::Toss(RSDecoderAfterGzipMember);
  }
  RaiseCorrupt(ZLibMessage(FStream));
}

}  // namespace

std::unique_ptr<TIdContentDecoder> MakeZLibDecoder(TIdContentCoding ACoding, TStream& ADest,
                                                   int64_t AMaxDecodedSize) {
  return std::make_unique<TIdZLibContentDecoder>(ACoding, ADest, AMaxDecodedSize);
}

}  // namespace wb::decoder_detail

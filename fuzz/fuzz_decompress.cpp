// Feeds arbitrary bytes to the body decoders, and round-trips the input
// through the encoders of each coding.
//
// The first byte chooses: bits 0-1 the coding that decodes the rest as it
// stands, bits 2-4 the encoder for the round trip, and the whole byte the
// size of the pieces the compressed bytes arrive in. Besides the
// sanitizers, it checks that decoding never writes past its limit, that a
// failure is always an EIdDecompressorError, and that every round trip
// gives back the input exactly.
#include <cstddef>
#include <cstdint>

#include "../tests/support/Compressors.h"
#include "FuzzText.h"
#include "net/IdContentDecoder.h"
#include "platform/Classes.h"

using namespace wb;

namespace {

// Small, so that bombs reach it quickly.
constexpr int64_t Limit = 256 * 1024;

bool DecodeInPieces(TIdContentCoding ACoding, const uint8_t* AData, size_t ASize, size_t APiece,
                    int64_t ALimit, TMemoryStream& AOut) {
  auto decoder = TIdContentDecoder::Create(ACoding, AOut, ALimit);
  try {
    for (size_t at = 0; at < ASize; at += APiece) {
      decoder->Write(AData + at, ASize - at < APiece ? ASize - at : APiece);
    }
    decoder->Finish();
  } catch (const EIdDecompressorError&) {
    fuzz::Check(decoder->DecodedSize() == AOut.Size());
    return false;
  }
  fuzz::Check(decoder->DecodedSize() == AOut.Size());
  return true;
}

void DecodeArbitrary(TIdContentCoding ACoding, const uint8_t* AData, size_t ASize, size_t APiece) {
  TMemoryStream out;
  DecodeInPieces(ACoding, AData, ASize, APiece, Limit, out);
  fuzz::Check(out.Size() <= Limit);
}

void RoundTrip(unsigned AEncoder, const uint8_t* AData, size_t ASize, size_t APiece) {
  test::Bytes packed;
  TIdContentCoding coding = ccGZip;
  switch (AEncoder % 5) {
    case 0:
      packed = test::Deflate(AData, ASize, test::Wrap::GZip);
      break;
    case 1:
      packed = test::Deflate(AData, ASize, test::Wrap::ZLib);
      coding = ccDeflate;
      break;
    case 2:
      packed = test::Deflate(AData, ASize, test::Wrap::Raw);
      coding = ccDeflate;
      break;
    case 3:
      packed = test::Brotli(AData, ASize);
      coding = ccBrotli;
      break;
    default:
      packed = test::Zstd(AData, ASize);
      coding = ccZstd;
      break;
  }
  TMemoryStream out;
  // A limit of exactly the input's size must let it through.
  fuzz::Check(DecodeInPieces(coding, packed.data(), packed.size(), APiece,
                             static_cast<int64_t>(ASize), out));
  fuzz::Check(out.Size() == static_cast<int64_t>(ASize));
  for (size_t i = 0; i < ASize; ++i) fuzz::Check(out.Memory()[i] == AData[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0) return 0;
  const uint8_t choice = AData[0];
  const size_t piece = 1 + (choice * 257u) % 2048;
  DecodeArbitrary(static_cast<TIdContentCoding>(choice & 3), AData + 1, ASize - 1, piece);
  RoundTrip((choice >> 2) & 7, AData + 1, ASize - 1, piece);
  return 0;
}

// Feeds arbitrary bytes as a compressed body through the whole client: the
// framing, the sinks, the decoder fed in whatever pieces the transport and
// the chunks make, the decoded-size limit and the sizes the response
// reports. The peer closes after the input, so every read ends.
//
// Input layout:
//   byte 0  bits 0-2 the Content-Encoding (gzip, deflate, br, zstd,
//           identity, an unknown token, GZip in mixed case, x-gzip);
//           bits 3-4 the framing (by length, chunked, until close, or a
//           length one byte longer than the body, cut by the close);
//           bits 5-7 the size of the chunks a chunked body is sent in
//   byte 1  bits 0-6 the transport's read size - 1 (1..128); bit 7 labels
//           the body text/html, so the META scan reads the decoded bytes
//   rest    the body as sent
//
// It checks: a call that succeeds delivers exactly what the decoder alone
// makes of the same bytes in one piece (or the bytes as sent, for a coding
// the client leaves alone), and reports both sizes; a body the decoder
// alone refuses fails the call with an EIdDecompressorError, never a short
// success; a body cut short never succeeds; and what a failed call wrote is
// no more than the limit and agrees with the decoder's own output as far as
// both go.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../tests/support/FakeIOHandler.h"
#include "FuzzText.h"
#include "core/IdExceptionCore.h"
#include "http/IdHTTP.h"
#include "net/IdContentDecoder.h"
#include "net/IdZLibDecompressor.h"
#include "platform/Classes.h"

using namespace wb;

namespace {

// Small, so that bombs reach it quickly.
constexpr int64_t kLimit = 64 * 1024;

struct TCodingCase {
  const char* header;
  bool decoded;  // the client undoes it (decompressor set, br and zstd on)
  TIdContentCoding coding;
};

constexpr TCodingCase kCodings[] = {
    {"gzip", true, ccGZip}, {"deflate", true, ccDeflate}, {"br", true, ccBrotli},
    {"zstd", true, ccZstd}, {"identity", false, ccGZip},  {"x-squash", false, ccGZip},
    {"GZip", true, ccGZip}, {"x-gzip", false, ccGZip},
};

enum TFraming { fLength, fChunked, fUntilClose, fCutLength };

constexpr size_t kChunkSizes[] = {1, 3, 16, 100, 511, 4096, 65536, 1 << 20};

std::string Head(const TCodingCase& ACoding, TFraming AFraming, bool AHtml, size_t ABodySize) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Encoding: ";
  head += ACoding.header;
  head += AHtml ? "\r\nContent-Type: text/html\r\n" : "\r\nContent-Type: text/plain\r\n";
  if (AFraming == fChunked) return head + "Transfer-Encoding: chunked\r\n\r\n";
  if (AFraming == fUntilClose) return head + "\r\n";
  const size_t length = ABodySize + (AFraming == fCutLength ? 1 : 0);
  return head + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string Chunked(std::string_view ABody, size_t AChunkSize) {
  std::string out;
  for (size_t at = 0; at < ABody.size(); at += AChunkSize) {
    const std::string_view chunk = ABody.substr(at, AChunkSize);
    char size[24];
    out.append(size,
               static_cast<size_t>(std::snprintf(size, sizeof size, "%zx\r\n", chunk.size())));
    out.append(chunk);
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

// What the decoder alone makes of the whole body in one piece.
struct TReference {
  TMemoryStream out;
  bool ok = true;
};

void DecodeAlone(TIdContentCoding ACoding, std::string_view ABody, TReference& VRef) {
  auto decoder = TIdContentDecoder::Create(ACoding, VRef.out, kLimit);
  try {
    decoder->Write(reinterpret_cast<const uint8_t*>(ABody.data()), ABody.size());
    decoder->Finish();
  } catch (const EIdDecompressorError&) {
    VRef.ok = false;
  }
}

bool IsPrefix(const std::vector<uint8_t>& AShort, const std::vector<uint8_t>& ALong) {
  return AShort.size() <= ALong.size() && std::equal(AShort.begin(), AShort.end(), ALong.begin());
}

// The decoded bytes before an error depend on where the pieces were cut,
// but both outputs are the start of the same decoding.
bool AgreeSoFar(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
  return A.size() <= B.size() ? IsPrefix(A, B) : IsPrefix(B, A);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 2) return 0;
  const TCodingCase& coding = kCodings[AData[0] & 7];
  const auto framing = static_cast<TFraming>((AData[0] >> 3) & 3);
  const size_t chunkSize = kChunkSizes[AData[0] >> 5];
  const bool html = (AData[1] & 0x80) != 0;
  const std::string_view body(reinterpret_cast<const char*>(AData + 2), ASize - 2);

  auto io = MakeComponent<test::TFakeIOHandler>();
  io->SetRecvBufferSize(1 + (AData[1] & 0x7F));
  auto decompressor = MakeComponent<TIdZLibDecompressor>();
  auto http = MakeComponent<TIdHTTP>();
  http->SetIOHandler(io.get());
  http->SetCompressor(decompressor.get());
  http->SetDecodeBrotliAndZstd(true);
  http->SetMaxDecodedSize(kLimit);
  io->AddInput(Head(coding, framing, html, body.size()));
  io->AddInput(framing == fChunked ? Chunked(body, chunkSize) : std::string(body));
  io->ClosePeer();

  TMemoryStream delivered;
  bool accepted = true;
  bool decoderError = false;
  try {
    http->Get(u"http://h/", &delivered);
  } catch (const EIdDecompressorError&) {
    accepted = false;
    decoderError = true;
  } catch (const EIdException&) {
    accepted = false;
  }
  const TIdHTTPResponse& response = http->Response();
  const int64_t encodedSize = response.EncodedBodySize();
  const int64_t decodedSize = response.DecodedBodySize();
  http->SetIOHandler(nullptr);

  if (!coding.decoded) {
    // Passed through untouched, whatever the bytes.
    fuzz::Check(accepted == (framing != fCutLength));
    if (accepted) fuzz::Check(fuzz::SameBytes(delivered.Bytes(), body));
    return 0;
  }
  TReference ref;
  DecodeAlone(coding.coding, body, ref);
  fuzz::Check(delivered.Size() <= kLimit);
  if (accepted) {
    fuzz::Check(framing != fCutLength);
    fuzz::Check(ref.ok);
    fuzz::Check(delivered.Bytes() == ref.out.Bytes());
    fuzz::Check(encodedSize == static_cast<int64_t>(body.size()));
    fuzz::Check(decodedSize == delivered.Size());
    return 0;
  }
  // The framing is sound in every case but the cut one, so only the
  // decoder can have refused the body.
  if (framing != fCutLength) fuzz::Check(!ref.ok && decoderError);
  fuzz::Check(AgreeSoFar(delivered.Bytes(), ref.out.Bytes()));
  return 0;
}

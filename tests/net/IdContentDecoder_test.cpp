/*
 * Tests TIdContentDecoder for gzip, zlib and raw deflate, brotli and zstd bodies, sent through
 * Write in pieces and closed with Finish into a memory stream. Every body is built at test time by
 * compressing seeded text, so the inputs are the same on each run. The parameterized suites decode
 * well-formed bodies whole, at every single split and byte by byte. They also require every
 * truncation to be reported as truncation and the size limit to hold exactly. Corrupt bodies must
 * fail with a given message, and further tests cover compression bombs, coding names and the
 * client's TIdZLibDecompressor component.
 */
#include "net/IdContentDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "net/IdZLibDecompressor.h"
#include "platform/Classes.h"
#include "support/Compressors.h"

namespace wb {
namespace {

using test::Bytes;
using test::Concat;
using test::Wrap;

// Text-like bytes: words from a small vocabulary in a seeded order, so the
// encoders find matches but no two bodies are the same.
Bytes Text(size_t ASize, uint32_t ASeed) {
  // A small vocabulary gives repeated patterns to compress, and the non-ASCII word puts multi-byte
  // UTF-8 into the input.
  static const char* const words[] = {"alpha ", "beta ",  "gamma ", "delta ", "<p>", "</p>\n",
                                      "wire ",  "bench ", "0123 ",  "zeta ",  "ü ",  "\t"};
  std::mt19937 random(ASeed);
  Bytes out;
  while (out.size() < ASize) {
    // The fixed seed makes the word order, and so the body, the same on every run.
    const std::string word = words[random() % std::size(words)];
    out.insert(out.end(), word.begin(), word.end());
  }
  // Cuts the last word off so the body is exactly ASize bytes.
  out.resize(ASize);
  return out;
}

Bytes GZip(const Bytes& AData, int ALevel = 6) {
  return test::Deflate(AData.data(), AData.size(), Wrap::GZip, ALevel);
}
Bytes ZLib(const Bytes& AData, int ALevel = 6) {
  return test::Deflate(AData.data(), AData.size(), Wrap::ZLib, ALevel);
}
Bytes Raw(const Bytes& AData) {
  return test::Deflate(AData.data(), AData.size(), Wrap::Raw);
}
Bytes Br(const Bytes& AData) {
  return test::Brotli(AData.data(), AData.size());
}
Bytes Zst(const Bytes& AData) {
  return test::Zstd(AData.data(), AData.size());
}

// Runs a deflate stream, set up by the caller, over all of AData and ends it.
Bytes FinishDeflate(z_stream& AStream, const Bytes& AData) {
  // Room for the bound plus a margin, so one Z_FINISH call completes the stream. The result is
  // then trimmed to total_out.
  Bytes out(deflateBound(&AStream, AData.size()) + 128);
  AStream.next_in = const_cast<Bytef*>(AData.data());
  AStream.avail_in = static_cast<uInt>(AData.size());
  AStream.next_out = out.data();
  AStream.avail_out = static_cast<uInt>(out.size());
  deflate(&AStream, Z_FINISH);
  out.resize(AStream.total_out);
  // Frees the zlib state; the caller only creates and sets up the stream.
  deflateEnd(&AStream);
  return out;
}

// A gzip member whose header carries a name, a comment, an extra field and
// a header CRC, so that every optional header part crosses piece borders.
Bytes GZipWithFullHeader(const Bytes& AData) {
  z_stream stream{};
  // Adding 16 to the window bits selects the gzip wrapper in zlib, which deflateSetHeader
  // requires.
  deflateInit2(&stream, 6, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
  // Static, because zlib reads the header fields through pointers while it compresses, after
  // deflateSetHeader has returned.
  static Bytef extra[] = {'W', 'B', 3, 0, 'x', 'y', 'z'};
  static char name[] = "body.html";
  static char comment[] = "made at test time";
  gz_header header{};
  header.extra = extra;
  header.extra_len = sizeof extra;
  header.name = reinterpret_cast<Bytef*>(name);
  header.comment = reinterpret_cast<Bytef*>(comment);
  // Asks zlib to write a CRC of the header after it.
  header.hcrc = 1;
  deflateSetHeader(&stream, &header);
  return FinishDeflate(stream, AData);
}

// Feeds AInput cut at the offsets in ACuts (ascending), then finishes.
Bytes Decode(TIdContentCoding ACoding, const Bytes& AInput, const std::vector<size_t>& ACuts = {},
             int64_t ALimit = TIdContentDecoder::DefaultMaxDecodedSize) {
  // Pieces run from one cut to the next. For 10 bytes and cuts {3, 7} the writes are 3, 4 and 3
  // bytes long.
  TMemoryStream out;
  auto decoder = TIdContentDecoder::Create(ACoding, out, ALimit);
  size_t from = 0;
  for (size_t cut : ACuts) {
    decoder->Write(AInput.data() + from, cut - from);
    from = cut;
  }
  decoder->Write(AInput.data() + from, AInput.size() - from);
  // Finish is where an incomplete stream gets reported, so every call here ends with it.
  decoder->Finish();
  return out.Bytes();
}

// Cuts at 1 through ASize-1, which makes Decode write one byte at a time.
std::vector<size_t> EveryByte(size_t ASize) {
  std::vector<size_t> cuts;
  for (size_t i = 1; i < ASize; ++i) cuts.push_back(i);
  return cuts;
}

// --- well-formed bodies -----------------------------------------------------------

struct Body {
  std::string name;
  TIdContentCoding coding;
  Bytes compressed;
  Bytes plain;
  // Where a second member or frame starts (0 for one): the prefix ending
  // there is itself a complete body.
  size_t boundary = 0;
  friend void PrintTo(const Body& ABody, std::ostream* AOut) { *AOut << ABody.name; }
};

std::vector<Body> SmallBodies() {
  const Bytes a = Text(3000, 1);
  const Bytes b = Text(1700, 2);
  const Bytes ab = Concat(a, b);
  return {
      {"gzip", ccGZip, GZip(a), a},
      {"gzip_full_header", ccGZip, GZipWithFullHeader(a), a},
      {"gzip_two_members", ccGZip, Concat(GZip(a), GZip(b)), ab, GZip(a).size()},
      {"zlib_deflate", ccDeflate, ZLib(a), a},
      {"zlib_deflate_fastest", ccDeflate, ZLib(a, 1), a},
      {"zlib_deflate_best", ccDeflate, ZLib(a, 9), a},
      {"raw_deflate", ccDeflate, Raw(a), a},
      {"raw_deflate_stored", ccDeflate, test::Deflate(a.data(), a.size(), Wrap::Raw, 0), a},
      {"brotli", ccBrotli, Br(a), a},
      {"zstd", ccZstd, Zst(a), a},
      {"zstd_two_frames", ccZstd, Concat(Zst(a), Zst(b)), ab, Zst(a).size()},
  };
}

class WellFormed : public ::testing::TestWithParam<Body> {};

TEST_P(WellFormed, DecodesWholeAtEverySplitAndByteByByte) {
  const Body& body = GetParam();
  // Whole first, then each two-piece split, then one byte at a time. ASSERT stops at the first
  // split that fails, since one failure usually repeats across the rest.
  EXPECT_EQ(Decode(body.coding, body.compressed), body.plain);
  for (size_t cut = 1; cut < body.compressed.size(); ++cut) {
    ASSERT_EQ(Decode(body.coding, body.compressed, {cut}), body.plain) << "split at " << cut;
  }
  EXPECT_EQ(Decode(body.coding, body.compressed, EveryByte(body.compressed.size())), body.plain);
}

TEST_P(WellFormed, EveryTruncationIsAnErrorAndWritesOnlyCorrectBytes) {
  const Body& body = GetParam();
  for (size_t len = 1; len < body.compressed.size(); ++len) {
    // A cut at the boundary leaves a complete body, which is valid, so no error is expected there.
    if (len == body.boundary) continue;
    TMemoryStream out;
    auto decoder = TIdContentDecoder::Create(body.coding, out);
    decoder->Write(body.compressed.data(), len);
    // Finish must report the cut-off body as truncated, not as some other error, and whatever was
    // written by then must be a prefix of the plain text.
    ASSERT_THROW(decoder->Finish(), EIdCompressedDataTruncated) << "length " << len;
    const Bytes& got = out.Bytes();
    ASSERT_LE(got.size(), body.plain.size());
    ASSERT_TRUE(std::equal(got.begin(), got.end(), body.plain.begin())) << "length " << len;
  }
}

TEST_P(WellFormed, LimitHoldsAtTheExactDecodedSize) {
  const Body& body = GetParam();
  const auto size = static_cast<int64_t>(body.plain.size());
  // A limit equal to the decoded size is allowed.
  EXPECT_EQ(Decode(body.coding, body.compressed, {}, size), body.plain);

  TMemoryStream out;
  // One byte less makes Write throw after writing exactly size - 1 bytes, so output stops right at
  // the limit.
  auto decoder = TIdContentDecoder::Create(body.coding, out, size - 1);
  EXPECT_THROW(decoder->Write(body.compressed.data(), body.compressed.size()),
               EIdDecompressedSizeExceeded);
  EXPECT_EQ(out.Bytes(), Bytes(body.plain.begin(), body.plain.end() - 1));
  // A decoder that failed stays failed.
  EXPECT_THROW(decoder->Write(body.compressed.data(), 1), EIdDecompressorError);
  EXPECT_THROW(decoder->Finish(), EIdDecompressorError);
}

// Body names are already valid test names, so no cleanup is needed.
INSTANTIATE_TEST_SUITE_P(Bodies, WellFormed, ::testing::ValuesIn(SmallBodies()),
                         [](const auto& AInfo) { return AInfo.param.name; });

// A body much larger than the output chunk, in random small pieces: the
// destination never sees a write larger than the decoder's chunk. The size
// is a whole number of chunks, so the end of a stream fills the last one.
class WriteRecorder : public TMemoryStream {
 public:
  // Keeps the largest single Write the decoder makes into the destination.
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    FLargestWrite = std::max(FLargestWrite, ACount);
    return TMemoryStream::Write(ABuffer, ACount);
  }
  int64_t FLargestWrite = 0;
};

TEST(ContentDecoder, LargeBodiesInRandomPiecesStreamThroughAFixedChunk) {
  // 3 << 20 is 3 MiB, which is 48 chunks of 64 KiB.
  const Bytes plain = Text(3 << 20, 7);
  const struct {
    TIdContentCoding coding;
    Bytes compressed;
  } cases[] = {
      {ccGZip, Concat(GZip(Bytes(plain.begin(), plain.begin() + 1000000)),
                      GZip(Bytes(plain.begin() + 1000000, plain.end())))},
      {ccDeflate, ZLib(plain)},
      {ccDeflate, Raw(plain)},
      {ccBrotli, Br(plain)},
      {ccZstd, Zst(plain)},
  };
  std::mt19937 random(42);
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(ContentCodingName(c.coding)));
    WriteRecorder out;
    auto decoder = TIdContentDecoder::Create(c.coding, out);
    for (size_t at = 0; at < c.compressed.size();) {
      // Pieces of 1 to 3000 bytes, clipped to what is left.
      const size_t piece = std::min<size_t>(1 + random() % 3000, c.compressed.size() - at);
      decoder->Write(c.compressed.data() + at, piece);
      at += piece;
    }
    decoder->Finish();
    EXPECT_TRUE(out.Bytes() == plain);
    EXPECT_GT(out.FLargestWrite, 0);
    // 64 KiB is the ceiling for a single write into the destination.
    EXPECT_LE(out.FLargestWrite, 64 * 1024);
    // EncodedSize counts the bytes fed in and DecodedSize the bytes written out.
    EXPECT_EQ(decoder->EncodedSize(), static_cast<int64_t>(c.compressed.size()));
    EXPECT_EQ(decoder->DecodedSize(), static_cast<int64_t>(plain.size()));
  }
}

TEST(ContentDecoder, AnEmptyBodyDecodesToNothing) {
  // For every coding, a body with no bytes at all decodes to empty output with no error from
  // Finish.
  for (TIdContentCoding coding : {ccDeflate, ccGZip, ccBrotli, ccZstd}) {
    EXPECT_TRUE(Decode(coding, {}).empty()) << ToUtf8(ContentCodingName(coding));
  }
}

TEST(ContentDecoder, WritingAfterFinishIsAnError) {
  const Bytes body = GZip(Text(100, 3));
  TMemoryStream out;
  auto decoder = TIdContentDecoder::Create(ccGZip, out);
  decoder->Write(body.data(), body.size());
  decoder->Finish();
  // Once Finish has run, any further Write is refused.
  EXPECT_THROW(decoder->Write(body.data(), body.size()), EIdDecompressorError);
}

// --- corrupt bodies ---------------------------------------------------------------

struct Corrupt {
  std::string name;
  TIdContentCoding coding;
  Bytes data;
  std::string message;  // a part of the error message
  friend void PrintTo(const Corrupt& ABody, std::ostream* AOut) { *AOut << ABody.name; }
};

// Flips the low bit of the byte that sits AFromEnd from the end, so 1 means the last byte. In gzip
// the last 8 bytes are the CRC and then the length, so 8 hits the CRC and 1 hits the length.
Bytes Flip(Bytes AData, size_t AFromEnd) {
  AData[AData.size() - AFromEnd] ^= 0x01;
  return AData;
}
Bytes Append(Bytes AData, std::string_view ATail) {
  AData.insert(AData.end(), ATail.begin(), ATail.end());
  return AData;
}

// The stream declares a preset dictionary, which the decoder is expected to reject.
Bytes ZLibWithDictionary(const Bytes& AData) {
  z_stream stream{};
  deflateInit(&stream, 6);
  static const Bytef dictionary[] = "alpha beta gamma";
  deflateSetDictionary(&stream, dictionary, sizeof dictionary - 1);
  return FinishDeflate(stream, AData);
}

// A zstd frame whose header asks for a 16 MiB window: the size is not known
// when the frame starts, so the encoder keeps the window it was given.
Bytes ZstdWithLargeWindow(const Bytes& AData) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  // A window log of 24 means a 2^24-byte, 16 MiB, window.
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 24);
  Bytes out(ZSTD_compressBound(AData.size()) + 64);
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  ZSTD_inBuffer input{AData.data(), AData.size(), 0};
  // One call to feed all the input, then end calls repeated until the return value of 0 shows that
  // the frame is fully flushed.
  ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue);
  ZSTD_inBuffer none{nullptr, 0, 0};
  while (ZSTD_compressStream2(context, &output, &none, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(context);
  out.resize(output.pos);
  return out;
}

std::vector<Corrupt> CorruptBodies() {
  const Bytes a = Text(2000, 5);
  const Bytes gz = GZip(a);
  Bytes badMagic = gz;
  // Changes the first byte of the well-known gzip magic number 0x1f 0x8b.
  badMagic[0] = 0x1e;
  Bytes badSecondMember = Concat(gz, gz);
  // Breaks the magic of the second member, which the decoder reports as data after the end of the
  // first member.
  badSecondMember[gz.size() + 1] = 0x00;
  Bytes zstdBadMagic = Zst(a);
  // Flips one bit of the zstd frame magic.
  zstdBadMagic[0] ^= 0x01;
  return {
      {"gzip_bad_magic", ccGZip, badMagic, "incorrect header check"},
      {"gzip_bad_crc", ccGZip, Flip(gz, 8), "incorrect data check"},
      {"gzip_bad_length", ccGZip, Flip(gz, 1), "incorrect length check"},
      {"gzip_trailing_garbage", ccGZip, Append(gz, "garbage"), "after the end of a gzip member"},
      {"gzip_bad_second_member", ccGZip, badSecondMember, "after the end of a gzip member"},
      {"zlib_bad_adler", ccDeflate, Flip(ZLib(a), 1), "incorrect data check"},
      {"zlib_trailing_garbage", ccDeflate, Append(ZLib(a), "x"), "after the end of the deflate"},
      {"zlib_preset_dictionary", ccDeflate, ZLibWithDictionary(a), "preset dictionary"},
      {"raw_reserved_block_type", ccDeflate, {0x07, 0x00, 0x00}, "invalid block type"},
      {"raw_trailing_garbage", ccDeflate, Append(Raw(a), "x"), "after the end of the deflate"},
      {"brotli_trailing_garbage", ccBrotli, Append(Br(a), "x"), "after the end of the br"},
      // The empty stream is the one byte 0x06; its unused high bits must be 0.
      {"brotli_nonzero_padding", ccBrotli, {0x16}, "PADDING"},
      {"brotli_bad_window_bits", ccBrotli, {0x11}, "WINDOW_BITS"},
      {"zstd_bad_checksum", ccZstd, Flip(Zst(a), 1), "checksum"},
      {"zstd_bad_magic", ccZstd, zstdBadMagic, "Unknown frame descriptor"},
      {"zstd_trailing_garbage", ccZstd, Append(Zst(a), "garbage"), "Unknown frame descriptor"},
      {"zstd_window_over_8_MiB", ccZstd, ZstdWithLargeWindow(a), "too much memory"},
  };
}

class CorruptBody : public ::testing::TestWithParam<Corrupt> {};

TEST_P(CorruptBody, IsAnErrorWholeAndByteByByte) {
  const Corrupt& c = GetParam();
  // Each body is tried whole and byte by byte. Truncation is caught before the general data error,
  // so a truncation report counts as a failure here and never as a match.
  for (const auto& cuts : {std::vector<size_t>{}, EveryByte(c.data.size())}) {
    try {
      Decode(c.coding, c.data, cuts);
      ADD_FAILURE() << "no error";
    } catch (const EIdCompressedDataTruncated& e) {
      ADD_FAILURE() << "reported as truncated: " << e.what();
    } catch (const EIdCompressedDataError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, CorruptBody, ::testing::ValuesIn(CorruptBodies()),
                         [](const auto& AInfo) { return AInfo.param.name; });

// --- compression bombs ------------------------------------------------------------

TEST(ContentDecoder, BombStopsAtTheLimitWithExactlyTheLimitWritten) {
  // 16 MiB of zeros compresses to very little.
  const Bytes zeros(16 << 20, 0);
  const struct {
    TIdContentCoding coding;
    Bytes compressed;
  } bombs[] = {
      {ccGZip, GZip(zeros, 9)}, {ccDeflate, ZLib(zeros, 9)}, {ccDeflate, Raw(zeros)},
      {ccBrotli, Br(zeros)},    {ccZstd, Zst(zeros)},
  };
  // (5 << 20) + 123 = 5243003, an odd size, so the limit falls in the middle of a chunk.
  const int64_t limit = (5 << 20) + 123;
  for (const auto& bomb : bombs) {
    const std::string name = ToUtf8(ContentCodingName(bomb.coding));
    SCOPED_TRACE(name);
    // The input stays under 1 MiB, so the decoder has to stop on the limit and not because the
    // input runs out.
    ASSERT_LT(bomb.compressed.size(), size_t{1} << 20);
    TMemoryStream out;
    auto decoder = TIdContentDecoder::Create(bomb.coding, out, limit);
    try {
      for (size_t at = 0; at < bomb.compressed.size(); at += 4096) {
        decoder->Write(bomb.compressed.data() + at,
                       std::min<size_t>(4096, bomb.compressed.size() - at));
      }
      decoder->Finish();
      ADD_FAILURE() << "no error";
    } catch (const EIdDecompressedSizeExceeded& e) {
      EXPECT_EQ(std::string(e.what()),
                "The decoded " + name + " body exceeds the limit of 5243003 bytes");
    }
    // Exactly the limit is written and counted, and all of it is zeros.
    EXPECT_EQ(out.Size(), limit);
    EXPECT_EQ(decoder->DecodedSize(), limit);
    EXPECT_TRUE(std::all_of(out.Bytes().begin(), out.Bytes().end(), [](uint8_t b) { return !b; }));
  }
}

// --- coding names -----------------------------------------------------------------

TEST(ContentDecoder, CodingNames) {
  // Names match without regard to case and around surrounding spaces, and x-gzip is taken as gzip.
  // Identity, compress, an empty name and a comma list are not known codings.
  const struct {
    const char16_t* name;
    bool known;
    TIdContentCoding coding;
  } cases[] = {
      {u"gzip", true, ccGZip},       {u"GZip", true, ccGZip},
      {u"x-gzip", true, ccGZip},     {u" deflate ", true, ccDeflate},
      {u"DEFLATE", true, ccDeflate}, {u"br", true, ccBrotli},
      {u"Br", true, ccBrotli},       {u"zstd", true, ccZstd},
      {u"identity", false, ccGZip},  {u"", false, ccGZip},
      {u"compress", false, ccGZip},  {u"gzip, br", false, ccGZip},
  };
  for (const auto& c : cases) {
    // Seeded with ccGZip. The coding is checked only for known names.
    TIdContentCoding coding = ccGZip;
    EXPECT_EQ(ContentCodingFromName(c.name, coding), c.known) << ToUtf8(c.name);
    if (c.known) {
      EXPECT_EQ(coding, c.coding) << ToUtf8(c.name);
    }
  }
}

// --- the client's decompressor component ------------------------------------------

TEST(ZLibDecompressor, DecodesGZipAndBothDeflateFormsIntoTheStreamAtItsPosition) {
  auto decompressor = MakeComponent<TIdZLibDecompressor>();
  EXPECT_TRUE(decompressor->IsReady());
  const Bytes a = Text(5000, 11);
  const Bytes b = Text(200, 12);
  const Bytes head = {'h', 'e', 'a', 'd', ':'};
  const struct {
    bool gzip;
    Bytes compressed;
    Bytes plain;
  } cases[] = {
      {true, Concat(GZip(a), GZip(b)), Concat(a, b)},
      {false, ZLib(a), a},
      {false, Raw(a), a},
  };
  for (const auto& c : cases) {
    TMemoryStream in;
    in.WriteBuffer(c.compressed.data(), static_cast<int64_t>(c.compressed.size()));
    in.SetPosition(0);
    TMemoryStream out;
    // The output already holds "head:", and the plain text must be added after it, at the stream's
    // current position.
    out.WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
    if (c.gzip) {
      // The gzip case has two members and must give both plain texts one after the other.
      decompressor->DecompressGZipStream(in, out);
    } else {
      // The deflate call handles both the zlib-wrapped form and the raw form.
      decompressor->DecompressDeflateStream(in, out);
    }
    EXPECT_EQ(out.Bytes(), Concat(head, c.plain));
  }
}

TEST(ZLibDecompressor, RaisesOnCorruptTruncatedAndOversizedBodies) {
  auto decompressor = MakeComponent<TIdZLibDecompressor>();
  // The default limit is 1 << 30, which is 1 GiB.
  EXPECT_EQ(decompressor->MaxDecodedSize(), int64_t{1} << 30);
  const Bytes a = Text(5000, 13);
  const Bytes gz = GZip(a);
  auto run = [&](const Bytes& ABody) {
    TMemoryStream in;
    in.WriteBuffer(ABody.data(), static_cast<int64_t>(ABody.size()));
    in.SetPosition(0);
    TMemoryStream out;
    decompressor->DecompressGZipStream(in, out);
    return out.Size();
  };
  EXPECT_THROW(run(Flip(gz, 8)), EIdCompressedDataError);
  EXPECT_THROW(run(Bytes(gz.begin(), gz.end() - 1)), EIdCompressedDataTruncated);
  // 4000 is below the 5000-byte body, so decoding must stop with an error.
  decompressor->SetMaxDecodedSize(4000);
  EXPECT_THROW(run(gz), EIdDecompressedSizeExceeded);
  // -1 removes the limit, so the full 5000 bytes come out.
  decompressor->SetMaxDecodedSize(-1);
  EXPECT_EQ(run(gz), 5000);
}

}  // namespace
}  // namespace wb

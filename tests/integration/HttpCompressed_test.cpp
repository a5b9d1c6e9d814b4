// Compressed bodies through the client over loopback: each coding by length
// and chunked, cut and damaged variants, codings passed through untouched,
// the decoded-size limit, and what "Accept-Encoding" asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/IdGlobal.h"
#include "http/IdHTTP.h"
#include "net/IdContentDecoder.h"
#include "net/IdZLibDecompressor.h"
#include "platform/Classes.h"
#include "support/Compressors.h"
#include "support/FixtureServer.h"

namespace wb::test {
namespace {

// Drives the HTTP client against a loopback fixture server that answers with compressed bodies
// built in the test, and checks the bytes the client hands back. Text builds a large compressible
// body. Encode turns it into one of the table codings, Token maps that coding to its header word,
// and Answer frames the result by length or in chunks. Client pairs a TIdHTTP with a zlib
// decompressor, and its two flags decide which codings the client may decode and what
// Accept-Encoding it sends. Each case builds a fresh server and client, so nothing carries from
// one case to the next.
FixtureOptions Bounded() {
  FixtureOptions options;
  options.DeadlineMs = 15'000;
  return options;
}

// Appends numbered lines while the text is under 200,000 bytes, so the result overshoots by less
// than one line. The repetition lets every coding shrink it well, and the size spans many
// 1000-byte chunks.
std::string Text() {
  std::string text;
  for (int i = 0; text.size() < 200'000; ++i) {
    text += "line " + std::to_string(i) + " of a body that compresses well\n";
  }
  return text;
}

// Copies the bytes one to one, so encoded bodies and decoded results compare as plain byte
// strings.
std::string AsString(const Bytes& ABytes) {
  return std::string(ABytes.begin(), ABytes.end());
}

// Picks the compressor by table name, and any name not matched falls through to Zstd. "gzip2" is
// two whole gzip members back to back: for a 200,001-byte text, half is 100,000, and the second
// member holds the other 100,001 bytes. The first test expects the whole text back, so the decoder
// must go on past the end of the first member.
Bytes Encode(const std::string& ACoding, const std::string& AText) {
  const auto* data = reinterpret_cast<const uint8_t*>(AText.data());
  const size_t half = AText.size() / 2;
  if (ACoding == "gzip") return Deflate(data, AText.size(), Wrap::GZip);
  if (ACoding == "gzip2") {
    return Concat(Deflate(data, half, Wrap::GZip),
                  Deflate(data + half, AText.size() - half, Wrap::GZip));
  }
  if (ACoding == "zlib") return Deflate(data, AText.size(), Wrap::ZLib);
  if (ACoding == "raw") return Deflate(data, AText.size(), Wrap::Raw);
  if (ACoding == "br") return Brotli(data, AText.size());
  return Zstd(data, AText.size());
}

// The header token for each table name.
std::string Token(const std::string& ACoding) {
  // gzip2 is still gzip on the wire, and zlib-wrapped and raw deflate both travel as "deflate".
  // The client gets the same header for both and must decode each from the data alone.
  if (ACoding == "gzip2") return "gzip";
  if (ACoding == "zlib" || ACoding == "raw") return "deflate";
  return ACoding;
}

// Chunks of 1000 bytes: a decoder sees the body in many pieces.
std::string Chunked(const std::string& ABody, const std::string& AHeaders) {
  // AHeaders must end in CRLF, because the Transfer-Encoding line follows it directly. Each
  // chunk-size line is hex, so a full piece of 1000 bytes is written "3e8". An empty body yields
  // only the closing zero chunk.
  std::string out = "HTTP/1.1 200 OK\r\n" + AHeaders + "Transfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < ABody.size(); at += 1000) {
    const std::string piece = ABody.substr(at, 1000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    out += std::string(size) + "\r\n" + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// ACoding goes into the header exactly as given, so callers pass Token(...) or a literal word such
// as "identity" or "x-squash".
std::string Answer(const std::string& ABody, const std::string& ACoding, bool AChunked) {
  const std::string headers = "Content-Encoding: " + ACoding + "\r\n";
  return AChunked ? Chunked(ABody, headers) : HttpResponseBytes(200, ABody, headers);
}

// http is declared after zlib, so it is destroyed first and never outlives the decompressor handed
// to SetCompressor.
struct Client {
  explicit Client(bool ACompressor, bool AExtra) {
    // Connect and read timeouts bound every blocking step, so a read that gets no bytes ends after
    // 3 s instead of hanging the test.
    http->SetConnectTimeout(5000);
    http->SetReadTimeout(3000);
    if (ACompressor) http->SetCompressor(zlib.get());
    // AExtra turns on brotli and zstd. The cases below show that it adds "br, zstd" to
    // Accept-Encoding even when no compressor is set.
    http->SetDecodeBrotliAndZstd(AExtra);
  }
  // Returns whatever the client wrote into a fresh stream. Any exception from Get reaches the
  // caller, which is what the throw checks rely on.
  std::string Fetch(const std::string& AUrl) {
    TMemoryStream out;
    http->Get(FromUtf8(AUrl), &out);
    return AsString(out.Bytes());
  }
  TComponentPtr<TIdZLibDecompressor> zlib = MakeComponent<TIdZLibDecompressor>();
  TComponentPtr<TIdHTTP> http = MakeComponent<TIdHTTP>();
};

// These are table names, not header tokens; Token maps each one to its Content-Encoding word.
const std::vector<std::string> kCodings = {"gzip", "gzip2", "zlib", "raw", "br", "zstd"};

TEST(HttpCompressed, EveryCodingDecodesByLengthAndChunked) {
  const std::string text = Text();
  for (const std::string& coding : kCodings) {
    const std::string encoded = AsString(Encode(coding, text));
    for (bool chunked : {false, true}) {
      SCOPED_TRACE(coding + (chunked ? " chunked" : " by length"));
      FixtureServer server(Bounded());
      server.SetDefaultResponse(Answer(encoded, Token(coding), chunked));
      Client client(true, true);
      EXPECT_EQ(client.Fetch(server.Url("/")), text);
      // The encoded size equals the encoded length in the chunked runs too, so the count leaves
      // out the chunk framing.
      EXPECT_EQ(client.http->Response().EncodedBodySize(), static_cast<int64_t>(encoded.size()));
      EXPECT_EQ(client.http->Response().DecodedBodySize(), static_cast<int64_t>(text.size()));
      ASSERT_EQ(server.RequestCount(), 1u);
      // With a compressor and the extra codings on, the client offers four codings and identity,
      // in this fixed order.
      EXPECT_EQ(server.Requests()[0].Header("Accept-Encoding"),
                "deflate, gzip, br, zstd, identity");
    }
  }
}

// A cut body with whole framing and a damaged one both fail; neither is
// a short success, and the client goes on working.
TEST(HttpCompressed, CutAndDamagedBodiesRaise) {
  const std::string text = Text();
  for (const std::string& coding : kCodings) {
    const std::string encoded = AsString(Encode(coding, text));
    std::string damaged = encoded;
    // Flips 64 bytes starting a third of the way in; each coding must report this as a data error,
    // not as a cut body.
    for (size_t i = damaged.size() / 3; i < damaged.size() / 3 + 64; ++i) damaged[i] ^= 0x5a;
    // Raw deflate carries no check value: only a block of a reserved type
    // shows damage for certain.
    if (coding == "raw") damaged[0] = static_cast<char>(0xff);
    // Keeps the first two thirds while the framing stays whole (a matching length, or a closing
    // zero chunk). Only the decoder can tell that the body ended early.
    const std::string cut = encoded.substr(0, encoded.size() * 2 / 3);
    for (bool chunked : {false, true}) {
      SCOPED_TRACE(coding + (chunked ? " chunked" : " by length"));
      FixtureServer server(Bounded());
      server.SetResponse("/cut", Answer(cut, Token(coding), chunked));
      server.SetResponse("/damaged", Answer(damaged, Token(coding), chunked));
      // After both failures, the same client must still fetch a plain uncompressed answer.
      server.SetResponse("/ok", HttpResponseBytes(200, "fine"));
      Client client(true, true);
      EXPECT_THROW(client.Fetch(server.Url("/cut")), EIdCompressedDataTruncated);
      EXPECT_THROW(client.Fetch(server.Url("/damaged")), EIdCompressedDataError);
      EXPECT_EQ(client.Fetch(server.Url("/ok")), "fine");
    }
  }
}

TEST(HttpCompressed, IdentityUnknownAndSwitchedOffCodingsPassThrough) {
  const std::string text = Text();
  const std::string br = AsString(Encode("br", text));
  const std::string zstd = AsString(Encode("zstd", text));
  const std::string gzip = AsString(Encode("gzip", text));
  struct Case {
    const char* Name;
    std::string Body;
    std::string Coding;
    bool Compressor;
    bool Extra;
    std::string AcceptEncoding;
  };
  // In every row the compressor adds deflate and gzip, the extra flag adds br and zstd, and
  // identity ends the list. The body still comes back as the bytes the server sent.
  const std::vector<Case> cases = {
      {"identity", text, "identity", true, true, "deflate, gzip, br, zstd, identity"},
      {"unknown", gzip, "x-squash", true, true, "deflate, gzip, br, zstd, identity"},
      {"br switched off", br, "br", true, false, "deflate, gzip, identity"},
      {"zstd switched off", zstd, "zstd", true, false, "deflate, gzip, identity"},
      {"gzip without compressor", gzip, "gzip", false, false, "identity"},
      {"gzip without compressor, extra on", gzip, "gzip", false, true, "br, zstd, identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FixtureServer server(Bounded());
    server.SetDefaultResponse(Answer(c.Body, c.Coding, false));
    Client client(c.Compressor, c.Extra);
    EXPECT_EQ(client.Fetch(server.Url("/")), c.Body);
    // DecodedBodySize stays -1 whenever no decoding took place: for identity, for an unknown word,
    // and for codings the client did not offer.
    EXPECT_EQ(client.http->Response().DecodedBodySize(), -1);
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("Accept-Encoding"), c.AcceptEncoding);
  }
}

// A configured value keeps its words; only the missing ones are added.
TEST(HttpCompressed, AcceptEncodingKeepsWhatTheProgramSet) {
  FixtureServer server(Bounded());
  server.SetDefaultResponse(HttpResponseBytes(200, "x"));
  Client client(true, false);
  client.http->Request().SetAcceptEncoding(u"utf-8");
  client.Fetch(server.Url("/"));
  Client plain(false, false);
  plain.http->Request().SetAcceptEncoding(u"utf-8");
  plain.Fetch(server.Url("/"));
  ASSERT_EQ(server.RequestCount(), 2u);
  // The program's own words come first, then the codings the client adds, then identity.
  EXPECT_EQ(server.Requests()[0].Header("Accept-Encoding"), "utf-8, deflate, gzip, identity");
  EXPECT_EQ(server.Requests()[1].Header("Accept-Encoding"), "utf-8, identity");
}

TEST(HttpCompressed, DecodedSizeLimitStopsAtTheLimit) {
  // 4 << 20 is 4,194,304 zero bytes. They compress to a small body, so the limit is reached long
  // before the encoded input runs out.
  const std::string zeros(4 << 20, '\0');
  for (const std::string& coding : {std::string("gzip"), std::string("br"), std::string("zstd")}) {
    SCOPED_TRACE(coding);
    FixtureServer server(Bounded());
    // These three names are already header words, so Token is not needed.
    server.SetDefaultResponse(Answer(AsString(Encode(coding, zeros)), coding, true));
    Client client(true, true);
    // The limit counts decoded bytes. Exactly 100,000 of them reach the stream before the
    // exception is raised.
    client.http->SetMaxDecodedSize(100'000);
    TMemoryStream out;
    EXPECT_THROW(client.http->Get(FromUtf8(server.Url("/")), &out), EIdDecompressedSizeExceeded);
    EXPECT_EQ(out.Size(), 100'000);
  }
}

// The error text of an error status is the decoded body.
TEST(HttpCompressed, ErrorBodyIsDecoded) {
  const std::string page = "not here, and said at some length " + std::string(300, 'z');
  FixtureServer server(Bounded());
  // The body is gzip under a 404, so the decoder has to run on an error answer as well.
  server.SetDefaultResponse(
      HttpResponseBytes(404, AsString(Encode("gzip", page)), "Content-Encoding: gzip\r\n"));
  Client client(true, false);
  try {
    client.Fetch(server.Url("/"));
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 404);
    EXPECT_EQ(ToUtf8(e.ErrorMessage()), page);
  }
}

}  // namespace
}  // namespace wb::test

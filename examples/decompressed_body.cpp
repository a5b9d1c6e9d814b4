// A compressed body, decoded: with a decompressor the client asks for
// "deflate, gzip" (and "br, zstd" when DecodeBrotliAndZstd is set) and hands
// the decoded bytes to the program, at most MaxDecodedSize of them.
//   decompressed_body URL
#include <cstdio>

#include "http/IdHTTP.h"
#include "net/IdZLibDecompressor.h"

using namespace wb;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: decompressed_body URL\n", stderr);
    return 2;
  }
  try {
    // A decompressor may serve several clients; it outlives this one.
    auto decompressor = MakeComponent<TIdZLibDecompressor>(nullptr);
    auto http = MakeComponent<TIdHTTP>(nullptr);
    http->SetCompressor(decompressor.get());
    http->SetDecodeBrotliAndZstd(true);
    http->SetMaxDecodedSize(64 * 1024 * 1024);
    http->SetReadTimeout(10000);

    const String text = http->Get(FromUtf8(argv[1]));

    const TIdHTTPResponse& response = http->Response();
    std::printf("coding: %s, %lld bytes on the wire, %lld decoded\n",
                ToUtf8(response.ContentEncoding()).c_str(),
                static_cast<long long>(response.EncodedBodySize()),
                static_cast<long long>(response.DecodedBodySize()));
    std::printf("%s", ToUtf8(text).c_str());
    return 0;
  } catch (const EIdDecompressorError& e) {
    // Corrupt, cut short or larger than MaxDecodedSize.
    std::fprintf(stderr, "decompressed_body: the body does not decode: %s\n", e.what());
    return 1;
  } catch (const EIdException& e) {
    std::fprintf(stderr, "decompressed_body: %s\n", e.what());
    return 1;
  }
}

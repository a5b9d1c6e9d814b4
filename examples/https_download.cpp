// An https download into a file, with a progress event and a limit for the
// whole call. The TLS handler verifies the server against the system's
// trust store, or, given CA_FILE, against the authorities in that file.
//   https_download URL OUTPUT_FILE [CA_FILE]
#include <cstdio>

#include "http/IdHTTP.h"
#include "net/IdTLSIOHandler.h"

using namespace wb;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: https_download URL OUTPUT_FILE [CA_FILE]\n", stderr);
    return 2;
  }
  try {
    auto http = MakeComponent<TIdHTTP>(nullptr);
    // Owned by the client, which frees it; plain http passes through it.
    auto* tls = CreateComponent<TIdTLSIOHandler>(http.get());
    if (argc == 4) tls->SetCAFile(FromUtf8(argv[3]));
    http->SetIOHandler(tls);

    // Connecting, sending, every read and any redirects: 20 s in all.
    http->SetCallTimeout(20000);

    // Work events report the bytes of the body as they arrive; the size is
    // 0 when the server did not announce one.
    http->SetOnWorkBegin([](TComponent*, TWorkMode AMode, int64_t ASize) {
      if (AMode == wmRead) std::fprintf(stderr, "receiving %lld bytes\n", (long long)ASize);
    });
    http->SetOnWork([](TComponent*, TWorkMode AMode, int64_t ACount) {
      if (AMode == wmRead) std::fprintf(stderr, "\r%lld bytes", (long long)ACount);
    });
    http->SetOnWorkEnd([](TComponent*, TWorkMode AMode) {
      if (AMode == wmRead) std::fputs("\ndone\n", stderr);
    });

    TFileStream file(FromUtf8(argv[2]), fmCreate);
    http->Get(FromUtf8(argv[1]), &file);
    std::printf("status: %d, %lld bytes written to %s\n", http->ResponseCode(),
                static_cast<long long>(file.Size()), argv[2]);
    return 0;
  } catch (const EIdException& e) {
    std::fprintf(stderr, "https_download: %s\n", e.what());
    return 1;
  }
}

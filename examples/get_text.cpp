// A GET into a string: the client decodes the body by the charset the
// server declared (or a <meta> charset), and tells which one it used.
//   get_text URL
#include <cstdio>

#include "http/IdHTTP.h"

using namespace wb;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: get_text URL\n", stderr);
    return 2;
  }
  try {
    auto http = MakeComponent<TIdHTTP>(nullptr);
    http->SetHandleRedirects(true);
    http->SetConnectTimeout(5000);
    http->SetReadTimeout(10000);

    const String page = http->Get(FromUtf8(argv[1]));

    std::printf("status: %d\n", http->ResponseCode());
    std::printf("declared charset: %s\n", ToUtf8(http->Response().CharSet()).c_str());
    std::printf("decoded with: %s\n", ToUtf8(http->ResponseTextCharset()).c_str());
    std::printf("%s", ToUtf8(page).c_str());
    return 0;
  } catch (const EIdException& e) {
    std::fprintf(stderr, "get_text: %s\n", e.what());
    return 1;
  }
}

// Feeds arbitrary bytes as the body of a chunked response through the whole
// client: chunk-size lines, chunk data, the line after each chunk and the
// trailer. The peer closes after the input, so every read ends.
//
// Besides the sanitizers, it checks that the body delivered never exceeds
// the bytes that were sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/support/FakeIOHandler.h"
#include "core/IdExceptionCore.h"
#include "http/IdHTTP.h"
#include "platform/Classes.h"

using namespace wb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  auto io = MakeComponent<test::TFakeIOHandler>();
  // Small transport reads: more chances to cut a line, and no large scratch
  // buffer to clear on every run.
  io->SetRecvBufferSize(512);
  auto http = MakeComponent<TIdHTTP>();
  http->SetIOHandler(io.get());
  io->AddInput("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  io->AddInput(std::string_view(reinterpret_cast<const char*>(AData), ASize));
  io->ClosePeer();
  TMemoryStream body;
  try {
    http->Get(u"http://h/", &body);
  } catch (const EIdException&) {
    // Malformed or cut-off chunking ends in an error; that is expected.
  }
  if (static_cast<size_t>(body.Size()) > ASize) std::abort();
  http->SetIOHandler(nullptr);
  return 0;
}

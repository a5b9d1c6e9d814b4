// Feeds arbitrary bytes as the body of a chunked response through the whole
// client: chunk-size lines, chunk data, the line after each chunk and the
// trailer. The peer closes after the input, so every read ends.
//
// The first byte sets the transport's read size (1..256), so that lines and
// chunks are cut at every place. The body the client delivers must be the
// body a separate decoding of the same bytes gives, and the client must
// accept exactly the inputs that decoding says it accepts (ClientAccepts).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../tests/support/FakeIOHandler.h"
#include "FuzzText.h"
#include "ReferenceBody.h"
#include "core/IdExceptionCore.h"
#include "http/IdHTTP.h"
#include "platform/Classes.h"

using namespace wb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1) return 0;
  const std::string_view chunked(reinterpret_cast<const char*>(AData + 1), ASize - 1);
  auto io = MakeComponent<test::TFakeIOHandler>();
  io->SetRecvBufferSize(1 + AData[0]);
  auto http = MakeComponent<TIdHTTP>();
  http->SetIOHandler(io.get());
  io->AddInput("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  io->AddInput(chunked);
  io->ClosePeer();
  TMemoryStream body;
  bool accepted = true;
  try {
    http->Get(u"http://h/", &body);
  } catch (const EIdException&) {
    accepted = false;
  }
  http->SetIOHandler(nullptr);

  fuzz::TByteReader reader(chunked);
  const fuzz::TReferenceBody expected = fuzz::DecodeChunked(reader);
  const bool expectAccepted = fuzz::ClientAccepts(fuzz::TFraming::Chunked, expected);
  if (accepted) {
    fuzz::Check(expectAccepted);
    fuzz::Check(fuzz::SameBytes(body.Bytes(), expected.bytes));
  } else {
    fuzz::Check(!expectAccepted || expected.overLimit);
  }
  return 0;
}

// Feeds an arbitrary response through the client's request cycle over an
// in-memory transport: status line, interim heads, headers, cookies, the
// decision by status (redirects, authentication answers, errors) and every
// body framing. The peer closes after the input, so every read ends; a read
// that would wait forever on the transport aborts.
//
// Input layout:
//   byte 0  settings: bit 0 follow redirects, bit 1 answer challenges in
//           process, bit 2 HEAD instead of GET, bit 3 HTTP/1.0, bit 4 ignore
//           404 and 302, bit 5 user name and password set, bit 6 through a
//           proxy
//   byte 1  receive buffer size - 1 (1..256)
//   rest    the server's bytes, in pieces of 1..64 bytes (length from the
//           previous piece's first byte)
//
// Besides the sanitizers it checks the delivered body: a call that ends
// normally with a status outside class 2 (401 and 407 aside, whose body may
// be the answer) delivers nothing, and when the first answer after any
// interim heads is a plain 2xx (its framing headers read one way only, no
// coding, no redirect), the body delivered is what a separate decoding of
// the same bytes gives.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "../tests/support/FakeIOHandler.h"
#include "FuzzText.h"
#include "ReferenceBody.h"
#include "core/IdExceptionCore.h"
#include "http/IdHTTP.h"
#include "platform/Classes.h"

using namespace wb;

namespace {

void Configure(TIdHTTP& AHttp, uint8_t ASettings) {
  AHttp.SetHandleRedirects(ASettings & 1);
  TIdHTTPOptions options{hoForceEncodeParams};
  if (ASettings & 2) options.Include(hoInProcessAuth);
  AHttp.SetHTTPOptions(options);
  AHttp.SetProtocolVersion((ASettings & 8) ? pv1_0 : pv1_1);
  if (ASettings & 32) {
    AHttp.Request().SetUsername(u"user");
    AHttp.Request().SetPassword(u"secret");
  }
  if (ASettings & 64) {
    AHttp.ProxyParams().SetProxyServer(u"proxy");
    AHttp.ProxyParams().SetProxyPort(3128);
  }
}

// The body of the first answer that is not an interim head, when that
// answer is a plain 2xx with a body; nullopt otherwise.
std::optional<fuzz::TReferenceBody> ExpectedBody(std::string_view AServerBytes, int& VCode) {
  fuzz::TByteReader reader(AServerBytes);
  for (;;) {
    const auto head = fuzz::ReadHead(reader);
    if (!head) return std::nullopt;
    VCode = fuzz::StatusCodeOf(*head);
    if (VCode / 100 == 1 && VCode != 101) continue;
    if (VCode / 100 != 2 || VCode == 204) return std::nullopt;
    const auto framing = fuzz::PlainFramingOf(*head);
    if (!framing) return std::nullopt;
    fuzz::TReferenceBody body = fuzz::DecodeBody(reader, framing->framing, framing->length);
    if (!fuzz::ClientAccepts(framing->framing, body)) return std::nullopt;
    return body;
  }
}

void CheckDelivered(TIdHTTP& AHttp, const TMemoryStream& ABody, std::string_view AServerBytes) {
  const int code = AHttp.ResponseCode();
  if (code / 100 != 2 && code != 401 && code != 407) fuzz::Check(ABody.Bytes().empty());
  int expectedCode = -1;
  const auto expected = ExpectedBody(AServerBytes, expectedCode);
  if (!expected) return;
  fuzz::Check(code == expectedCode);
  fuzz::Check(fuzz::SameBytes(ABody.Bytes(), expected->bytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 2) return 0;
  const uint8_t settings = AData[0];
  auto io = MakeComponent<test::TFakeIOHandler>();
  io->SetRecvBufferSize(1 + AData[1]);
  size_t pos = 2;
  while (pos < ASize) {
    const size_t piece = std::min<size_t>(ASize - pos, 1 + (AData[pos] % 64));
    io->AddInput(std::string_view(reinterpret_cast<const char*>(AData + pos), piece));
    pos += piece;
  }
  io->ClosePeer();
  auto http = MakeComponent<TIdHTTP>();
  http->SetIOHandler(io.get());
  Configure(*http, settings);
  const TIdIgnoredCodes ignored = (settings & 16) ? TIdIgnoredCodes{404, 302} : TIdIgnoredCodes{};
  TMemoryStream body;
  bool accepted = true;
  try {
    if (settings & 4) {
      http->Head(u"http://www.example.com/dir/page");
    } else {
      http->Get(u"http://www.example.com/dir/page", &body, ignored);
    }
  } catch (const EIdException&) {
    // Errors, time-outs and refusals are the expected outcomes of bad input.
    accepted = false;
  }
  fuzz::Check(body.Bytes().size() <= ASize);
  if (accepted && !(settings & 4)) {
    CheckDelivered(*http, body,
                   std::string_view(reinterpret_cast<const char*>(AData + 2), ASize - 2));
  }
  http->SetIOHandler(nullptr);
  return 0;
}

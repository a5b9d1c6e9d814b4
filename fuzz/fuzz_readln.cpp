// Feeds arbitrary bytes, cut into arbitrary transport reads, through line
// reads, counted reads, stream bodies and discards of the I/O handler.
//
// Input layout:
//   byte 0  receive buffer size - 1 (1..64)
//   byte 1  line-length limit (0: none, otherwise 1..47)
//   byte 2  bit 0: split over-long lines; bit 1: 64-bit size prefixes
//   byte 3  number of operations n (0..15), then n pairs (operation, argument)
//   rest    pieces, each a length byte followed by that many bytes; the
//           peer closes after the last piece
//
// Besides the sanitizers, it checks that a line read never grows the input
// buffer past the limit, the terminator and one receive buffer (bytes that
// an earlier counted read left behind may already be more than that).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/support/FakeIOHandler.h"
#include "core/IdExceptionCore.h"
#include "platform/Classes.h"

using namespace wb;

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint8_t Next() { return pos < size ? data[pos++] : 0; }
  bool AtEnd() const { return pos >= size; }
};

void CheckLineBound(const test::TFakeIOHandler& AHandler, int ABefore, int ALimit, int ARecv) {
  if (ALimit <= 0) return;
  if (AHandler.InputBuffer()->Size() > std::max(ABefore, ALimit + 2 + ARecv)) std::abort();
}

void RunOperation(test::TFakeIOHandler& AHandler, uint8_t AOperation, uint8_t AArgument, int ALimit,
                  int ARecv) {
  TMemoryStream stream;
  TIdBytes bytes;
  bool split = false;
  const int before = AHandler.InputBuffer()->Size();
  switch (AOperation % 9) {
    case 0:
      AHandler.ReadLn();
      CheckLineBound(AHandler, before, ALimit, ARecv);
      break;
    case 1:
      AHandler.ReadLn(u"\r\n");
      CheckLineBound(AHandler, before, ALimit, ARecv);
      break;
    case 2:
      AHandler.ReadLn(u"\n", 0);
      CheckLineBound(AHandler, before, ALimit, ARecv);
      break;
    case 3:
      AHandler.ReadBytes(bytes, AArgument % 40);
      if (bytes.size() != static_cast<size_t>(AArgument % 40)) std::abort();
      break;
    case 4:
      AHandler.ReadStream(stream, AArgument % 64, false);
      if (stream.Size() != AArgument % 64) std::abort();
      break;
    case 5:
      AHandler.ReadStream(stream, -1, true);
      if (!AHandler.InputBufferIsEmpty()) std::abort();
      break;
    case 6:
      AHandler.Discard(AArgument % 64);
      break;
    case 7:
      AHandler.ReadStream(stream, -1, false);
      break;
    case 8:
      AHandler.ReadLnSplit(split, u"ab");
      CheckLineBound(AHandler, before, ALimit, ARecv);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  Reader in{AData, ASize};
  const int recv = 1 + in.Next() % 64;
  const int limit = in.Next() % 48;
  const uint8_t flags = in.Next();
  const int operationCount = in.Next() % 16;
  std::vector<std::pair<uint8_t, uint8_t>> operations;
  for (int i = 0; i < operationCount; ++i) {
    const uint8_t operation = in.Next();
    operations.emplace_back(operation, in.Next());
  }

  auto handler = test::MakeOpenFake();
  handler->SetRecvBufferSize(recv);
  handler->SetMaxLineLength(limit);
  handler->SetMaxLineAction((flags & 1) ? maSplit : maException);
  handler->SetLargeStream((flags & 2) != 0);
  while (!in.AtEnd()) {
    const size_t length = in.Next();
    const size_t take = std::min(length, in.size - in.pos);
    if (take > 0)
      handler->AddInput(std::string(reinterpret_cast<const char*>(in.data + in.pos), take));
    in.pos += take;
  }
  handler->ClosePeer();

  for (const auto& [operation, argument] : operations) {
    try {
      RunOperation(*handler, operation, argument, limit, recv);
    } catch (const EIdException&) {
      // Closed peers, over-long lines and refused counts are expected here;
      // anything else (a logic_error from the fake: a wait that would never
      // end) escapes and is reported as a crash.
    }
  }
  return 0;
}

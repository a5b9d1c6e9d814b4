// Arbitrary proxy answers through the SOCKS5 readers (method choice, the
// verdict on a password, the reply to CONNECT): each either raises an
// EIdSocksError or accepts exactly what the protocol allows, and a reply
// that is accepted took as many bytes as its address type says.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzText.h"
#include "core/IdExceptionCore.h"
#include "net/IdIOHandlerSocketProxy.h"

namespace {

using wb::fuzz::Check;

struct OutOfData {};

class Source {
 public:
  Source(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}
  wb::TIdSocksRead Reader() {
    return [this](int ACount) {
      Check(ACount > 0 && ACount <= 255);
      if (FSize - FUsed < static_cast<size_t>(ACount)) throw OutOfData{};
      wb::TIdBytes out(FData + FUsed, FData + FUsed + ACount);
      FUsed += static_cast<size_t>(ACount);
      return out;
    };
  }
  size_t Used() const { return FUsed; }
  const uint8_t* At(size_t AIndex) const { return FData + AIndex; }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FUsed = 0;
};

void CheckReply(Source& ASource) {
  const size_t start = ASource.Used();
  try {
    const wb::TIdSocks5Reply reply = wb::ReadSocks5Reply(ASource.Reader());
    const uint8_t* head = ASource.At(start);
    Check(head[0] == 5 && head[1] == 0 && head[2] == 0 && head[3] == reply.AddressType);
    size_t expected = 0;
    if (reply.AddressType == 1) expected = 4;
    if (reply.AddressType == 4) expected = 16;
    if (reply.AddressType == 3) expected = head[4];
    Check(reply.BoundAddress.size() == expected);
    Check(static_cast<size_t>(reply.Length) == ASource.Used() - start);
    const uint8_t* port = ASource.At(ASource.Used() - 2);
    Check(reply.BoundPort == (port[0] << 8 | port[1]));
  } catch (const wb::EIdSocksError& e) {
    const std::string message = e.what();
    Check(message.rfind("SOCKS5 proxy ", 0) == 0);
    if (ASource.Used() - start >= 2) {
      const uint8_t code = *ASource.At(start + 1);
      const bool refusal = *ASource.At(start) == 5 && code != 0;
      Check(!refusal || message.rfind("SOCKS5 proxy refused the connection: ", 0) == 0);
    }
  } catch (const OutOfData&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte says which answers come, as a client would meet them.
  Source source(data + 1, size - 1);
  const bool password = data[0] & 1;
  try {
    const wb::TIdBytes offered = password ? wb::TIdBytes{0x00, 0x02} : wb::TIdBytes{0x00};
    const uint8_t method = wb::ReadSocks5MethodChoice(source.Reader(), offered);
    Check(method == 0x00 || (password && method == 0x02));
    Check(*source.At(0) == 5);
    if (method == 0x02) {
      wb::ReadSocks5AuthReply(source.Reader());
      Check(*source.At(2) == 1 && *source.At(3) == 0);
    }
  } catch (const wb::EIdSocksError&) {
    return 0;
  } catch (const OutOfData&) {
    return 0;
  }
  CheckReply(source);
  return 0;
}

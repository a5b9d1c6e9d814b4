// Feeds arbitrary text to the status-line readers of a response: the status
// code and the keep-alive decision (without a connection).
//
// Besides the sanitizers, it checks that a code is -1 or a number of at most
// nine digits, and that a response without a connection is never kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "http/IdHTTP.h"
#include "platform/Types.h"

using namespace wb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static TIdHTTP* http = CreateComponent<TIdHTTP>();
  const String text = FromUtf8(std::string_view(reinterpret_cast<const char*>(AData), ASize));
  TIdHTTPResponse& response = http->Response();
  response.SetResponseText(text);
  const int code = response.ResponseCode();
  if (code < -1 || code > 999999999) std::abort();
  if (response.CheckKeepAlive() || response.KeepAlive()) std::abort();
  return 0;
}

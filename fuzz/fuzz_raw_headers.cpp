// Arbitrary header blocks through the typed records: parsing never raises,
// never crashes, and leaves a consistent "Content-Length" state.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzText.h"
#include "core/IdExceptionCore.h"
#include "http/IdHTTPHeaderInfo.h"

namespace {

using wb::fuzz::Check;

void CheckLength(const wb::TIdEntityHeaderInfo& ARecord) {
  if (ARecord.HasContentLength()) Check(ARecord.ContentLength() >= 0);
  if (ARecord.ContentLengthInvalid()) {
    Check(ARecord.ContentLength() == -1 && !ARecord.HasContentLength());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const wb::String text = wb::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    wb::TIdResponseHeaderInfo response;
    response.RawHeaders().SetText(text);
    response.ParseRawHeaders();
    CheckLength(response);
    Check(response.WWWAuthenticate().Count() <= response.RawHeaders().Count());

    wb::TIdRequestHeaderInfo request;
    request.RawHeaders().SetText(text);
    request.ParseRawHeaders();
    CheckLength(request);
    // Writing back either succeeds or refuses a line with a control
    // character; it never produces a line break inside a line.
    try {
      request.SetHeaders();
      for (int i = 0; i < request.RawHeaders().Count(); ++i) {
        const wb::String line = request.RawHeaders().Get(i);
        Check(line.find_first_of(u"\r\n") == wb::String::npos);
      }
    } catch (const wb::EIdException&) {
    }
  } catch (const wb::EIdFailedToRetreiveTimeZoneInfo&) {
  }
  return 0;
}

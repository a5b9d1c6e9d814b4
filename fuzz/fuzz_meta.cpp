// Arbitrary bytes as an HTML body through the META http-equiv scanner and the
// meta record: no crash, no read past the text, every line has its colon.
#include <cstddef>
#include <cstdint>

#include "core/IdExceptionCore.h"
#include "http/IdGlobalProtocolsMeta.h"
#include "http/IdHTTPHeaderInfo.h"
#include "platform/Classes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wb::TMemoryStream stream;
  stream.Write(data, static_cast<int64_t>(size));
  wb::TIdMetaHTTPEquiv meta;
  try {
    meta.ProcessMetaHTTPEquiv(stream);
  } catch (const wb::EIdFailedToRetreiveTimeZoneInfo&) {
  }
  const wb::TIdHeaderList& lines = meta.RawHeaders();
  if (static_cast<size_t>(lines.Count()) > size) __builtin_trap();
  for (int i = 0; i < lines.Count(); ++i) {
    if (lines.Get(i).find(u':') == wb::String::npos) __builtin_trap();
  }
  return 0;
}

// Internet date parsing of arbitrary header text: must never crash, hang or
// raise, and every date it accepts must survive formatting and parsing back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "http/IdGlobalProtocolsDates.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A fixed zone keeps runs reproducible.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const wb::String text = wb::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));

  wb::String rest = text;
  wb::TDateTime value = -1;
  const bool ok = wb::ParseInternetDate(rest, value);
  if (!ok && value != 0) __builtin_trap();
  if (ok) {
    wb::String again = wb::FormatHttpDate(value);
    wb::TDateTime back = 0;
    if (!wb::ParseInternetDate(again, back) || std::fabs(back - value) > 1e-6) __builtin_trap();
    wb::FormatCookieDate(value);
  }
  const wb::TDateTime offset = wb::OffsetTextToDateTime(text);
  if (!(std::fabs(offset) < 1.0)) __builtin_trap();
  const wb::TDateTime local = wb::InternetDateToLocal(text);
  if (!std::isfinite(local)) __builtin_trap();
  wb::LocalToHttpDate(local);
  return 0;
}

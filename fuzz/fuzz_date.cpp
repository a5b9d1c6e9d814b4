// Internet date parsing of arbitrary header text: must never crash, hang or
// raise, every date it accepts must survive formatting and parsing back, and
// every answer must be the one the straightforward reading gives, to the bit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "FuzzText.h"
#include "fuzz_date_reference.h"
#include "http/IdGlobalProtocolsDates.h"

namespace {

namespace reference = wb::fuzz::datereference;
using wb::fuzz::Check;

bool SameBits(wb::TDateTime a, wb::TDateTime b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Both read the host's offset at the moment of the call: a change of season
// between two readings may part them once, never on the reading after it.
template <class LibraryRead, class ReferenceRead>
void CheckSameLocal(LibraryRead ALibrary, ReferenceRead AReference) {
  const wb::TDateTime first = AReference();
  const wb::TDateTime library = ALibrary();
  Check(SameBits(library, first) || SameBits(library, AReference()));
}

void CheckAgreesWithReference(const wb::String& AText) {
  wb::String rest = AText;
  wb::TDateTime value = -1;
  wb::String referenceRest = AText;
  wb::TDateTime referenceValue = -1;
  Check(wb::ParseInternetDate(rest, value) ==
        reference::ParseInternetDate(referenceRest, referenceValue));
  Check(SameBits(value, referenceValue));
  Check(rest == referenceRest);

  Check(wb::DayNameIndex(AText) == reference::DayNameIndex(AText));
  Check(wb::MonthNameIndex(AText) == reference::MonthNameIndex(AText));
  Check(wb::ZoneNameToOffsetText(AText) == reference::ZoneNameToOffsetText(AText));
  Check(SameBits(wb::OffsetTextToDateTime(AText), reference::OffsetTextToDateTime(AText)));
  CheckSameLocal(wb::LocalOffsetFromUTC, reference::LocalOffsetFromUTC);
  CheckSameLocal([&] { return wb::InternetDateToLocal(AText); },
                 [&] { return reference::InternetDateToLocal(AText); });
}

}  // namespace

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

  // UTF-8 reaches the accented month names; the raw reading reaches lone
  // surrogates and every control character.
  CheckAgreesWithReference(text);
  CheckAgreesWithReference(wb::fuzz::TextOf(data, size));
  return 0;
}

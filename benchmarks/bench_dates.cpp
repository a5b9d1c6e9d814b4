// Cost of reading one Internet date into local time, as the client does for
// the Date, Last-Modified and Expires fields of every response, in the three
// forms HTTP allows. The zone is fixed so that runs compare.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

#include "http/IdGlobalProtocolsDates.h"

namespace {

void UseFixedZone() {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
}

void ParseToLocal(benchmark::State& AState, const char16_t* AText) {
  UseFixedZone();
  const wb::String text = AText;
  for (auto _ : AState) {
    benchmark::DoNotOptimize(wb::InternetDateToLocal(text));
  }
}

BENCHMARK_CAPTURE(ParseToLocal, Rfc1123, u"Tue, 15 Nov 1994 08:12:31 GMT");
BENCHMARK_CAPTURE(ParseToLocal, Rfc850, u"Tuesday, 15-Nov-94 08:12:31 GMT");
BENCHMARK_CAPTURE(ParseToLocal, Asctime, u"Tue Nov 15 08:12:31 1994");
// A numeric zone and a zone name near the end of the table.
BENCHMARK_CAPTURE(ParseToLocal, NumericZone, u"Tue, 15 Nov 1994 08:12:31 +0100");
BENCHMARK_CAPTURE(ParseToLocal, ZoneName, u"Tue, 15 Nov 1994 08:12:31 WEST");

// The parts on their own: the text walk, and the host's offset.
void BM_ParseInternetDate_Rfc1123(benchmark::State& AState) {
  const wb::String text = u"Tue, 15 Nov 1994 08:12:31 GMT";
  for (auto _ : AState) {
    wb::String rest = text;
    wb::TDateTime value = 0;
    benchmark::DoNotOptimize(wb::ParseInternetDate(rest, value));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ParseInternetDate_Rfc1123);

void BM_LocalOffsetFromUTC(benchmark::State& AState) {
  UseFixedZone();
  for (auto _ : AState) {
    benchmark::DoNotOptimize(wb::LocalOffsetFromUTC());
  }
}
BENCHMARK(BM_LocalOffsetFromUTC);

}  // namespace

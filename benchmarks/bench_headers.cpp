// Where a response head's time goes, piece by piece: reading its lines as
// 8-bit text, filing the names of the lines, and filling the typed fields
// (which includes reading the Date). The head is the end-to-end
// benchmark's: a hundred lines of varied names and lengths, as a busy site
// sends.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "../tests/support/FakeIOHandler.h"
#include "ManyHeaderHead.h"
#include "core/IdGlobalBytes.h"
#include "http/IdHTTPHeaderInfo.h"
#include "http/IdHeaderList.h"

namespace {

using wb::test::MakeOpenFake;

constexpr int kHeadLines = wb::benchmarks::kManyHeaderLines;

std::string HeadLines() {
  return wb::benchmarks::ManyHeaderLines(13);
}

void FillHead(wb::TIdHeaderList& AList) {
  const std::string head = HeadLines();
  size_t start = 0;
  while (start < head.size()) {
    const size_t end = head.find("\r\n", start);
    AList.Add(wb::String(head.begin() + static_cast<std::ptrdiff_t>(start),
                         head.begin() + static_cast<std::ptrdiff_t>(end)));
    start = end + 2;
  }
}

void SetLinesProcessed(benchmark::State& AState) {
  AState.SetItemsProcessed(static_cast<int64_t>(AState.iterations()) * kHeadLines);
}

// The lines as the client reads them: up to LF, the CR dropped, each byte
// one character.
void BM_HeadLinesRead(benchmark::State& AState) {
  const auto input = std::make_shared<const std::string>(HeadLines());
  for (auto _ : AState) {
    auto handler = MakeOpenFake();
    handler->AddShared(input);
    handler->ClosePeer();
    for (int i = 0; i < kHeadLines; ++i) {
      benchmark::DoNotOptimize(handler->ReadLn(u"\n", wb::Get8BitEncoding()));
    }
  }
  SetLinesProcessed(AState);
}
BENCHMARK(BM_HeadLinesRead);

// Filing the names once, which every field lookup then uses.
void BM_HeadNamesFiled(benchmark::State& AState) {
  wb::TIdHeaderList list(wb::QuoteHTTP);
  FillHead(list);
  for (auto _ : AState) {
    const wb::TIdHeaderNames names(list);
    benchmark::DoNotOptimize(names.IndexOfName(u"Content-Length"));
  }
  SetLinesProcessed(AState);
}
BENCHMARK(BM_HeadNamesFiled);

// Every typed field of a response from the head, the Date included.
void BM_TypedFieldsFilled(benchmark::State& AState) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  wb::TIdResponseHeaderInfo info;
  FillHead(info.RawHeaders());
  for (auto _ : AState) {
    info.ParseRawHeaders();
    benchmark::DoNotOptimize(info.ContentLength());
  }
  SetLinesProcessed(AState);
}
BENCHMARK(BM_TypedFieldsFilled);

}  // namespace

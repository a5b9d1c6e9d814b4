// Throughput of the buffered read paths over a large in-memory input: line
// reads (header-like lines) and counted reads (bodies by length and blocks
// of bytes). The transport hands out RecvBufferSize bytes per read, as a
// busy socket would.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "../tests/support/FakeIOHandler.h"
#include "platform/Classes.h"

namespace {

using wb::test::MakeOpenFake;

constexpr size_t InputSize = 8 * 1024 * 1024;

// Lines of varied length, as in response headers.
std::shared_ptr<const std::string> LineInput(int AAverageLength) {
  auto text = std::make_shared<std::string>();
  text->reserve(InputSize + 256);
  int n = 0;
  while (text->size() < InputSize) {
    const int length = AAverageLength / 2 + (n * 7919) % AAverageLength;
    text->append("X-Header-");
    text->append(static_cast<size_t>(length > 9 ? length - 9 : 0), static_cast<char>('a' + n % 26));
    text->append("\r\n");
    ++n;
  }
  return text;
}

std::shared_ptr<const std::string> BodyInput() {
  return std::make_shared<const std::string>(InputSize, 'b');
}

void BM_ReadLn(benchmark::State& AState) {
  const auto input = LineInput(static_cast<int>(AState.range(0)));
  for (auto _ : AState) {
    auto handler = MakeOpenFake();
    handler->AddShared(input);
    handler->ClosePeer();
    size_t lines = 0;
    size_t consumed = 0;
    while (consumed < input->size()) {
      consumed += handler->ReadLn().size() + 2;
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) *
                           static_cast<int64_t>(input->size()));
}
BENCHMARK(BM_ReadLn)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond);

// Argument 1: a fresh stream per body, so the figure includes the memory
// stream's own page faults; 0: one stream reused, which isolates the
// handler's path.
void BM_ReadStreamByCount(benchmark::State& AState) {
  const auto input = BodyInput();
  const bool fresh = AState.range(0) != 0;
  auto reused = std::make_unique<wb::TMemoryStream>();
  for (auto _ : AState) {
    auto handler = MakeOpenFake();
    handler->AddShared(input);
    handler->ClosePeer();
    auto stream = fresh ? std::make_unique<wb::TMemoryStream>() : std::move(reused);
    stream->SetPosition(0);
    handler->ReadStream(*stream, static_cast<int64_t>(input->size()), false);
    benchmark::DoNotOptimize(stream->Size());
    if (!fresh) reused = std::move(stream);
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) *
                           static_cast<int64_t>(input->size()));
}
BENCHMARK(BM_ReadStreamByCount)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReadBytesBlocks(benchmark::State& AState) {
  const auto input = BodyInput();
  const int block = static_cast<int>(AState.range(0));
  for (auto _ : AState) {
    auto handler = MakeOpenFake();
    handler->AddShared(input);
    handler->ClosePeer();
    wb::TIdBytes bytes;
    for (size_t done = 0; done + static_cast<size_t>(block) <= input->size();
         done += static_cast<size_t>(block))
      handler->ReadBytes(bytes, block, false);
    benchmark::DoNotOptimize(bytes.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) *
                           static_cast<int64_t>(input->size()));
}
BENCHMARK(BM_ReadBytesBlocks)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace

// The conversion in memory, without process start or file I/O: how fast the
// encoder fills the sample buffer.
#include <benchmark/benchmark.h>

#include <vector>

#include "converter/driver.h"
#include "converter/image.h"
#include "runtime/console.h"
#include "signal/blocks.h"
#include "signal/wav.h"

namespace {

// Reports the full count as written without looking at the bytes, so progress text costs no
// terminal output.
long discard(const uint8_t*, size_t count) {
  return long(count);
}

void convert_in_memory(benchmark::State& state, uint8_t fill, size_t image_size) {
  using namespace tapetone;
  BUF_INIT();
  console_redirect(discard, false);
  // Built once, outside the timed loop, so allocating and filling it are not measured.
  const std::vector<uint8_t> image(image_size, fill);
  for (auto _ : state) {
    const Conversion conversion = CONVERT(image, PRINTPROGRESS);
    // The result is otherwise unused; passing its last sample here keeps the compiler from
    // dropping the conversion.
    benchmark::DoNotOptimize(conversion.wav.back());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * I);
}

void BM_LargestImage(benchmark::State& state) {
  convert_in_memory(state, 0xFF, tapetone::BIN_SIZE);
}
void BM_EmptyImage(benchmark::State& state) {
  // With size 0 the vector is empty and the fill value has no effect.
  convert_in_memory(state, 0, 0);
}

}  // namespace

BENCHMARK(BM_LargestImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyImage)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

#include <benchmark/benchmark.h>

#include <vector>

#include "ui/region_from_bitmap.h"

namespace kestoval {
namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

void Run(benchmark::State& state, const std::vector<uint32_t>& pixels) {
  PixelBuffer buffer{reinterpret_cast<const uint8_t*>(pixels.data()), kWidth, kHeight, kWidth * 4};
  for (auto _ : state) {
    Region region = RegionFromBitmap(buffer, {255, 0, 255}, {16, 16, 16});
    benchmark::DoNotOptimize(region.get());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The shipped background: every pixel black, one run a row.
void BM_RegionAllBlack(benchmark::State& state) {
  Run(state, std::vector<uint32_t>(kWidth * kHeight, 0xff000000u));
}
BENCHMARK(BM_RegionAllBlack)->Unit(benchmark::kMillisecond);

// A window with rounded corners and a see-through hole in the middle: a few runs a row.
void BM_RegionRoundedWithHole(benchmark::State& state) {
  std::vector<uint32_t> pixels(kWidth * kHeight, 0xff202830u);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      int dx = x < 24 ? 24 - x : (x >= kWidth - 24 ? x - (kWidth - 25) : 0);
      int dy = y < 24 ? 24 - y : (y >= kHeight - 24 ? y - (kHeight - 25) : 0);
      bool corner = dx * dx + dy * dy > 24 * 24;
      bool hole = x > 400 && x < 620 && y > 300 && y < 460;
      if (corner || hole) pixels[y * kWidth + x] = 0xffff00ffu;
    }
  }
  Run(state, pixels);
}
BENCHMARK(BM_RegionRoundedWithHole)->Unit(benchmark::kMillisecond);

// The worst case: every other pixel see-through, 512 runs a row.
void BM_RegionStripes(benchmark::State& state) {
  std::vector<uint32_t> pixels(kWidth * kHeight, 0xff000000u);
  for (size_t i = 1; i < pixels.size(); i += 2) pixels[i] = 0xffff00ffu;
  Run(state, pixels);
}
BENCHMARK(BM_RegionStripes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestoval

BENCHMARK_MAIN();

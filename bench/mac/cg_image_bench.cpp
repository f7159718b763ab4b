// cgImageToImage of a full 3024 x 1964 display image against plain copies of
// the same number of bytes, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "mac/screen.h"
#include "macstub/control.h"
#include "macstub/image_control.h"

namespace {

constexpr std::size_t kWidth = 3024;
constexpr std::size_t kHeight = 1964;
constexpr std::size_t kBytes = kWidth * kHeight * 4;

std::vector<std::uint8_t> displayBytes() {
  std::vector<std::uint8_t> bytes(kBytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  return bytes;
}

// The layout of a whole-display capture: blue, green, red, skipped alpha.
CGImageRef displayImage() {
  return macstub::control::createImage(kWidth, kHeight, kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Little,
                                       displayBytes());
}

void CgImageToImage(benchmark::State& state) {
  macstub::control::reset();
  CGImageRef image = displayImage();
  for (auto _ : state) {
    auto converted = kestrow::mac::cgImageToImage(image);
    benchmark::DoNotOptimize(converted.value().pixels.data());
  }
  CGImageRelease(image);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(CgImageToImage)->Unit(benchmark::kMillisecond);

// Allocating a buffer and copying the bytes into it: what any conversion
// must at least do.
void AllocateAndCopy(benchmark::State& state) {
  const std::vector<std::uint8_t> source = displayBytes();
  for (auto _ : state) {
    std::vector<std::uint8_t> copy(source);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(AllocateAndCopy)->Unit(benchmark::kMillisecond);

// The copy alone, into a buffer that already exists.
void MemcpyOnly(benchmark::State& state) {
  const std::vector<std::uint8_t> source = displayBytes();
  std::vector<std::uint8_t> target(kBytes);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), kBytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(MemcpyOnly)->Unit(benchmark::kMillisecond);

}  // namespace

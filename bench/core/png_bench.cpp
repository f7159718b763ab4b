// PNG encoding of a 1920x1080 screenshot: LodePNG's defaults (what savePng
// writes) against the fast encoder on 1, 2 and all hardware threads. The
// counters give the file size and its ratio to the default's.
//   KESTROW_BENCH_SCREENSHOT=shot.rgba (raw RGBA, 1920x1080) adds a real
//   screenshot; bench/core/png_screenshot.sh makes one under Xvfb.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/image.h"
#include "core/png_fast.h"

namespace kestrow {
namespace {

// Both pictures must have exactly this size, since BM_PngFast passes these constants to the
// encoder and not the image's own fields.
constexpr std::int32_t kWidth = 1920;
constexpr std::int32_t kHeight = 1080;

// Panels, gradients and a noisy strip: content a desktop shows.
Image syntheticScreenshot() {
  Image image;
  image.width = kWidth;
  image.height = kHeight;
  image.pixels.resize(std::size_t{kWidth} * kHeight);
  // The fixed seed gives the same picture in every run, so file sizes can be compared between
  // runs.
  std::mt19937 random(1);
  for (std::int32_t y = 0; y < kHeight; ++y) {
    for (std::int32_t x = 0; x < kWidth; ++x) {
      // Cells of 240x180 pixels, with every third one along a row or column a panel: x = 0 and x =
      // 720 start panels in the top row, x = 240 and x = 480 do not.
      const bool panel = (x / 240 + y / 180) % 3 == 0;
      // Drawn for every pixel, used or not, so a pixel's noise (0 to 6) depends only on its
      // position in the scan.
      const auto noise = static_cast<std::uint8_t>(random() % 7);
      Rgba& p = image.pixels[std::size_t(y) * kWidth + x];
      p.r = panel ? 240 : static_cast<std::uint8_t>(x * 255 / (kWidth - 1) + (y > kHeight / 2 ? noise : 0));
      p.g = panel ? 240 : static_cast<std::uint8_t>(y * 255 / (kHeight - 1));
      // The low six bits of x ^ y give 0 to 63, so blue stays within 180 to 243 on panels and 40
      // to 103 elsewhere.
      p.b = static_cast<std::uint8_t>(((x ^ y) & 0x3F) + (panel ? 180 : 40));
      p.a = 255;
    }
  }
  return image;
}

// Loads the file once, on the first call, and keeps the outcome for the whole process. Returns
// null if the variable is unset or the file is not exactly 1920 * 1080 * 4 = 8294400 bytes; a file
// that cannot be opened reads as empty and fails the same test.
const Image* realScreenshot() {
  static const Image image = [] {
    Image loaded;
    const char* path = std::getenv("KESTROW_BENCH_SCREENSHOT");
    if (path == nullptr) return loaded;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() != std::size_t{kWidth} * kHeight * 4) return loaded;
    loaded.width = kWidth;
    loaded.height = kHeight;
    loaded.pixels.resize(std::size_t{kWidth} * kHeight);
    std::memcpy(loaded.pixels.data(), bytes.data(), bytes.size());
    return loaded;
  }();
  return image.pixels.empty() ? nullptr : &image;
}

// Falls back to the synthetic picture when no real one is loaded, so callers must check
// realScreenshot() themselves.
const Image& imageFor(const benchmark::State& state) {
  static const Image synthetic = syntheticScreenshot();
  if (state.range(0) == 1) {
    if (const Image* real = realScreenshot()) return *real;
  }
  return synthetic;
}

// Encodes afresh on each call, so it belongs outside a timing loop. A failed encode gives 0.
std::size_t defaultSize(const Image& image) {
  auto png = image.encodePng(PngEncoding::Default);
  return png.ok() ? png->size() : 0;
}

void BM_PngDefault(benchmark::State& state) {
  const Image& image = imageFor(state);
  // Without this check the "real" row would show figures for the synthetic picture.
  if (state.range(0) == 1 && realScreenshot() == nullptr) {
    state.SkipWithError("KESTROW_BENCH_SCREENSHOT not given");
    return;
  }
  std::size_t size = 0;
  for (auto _ : state) {
    auto png = image.encodePng(PngEncoding::Default);
    size = png.ok() ? png->size() : 0;
    benchmark::DoNotOptimize(size);
  }
  state.counters["bytes"] = static_cast<double>(size);
}

void BM_PngFast(benchmark::State& state) {
  const Image& image = imageFor(state);
  if (state.range(0) == 1 && realScreenshot() == nullptr) {
    state.SkipWithError("KESTROW_BENCH_SCREENSHOT not given");
    return;
  }
  const auto threads = static_cast<unsigned>(state.range(1));
  // A view of the pixels as bytes, without a copy; it relies on Rgba being four bytes in r, g, b,
  // a order.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(image.pixels.data()),
                                            image.pixels.size() * 4);
  std::size_t size = 0;
  for (auto _ : state) {
    auto png = png::encodeFast(bytes, kWidth, kHeight, threads);
    size = png.ok() ? png->size() : 0;
    benchmark::DoNotOptimize(size);
  }
  state.counters["bytes"] = static_cast<double>(size);
  // Below 1 means the fast encoder's file is the smaller one.
  state.counters["vs_default"] = static_cast<double>(size) / static_cast<double>(defaultSize(image));
}

// range(0): 0 synthetic, 1 real; range(1): threads (0 = one per hardware thread).
BENCHMARK(BM_PngDefault)->ArgNames({"real"})->Args({0})->Args({1})->Unit(benchmark::kMillisecond);
// Two pictures times three thread settings make six rows.
BENCHMARK(BM_PngFast)
    ->ArgNames({"real", "threads"})
    ->ArgsProduct({{0, 1}, {1, 2, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace kestrow

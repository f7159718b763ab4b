#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <lodepng.h>

#include "bench/core/allocation_counter.h"
#include "core/internal.h"
#include "core/screen.h"

namespace kestrow {
namespace {

constexpr std::int32_t kWidth = 1920;
constexpr std::int32_t kHeight = 1080;
constexpr double kPixels = double{kWidth} * kHeight;

// ns_per_pixel is printed with an "s" suffix by the library; the number is
// nanoseconds. allocations counts the heap allocations of one call.
template <typename Call>
void reportPerPixel(benchmark::State& state, Call&& call) {
  state.counters["ns_per_pixel"] =
      benchmark::Counter(kPixels * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  const std::uint64_t before = allocationCount();
  call();
  state.counters["allocations"] = static_cast<double>(allocationCount() - before);
}

// A screen backend that produces a captured region in memory, as a real one
// does after reading the frame: one allocation for the pixels, then a fill.
class InMemoryScreen : public backend::IScreenBackend {
 public:
  Result<std::vector<Monitor>> enumerateMonitors() override { return std::vector<Monitor>{}; }
  Result<Image> captureRegion(PhysicalRect region) override {
    Image image;
    image.width = region.size.width;
    image.height = region.size.height;
    image.pixels.assign(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height),
                        Rgba{30, 30, 30, 255});
    return image;
  }
};

void BM_ScreenCapture1080p(benchmark::State& state) {
  InMemoryScreen backend;
  Screen screen(&backend);
  const auto capture = [&screen] {
    auto image = screen.capture({{0, 0}, {kWidth, kHeight}});
    benchmark::DoNotOptimize(image);
  };
  for (auto _ : state) capture();
  reportPerPixel(state, capture);
}
BENCHMARK(BM_ScreenCapture1080p);

// Something like a desktop: flat wallpaper, flat windows with title bars, and
// lines of small glyph-like marks standing in for text.
Image screenshotLike() {
  Image image;
  image.width = kWidth;
  image.height = kHeight;
  image.pixels.assign(static_cast<std::size_t>(kWidth) * kHeight, Rgba{36, 52, 71, 255});
  auto fill = [&](int x0, int y0, int w, int h, Rgba colour) {
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) image.pixels[static_cast<std::size_t>(y) * kWidth + x] = colour;
    }
  };
  const struct {
    int x, y, w, h;
  } windows[] = {{120, 80, 900, 640}, {700, 300, 1100, 700}, {40, 760, 600, 280}};
  std::uint32_t noise = 12345;
  for (const auto& w : windows) {
    fill(w.x, w.y, w.w, w.h, Rgba{250, 250, 250, 255});
    fill(w.x, w.y, w.w, 28, Rgba{220, 222, 226, 255});
    for (int line = w.y + 44; line + 12 < w.y + w.h; line += 18) {
      for (int x = w.x + 16; x + 8 < w.x + w.w - 16; x += 8) {
        noise = noise * 1664525u + 1013904223u;
        if ((noise >> 28) < 3) continue;  // gaps between words
        for (int gy = 0; gy < 11; ++gy) {
          for (int gx = 0; gx < 6; ++gx) {
            if (((noise >> (gx + gy)) & 3) == 0) {
              const auto shade = static_cast<std::uint8_t>(40 + ((noise >> 8) & 63));
              image.pixels[static_cast<std::size_t>(line + gy) * kWidth + x + gx] = Rgba{shade, shade, shade, 255};
            }
          }
        }
      }
    }
  }
  fill(0, kHeight - 40, kWidth, 40, Rgba{20, 20, 24, 255});  // a dock or task bar
  return image;
}

void BM_FlattenForPng1080p(benchmark::State& state) {
  const Image image = screenshotLike();
  const auto flatten = [&image] {
    auto bytes = flattenRgba(image);
    benchmark::DoNotOptimize(bytes.data());
  };
  for (auto _ : state) flatten();
  reportPerPixel(state, flatten);
}
BENCHMARK(BM_FlattenForPng1080p);

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrow-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TemporaryDirectory() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The facade's whole savePng: check, flatten, encode, write beside the
// target, flush, rename. Compare with the encoder alone below.
void BM_SavePng1080p(benchmark::State& state) {
  const Image image = screenshotLike();
  const TemporaryDirectory dir;
  const std::string path = (dir.path() / "shot.png").string();
  for (auto _ : state) {
    const Result<void> saved = image.savePng(path);
    if (!saved.ok()) {
      state.SkipWithError(saved.error().message.c_str());
      break;
    }
  }
  state.counters["png_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_SavePng1080p)->Unit(benchmark::kMillisecond);

void BM_LodePngEncodeOnly1080p(benchmark::State& state) {
  const Image image = screenshotLike();
  const std::vector<unsigned char> bytes = flattenRgba(image);
  std::size_t size = 0;
  for (auto _ : state) {
    std::vector<unsigned char> png;
    if (lodepng::encode(png, bytes, kWidth, kHeight, LCT_RGBA, 8) != 0) {
      state.SkipWithError("encode failed");
      break;
    }
    size = png.size();
  }
  state.counters["png_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_LodePngEncodeOnly1080p)->Unit(benchmark::kMillisecond);

// What savePng adds to the encoder besides flattening: the checked write
// beside the target, the flush to disk and the rename.
void BM_WritePngFile1080p(benchmark::State& state) {
  const Image image = screenshotLike();
  std::vector<unsigned char> png;
  if (lodepng::encode(png, flattenRgba(image), kWidth, kHeight, LCT_RGBA, 8) != 0) {
    state.SkipWithError("encode failed");
    return;
  }
  const TemporaryDirectory dir;
  const std::string path = (dir.path() / "shot.png").string();
  for (auto _ : state) {
    const Result<void> written = writeFileReplacing(path, png);
    if (!written.ok()) {
      state.SkipWithError(written.error().message.c_str());
      break;
    }
  }
  state.counters["png_bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_WritePngFile1080p)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrow

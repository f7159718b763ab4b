// Where a capture's time goes beyond the server's copy, without JavaScript:
// the raw MIT-SHM read (the floor), the capturer's whole call, the same with
// fresh pixel memory every time, and the conversion alone by kind of store.
//
//   sh scripts/with-xvfb.sh build/bench/linux/kestrow_capture_bench
//   ... --benchmark_filter=Capture/1920   (one row)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/pixel_memory.h"
#include "x11/screen_capture.h"
#include "x11/screen_pixels.h"
#include "x11/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace kestrow::x11 {
namespace {

void regionSizes(benchmark::internal::Benchmark* bench) {
  bench->Args({1, 1})->Args({100, 100})->Args({500, 500})->Args({1000, 1000})->Args({1920, 1080});
  bench->Unit(benchmark::kMicrosecond)->UseRealTime();
}

void reportBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * state.range(1) * 4);
}

// One XShmGetImage into a SysV segment attached once: what any client pays.
void BM_ShmRead(benchmark::State& state) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    state.SkipWithError("no X display");
    return;
  }
  const int screen = DefaultScreen(display);
  const auto width = static_cast<unsigned>(state.range(0));
  const auto height = static_cast<unsigned>(state.range(1));
  XShmSegmentInfo info{};
  XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                                  ZPixmap, nullptr, &info, width, height);
  info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
  info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  info.readOnly = False;
  XShmAttach(display, &info);
  XSync(display, False);
  shmctl(info.shmid, IPC_RMID, nullptr);
  for (auto _ : state) XShmGetImage(display, DefaultRootWindow(display), image, 0, 0, AllPlanes);
  reportBytes(state);
  XShmDetach(display, &info);
  XSync(display, False);
  image->data = nullptr;
  XDestroyImage(image);
  shmdt(info.shmaddr);
  XCloseDisplay(display);
}
BENCHMARK(BM_ShmRead)->Apply(regionSizes);

// The capturer's whole call. With `freshMemory`, the pixel memory goes back
// to the system after every call (untimed), as when the images before it are
// all still alive (in JavaScript, until the collector frees them).
void captureLoop(benchmark::State& state, bool freshMemory) {
  auto connection = X11Connection::open(std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "");
  if (!connection.ok()) {
    state.SkipWithError("no X display");
    return;
  }
  RootCapturer capturer(**connection);
  const PhysicalRect region{{0, 0}, {static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1))}};
  for (auto _ : state) {
    Result<Image> image = capturer.capture(region);
    if (!image.ok()) {
      state.SkipWithError(image.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(image->pixels.data());
    if (freshMemory) {
      state.PauseTiming();
      image = Image{};
      pixel_memory::clear();
      state.ResumeTiming();
    }
  }
  reportBytes(state);
}

// Each image dropped before the next: a loop that keeps no image gets the
// same memory back every time.
void BM_Capture(benchmark::State& state) { captureLoop(state, false); }
BENCHMARK(BM_Capture)->Apply(regionSizes);

void BM_CaptureIntoFreshMemory(benchmark::State& state) { captureLoop(state, true); }
BENCHMARK(BM_CaptureIntoFreshMemory)->Apply(regionSizes);

// The conversion of a full screen of xRGB words alone, from a buffer that
// stands for the segment into a reused image, through the caches and past
// them. The source is rewritten before each call, as the server does.
void BM_ConvertFullScreen(benchmark::State& state, Stores stores) {
  constexpr std::size_t kWidth = 1920;
  constexpr std::size_t kHeight = 1080;
  const PixelLayout layout{32, 0xFF0000, 0x00FF00, 0x0000FF, false};
  std::vector<std::uint32_t> source(kWidth * kHeight);
  PixelVector pixels(kWidth * kHeight);
  std::uint32_t seed = 1;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::uint32_t& word : source) word = seed++;
    state.ResumeTiming();
    convertRowsToRgba(layout, reinterpret_cast<const std::uint8_t*>(source.data()), kWidth * 4, kWidth, kHeight,
                      pixels.data(), kWidth, stores);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kWidth * kHeight * 4));
}
BENCHMARK_CAPTURE(BM_ConvertFullScreen, cached, Stores::Cached)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ConvertFullScreen, past_caches, Stores::PastCaches)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace kestrow::x11

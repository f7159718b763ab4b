// The image search on a 1920x1080 desktop-like screen. Targets: an exact
// 64x64 find under 5 ms; a confidence 0.9 find on one thread faster than
// the peer measured by bench/core/search_compare.sh; the same on all
// threads under 10 ms; findAll of 50 copies finding all 50 once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/image_search.h"
#include "tests/core/search_scene.h"

namespace kestrow {
namespace {

// Where the needle is pasted and where runFind expects it: a 64-pixel icon covers x 1500 to 1563
// and y 800 to 863, inside the screen.
constexpr std::int32_t kNeedleX = 1500, kNeedleY = 800;

struct Scene {
  Image screen = search_scene::desktop(1920, 1080);
  Image needle = search_scene::icon(64);
  Scene() { search_scene::paste(screen, needle, kNeedleX, kNeedleY); }
};

// Built on the first call and shared afterwards. Callers fetch it before their timing loop, so
// drawing the pictures is not measured.
const Scene& scene() {
  static const Scene s;
  return s;
}

void runFind(benchmark::State& state, double confidence, unsigned threads) {
  const Scene& s = scene();
  ImageSearchOptions options;
  options.confidence = confidence;
  options.threads = threads;
  for (auto _ : state) {
    auto found = findImage(s.screen, s.needle, options);
    // The order matters: ok() guards the Result, has_value() the optional inside it, and only then
    // is the position read. A match elsewhere ends the run with an error instead of a time.
    if (!found.ok() || !found->has_value() || (*found)->rect.origin.x != kNeedleX || (*found)->rect.origin.y != kNeedleY) {
      state.SkipWithError("the needle was not found where it was pasted");
      return;
    }
    benchmark::DoNotOptimize(found);
  }
}

void BM_FindExact64In1080p(benchmark::State& state) { runFind(state, 1.0, 0); }
// Wall time, because the calling thread's CPU time would leave out work done on other threads.
BENCHMARK(BM_FindExact64In1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindExact64In1080pOneThread(benchmark::State& state) { runFind(state, 1.0, 1); }
BENCHMARK(BM_FindExact64In1080pOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindCorrelated64In1080pOneThread(benchmark::State& state) { runFind(state, 0.9, 1); }
BENCHMARK(BM_FindCorrelated64In1080pOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindCorrelated64In1080pAllThreads(benchmark::State& state) { runFind(state, 0.9, 0); }
BENCHMARK(BM_FindCorrelated64In1080pAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// An absent needle: what each poll of a wait for it costs.
void BM_FindCorrelatedAbsentAllThreads(benchmark::State& state) {
  const Scene& s = scene();
  const Image absent = search_scene::icon(64, 99);
  ImageSearchOptions options;
  options.confidence = 0.9;
  for (auto _ : state) {
    auto found = findImage(s.screen, absent, options);
    if (!found.ok() || found->has_value()) {
      state.SkipWithError("an absent needle was found");
      return;
    }
  }
}
BENCHMARK(BM_FindCorrelatedAbsentAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindAll50(benchmark::State& state) {
  Image screen = search_scene::desktop(1920, 1080);
  const Image needle = search_scene::icon(40, 3);
  // Ten columns by five rows: i = 49 goes to x = 30 + 9 * 187 = 1713, y = 40 + 4 * 205 = 860. Both
  // steps exceed the 40-pixel icon, so no copies overlap.
  for (std::int32_t i = 0; i < 50; ++i) search_scene::paste(screen, needle, 30 + (i % 10) * 187, 40 + (i / 10) * 205);
  ImageSearchOptions options;
  // Benchmark arguments are integers, so the confidence arrives as a percentage: 90 becomes 0.9.
  options.confidence = static_cast<double>(state.range(0)) / 100;
  std::size_t found = 0;
  for (auto _ : state) {
    auto all = findAllImages(screen, needle, options);
    // An error counts as 0 matches, so the check after the loop catches it too. That check sees
    // the last iteration's count.
    found = all.ok() ? all->size() : 0;
  }
  if (found != 50) state.SkipWithError("findAll did not return the 50 copies exactly");
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_FindAll50)->Arg(100)->Arg(90)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrow

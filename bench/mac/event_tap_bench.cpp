// The tap path from platform event to recording callback: events per second
// through the stand-in, and heap allocations made on the tap thread per
// event (the stand-in's delivery allocates on the injecting thread, so what
// the tap thread allocates is the backend's share).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include <benchmark/benchmark.h>

#include "mac/event_tap.h"
#include "macstub/control.h"
#include "macstub/events_control.h"

namespace {
std::atomic<long> tapThreadAllocations{0};
thread_local bool countAllocations = false;
}  // namespace

// The replacement pairs malloc with free on purpose; GCC can't tell.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (countAllocations) tapThreadAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace control = macstub::control;
using namespace std::chrono_literals;

void BM_TapPathPerEvent(benchmark::State& state) {
  control::reset();
  kestrow::mac::MacEventTapBackend tap;
  std::atomic<long> recorded{0};
  std::thread recording([&] {
    countAllocations = true;
    (void)tap.start([&](const kestrow::InputEvent&) { recorded.fetch_add(1, std::memory_order_relaxed); });
  });
  while (!tap.isRunning()) std::this_thread::sleep_for(100us);

  // Alternate key and motion events so that both translation paths run.
  const control::HardwareEvent keyDown{.type = kCGEventKeyDown, .keyCode = 0x00};
  const control::HardwareEvent moved{.type = kCGEventMouseMoved, .location = {10, 20}};
  constexpr int kBatch = 1000;
  long events = 0;
  (void)control::waitUntilTapEventsHandled(5s);
  tapThreadAllocations = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) control::injectHardwareEvent(i % 2 == 0 ? keyDown : moved);
    (void)control::waitUntilTapEventsHandled(10s);
    events += kBatch;
  }
  const long allocations = tapThreadAllocations.load();
  tap.stop();
  recording.join();
  state.SetItemsProcessed(events);
  state.counters["tap_thread_allocs_per_event"] = static_cast<double>(allocations) / static_cast<double>(events);
  state.counters["recorded"] = static_cast<double>(recorded.load());
}
BENCHMARK(BM_TapPathPerEvent)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// keyStrokeForCharacter with a current table (the everyday case) and with a
// table rebuilt on every call (an unreadable layout identifier).
#include <benchmark/benchmark.h>

#include <array>

#include "mac/keystroke_mapping.h"
#include "mac/platform.h"
#include "macstub/control.h"
#include "macstub/layouts_control.h"

namespace {

namespace control = macstub::control;

void BM_KeyStrokeCurrentTable(benchmark::State& state) {
  control::reset();
  (void)kestrow::mac::keyStrokeForCharacter('a');
  const char32_t text[] = U"The quick brown fox jumps over the lazy dog 0123456789";
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kestrow::mac::keyStrokeForCharacter(text[i]));
    i = (i + 1) % (sizeof text / sizeof text[0] - 1);
  }
}
BENCHMARK(BM_KeyStrokeCurrentTable);

// The platform calls every lookup makes before it touches the table (a run
// of the main run loop for a pending layout change, then the layout
// queries): the floor under BM_KeyStrokeCurrentTable.
void BM_LayoutSourceQueryAlone(benchmark::State& state) {
  control::reset();
  for (auto _ : state) {
    benchmark::DoNotOptimize(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false));
    TISInputSourceRef source = TISCopyCurrentKeyboardLayoutInputSource();
    auto id = static_cast<CFStringRef>(TISGetInputSourceProperty(source, kTISPropertyInputSourceID));
    std::array<char, 256> buffer{};
    benchmark::DoNotOptimize(CFStringGetCString(id, buffer.data(), 256, kCFStringEncodingUTF8));
    benchmark::DoNotOptimize(LMGetKbdType());
    CFRelease(source);
  }
}
BENCHMARK(BM_LayoutSourceQueryAlone);

void BM_KeyStrokeRebuiltEveryCall(benchmark::State& state) {
  control::reset();
  control::setCurrentLayout(control::BuiltinLayout::UnreadableIdentifier);
  const int before = control::keyTranslateCallCount();
  for (auto _ : state) benchmark::DoNotOptimize(kestrow::mac::keyStrokeForCharacter('a'));
  state.counters["translations_per_call"] =
      static_cast<double>(control::keyTranslateCallCount() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_KeyStrokeRebuiltEveryCall);

}  // namespace

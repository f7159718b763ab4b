#include "core/pause.h"

#include <atomic>
#include <thread>

#include "core/internal.h"

namespace kestrow {
namespace {

// Atomic so that installing a hook while a sleeper reads it is not a data
// race; the header still asks tests not to swap hooks mid-pause.
std::atomic<PauseHook> pauseHook{nullptr};

}  // namespace

void pause(std::chrono::nanoseconds duration) {
  if (PauseHook hook = pauseHook.load(std::memory_order_acquire)) {
    hook(duration);
    return;
  }
  if (duration > std::chrono::nanoseconds::zero()) {
    std::this_thread::sleep_for(duration);
  }
}

void setPauseHookForTesting(PauseHook hook) { pauseHook.store(hook, std::memory_order_release); }

void pauseMilliseconds(std::int64_t milliseconds) {
  if (milliseconds < 1) return;
  using std::chrono::nanoseconds;
  constexpr std::int64_t kLongest = nanoseconds::max().count() / 1'000'000;
  pause(milliseconds > kLongest ? nanoseconds::max() : nanoseconds(milliseconds * 1'000'000));
}

}  // namespace kestrow

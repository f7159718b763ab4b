#include "core/pause.h"

#include <atomic>
#include <thread>

#include "core/internal.h"

namespace kestrow {
namespace {

// Atomic so that installing a hook while a sleeper reads it is not a data
// race; the header still asks tests not to swap hooks mid-pause.
std::atomic<PauseHook> pauseHook{nullptr};

thread_local StopToken* boundStopToken = nullptr;

}  // namespace

void pause(std::chrono::nanoseconds duration) {
  if (PauseHook hook = pauseHook.load(std::memory_order_acquire)) {
    hook(duration);
    return;
  }
  if (duration <= std::chrono::nanoseconds::zero()) return;
  if (boundStopToken != nullptr) {
    boundStopToken->sleepFor(duration);
    return;
  }
  std::this_thread::sleep_for(duration);
}

void setPauseHookForTesting(PauseHook hook) { pauseHook.store(hook, std::memory_order_release); }

void StopToken::cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
}

void StopToken::sleepFor(std::chrono::nanoseconds duration) {
  // A deadline far beyond the clock's range would overflow; such a pause
  // only ends by cancellation anyway.
  const auto now = std::chrono::steady_clock::now();
  const auto room = std::chrono::steady_clock::time_point::max() - now;
  std::unique_lock<std::mutex> lock(mutex_);
  if (duration >= room) {
    wake_.wait(lock, [this] { return cancelled(); });
  } else {
    wake_.wait_until(lock, now + duration, [this] { return cancelled(); });
  }
  if (cancelled()) markHonoured();
}

StopTokenScope::StopTokenScope(StopToken& token) { boundStopToken = &token; }

StopTokenScope::~StopTokenScope() { boundStopToken = nullptr; }

bool stopRequested() {
  if (boundStopToken == nullptr || !boundStopToken->cancelled()) return false;
  boundStopToken->markHonoured();
  return true;
}

const StopToken* currentStopToken() { return boundStopToken; }

void pauseMilliseconds(std::int64_t milliseconds) {
  if (milliseconds < 1) return;
  using std::chrono::nanoseconds;
  constexpr std::int64_t kLongest = nanoseconds::max().count() / 1'000'000;
  pause(milliseconds > kLongest ? nanoseconds::max() : nanoseconds(milliseconds * 1'000'000));
}

}  // namespace kestrow

// The one way the core sleeps, so that tests can observe pauses instead of
// waiting for them, and so that a long operation can be stopped between its
// steps.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrow {

// Sleeps the calling thread for at least the given time; less when the
// thread's stop token (below) is cancelled first.
void pause(std::chrono::nanoseconds duration);

// Replaces the sleep for tests; nullptr restores the real one. Not for use
// while another thread may be pausing.
using PauseHook = void (*)(std::chrono::nanoseconds duration);
void setPauseHookForTesting(PauseHook hook);

// A stop request for the operation running on one thread. While a token is
// bound to a thread (StopTokenScope), a pause on that thread wakes as soon as
// the token is cancelled, and the core's stepwise operations (typing,
// smooth motion, drags) end at their next step, releasing what they hold.
// Such an early end is not an error of the operation: whoever cancelled
// knows. cancel() and cancelled() may be called from any thread.
class StopToken {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Whether the operation saw the request and cut itself short (a pause
  // ended by it, or stopRequested() answered true); a request that came
  // after the last step leaves the operation whole, and this false.
  bool honoured() const { return honoured_.load(std::memory_order_acquire); }
  // Sleeps up to `duration`; returns early once cancelled.
  void sleepFor(std::chrono::nanoseconds duration);

 private:
  friend bool stopRequested();
  void markHonoured() { honoured_.store(true, std::memory_order_release); }

  std::atomic<bool> cancelled_{false};
  std::atomic<bool> honoured_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
};

// Binds a token to the calling thread for its lifetime (not nested).
class StopTokenScope {
 public:
  explicit StopTokenScope(StopToken& token);
  ~StopTokenScope();
  StopTokenScope(const StopTokenScope&) = delete;
  StopTokenScope& operator=(const StopTokenScope&) = delete;
};

// True when the token bound to the calling thread has been cancelled.
bool stopRequested();

// The token bound to the calling thread, or null: for work that the thread
// shares with helpers of its own, which must see the same stop request.
const StopToken* currentStopToken();

}  // namespace kestrow

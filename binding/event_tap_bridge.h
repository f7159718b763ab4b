// The event-tap bridge: runs one recording at a time on a tap thread of its
// own and carries each recorded event to a JavaScript function through a
// thread-safe function. The queue is unbounded, so the tap thread never waits
// for JavaScript; that is what makes stop() safe to call from inside the
// function it calls.
#pragma once

#include <napi.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "core/error.h"
#include "core/event_tap.h"
#include "core/types.h"

namespace kestrow_ts {

// One recorded event on its way to JavaScript, with the steady-clock time
// (nanoseconds) at which the backend handed it over.
struct RecordedEvent {
  kestrow::InputEvent event;
  std::int64_t steadyNanoseconds = 0;
};

namespace detail {
void deliverRecordedEvent(Napi::Env env, Napi::Function onEvent, bool* withTimestamp, RecordedEvent* recorded);
}  // namespace detail

class EventTapBridge {
 public:
  EventTapBridge() = default;
  EventTapBridge(const EventTapBridge&) = delete;
  EventTapBridge& operator=(const EventTapBridge&) = delete;
  ~EventTapBridge() { stop(); }

  // Any thread.
  bool isRunning() const { return running_.load(); }

  // JavaScript thread. Starts recording from `eventTap`, which must outlive
  // the recording (stop() before it goes). Returns once the recording loop
  // runs; throws a coded error when recording cannot begin, and a plain Error
  // when a recording already runs or no thread can be started. Events reach
  // onEvent as plain objects; with `withTimestamp` they carry `timestamp`,
  // milliseconds of the steady clock. `onFinished`, when given, is called
  // once the recording has ended and every recorded event was delivered.
  void start(Napi::Env env, kestrow::EventTap& eventTap, Napi::Function onEvent, bool withTimestamp,
             Napi::Function onFinished = Napi::Function());

  // JavaScript thread; never throws. Stops a running recording and joins the
  // tap thread, also one whose recording ended by itself. Events already
  // recorded are still delivered.
  void stop() noexcept;

 private:
  using TapFunction = Napi::TypedThreadSafeFunction<bool, RecordedEvent, detail::deliverRecordedEvent>;
  static void onTapFunctionFinalized(Napi::Env env, Napi::FunctionReference* onFinished, bool* context);

  void runTapThread(TapFunction tapFunction) noexcept;
  // Blocks until the recording loop runs or the recording call has returned;
  // gives the error of a recording that could not begin.
  std::optional<kestrow::Error> awaitRecordingStart();
  static void onEnvironmentTeardown(void* self);
  void watchEnvironmentTeardown(napi_env env);
  void unwatchEnvironmentTeardown() noexcept;

  // Written by the JavaScript thread in start() only, after any earlier tap
  // thread was joined; read by the tap thread while it runs.
  kestrow::EventTap* eventTap_ = nullptr;
  bool withTimestamp_ = false;  // the thread-safe function's context
  // Started and joined by the JavaScript thread only.
  std::thread tapThread_;
  // Shared: set by start(), cleared by the tap thread when recording ends and
  // by stop() after its join.
  std::atomic<bool> running_{false};

  // Shared: the tap thread reports here that its recording call returned, and
  // with which result; start() waits on it.
  std::mutex outcomeMutex_;
  std::condition_variable outcomeChanged_;
  bool callReturned_ = false;
  std::optional<kestrow::Error> callError_;

  // JavaScript thread only: the environment whose teardown hook is set while
  // a tap thread may exist.
  napi_env teardownHookEnv_ = nullptr;
};

}  // namespace kestrow_ts

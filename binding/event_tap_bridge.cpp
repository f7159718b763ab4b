#include "binding/event_tap_bridge.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "binding/errors.h"
#include "binding/to_js.h"

namespace kestrow_ts {

namespace detail {

void deliverRecordedEvent(Napi::Env env, Napi::Function onEvent, bool* withTimestamp, RecordedEvent* recorded) {
  std::unique_ptr<RecordedEvent> owned(recorded);
  // No environment: the function is being torn down with calls still queued,
  // and the copy only needs freeing.
  if (static_cast<napi_env>(env) == nullptr || onEvent.IsEmpty()) return;
  // Plain Node-API calls with their statuses checked, no C++ exceptions:
  // while a worker is being terminated every call fails, and node-addon-api's
  // error path would abort the process there.
  napi_value object = nullptr;
  std::optional<double> timestamp;
  if (*withTimestamp) timestamp = static_cast<double>(owned->steadyNanoseconds) / 1e6;
  napi_status status = buildInputEvent(env, owned->event, &object, timestamp);
  owned.reset();
  if (status == napi_ok) {
    napi_value receiver = nullptr;
    napi_value ignored = nullptr;
    status = napi_get_undefined(env, &receiver);
    if (status == napi_ok) status = napi_call_function(env, receiver, onEvent, 1, &object, &ignored);
  }
  if (status == napi_ok) return;
  // onEvent threw. Left pending, its exception would only become a
  // deprecation warning (Node.js treats exceptions from thread-safe calls of
  // modules below the experimental Node-API version that way); raised as
  // uncaught, it reaches process 'uncaughtException' like any other.
  // Recording goes on either way. Without a pending exception the
  // environment can no longer run JavaScript and the event is dropped.
  bool pending = false;
  napi_value exception = nullptr;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending &&
      napi_get_and_clear_last_exception(env, &exception) == napi_ok) {
    napi_fatal_exception(env, exception);
  }
}

}  // namespace detail

namespace {

// How long start() waits for the backend to report its loop running before
// it returns anyway; a backend that honours its contract answers in
// microseconds.
constexpr auto kRecordingStartLimit = std::chrono::seconds(5);
constexpr auto kRecordingStartPoll = std::chrono::microseconds(50);
constexpr auto kStopRepeat = std::chrono::milliseconds(20);

std::int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void EventTapBridge::onTapFunctionFinalized(Napi::Env env, Napi::FunctionReference* onFinished, bool*) {
  std::unique_ptr<Napi::FunctionReference> owned(onFinished);
  if (owned == nullptr || owned->IsEmpty() || static_cast<napi_env>(env) == nullptr) return;
  napi_value ignored = nullptr;
  napi_value receiver = nullptr;
  if (napi_get_undefined(env, &receiver) != napi_ok) return;
  if (napi_call_function(env, receiver, owned->Value(), 0, nullptr, &ignored) != napi_ok) {
    bool pending = false;
    napi_value exception = nullptr;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending &&
        napi_get_and_clear_last_exception(env, &exception) == napi_ok) {
      napi_fatal_exception(env, exception);
    }
  }
}

void EventTapBridge::start(Napi::Env env, kestrow::EventTap& eventTap, Napi::Function onEvent, bool withTimestamp,
                           Napi::Function onFinished) {
  if (running_.load()) throw Napi::Error::New(env, "Event tap already running");
  if (tapThread_.joinable()) tapThread_.join();
  if (!eventTap.hasBackend()) throwKestrowError(env, kestrow::Error::unsupported("event tap"));

  eventTap_ = &eventTap;
  withTimestamp_ = withTimestamp;
  auto finished = std::make_unique<Napi::FunctionReference>();
  if (!onFinished.IsEmpty()) *finished = Napi::Persistent(onFinished);
  TapFunction tapFunction = TapFunction::New(env, onEvent, "kestrow-ts-eventtap", 0, 1, &withTimestamp_,
                                             &EventTapBridge::onTapFunctionFinalized, finished.get());
  finished.release();  // the function's finalizer owns it now
  {
    std::lock_guard<std::mutex> lock(outcomeMutex_);
    callReturned_ = false;
    callError_.reset();
  }
  running_.store(true);
  // Registered after the thread-safe function, so that at environment
  // teardown it runs first and joins the tap thread before Node.js closes
  // the function under it.
  watchEnvironmentTeardown(env);

  try {
    tapThread_ = std::thread([this, tapFunction] { runTapThread(tapFunction); });
  } catch (const std::system_error& refused) {
    running_.store(false);
    // Gives back the share meant for the thread: the function closes at once.
    tapFunction.Release();
    unwatchEnvironmentTeardown();
    throw Napi::Error::New(env, std::string("could not start the event tap thread: ") + refused.what());
  }

  if (std::optional<kestrow::Error> failed = awaitRecordingStart()) {
    // The recording call has already returned; the thread is only releasing.
    tapThread_.join();
    unwatchEnvironmentTeardown();
    throwKestrowError(env, *failed);
  }
}

std::optional<kestrow::Error> EventTapBridge::awaitRecordingStart() {
  // The backend interface offers no "started" notice, only isRunning(), so
  // the wait polls it, and wakes at once when the recording call returns.
  const auto deadline = std::chrono::steady_clock::now() + kRecordingStartLimit;
  std::unique_lock<std::mutex> lock(outcomeMutex_);
  while (!callReturned_) {
    if (eventTap_->isRunning() || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    outcomeChanged_.wait_for(lock, kRecordingStartPoll);
  }
  return callError_;
}

void EventTapBridge::runTapThread(TapFunction tapFunction) noexcept {
  kestrow::Result<void> recorded;
  try {
    recorded = eventTap_->start([tapFunction](const kestrow::InputEvent& event) {
      RecordedEvent* copy = nullptr;
      try {
        copy = new RecordedEvent{event, steadyNow()};
      } catch (const std::exception&) {
        return;  // no memory for this event: it is dropped, recording goes on
      }
      // Never waits: the queue is unbounded. It refuses only while closing.
      if (tapFunction.BlockingCall(copy) != napi_ok) delete copy;
    });
  } catch (const std::exception& thrown) {
    recorded = errorFromException(thrown);
  }
  {
    std::lock_guard<std::mutex> lock(outcomeMutex_);
    callReturned_ = true;
    if (!recorded) callError_ = recorded.error();
  }
  outcomeChanged_.notify_all();
  running_.store(false);
  // Release, not abort: events already queued are still delivered.
  tapFunction.Release();
}

void EventTapBridge::stop() noexcept {
  if (running_.load()) {
    // A backend ends only a recording that has begun: a stop that arrives
    // before the thread is inside start() (possible when the wait for the
    // start gave up) is ignored, so it is sent again until the call returns.
    std::unique_lock<std::mutex> lock(outcomeMutex_);
    while (!callReturned_) {
      lock.unlock();
      if (eventTap_ != nullptr) eventTap_->stop();
      lock.lock();
      outcomeChanged_.wait_for(lock, kStopRepeat);
    }
    lock.unlock();
    if (tapThread_.joinable()) tapThread_.join();
    running_.store(false);
  } else if (tapThread_.joinable()) {
    tapThread_.join();
  }
  unwatchEnvironmentTeardown();
}

void EventTapBridge::watchEnvironmentTeardown(napi_env env) {
  if (teardownHookEnv_ != nullptr) return;
  if (napi_add_env_cleanup_hook(env, &EventTapBridge::onEnvironmentTeardown, this) == napi_ok) teardownHookEnv_ = env;
}

void EventTapBridge::unwatchEnvironmentTeardown() noexcept {
  if (teardownHookEnv_ == nullptr) return;
  napi_remove_env_cleanup_hook(teardownHookEnv_, &EventTapBridge::onEnvironmentTeardown, this);
  teardownHookEnv_ = nullptr;
}

void EventTapBridge::onEnvironmentTeardown(void* self) {
  auto* bridge = static_cast<EventTapBridge*>(self);
  // This hook is being run, so it must not be removed again.
  bridge->teardownHookEnv_ = nullptr;
  bridge->stop();
}

}  // namespace kestrow_ts

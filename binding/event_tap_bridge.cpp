// The event-tap bridge: recording runs on a tap thread of its own, which
// hands each event to an unbounded thread-safe function and so never waits
// for JavaScript. That is what makes stopEventTap() and dispose() safe to
// call from inside onEvent: the join they make cannot wait on an onEvent call.
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "binding/conversions.h"
#include "binding/errors.h"
#include "binding/session_wrap.h"

namespace kestrow_ts {

namespace detail {

void deliverRecordedEvent(Napi::Env env, Napi::Function onEvent, void* /*context*/, kestrow::InputEvent* event) {
  std::unique_ptr<kestrow::InputEvent> owned(event);
  // No environment: the function is being torn down with calls still queued,
  // and the copy only needs freeing.
  if (static_cast<napi_env>(env) == nullptr || onEvent.IsEmpty()) return;
  // Plain Node-API calls with their statuses checked, no C++ exceptions:
  // while a worker is being terminated every call fails, and node-addon-api's
  // error path would abort the process there.
  napi_value object = nullptr;
  napi_status status = buildInputEvent(env, *owned, &object);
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

// How long startEventTap waits for the backend to report its loop running
// before it returns anyway; a backend that honours its contract answers in
// microseconds.
constexpr auto kRecordingStartLimit = std::chrono::seconds(5);
constexpr auto kRecordingStartPoll = std::chrono::microseconds(50);

}  // namespace

Napi::Value SessionWrap::IsEventTapSupported(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  return Napi::Boolean::New(env, session(env).eventTap().hasBackend());
}

Napi::Value SessionWrap::IsEventTapRunning(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), tapRunning_.load());
}

Napi::Value SessionWrap::StartEventTap(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (tapRunning_.load()) throw Napi::Error::New(env, "Event tap already running");
  if (tapThread_.joinable()) tapThread_.join();
  if (info.Length() < 1 || !info[0].IsFunction()) {
    throw Napi::TypeError::New(env, "startEventTap(onEvent: function) expected");
  }
  kestrow::EventTap& eventTap = session(env).eventTap();
  if (!eventTap.hasBackend()) throwKestrowError(env, kestrow::Error::unsupported("event tap"));

  tapFunction_ = TapFunction::New(env, info[0].As<Napi::Function>(), "kestrow-ts-eventtap", 0, 1);
  {
    std::lock_guard<std::mutex> lock(tapOutcomeMutex_);
    tapCallReturned_ = false;
    tapCallError_.reset();
  }
  tapRunning_.store(true);
  // Registered after the thread-safe function, so that at environment
  // teardown it runs first and joins the tap thread before Node.js closes
  // the function under it.
  watchEnvironmentTeardown(env);

  try {
    tapThread_ = std::thread([this, &eventTap, tapFunction = tapFunction_] { runTapThread(eventTap, tapFunction); });
  } catch (const std::system_error& refused) {
    tapRunning_.store(false);
    // Gives back the share meant for the thread: the function closes at once.
    tapFunction_.Release();
    tapFunction_ = TapFunction();
    unwatchEnvironmentTeardown();
    throw Napi::Error::New(env, std::string("could not start the event tap thread: ") + refused.what());
  }

  if (std::optional<kestrow::Error> failed = awaitRecordingStart(eventTap)) {
    // The recording call has already returned; the thread is only releasing.
    tapThread_.join();
    unwatchEnvironmentTeardown();
    throwKestrowError(env, *failed);
  }
  return env.Undefined();
}

Napi::Value SessionWrap::StopEventTap(const Napi::CallbackInfo& info) {
  stopTapInternal();
  return info.Env().Undefined();
}

std::optional<kestrow::Error> SessionWrap::awaitRecordingStart(kestrow::EventTap& eventTap) {
  // The backend interface offers no "started" notice, only isRunning(), so
  // the wait polls it, and wakes at once when the recording call returns.
  const auto deadline = std::chrono::steady_clock::now() + kRecordingStartLimit;
  std::unique_lock<std::mutex> lock(tapOutcomeMutex_);
  while (!tapCallReturned_) {
    if (eventTap.isRunning() || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    tapOutcomeChanged_.wait_for(lock, kRecordingStartPoll);
  }
  return tapCallError_;
}

void SessionWrap::runTapThread(kestrow::EventTap& eventTap, TapFunction tapFunction) {
  kestrow::Result<void> recorded = eventTap.start([tapFunction](const kestrow::InputEvent& event) {
    auto* copy = new kestrow::InputEvent(event);
    // Never waits: the queue is unbounded. It refuses only while closing.
    if (tapFunction.BlockingCall(copy) != napi_ok) delete copy;
  });
  {
    std::lock_guard<std::mutex> lock(tapOutcomeMutex_);
    tapCallReturned_ = true;
    if (!recorded) tapCallError_ = recorded.error();
  }
  tapOutcomeChanged_.notify_all();
  tapRunning_.store(false);
  // Release, not abort: events already queued are still delivered.
  tapFunction.Release();
}

void SessionWrap::stopTapInternal() noexcept {
  if (tapRunning_.load()) {
    if (session_) session_->eventTap().stop();
    if (tapThread_.joinable()) tapThread_.join();
    tapRunning_.store(false);
  } else if (tapThread_.joinable()) {
    tapThread_.join();
  }
  unwatchEnvironmentTeardown();
}

void SessionWrap::watchEnvironmentTeardown(Napi::Env env) {
  if (teardownHookEnv_ != nullptr) return;
  if (napi_add_env_cleanup_hook(env, &SessionWrap::onEnvironmentTeardown, this) == napi_ok) teardownHookEnv_ = env;
}

void SessionWrap::unwatchEnvironmentTeardown() noexcept {
  if (teardownHookEnv_ == nullptr) return;
  napi_remove_env_cleanup_hook(teardownHookEnv_, &SessionWrap::onEnvironmentTeardown, this);
  teardownHookEnv_ = nullptr;
}

void SessionWrap::onEnvironmentTeardown(void* self) {
  auto* wrap = static_cast<SessionWrap*>(self);
  // This hook is being run, so it must not be removed again.
  wrap->teardownHookEnv_ = nullptr;
  wrap->stopTapInternal();
}

}  // namespace kestrow_ts

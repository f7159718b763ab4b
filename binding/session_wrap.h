// NativeSession: owns one kestrow::Session and is the only way JavaScript
// reaches the core. Also the event-tap bridge, which runs recording on a
// thread of its own and carries each event to JavaScript through a
// thread-safe function.
#pragma once

#include <napi.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/error.h"
#include "core/session.h"
#include "core/types.h"

namespace kestrow_ts {

class SessionWrap;

namespace detail {
void deliverRecordedEvent(Napi::Env env, Napi::Function onEvent, void* context, kestrow::InputEvent* event);
}  // namespace detail

// Each queued call carries one heap copy of a recorded event; the JavaScript
// side converts it, frees it and calls onEvent.
using TapFunction = Napi::TypedThreadSafeFunction<void, kestrow::InputEvent, detail::deliverRecordedEvent>;

class SessionWrap : public Napi::ObjectWrap<SessionWrap> {
 public:
  static Napi::Function Init(Napi::Env env);
  // Constructs a NativeSession through the environment's class function.
  static Napi::Object Create(Napi::Env env, Napi::Object options);

  explicit SessionWrap(const Napi::CallbackInfo& info);
  ~SessionWrap() override;

 private:
  // The session guard: the live session, or a plain Error once disposed.
  kestrow::Session& session(Napi::Env env);

  Napi::Value Capabilities(const Napi::CallbackInfo& info);
  Napi::Value KeyDown(const Napi::CallbackInfo& info);
  Napi::Value KeyUp(const Napi::CallbackInfo& info);
  Napi::Value TypeChar(const Napi::CallbackInfo& info);
  Napi::Value TypeText(const Napi::CallbackInfo& info);
  Napi::Value WarpCursor(const Napi::CallbackInfo& info);
  Napi::Value CursorPosition(const Napi::CallbackInfo& info);
  Napi::Value Button(const Napi::CallbackInfo& info);
  Napi::Value Scroll(const Napi::CallbackInfo& info);
  Napi::Value EnumerateMonitors(const Napi::CallbackInfo& info);
  Napi::Value CaptureRegion(const Napi::CallbackInfo& info);
  Napi::Value Pixel(const Napi::CallbackInfo& info);
  Napi::Value IsEventTapSupported(const Napi::CallbackInfo& info);
  Napi::Value IsEventTapRunning(const Napi::CallbackInfo& info);
  Napi::Value StartEventTap(const Napi::CallbackInfo& info);
  Napi::Value StopEventTap(const Napi::CallbackInfo& info);
  Napi::Value Dispose(const Napi::CallbackInfo& info);

  // Stops a running recording and joins the tap thread; also joins a thread
  // whose recording ended by itself. JavaScript thread only; never throws.
  void stopTapInternal() noexcept;
  void runTapThread(kestrow::EventTap& eventTap, TapFunction tapFunction);
  // Blocks until the recording loop runs or the recording call has returned;
  // gives the error of a recording that could not begin.
  std::optional<kestrow::Error> awaitRecordingStart(kestrow::EventTap& eventTap);
  static void onEnvironmentTeardown(void* self);
  void watchEnvironmentTeardown(Napi::Env env);
  void unwatchEnvironmentTeardown() noexcept;

  // JavaScript thread only.
  std::unique_ptr<kestrow::Session> session_;
  // Written by the JavaScript thread in startEventTap only, after any earlier
  // tap thread was joined; the tap thread uses its own copy of the handle.
  TapFunction tapFunction_;
  // Started and joined by the JavaScript thread only.
  std::thread tapThread_;
  // Shared: set by startEventTap, cleared by the tap thread when recording
  // ends and by stopTapInternal after its join.
  std::atomic<bool> tapRunning_{false};

  // Shared: the tap thread reports here that its recording call returned,
  // and with which result; startEventTap waits on it.
  std::mutex tapOutcomeMutex_;
  std::condition_variable tapOutcomeChanged_;
  bool tapCallReturned_ = false;
  std::optional<kestrow::Error> tapCallError_;

  // JavaScript thread only: the environment whose teardown hook is set while
  // a tap thread may exist.
  napi_env teardownHookEnv_ = nullptr;
};

}  // namespace kestrow_ts

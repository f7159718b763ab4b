// NativeSession: owns one kestrow::Session and is the only way JavaScript
// reaches the core through the module. Recording runs through the session's
// event-tap bridge.
#pragma once

#include <napi.h>

#include <memory>

#include "binding/collected.h"
#include "binding/event_tap_bridge.h"
#include "core/session.h"

namespace kestrow_ts {

class SessionWrap : public Napi::ObjectWrap<SessionWrap>, private Sweepable {
 public:
  static Napi::Function Init(Napi::Env env);
  // createSession(options): a NativeSession through the environment's class
  // function, the arguments passed on as they came.
  static Napi::Value Create(const Napi::CallbackInfo& info);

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

  // A method's body with standard exceptions turned into coded errors.
  template <Napi::Value (SessionWrap::*Method)(const Napi::CallbackInfo&)>
  Napi::Value Guarded(const Napi::CallbackInfo& info);

  bool objectCollected() override { return Value().IsEmpty(); }
  void releaseCollected() noexcept override;
  // Ends recording and destroys the session (dispose, a sweep, the destructor).
  void endSession() noexcept;

  // What the engine is told a live session holds: its connections, their
  // buffers and what the server keeps for them, weighed so that a program
  // that drops sessions without disposing them is collected long before the
  // server runs out of client slots.
  bool reported_ = false;

  // JavaScript thread only. Declared first so that the bridge, which uses the
  // session's event tap, goes before it.
  std::unique_ptr<kestrow::Session> session_;
  EventTapBridge eventTapBridge_;
};

}  // namespace kestrow_ts

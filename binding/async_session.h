// KestrowSession: the promise-based face of one kestrow::Session, made by
// openSession() of kestrow_ts_async.node. The session lives on a worker of
// its own (SessionWorker); every method queues one job and returns its
// promise, so operations run in the order they were called and the
// JavaScript thread never waits for the platform. The JavaScript layer
// (lib/) validates arguments; methods here convert them as the module's own
// methods do.
//
// Abortable methods take a ticket first (a positive number chosen by the
// caller, 0 for none); abort(ticket) cancels that job: one still waiting
// never runs, a running one ends at its next step and releases what it held;
// either way its promise rejects with an AbortError. A job that ran to its
// end before it saw the abort resolves. close() cancels every job the same
// way, and those reject with code SessionClosed.
#pragma once

#include <napi.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "binding/collected.h"
#include "binding/event_tap_bridge.h"
#include "binding/session_worker.h"

namespace kestrow_ts {

class FrameStreamBridge;

// Where the session's monitors were when a pixel last asked: read on the
// worker only, at most a second old unless asked for fresh.
class MonitorLayout {
 public:
  // True when `at` lies on a monitor.
  bool covers(kestrow::Session& session, kestrow::PhysicalPoint at, bool fresh);

 private:
  std::vector<kestrow::PhysicalRect> bounds_;
  std::chrono::steady_clock::time_point readAt_;
  bool read_ = false;
};

class AsyncSessionWrap : public Napi::ObjectWrap<AsyncSessionWrap>, private Sweepable {
 public:
  static Napi::Function Init(Napi::Env env);
  // openSession(options): a promise of a KestrowSession whose session was
  // created on its worker, or of the coded error that refused it.
  static Napi::Value Open(const Napi::CallbackInfo& info);

  explicit AsyncSessionWrap(const Napi::CallbackInfo& info);
  ~AsyncSessionWrap() override;

  // The worker that runs the session's jobs; streams queue their stop there.
  // Short jobs name how long the JavaScript thread may wait for them
  // (SessionWorker::enqueue).
  // Jobs `keepAtClose` (a stream's stop) still run when the session closes.
  Napi::Promise enqueue(Napi::Env env, JobWork work, std::uint32_t ticket = 0, bool last = false,
                        std::chrono::microseconds waitUpTo = std::chrono::microseconds::zero(),
                        bool keepAtClose = false);
  Napi::Promise enqueueShort(Napi::Env env, JobWork work, std::uint32_t ticket = 0) {
    return enqueue(env, std::move(work), ticket, false, kShortJobWait);
  }
  // About ten times what a key event, a pointer event, a pixel or a small
  // capture takes on a local X server.
  static constexpr std::chrono::microseconds kShortJobWait{500};
  void forgetStream(FrameStreamBridge* stream);

 private:
  // A method's body with standard exceptions turned into coded errors.
  template <Napi::Value (AsyncSessionWrap::*Method)(const Napi::CallbackInfo&)>
  Napi::Value Guarded(const Napi::CallbackInfo& info);

  void settle(Napi::Env env, Napi::Promise::Deferred& deferred, JobOutcome& outcome, SessionWorker::Ending ending,
              std::uint32_t ticket);

  Napi::Value Abort(const Napi::CallbackInfo& info);
  Napi::Value Close(const Napi::CallbackInfo& info);
  Napi::Value Capabilities(const Napi::CallbackInfo& info);

  // Keyboard (async_input.cpp).
  Napi::Value KeyPress(const Napi::CallbackInfo& info);
  Napi::Value KeyRelease(const Napi::CallbackInfo& info);
  Napi::Value KeyTap(const Napi::CallbackInfo& info);
  Napi::Value TypeText(const Napi::CallbackInfo& info);
  Napi::Value TypeChar(const Napi::CallbackInfo& info);
  // Pointer (async_input.cpp).
  Napi::Value PointerMove(const Napi::CallbackInfo& info);
  Napi::Value PointerMoveBy(const Napi::CallbackInfo& info);
  Napi::Value PointerPosition(const Napi::CallbackInfo& info);
  Napi::Value PointerButton(const Napi::CallbackInfo& info);
  Napi::Value PointerClick(const Napi::CallbackInfo& info);
  Napi::Value PointerDrag(const Napi::CallbackInfo& info);
  Napi::Value PointerMoveSmooth(const Napi::CallbackInfo& info);
  Napi::Value PointerDragSmooth(const Napi::CallbackInfo& info);
  Napi::Value PointerScroll(const Napi::CallbackInfo& info);
  // Screen (async_screen.cpp).
  Napi::Value Monitors(const Napi::CallbackInfo& info);
  Napi::Value PrimaryMonitor(const Napi::CallbackInfo& info);
  Napi::Value VirtualBounds(const Napi::CallbackInfo& info);
  Napi::Value Capture(const Napi::CallbackInfo& info);
  Napi::Value CaptureMonitor(const Napi::CallbackInfo& info);
  Napi::Value Pixel(const Napi::CallbackInfo& info);
  // Windows and streams (async_windows.cpp).
  Napi::Value Windows(const Napi::CallbackInfo& info);
  Napi::Value WindowFrame(const Napi::CallbackInfo& info);
  Napi::Value TopmostWindow(const Napi::CallbackInfo& info);
  Napi::Value ActivateWindow(const Napi::CallbackInfo& info);
  Napi::Value StartStream(const Napi::CallbackInfo& info);
  // Recording and replay (async_recording.cpp).
  Napi::Value StartRecording(const Napi::CallbackInfo& info);
  Napi::Value StopRecording(const Napi::CallbackInfo& info);
  Napi::Value IsRecording(const Napi::CallbackInfo& info);
  Napi::Value Replay(const Napi::CallbackInfo& info);
  // Window control, the clipboard and paths (async_window_control.cpp).
  Napi::Value ActiveWindow(const Napi::CallbackInfo& info);
  Napi::Value ControlWindow(const Napi::CallbackInfo& info);
  Napi::Value CaptureWindow(const Napi::CallbackInfo& info);
  Napi::Value ClipboardRead(const Napi::CallbackInfo& info);
  Napi::Value ClipboardWrite(const Napi::CallbackInfo& info);
  Napi::Value PointerPath(const Napi::CallbackInfo& info);

  bool objectCollected() override { return Value().IsEmpty(); }
  // Stops the worker and destroys the session, as the destructor does.
  void releaseCollected() noexcept override;
  bool reported_ = false;  // kReportedSessionBytes told to the engine

  // Stops the recording and every stream; JavaScript thread, never throws.
  void stopEverything(bool workerStopped) noexcept;
  void stopWithoutWorker() noexcept;
  static void onEnvironmentTeardown(void* self);

  // JavaScript thread only. The bridge is declared after the worker, so it
  // stops (and joins its thread) before the worker destroys the session.
  std::unique_ptr<SessionWorker> worker_;
  std::shared_ptr<MonitorLayout> monitorLayout_ = std::make_shared<MonitorLayout>();
  EventTapBridge eventTapBridge_;
  kestrow::EventTap* eventTap_ = nullptr;  // set once the session exists, cleared at close
  std::unordered_map<std::uint32_t, std::shared_ptr<kestrow::StopToken>> tickets_;
  std::set<FrameStreamBridge*> streams_;
  std::size_t unsettled_ = 0;
  napi_env teardownHookEnv_ = nullptr;
};

}  // namespace kestrow_ts

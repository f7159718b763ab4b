#include "binding/async_session.h"

#include <exception>
#include <utility>
#include <vector>

#include "binding/addon_data.h"
#include "binding/errors.h"
#include "binding/frame_stream_bridge.h"
#include "binding/from_js.h"
#include "binding/to_js.h"

namespace kestrow_ts {
namespace {

Napi::Value abortError(Napi::Env env) {
  Napi::Error error = Napi::Error::New(env, "The operation was aborted");
  error.Set("name", Napi::String::New(env, "AbortError"));
  error.Set("code", Napi::String::New(env, "ABORT_ERR"));
  return error.Value();
}

// What the calls that close() cancelled reject with.
Napi::Value sessionClosedError(Napi::Env env) {
  Napi::Error error = Napi::Error::New(env, "Session has been closed");
  error.Set("code", Napi::String::New(env, "SessionClosed"));
  return error.Value();
}

}  // namespace

Napi::Function AsyncSessionWrap::Init(Napi::Env env) {
#define GUARDED_METHOD(Method, name) InstanceMethod<&AsyncSessionWrap::Guarded<&AsyncSessionWrap::Method>>(name)
  Napi::Function cls = DefineClass(env, "KestrowSession",
                                   {
                                       GUARDED_METHOD(Abort, "abort"),
                                       GUARDED_METHOD(Close, "close"),
                                       GUARDED_METHOD(Capabilities, "capabilities"),
                                       GUARDED_METHOD(KeyPress, "keyPress"),
                                       GUARDED_METHOD(KeyRelease, "keyRelease"),
                                       GUARDED_METHOD(KeyTap, "keyTap"),
                                       GUARDED_METHOD(TypeText, "typeText"),
                                       GUARDED_METHOD(TypeChar, "typeChar"),
                                       GUARDED_METHOD(PointerMove, "pointerMove"),
                                       GUARDED_METHOD(PointerMoveBy, "pointerMoveBy"),
                                       GUARDED_METHOD(PointerPosition, "pointerPosition"),
                                       GUARDED_METHOD(PointerButton, "pointerButton"),
                                       GUARDED_METHOD(PointerClick, "pointerClick"),
                                       GUARDED_METHOD(PointerDrag, "pointerDrag"),
                                       GUARDED_METHOD(PointerMoveSmooth, "pointerMoveSmooth"),
                                       GUARDED_METHOD(PointerDragSmooth, "pointerDragSmooth"),
                                       GUARDED_METHOD(PointerScroll, "pointerScroll"),
                                       GUARDED_METHOD(Monitors, "monitors"),
                                       GUARDED_METHOD(PrimaryMonitor, "primaryMonitor"),
                                       GUARDED_METHOD(VirtualBounds, "virtualBounds"),
                                       GUARDED_METHOD(Capture, "capture"),
                                       GUARDED_METHOD(CaptureMonitor, "captureMonitor"),
                                       GUARDED_METHOD(Pixel, "pixel"),
                                       GUARDED_METHOD(Windows, "windows"),
                                       GUARDED_METHOD(WindowFrame, "windowFrame"),
                                       GUARDED_METHOD(TopmostWindow, "topmostWindow"),
                                       GUARDED_METHOD(ActivateWindow, "activateWindow"),
                                       GUARDED_METHOD(StartStream, "startStream"),
                                       GUARDED_METHOD(StartRecording, "startRecording"),
                                       GUARDED_METHOD(StopRecording, "stopRecording"),
                                       GUARDED_METHOD(IsRecording, "isRecording"),
                                       GUARDED_METHOD(Replay, "replay"),
                                       GUARDED_METHOD(ActiveWindow, "activeWindow"),
                                       GUARDED_METHOD(ControlWindow, "controlWindow"),
                                       GUARDED_METHOD(CaptureWindow, "captureWindow"),
                                       GUARDED_METHOD(ClipboardRead, "clipboardRead"),
                                       GUARDED_METHOD(ClipboardWrite, "clipboardWrite"),
                                       GUARDED_METHOD(PointerPath, "pointerPath"),
                                   });
#undef GUARDED_METHOD
  AddonData& data = addonData(env);
  data.sessionClass.Reset();
  data.sessionClass = Napi::Persistent(cls);
  return cls;
}

template <Napi::Value (AsyncSessionWrap::*Method)(const Napi::CallbackInfo&)>
Napi::Value AsyncSessionWrap::Guarded(const Napi::CallbackInfo& info) {
  return withCodedErrors(info.Env(), [&] { return (this->*Method)(info); });
}

Napi::Value AsyncSessionWrap::Open(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  return withCodedErrors(env, [&]() -> Napi::Value {
    const kestrow::SessionOptions options = sessionOptionsFromJs(info.Length() >= 1 ? info[0] : env.Undefined());
    // Sessions the collector found dead close their connections first.
    addonData(env).sessions.sweepIfDue(env);
    Napi::Object object = addonData(env).sessionClass.New({});
    AsyncSessionWrap* self = Unwrap(object);
    return self->enqueue(env, [self, options](std::unique_ptr<kestrow::Session>& session) -> JobOutcome {
      kestrow::Result<std::unique_ptr<kestrow::Session>> created = kestrow::Session::create(options);
      if (!created) return {created.error(), {}};
      session = std::move(created).value();
      kestrow::EventTap* eventTap = &session->eventTap();
      return {std::nullopt, [self, eventTap](Napi::Env) -> Napi::Value {
                self->eventTap_ = eventTap;
                return self->Value();
              }};
    });
  });
}

AsyncSessionWrap::AsyncSessionWrap(const Napi::CallbackInfo& info) : Napi::ObjectWrap<AsyncSessionWrap>(info) {
  withCodedErrors(info.Env(), [&] {
    worker_ = std::make_unique<SessionWorker>(
        info.Env(), [this](Napi::Env env, Napi::Promise::Deferred& deferred, JobOutcome& outcome,
                           SessionWorker::Ending ending, std::uint32_t ticket) {
          settle(env, deferred, outcome, ending, ticket);
        });
  });
  // Registered after the worker's own hook, so it runs first at teardown,
  // while the streams' objects are still there (finalizers run later).
  if (napi_add_env_cleanup_hook(info.Env(), &AsyncSessionWrap::onEnvironmentTeardown, this) == napi_ok) {
    teardownHookEnv_ = info.Env();
  }
  reportExternalMemory(info.Env(), kReportedSessionBytes);
  reported_ = true;
  listWith(addonData(info.Env()).sessions, kReportedSessionBytes);
}

AsyncSessionWrap::~AsyncSessionWrap() {
  if (teardownHookEnv_ != nullptr) {
    napi_remove_env_cleanup_hook(teardownHookEnv_, &AsyncSessionWrap::onEnvironmentTeardown, this);
  }
  releaseCollected();
}

// Nothing waits on a collected session (waiting jobs and streams keep it
// alive), so its worker can stop now.
void AsyncSessionWrap::releaseCollected() noexcept {
  stopWithoutWorker();
  worker_.reset();
  if (reported_) {
    reported_ = false;
    reportExternalMemory(Env(), -kReportedSessionBytes);
  }
}

void AsyncSessionWrap::onEnvironmentTeardown(void* self) {
  auto* wrap = static_cast<AsyncSessionWrap*>(self);
  wrap->teardownHookEnv_ = nullptr;
  wrap->stopWithoutWorker();
}

// Reached when nothing waits and no stream runs (both hold this object), or
// when the environment goes: the worker stops first, then what still uses the
// session stops on this thread; the session goes with the worker.
void AsyncSessionWrap::stopWithoutWorker() noexcept {
  if (worker_) worker_->shutdown();
  stopEverything(true);
}

Napi::Promise AsyncSessionWrap::enqueue(Napi::Env env, JobWork work, std::uint32_t ticket, bool last,
                                        std::chrono::microseconds waitUpTo, bool keepAtClose) {
  std::shared_ptr<kestrow::StopToken> token = std::make_shared<kestrow::StopToken>();
  const bool accepted = worker_->accepting();
  if (ticket != 0 && accepted) tickets_[ticket] = token;
  // While a job waits, the object stays alive (the worker refers to it).
  // Counted first: a short job may be settled before enqueue returns.
  if (accepted && unsettled_++ == 0) Ref();
  return worker_->enqueue(env, std::move(work), token, ticket, last, waitUpTo, keepAtClose);
}

// Never throws: it runs in thread-safe calls, also while a worker thread is
// being terminated, when every Node-API call fails (and node-addon-api
// throws); the promise then stays unsettled, since nobody can see it.
void AsyncSessionWrap::settle(Napi::Env env, Napi::Promise::Deferred& deferred, JobOutcome& outcome,
                              SessionWorker::Ending ending, std::uint32_t ticket) {
  if (ticket != 0) tickets_.erase(ticket);
  try {
    if (ending.aborted && ending.closedOut) {
      deferred.Reject(sessionClosedError(env));
    } else if (ending.aborted) {
      deferred.Reject(abortError(env));
    } else if (outcome.error) {
      deferred.Reject(kestrowErrorToJs(env, *outcome.error).Value());
    } else {
      try {
        deferred.Resolve(outcome.value ? outcome.value(env) : env.Undefined());
      } catch (const Napi::Error& thrown) {
        deferred.Reject(thrown.Value());
      } catch (const std::exception& thrown) {
        deferred.Reject(kestrowErrorToJs(env, errorFromException(thrown)).Value());
      }
    }
  } catch (...) {
  }
  if (--unsettled_ == 0) {
    try {
      Unref();
    } catch (...) {
    }
  }
}

Napi::Value AsyncSessionWrap::Abort(const Napi::CallbackInfo& info) {
  const std::uint32_t ticket = toUint32(info[0]);
  auto found = tickets_.find(ticket);
  if (found != tickets_.end()) found->second->cancel();
  return info.Env().Undefined();
}

Napi::Value AsyncSessionWrap::Close(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  // What has not started never runs, what runs stops at its next step; then
  // recording and streams end: they use the session the last job destroys.
  worker_->closeOut();
  stopEverything(false);
  eventTap_ = nullptr;
  return enqueue(env, [](std::unique_ptr<kestrow::Session>& session) -> JobOutcome {
    session.reset();
    return {};
  }, 0, true);
}

Napi::Value AsyncSessionWrap::Capabilities(const Napi::CallbackInfo& info) {
  return enqueueShort(info.Env(), [](std::unique_ptr<kestrow::Session>& session) -> JobOutcome {
    if (!session) return {kestrow::Error::platform("Session has been closed"), {}};
    kestrow::Capabilities capabilities = session->capabilities();
    return {std::nullopt, [capabilities](Napi::Env env) -> Napi::Value {
              return fullCapabilitiesToJs(env, capabilities);
            }};
  });
}

void AsyncSessionWrap::forgetStream(FrameStreamBridge* stream) { streams_.erase(stream); }

void AsyncSessionWrap::stopEverything(bool workerStopped) noexcept {
  eventTapBridge_.stop();
  // Each stream queues its own stop on the worker, ahead of a closing job;
  // with the worker stopped, it stops on this thread.
  std::vector<FrameStreamBridge*> running(streams_.begin(), streams_.end());
  for (FrameStreamBridge* stream : running) stream->stopForSession(workerStopped);
  streams_.clear();
}

}  // namespace kestrow_ts

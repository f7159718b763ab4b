#include "binding/session_wrap.h"

#include <utility>

#include "binding/addon_data.h"
#include "binding/errors.h"
#include "binding/from_js.h"
#include "binding/to_js.h"
#include "core/options.h"

namespace kestrow_ts {

Napi::Function SessionWrap::Init(Napi::Env env) {
#define GUARDED_METHOD(Method, name) InstanceMethod<&SessionWrap::Guarded<&SessionWrap::Method>>(name)
  Napi::Function cls = DefineClass(env, "NativeSession",
                                   {
                                       GUARDED_METHOD(Capabilities, "capabilities"),
                                       GUARDED_METHOD(KeyDown, "keyDown"),
                                       GUARDED_METHOD(KeyUp, "keyUp"),
                                       GUARDED_METHOD(TypeChar, "typeChar"),
                                       GUARDED_METHOD(TypeText, "typeText"),
                                       GUARDED_METHOD(WarpCursor, "warpCursor"),
                                       GUARDED_METHOD(CursorPosition, "cursorPosition"),
                                       GUARDED_METHOD(Button, "button"),
                                       GUARDED_METHOD(Scroll, "scroll"),
                                       GUARDED_METHOD(EnumerateMonitors, "enumerateMonitors"),
                                       GUARDED_METHOD(CaptureRegion, "captureRegion"),
                                       GUARDED_METHOD(Pixel, "pixel"),
                                       GUARDED_METHOD(IsEventTapSupported, "isEventTapSupported"),
                                       GUARDED_METHOD(IsEventTapRunning, "isEventTapRunning"),
                                       GUARDED_METHOD(StartEventTap, "startEventTap"),
                                       GUARDED_METHOD(StopEventTap, "stopEventTap"),
                                       GUARDED_METHOD(Dispose, "dispose"),
                                   });
#undef GUARDED_METHOD
  AddonData& data = addonData(env);
  data.sessionClass.Reset();
  data.sessionClass = Napi::Persistent(cls);
  return cls;
}

Napi::Value SessionWrap::Create(const Napi::CallbackInfo& info) {
  Napi::Value options = info.Length() >= 1 ? info[0] : info.Env().Undefined();
  return addonData(info.Env()).sessionClass.New({options});
}

SessionWrap::SessionWrap(const Napi::CallbackInfo& info) : Napi::ObjectWrap<SessionWrap>(info) {
  Napi::Env env = info.Env();
  withCodedErrors(env, [&] {
    const kestrow::SessionOptions options = sessionOptionsFromJs(info.Length() >= 1 ? info[0] : env.Undefined());
    // Sessions the collector found dead close their connections first.
    addonData(env).sessions.sweepIfDue(env);
    kestrow::Result<std::unique_ptr<kestrow::Session>> created = kestrow::Session::create(options);
    if (!created) throwKestrowError(env, created.error());
    session_ = std::move(created).value();
  });
  reportExternalMemory(env, kReportedSessionBytes);
  reported_ = true;
  listWith(addonData(env).sessions, kReportedSessionBytes);
}

SessionWrap::~SessionWrap() { endSession(); }

void SessionWrap::endSession() noexcept {
  eventTapBridge_.stop();
  session_.reset();
  if (reported_) {
    reported_ = false;
    reportExternalMemory(Env(), -kReportedSessionBytes);
  }
}

void SessionWrap::releaseCollected() noexcept { endSession(); }

template <Napi::Value (SessionWrap::*Method)(const Napi::CallbackInfo&)>
Napi::Value SessionWrap::Guarded(const Napi::CallbackInfo& info) {
  return withCodedErrors(info.Env(), [&] { return (this->*Method)(info); });
}

kestrow::Session& SessionWrap::session(Napi::Env env) {
  if (!session_) throw Napi::Error::New(env, "Session has been disposed");
  return *session_;
}

Napi::Value SessionWrap::Capabilities(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  return capabilitiesToJs(env, session(env).capabilities());
}

Napi::Value SessionWrap::IsEventTapSupported(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  return Napi::Boolean::New(env, session(env).eventTap().hasBackend());
}

Napi::Value SessionWrap::IsEventTapRunning(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), eventTapBridge_.isRunning());
}

Napi::Value SessionWrap::StartEventTap(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (eventTapBridge_.isRunning()) throw Napi::Error::New(env, "Event tap already running");
  if (info.Length() < 1 || !info[0].IsFunction()) {
    throw Napi::TypeError::New(env, "startEventTap(onEvent: function) expected");
  }
  eventTapBridge_.start(env, session(env).eventTap(), info[0].As<Napi::Function>(), false);
  return env.Undefined();
}

Napi::Value SessionWrap::StopEventTap(const Napi::CallbackInfo& info) {
  eventTapBridge_.stop();
  return info.Env().Undefined();
}

Napi::Value SessionWrap::Dispose(const Napi::CallbackInfo& info) {
  endSession();
  unlist();
  return info.Env().Undefined();
}

}  // namespace kestrow_ts

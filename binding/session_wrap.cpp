#include "binding/session_wrap.h"

#include <utility>

#include "binding/addon_data.h"
#include "binding/conversions.h"
#include "binding/errors.h"
#include "core/options.h"

namespace kestrow_ts {
namespace {

Napi::Object optionsObjectFrom(const Napi::CallbackInfo& info) {
  // A function counts as an object; anything else means "no options".
  if (info.Length() >= 1 && (info[0].IsObject() || info[0].IsFunction())) return info[0].As<Napi::Object>();
  return Napi::Object::New(info.Env());
}

// The `in` test first, so that an absent option never runs a getter and an
// inherited one counts.
kestrow::SessionOptions readSessionOptions(Napi::Object options) {
  kestrow::SessionOptions result;
  if (options.Has("requireInputPermission")) {
    result.requireInputPermission = options.Get("requireInputPermission").ToBoolean().Value();
  }
  if (options.Has("requireCapturePermission")) {
    result.requireCapturePermission = options.Get("requireCapturePermission").ToBoolean().Value();
  }
  if (options.Has("linuxBackend")) {
    const std::uint32_t selector = options.Get("linuxBackend").ToNumber().Uint32Value();
    result.linuxBackend = static_cast<std::uint8_t>(selector & 0xFFu);
  }
  return result;
}

}  // namespace

Napi::Function SessionWrap::Init(Napi::Env env) {
  Napi::Function cls = DefineClass(env, "NativeSession",
                                   {
                                       InstanceMethod<&SessionWrap::Capabilities>("capabilities"),
                                       InstanceMethod<&SessionWrap::KeyDown>("keyDown"),
                                       InstanceMethod<&SessionWrap::KeyUp>("keyUp"),
                                       InstanceMethod<&SessionWrap::TypeChar>("typeChar"),
                                       InstanceMethod<&SessionWrap::TypeText>("typeText"),
                                       InstanceMethod<&SessionWrap::WarpCursor>("warpCursor"),
                                       InstanceMethod<&SessionWrap::CursorPosition>("cursorPosition"),
                                       InstanceMethod<&SessionWrap::Button>("button"),
                                       InstanceMethod<&SessionWrap::Scroll>("scroll"),
                                       InstanceMethod<&SessionWrap::EnumerateMonitors>("enumerateMonitors"),
                                       InstanceMethod<&SessionWrap::CaptureRegion>("captureRegion"),
                                       InstanceMethod<&SessionWrap::Pixel>("pixel"),
                                       InstanceMethod<&SessionWrap::IsEventTapSupported>("isEventTapSupported"),
                                       InstanceMethod<&SessionWrap::IsEventTapRunning>("isEventTapRunning"),
                                       InstanceMethod<&SessionWrap::StartEventTap>("startEventTap"),
                                       InstanceMethod<&SessionWrap::StopEventTap>("stopEventTap"),
                                       InstanceMethod<&SessionWrap::Dispose>("dispose"),
                                   });
  AddonData& data = addonData(env);
  data.sessionClass.Reset();
  data.sessionClass = Napi::Persistent(cls);
  return cls;
}

Napi::Object SessionWrap::Create(Napi::Env env, Napi::Object options) {
  return addonData(env).sessionClass.New({options});
}

SessionWrap::SessionWrap(const Napi::CallbackInfo& info) : Napi::ObjectWrap<SessionWrap>(info) {
  const kestrow::SessionOptions options = readSessionOptions(optionsObjectFrom(info));
  kestrow::Result<std::unique_ptr<kestrow::Session>> created = kestrow::Session::create(options);
  if (!created) throwKestrowError(info.Env(), created.error());
  session_ = std::move(created).value();
}

SessionWrap::~SessionWrap() {
  stopTapInternal();
  session_.reset();
}

kestrow::Session& SessionWrap::session(Napi::Env env) {
  if (!session_) throw Napi::Error::New(env, "Session has been disposed");
  return *session_;
}

Napi::Value SessionWrap::Capabilities(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  return capabilitiesToJs(env, session(env).capabilities());
}

Napi::Value SessionWrap::Dispose(const Napi::CallbackInfo& info) {
  stopTapInternal();
  session_.reset();
  return info.Env().Undefined();
}

}  // namespace kestrow_ts

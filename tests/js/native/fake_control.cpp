// kestrow_fake_control.node: lets JavaScript tests script the fake platform
// backend that the fake flavour of the module runs on: the factory and the
// devices of tests/fake/, one state shared through the fake's library.
#include <dlfcn.h>
#include <napi.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/fake/fake_backend.h"

namespace {

// Translates calls from JavaScript tests into settings and queries on one scripted platform that
// the binding under test also uses. Each exported function converts its arguments to native
// values, hands them to the factory script, its call log or one of its devices, and returns a
// plain JavaScript value. Script fields that are read or assigned directly here are touched under
// the script's mutex, while log and device calls go through those objects' own methods. Tests
// arrange monitors, failures or events first, then run the binding, then read back the calls or
// wait for the other threads to catch up.
kestrow::PlatformFactoryScript& script() { return kestrow::platformFactory(); }
// The pointer is followed anew on every call and not tested, so the factory must already hold its
// devices when a device function runs.
kestrow::FakeDevices& devices() { return *kestrow::platformFactory().devices; }

// Reads two neighbouring arguments, the code at codeIndex and the message right after it. The code
// is cast without a range check, and a missing one converts through NaN to 0. The message must be
// a real string, since As does not convert the way ToNumber does.
kestrow::Error errorFrom(const Napi::CallbackInfo& info, std::size_t codeIndex) {
  const auto code = static_cast<kestrow::ErrorCode>(info[codeIndex].ToNumber().Uint32Value());
  return kestrow::Error{code, info[codeIndex + 1].As<Napi::String>().Utf8Value()};
}

// A missing property is undefined, which converts to NaN and not to 0, so a test that leaves out a
// coordinate scripts a NaN.
double numberAt(Napi::Object object, const char* key) { return object.Get(key).ToNumber().DoubleValue(); }

// Anything but an object, such as an omitted position, yields the default point. An object lacking
// one coordinate still counts as a point, with NaN in that place.
kestrow::LogicalPoint pointFrom(Napi::Value value) {
  if (!value.IsObject()) return {};
  Napi::Object point = value.As<Napi::Object>();
  return {numberAt(point, "x"), numberAt(point, "y")};
}

// Accepts the shapes the module emits, so tests can compare like with like.
kestrow::InputEvent eventFrom(Napi::Object object) {
  const std::string type = object.Get("type").As<Napi::String>().Utf8Value();
  if (type == "key") {
    // Enum values cross from JavaScript as their plain numbers and are cast unchecked, here and
    // for buttons and scroll units.
    return kestrow::KeyEvent{static_cast<kestrow::Key>(object.Get("key").ToNumber().Uint32Value()),
                             object.Get("down").ToBoolean().Value()};
  }
  if (type == "mouseMove") return kestrow::MouseMoveEvent{pointFrom(object.Get("position"))};
  if (type == "mouseButton") {
    return kestrow::MouseButtonEvent{static_cast<kestrow::MouseButton>(object.Get("button").ToNumber().Uint32Value()),
                                     object.Get("down").ToBoolean().Value(), pointFrom(object.Get("position"))};
  }
  if (type == "scroll") {
    Napi::Object delta = object.Get("delta").As<Napi::Object>();
    // The delta has to be an object with both amounts. A missing unit becomes 0 through NaN,
    // whereas a missing amount stays NaN.
    return kestrow::ScrollEvent{{numberAt(delta, "horizontal"), numberAt(delta, "vertical"),
                                 static_cast<kestrow::ScrollUnit>(delta.Get("unit").ToNumber().Uint32Value())},
                                pointFrom(object.Get("position"))};
  }
  // listFrom converts the whole array before Emit passes it on, so one unknown type stops the call
  // with none of its events queued.
  throw Napi::TypeError::New(object.Env(), "unknown event type " + type);
}

// A flat record: {id, name, isPrimary, logical: [x, y, w, h], physical: [x, y, w, h], scale}.
kestrow::Monitor monitorFrom(Napi::Object object) {
  kestrow::Monitor m;
  m.id = object.Get("id").ToNumber().Uint32Value();
  m.name = object.Get("name").As<Napi::String>().Utf8Value();
  m.isPrimary = object.Get("isPrimary").ToBoolean().Value();
  Napi::Array logical = object.Get("logical").As<Napi::Array>();
  Napi::Array physical = object.Get("physical").As<Napi::Array>();
  // Returns the number unconverted so that each caller picks its type: doubles for logical bounds,
  // 32-bit integers for physical ones.
  auto at = [](Napi::Array a, std::uint32_t i) { return a.Get(i).ToNumber(); };
  // The four numbers are split into origin and size: [0, 0, 1440, 900] becomes origin (0, 0) and
  // size 1440 by 900.
  m.logicalBounds = {{at(logical, 0).DoubleValue(), at(logical, 1).DoubleValue()},
                     {at(logical, 2).DoubleValue(), at(logical, 3).DoubleValue()}};
  // Int32Value cuts off fractions, so 10.5 is stored as 10. Neither these bounds nor the scale is
  // checked against the logical bounds; a test must supply figures that agree.
  m.physicalBounds = {{at(physical, 0).Int32Value(), at(physical, 1).Int32Value()},
                      {at(physical, 2).Int32Value(), at(physical, 3).Int32Value()}};
  m.scaleFactor = object.Get("scale").ToNumber().DoubleValue();
  return m;
}

kestrow::Capabilities capabilitiesFrom(Napi::Object object) {
  kestrow::Capabilities c;
  c.backendName = object.Get("backendName").As<Napi::String>().Utf8Value();
  // An omitted flag is undefined and reads as false. The result therefore describes a full set,
  // and a test has to name every capability it wants on.
  auto flag = [&](const char* key) { return object.Get(key).ToBoolean().Value(); };
  c.canInjectKeyboard = flag("canInjectKeyboard");
  c.canInjectMouse = flag("canInjectMouse");
  c.canTypeUnicode = flag("canTypeUnicode");
  c.canWarpCursor = flag("canWarpCursor");
  c.canReadCursorPosition = flag("canReadCursorPosition");
  c.supportsExtraMouseButtons = flag("supportsExtraMouseButtons");
  c.supportsHighResolutionScroll = flag("supportsHighResolutionScroll");
  c.canCaptureScreen = flag("canCaptureScreen");
  c.canEnumerateMonitors = flag("canEnumerateMonitors");
  c.canEnumerateWindows = flag("canEnumerateWindows");
  c.canCaptureWindows = flag("canCaptureWindows");
  c.canRecordEvents = flag("canRecordEvents");
  c.requiresAccessibilityPermission = flag("requiresAccessibilityPermission");
  c.requiresScreenRecordingPermission = flag("requiresScreenRecordingPermission");
  return c;
}

// Converts a JavaScript array element by element, keeping its order. An empty array gives an empty
// vector, and an exception from the converter discards what was built so far.
template <typename T, typename From>
std::vector<T> listFrom(Napi::Value value, From from) {
  Napi::Array array = value.As<Napi::Array>();
  std::vector<T> result;
  for (std::uint32_t i = 0; i < array.Length(); ++i) result.push_back(from(array.Get(i).As<Napi::Object>()));
  return result;
}

Napi::Value Reset(const Napi::CallbackInfo& info) {
  script().reset();
  return info.Env().Undefined();
}

Napi::Value Calls(const Napi::CallbackInfo& info) {
  // Works from a local copy, so the array's size and contents agree even if other threads log
  // further calls meanwhile.
  const std::vector<std::string> calls = script().log.calls();
  Napi::Array result = Napi::Array::New(info.Env(), calls.size());
  for (std::uint32_t i = 0; i < calls.size(); ++i) result.Set(i, calls[i]);
  return result;
}

Napi::Value FailNext(const Napi::CallbackInfo& info) {
  // The prefix is argument 0, so the error starts at 1: failNext("warp", 3, "no") arms code 3 with
  // message "no" for calls starting with "warp".
  script().log.failNext(info[0].As<Napi::String>().Utf8Value(), errorFrom(info, 1));
  return info.Env().Undefined();
}

// throwNext(prefix, kind): kind "bad_alloc" or "runtime".
Napi::Value ThrowNext(const Napi::CallbackInfo& info) {
  const std::string kind = info[1].As<Napi::String>().Utf8Value();
  script().log.throwNext(info[0].As<Napi::String>().Utf8Value(),
                          kind == "bad_alloc" ? kestrow::ThrownKind::BadAlloc : kestrow::ThrownKind::Runtime);
  return info.Env().Undefined();
}

// An external of this module's own, pointing at bytes that are no image.
Napi::Value ForeignExternal(const Napi::CallbackInfo& info) {
  // Static storage keeps the address valid for as long as JavaScript may hold the external, which
  // has no finalizer and owns nothing.
  static int notAnImage[64] = {};
  return Napi::External<int>::New(info.Env(), notAnImage);
}

Napi::Value LastOptions(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  std::optional<kestrow::SessionOptions> options;
  {
    // Only the copy is made under the lock; the JavaScript objects are built after its release, so
    // no engine work holds up a thread waiting for the mutex.
    std::lock_guard lock(script().mutex);
    options = script().lastOptions;
  }
  // Null tells a test that no options have been recorded, as distinct from options whose flags are
  // all false.
  if (!options) return env.Null();
  Napi::Object result = Napi::Object::New(env);
  result.Set("requireInputPermission", options->requireInputPermission);
  result.Set("requireCapturePermission", options->requireCapturePermission);
  result.Set("linuxBackend", static_cast<double>(options->linuxBackend));
  return result;
}

Napi::Value FailCreate(const Napi::CallbackInfo& info) {
  // Converted before locking, because reading arguments can throw or run JavaScript. A second call
  // before the failure is used replaces the first error.
  kestrow::Error error = errorFrom(info, 0);
  std::lock_guard lock(script().mutex);
  script().nextError = std::move(error);
  return info.Env().Undefined();
}

Napi::Value SetCapabilities(const Napi::CallbackInfo& info) {
  // Also converted before the lock is taken. The assignment replaces the earlier capabilities as a
  // whole and merges nothing.
  kestrow::Capabilities capabilities = capabilitiesFrom(info[0].As<Napi::Object>());
  std::lock_guard lock(script().mutex);
  script().capabilities = std::move(capabilities);
  return info.Env().Undefined();
}

Napi::Value SetEventTapAvailable(const Napi::CallbackInfo& info) {
  const bool available = info[0].ToBoolean().Value();
  std::lock_guard lock(script().mutex);
  script().eventTapAvailable = available;
  return info.Env().Undefined();
}

Napi::Value LiveBackends(const Napi::CallbackInfo& info) {
  // The count comes from a static function of the platform class, not from a field of the script.
  return Napi::Number::New(info.Env(), kestrow::FakePlatform::live());
}

Napi::Value SetMonitors(const Napi::CallbackInfo& info) {
  devices().screen.setMonitors(listFrom<kestrow::Monitor>(info[0], monitorFrom));
  return info.Env().Undefined();
}

Napi::Value SetCursor(const Napi::CallbackInfo& info) {
  // Takes two separate numbers, unlike the point objects inside events; an omitted one becomes
  // NaN.
  devices().mouse.setCursor({info[0].ToNumber().DoubleValue(), info[1].ToNumber().DoubleValue()});
  return info.Env().Undefined();
}

Napi::Value FailTapStart(const Napi::CallbackInfo& info) {
  devices().eventTap.failStart(errorFrom(info, 0));
  return info.Env().Undefined();
}

Napi::Value Emit(const Napi::CallbackInfo& info) {
  devices().eventTap.emit(listFrom<kestrow::InputEvent>(info[0], eventFrom));
  return info.Env().Undefined();
}

Napi::Value EmitTimed(const Napi::CallbackInfo& info) {
  devices().eventTap.emitTimed(info[0].ToNumber().Uint32Value());
  return info.Env().Undefined();
}

Napi::Value TapRunning(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), devices().eventTap.isRunning());
}

Napi::Value DrainTap(const Napi::CallbackInfo& info) {
  // Blocks the thread that called it. JavaScript callbacks due on that thread can run only after
  // this returns, so a test must still yield before expecting their effects.
  devices().eventTap.drain();
  return info.Env().Undefined();
}

Napi::Value RecordPauses(const Napi::CallbackInfo& info) {
  // Hands over the address of the shared log, which has to stay alive while recording is on; a
  // null pointer turns recording off.
  kestrow::recordPausesIn(info[0].ToBoolean().Value() ? &script().log : nullptr);
  return info.Env().Undefined();
}

Napi::Value HoldPauses(const Napi::CallbackInfo& info) {
  // Without a numeric second argument the count is 0, so holdPauses(true) stops the very first
  // pause, while holdPauses(true, 2) lets two pass and stops the third.
  script().log.holdPauses(info[0].ToBoolean().Value(), info[1].IsNumber() ? info[1].ToNumber().Int32Value() : 0);
  return info.Env().Undefined();
}

// Blocks the calling thread until a held pause waits (false after the limit).
Napi::Value WaitForHeldPause(const Napi::CallbackInfo& info) {
  // The limit is in whole milliseconds, with fractions dropped. As the caller is blocked, the
  // pause it waits for has to come from another thread.
  const auto limit = std::chrono::milliseconds(info[0].ToNumber().Int64Value());
  return Napi::Boolean::New(info.Env(), script().log.waitForHeldPause(limit));
}

// setWindows([{id, processId, application, title, frame: [x, y, w, h]}], topmost?)
Napi::Value SetWindows(const Napi::CallbackInfo& info) {
  std::vector<kestrow::backend::Window> windows = listFrom<kestrow::backend::Window>(info[0], [](Napi::Object o) {
    kestrow::backend::Window w;
    w.id = o.Get("id").ToNumber().Uint32Value();
    w.processId = o.Get("processId").ToNumber().Int32Value();
    w.applicationName = o.Get("application").As<Napi::String>().Utf8Value();
    w.title = o.Get("title").As<Napi::String>().Utf8Value();
    // The unsigned suffix matters for index 0: a plain 0 could also convert to a null key pointer,
    // making the call to Get ambiguous.
    Napi::Array f = o.Get("frame").As<Napi::Array>();
    w.frame = {{f.Get(0u).ToNumber().DoubleValue(), f.Get(1u).ToNumber().DoubleValue()},
               {f.Get(2u).ToNumber().DoubleValue(), f.Get(3u).ToNumber().DoubleValue()}};
    return w;
  });
  std::optional<std::uint32_t> topmost;
  // Null or an omitted argument means no topmost window, while 0 is passed on as an id. The id is
  // not compared with the list.
  if (info[1].IsNumber()) topmost = info[1].ToNumber().Uint32Value();
  devices().windows.setWindows(std::move(windows), topmost);
  return info.Env().Undefined();
}

// Blocks until the live streams have handed `count` frames to the binding.
Napi::Value EmitFrames(const Napi::CallbackInfo& info) {
  // The five-second limit turns a stalled stream into a false result, where a test would otherwise
  // hang.
  return Napi::Boolean::New(info.Env(), devices().windows.emitFrames(info[0].ToNumber().Uint32Value(),
                                                                 std::chrono::milliseconds(5000)));
}

Napi::Value EndStream(const Napi::CallbackInfo& info) {
  devices().windows.endStream(errorFrom(info, 0));
  return info.Env().Undefined();
}

Napi::Value LiveStreams(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), devices().windows.liveStreams());
}

// With libkestrow_refuse_threads preloaded, the next `count` threads are
// refused; returns false when it is not preloaded.
Napi::Value RefuseThreads(const Napi::CallbackInfo& info) {
  using Refuse = void (*)(int);
  // Looked up by name at run time, so this module loads with or without the preloaded library. The
  // cast relies on the symbol taking one int and returning nothing.
  auto refuse = reinterpret_cast<Refuse>(dlsym(RTLD_DEFAULT, "kestrow_testing_refuse_threads"));
  if (refuse != nullptr) refuse(info[0].ToNumber().Int32Value());
  // False means nothing was armed, so a test can tell that threads will start as usual.
  return Napi::Boolean::New(info.Env(), refuse != nullptr);
}

}  // namespace

// The exported names are what the tests call, so renaming one here breaks its callers without any
// compile error.
static Napi::Object InitFakeControl(Napi::Env env, Napi::Object exports) {
  exports.Set("reset", Napi::Function::New<Reset>(env));
  exports.Set("calls", Napi::Function::New<Calls>(env));
  exports.Set("failNext", Napi::Function::New<FailNext>(env));
  exports.Set("throwNext", Napi::Function::New<ThrowNext>(env));
  exports.Set("foreignExternal", Napi::Function::New<ForeignExternal>(env));
  exports.Set("lastOptions", Napi::Function::New<LastOptions>(env));
  exports.Set("failCreate", Napi::Function::New<FailCreate>(env));
  exports.Set("setCapabilities", Napi::Function::New<SetCapabilities>(env));
  exports.Set("setEventTapAvailable", Napi::Function::New<SetEventTapAvailable>(env));
  exports.Set("liveBackends", Napi::Function::New<LiveBackends>(env));
  exports.Set("setMonitors", Napi::Function::New<SetMonitors>(env));
  exports.Set("setCursor", Napi::Function::New<SetCursor>(env));
  exports.Set("failTapStart", Napi::Function::New<FailTapStart>(env));
  exports.Set("emit", Napi::Function::New<Emit>(env));
  exports.Set("emitTimed", Napi::Function::New<EmitTimed>(env));
  exports.Set("tapRunning", Napi::Function::New<TapRunning>(env));
  exports.Set("drainTap", Napi::Function::New<DrainTap>(env));
  exports.Set("recordPauses", Napi::Function::New<RecordPauses>(env));
  exports.Set("holdPauses", Napi::Function::New<HoldPauses>(env));
  exports.Set("waitForHeldPause", Napi::Function::New<WaitForHeldPause>(env));
  exports.Set("setWindows", Napi::Function::New<SetWindows>(env));
  exports.Set("emitFrames", Napi::Function::New<EmitFrames>(env));
  exports.Set("endStream", Napi::Function::New<EndStream>(env));
  exports.Set("liveStreams", Napi::Function::New<LiveStreams>(env));
  exports.Set("refuseThreads", Napi::Function::New<RefuseThreads>(env));
  return exports;
}

// Registers the function above as the entry point that Node.js runs when it loads the module.
NODE_API_MODULE(kestrow_fake_control, InitFakeControl)

// kestrow_standin_control.node: lets JavaScript tests drive the macOS
// stand-in under the test flavour of the module. Both link the one shared
// kestrow_macstub library, so they see the same permissions, displays,
// desktop pixels, posted events and event taps.
#include <napi.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "macstub/capture_control.h"
#include "macstub/control.h"
#include "macstub/display_control.h"
#include "macstub/events_control.h"
#include "macstub/permissions_control.h"

namespace {

namespace control = macstub::control;

double numberAt(Napi::Object object, const char* key, double fallback = 0) {
  Napi::Value value = object.Get(key);
  return value.IsUndefined() ? fallback : value.ToNumber().DoubleValue();
}

control::Rgba8 rgbaFrom(const Napi::CallbackInfo& info, std::size_t first) {
  auto channel = [&](std::size_t i) { return static_cast<std::uint8_t>(info[i].ToNumber().Uint32Value() & 0xFFu); };
  return {channel(first), channel(first + 1), channel(first + 2),
          info[first + 3].IsUndefined() ? std::uint8_t{255} : channel(first + 3)};
}

Napi::Value Reset(const Napi::CallbackInfo& info) {
  control::reset();
  return info.Env().Undefined();
}

Napi::Value LiveObjectCount(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), static_cast<double>(control::liveObjectCount()));
}

Napi::Value SetAccessibilityTrusted(const Napi::CallbackInfo& info) {
  control::setAccessibilityTrusted(info[0].ToBoolean().Value());
  return info.Env().Undefined();
}

// Listen-only taps need this permission, not accessibility trust.
Napi::Value SetListenEventAccess(const Napi::CallbackInfo& info) {
  control::setListenEventAccess(info[0].ToBoolean().Value());
  return info.Env().Undefined();
}

// While set, the system refuses every tap (reset clears it).
Napi::Value RefuseTapCreation(const Napi::CallbackInfo& info) {
  control::refuseTapCreation(info[0].ToBoolean().Value());
  return info.Env().Undefined();
}

Napi::Value SetScreenCaptureAccess(const Napi::CallbackInfo& info) {
  control::setScreenCaptureAccess(info[0].ToBoolean().Value());
  return info.Env().Undefined();
}

// [{id, x, y, width, height, scale, isMain}], bounds in points.
Napi::Value SetDisplays(const Napi::CallbackInfo& info) {
  Napi::Array list = info[0].As<Napi::Array>();
  std::vector<control::SimulatedDisplay> displays;
  for (std::uint32_t i = 0; i < list.Length(); ++i) {
    Napi::Object d = list.Get(i).As<Napi::Object>();
    control::SimulatedDisplay display;
    display.id = d.Get("id").ToNumber().Uint32Value();
    display.bounds = {{numberAt(d, "x"), numberAt(d, "y")}, {numberAt(d, "width"), numberAt(d, "height")}};
    display.scale = numberAt(d, "scale", 1.0);
    display.isMain = d.Get("isMain").ToBoolean().Value();
    displays.push_back(display);
  }
  control::setDisplays(displays);
  return info.Env().Undefined();
}

// (display, x, y, r, g, b[, a]) in the display's own pixels.
Napi::Value SetDesktopPixel(const Napi::CallbackInfo& info) {
  control::setDesktopPixel(info[0].ToNumber().Uint32Value(), info[1].ToNumber().Int64Value(),
                           info[2].ToNumber().Int64Value(), rgbaFrom(info, 3));
  return info.Env().Undefined();
}

Napi::Value FillDesktop(const Napi::CallbackInfo& info) {
  control::fillDesktop(info[0].ToNumber().Uint32Value(), rgbaFrom(info, 1));
  return info.Env().Undefined();
}

Napi::Value NextCaptureReturnsEmptyImage(const Napi::CallbackInfo& info) {
  control::nextCaptureReturnsEmptyImage();
  return info.Env().Undefined();
}

// What the two capture functions were asked for: display ids, and
// rectangles in points of the composited screen.
Napi::Value CaptureRequests(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const std::vector<CGDirectDisplayID> displays = control::displayCaptureRequests();
  const std::vector<control::CompositedCaptureRequest> composited = control::compositedCaptureRequests();
  Napi::Array displayList = Napi::Array::New(env, displays.size());
  for (std::uint32_t i = 0; i < displays.size(); ++i) displayList.Set(i, static_cast<double>(displays[i]));
  Napi::Array rects = Napi::Array::New(env, composited.size());
  for (std::uint32_t i = 0; i < composited.size(); ++i) {
    const CGRect& r = composited[i].rect;
    Napi::Object o = Napi::Object::New(env);
    o.Set("x", r.origin.x);
    o.Set("y", r.origin.y);
    o.Set("width", r.size.width);
    o.Set("height", r.size.height);
    rects.Set(i, o);
  }
  Napi::Object result = Napi::Object::New(env);
  result.Set("displays", displayList);
  result.Set("composited", rects);
  return result;
}

Napi::Value Posted(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const std::vector<control::PostedEvent> events = control::postedEvents();
  Napi::Array result = Napi::Array::New(env, events.size());
  for (std::uint32_t i = 0; i < events.size(); ++i) {
    const control::PostedEvent& e = events[i];
    Napi::Object o = Napi::Object::New(env);
    o.Set("type", static_cast<double>(e.type));
    o.Set("keyCode", static_cast<double>(e.keyCode()));
    o.Set("flags", static_cast<double>(e.flags));
    o.Set("x", e.location.x);
    o.Set("y", e.location.y);
    o.Set("clickState", static_cast<double>(e.field(kCGMouseEventClickState)));
    o.Set("buttonNumber", static_cast<double>(e.field(kCGMouseEventButtonNumber)));
    o.Set("scrollUnits", static_cast<double>(e.scrollUnits));
    Napi::Array wheels = Napi::Array::New(env, e.wheelCount);
    for (std::uint32_t w = 0; w < e.wheelCount && w < e.wheels.size(); ++w) wheels.Set(w, e.wheels[w]);
    o.Set("wheels", wheels);
    o.Set("text", Napi::String::New(env, e.text));
    result.Set(i, o);
  }
  return result;
}

Napi::Value ClearPosted(const Napi::CallbackInfo& info) {
  control::clearPostedEvents();
  return info.Env().Undefined();
}

Napi::Value SetPointer(const Napi::CallbackInfo& info) {
  control::setPointerLocation({info[0].ToNumber().DoubleValue(), info[1].ToNumber().DoubleValue()});
  return info.Env().Undefined();
}

Napi::Value Pointer(const Napi::CallbackInfo& info) {
  const CGPoint p = control::pointerLocation();
  Napi::Object o = Napi::Object::New(info.Env());
  o.Set("x", p.x);
  o.Set("y", p.y);
  return o;
}

control::HardwareEvent hardwareEventFrom(Napi::Object o) {
  control::HardwareEvent e;
  e.type = static_cast<CGEventType>(o.Get("type").ToNumber().Uint32Value());
  e.keyCode = static_cast<std::uint16_t>(numberAt(o, "keyCode"));
  e.buttonNumber = static_cast<std::int64_t>(numberAt(o, "buttonNumber"));
  e.scrollAxis1 = static_cast<std::int64_t>(numberAt(o, "axis1"));
  e.scrollAxis2 = static_cast<std::int64_t>(numberAt(o, "axis2"));
  e.location = {numberAt(o, "x"), numberAt(o, "y")};
  e.flags = static_cast<CGEventFlags>(numberAt(o, "flags"));
  return e;
}

// Input as if from the hardware, into every enabled tap; returns how many
// taps it was queued for.
Napi::Value Inject(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), control::injectHardwareEvent(hardwareEventFrom(info[0].As<Napi::Object>())));
}

Napi::Value WaitUntilTapEventsHandled(const Napi::CallbackInfo& info) {
  const auto ms = std::chrono::milliseconds(info[0].IsUndefined() ? 2000 : info[0].ToNumber().Int64Value());
  return Napi::Boolean::New(info.Env(), control::waitUntilTapEventsHandled(ms));
}

Napi::Value LiveTapCount(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), control::liveTapCount());
}

Napi::Value EnabledTapCount(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), control::enabledTapCount());
}

// Benchmark support: a thread of its own injects `count` mouse moves with
// x = sequence number and keeps the monotonic time of each injection, so
// that JavaScript can measure throughput and latency without the JS thread
// doing the injecting.
struct Burst {
  std::mutex mutex;
  std::thread thread;
  std::vector<double> injectedAtNs;
};
Burst& burst() {
  static Burst* b = new Burst;  // never destroyed: the thread may outlive module teardown
  return *b;
}

Napi::Value StartBurst(const Napi::CallbackInfo& info) {
  const std::uint32_t count = info[0].ToNumber().Uint32Value();
  Burst& b = burst();
  std::lock_guard<std::mutex> lock(b.mutex);
  if (b.thread.joinable()) b.thread.join();
  b.injectedAtNs.assign(count, 0.0);
  b.thread = std::thread([count, &b] {
    for (std::uint32_t i = 0; i < count; ++i) {
      control::HardwareEvent e;
      e.type = kCGEventMouseMoved;
      e.location = {static_cast<double>(i), 1.0};
      b.injectedAtNs[i] = static_cast<double>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count());
      control::injectHardwareEvent(e);
    }
  });
  return info.Env().Undefined();
}

// Joins the burst thread and returns the injection times.
Napi::Value FinishBurst(const Napi::CallbackInfo& info) {
  Burst& b = burst();
  std::lock_guard<std::mutex> lock(b.mutex);
  if (b.thread.joinable()) b.thread.join();
  Napi::Float64Array times = Napi::Float64Array::New(info.Env(), b.injectedAtNs.size());
  for (std::size_t i = 0; i < b.injectedAtNs.size(); ++i) times[i] = b.injectedAtNs[i];
  return times;
}

}  // namespace

static Napi::Object InitStandinControl(Napi::Env env, Napi::Object exports) {
  exports.Set("reset", Napi::Function::New<Reset>(env));
  exports.Set("liveObjectCount", Napi::Function::New<LiveObjectCount>(env));
  exports.Set("setAccessibilityTrusted", Napi::Function::New<SetAccessibilityTrusted>(env));
  exports.Set("setScreenCaptureAccess", Napi::Function::New<SetScreenCaptureAccess>(env));
  exports.Set("setListenEventAccess", Napi::Function::New<SetListenEventAccess>(env));
  exports.Set("refuseTapCreation", Napi::Function::New<RefuseTapCreation>(env));
  exports.Set("setDisplays", Napi::Function::New<SetDisplays>(env));
  exports.Set("setDesktopPixel", Napi::Function::New<SetDesktopPixel>(env));
  exports.Set("fillDesktop", Napi::Function::New<FillDesktop>(env));
  exports.Set("nextCaptureReturnsEmptyImage", Napi::Function::New<NextCaptureReturnsEmptyImage>(env));
  exports.Set("captureRequests", Napi::Function::New<CaptureRequests>(env));
  exports.Set("posted", Napi::Function::New<Posted>(env));
  exports.Set("clearPosted", Napi::Function::New<ClearPosted>(env));
  exports.Set("setPointer", Napi::Function::New<SetPointer>(env));
  exports.Set("pointer", Napi::Function::New<Pointer>(env));
  exports.Set("inject", Napi::Function::New<Inject>(env));
  exports.Set("waitUntilTapEventsHandled", Napi::Function::New<WaitUntilTapEventsHandled>(env));
  exports.Set("liveTapCount", Napi::Function::New<LiveTapCount>(env));
  exports.Set("enabledTapCount", Napi::Function::New<EnabledTapCount>(env));
  exports.Set("startBurst", Napi::Function::New<StartBurst>(env));
  exports.Set("finishBurst", Napi::Function::New<FinishBurst>(env));

  // The stand-in's numbers for event types, fields and flags, so that tests
  // name them instead of repeating them.
  Napi::Object types = Napi::Object::New(env);
  types.Set("LeftMouseDown", static_cast<double>(kCGEventLeftMouseDown));
  types.Set("LeftMouseUp", static_cast<double>(kCGEventLeftMouseUp));
  types.Set("RightMouseDown", static_cast<double>(kCGEventRightMouseDown));
  types.Set("RightMouseUp", static_cast<double>(kCGEventRightMouseUp));
  types.Set("MouseMoved", static_cast<double>(kCGEventMouseMoved));
  types.Set("LeftMouseDragged", static_cast<double>(kCGEventLeftMouseDragged));
  types.Set("KeyDown", static_cast<double>(kCGEventKeyDown));
  types.Set("KeyUp", static_cast<double>(kCGEventKeyUp));
  types.Set("FlagsChanged", static_cast<double>(kCGEventFlagsChanged));
  types.Set("ScrollWheel", static_cast<double>(kCGEventScrollWheel));
  types.Set("OtherMouseDown", static_cast<double>(kCGEventOtherMouseDown));
  types.Set("OtherMouseUp", static_cast<double>(kCGEventOtherMouseUp));
  exports.Set("EventType", types);
  Napi::Object flags = Napi::Object::New(env);
  flags.Set("AlphaShift", static_cast<double>(kCGEventFlagMaskAlphaShift));
  flags.Set("Shift", static_cast<double>(kCGEventFlagMaskShift));
  flags.Set("Control", static_cast<double>(kCGEventFlagMaskControl));
  flags.Set("Alternate", static_cast<double>(kCGEventFlagMaskAlternate));
  flags.Set("Command", static_cast<double>(kCGEventFlagMaskCommand));
  exports.Set("EventFlag", flags);
  Napi::Object units = Napi::Object::New(env);
  units.Set("Pixel", static_cast<double>(kCGScrollEventUnitPixel));
  units.Set("Line", static_cast<double>(kCGScrollEventUnitLine));
  exports.Set("ScrollEventUnit", units);
  return exports;
}

NODE_API_MODULE(kestrow_standin_control, InitStandinControl)

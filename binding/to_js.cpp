#include "binding/to_js.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

namespace kestrow_ts {
namespace {

Napi::String textToJs(Napi::Env env, const std::string& text) {
  // With its length, so that a NUL inside the text does not cut it short.
  return Napi::String::New(env, text.data(), text.size());
}

}  // namespace

Napi::Object logicalPointToJs(Napi::Env env, const kestrow::LogicalPoint& point) {
  Napi::Object result = Napi::Object::New(env);
  result.Set("x", Napi::Number::New(env, point.x));
  result.Set("y", Napi::Number::New(env, point.y));
  return result;
}

namespace {

// {origin: {x, y}, size: {width, height}}, for rectangles of either space.
template <typename Rect>
Napi::Object rectToJs(Napi::Env env, const Rect& rect) {
  Napi::Object origin = Napi::Object::New(env);
  origin.Set("x", Napi::Number::New(env, rect.origin.x));
  origin.Set("y", Napi::Number::New(env, rect.origin.y));
  Napi::Object size = Napi::Object::New(env);
  size.Set("width", Napi::Number::New(env, rect.size.width));
  size.Set("height", Napi::Number::New(env, rect.size.height));
  Napi::Object result = Napi::Object::New(env);
  result.Set("origin", origin);
  result.Set("size", size);
  return result;
}

}  // namespace

Napi::Object logicalRectToJs(Napi::Env env, const kestrow::LogicalRect& rect) { return rectToJs(env, rect); }

Napi::Object physicalRectToJs(Napi::Env env, const kestrow::PhysicalRect& rect) { return rectToJs(env, rect); }

Napi::Object monitorObjectToJs(Napi::Env env, const kestrow::Monitor& monitor) {
  Napi::Object result = Napi::Object::New(env);
  result.Set("id", Napi::Number::New(env, monitor.id));
  result.Set("name", textToJs(env, monitor.name));
  result.Set("isPrimary", Napi::Boolean::New(env, monitor.isPrimary));
  result.Set("logicalBounds", logicalRectToJs(env, monitor.logicalBounds));
  result.Set("physicalBounds", physicalRectToJs(env, monitor.physicalBounds));
  result.Set("scaleFactor", Napi::Number::New(env, monitor.scaleFactor));
  return result;
}

Napi::Object capabilitiesToJs(Napi::Env env, const kestrow::Capabilities& c) {
  Napi::Object result = Napi::Object::New(env);
  result.Set("backendName", textToJs(env, c.backendName));
  result.Set("canInjectKeyboard", Napi::Boolean::New(env, c.canInjectKeyboard));
  result.Set("canInjectMouse", Napi::Boolean::New(env, c.canInjectMouse));
  result.Set("canTypeUnicode", Napi::Boolean::New(env, c.canTypeUnicode));
  result.Set("canWarpCursor", Napi::Boolean::New(env, c.canWarpCursor));
  result.Set("canReadCursorPosition", Napi::Boolean::New(env, c.canReadCursorPosition));
  result.Set("supportsExtraMouseButtons", Napi::Boolean::New(env, c.supportsExtraMouseButtons));
  result.Set("supportsHighResolutionScroll", Napi::Boolean::New(env, c.supportsHighResolutionScroll));
  result.Set("canCaptureScreen", Napi::Boolean::New(env, c.canCaptureScreen));
  result.Set("canEnumerateMonitors", Napi::Boolean::New(env, c.canEnumerateMonitors));
  // canEnumerateWindows and canCaptureWindows describe features the module
  // does not expose, so they are not emitted.
  result.Set("canRecordEvents", Napi::Boolean::New(env, c.canRecordEvents));
  result.Set("requiresAccessibilityPermission", Napi::Boolean::New(env, c.requiresAccessibilityPermission));
  result.Set("requiresScreenRecordingPermission", Napi::Boolean::New(env, c.requiresScreenRecordingPermission));
  return result;
}

Napi::Object windowToJs(Napi::Env env, const kestrow::backend::Window& window, bool onScreen) {
  Napi::Object result = Napi::Object::New(env);
  result.Set("id", Napi::Number::New(env, window.id));
  result.Set("title", textToJs(env, window.title));
  result.Set("application", textToJs(env, window.applicationName));
  result.Set("processId", Napi::Number::New(env, window.processId));
  result.Set("frame", logicalRectToJs(env, window.frame));
  result.Set("onScreen", Napi::Boolean::New(env, onScreen));
  result.Set("minimized", Napi::Boolean::New(env, window.minimized));
  return result;
}

Napi::Object fullCapabilitiesToJs(Napi::Env env, const kestrow::Capabilities& c) {
  Napi::Object result = capabilitiesToJs(env, c);
  result.Set("canEnumerateWindows", Napi::Boolean::New(env, c.canEnumerateWindows));
  result.Set("canCaptureWindows", Napi::Boolean::New(env, c.canCaptureWindows));
  return result;
}

Napi::Array monitorsToJs(Napi::Env env, const std::vector<kestrow::Monitor>& monitors) {
  Napi::Array result = Napi::Array::New(env, monitors.size());
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    result.Set(static_cast<std::uint32_t>(i), monitorObjectToJs(env, monitors[i]));
  }
  return result;
}

Napi::Object rgbaToJs(Napi::Env env, const kestrow::Rgba& colour) {
  Napi::Object result = Napi::Object::New(env);
  result.Set("r", Napi::Number::New(env, colour.r));
  result.Set("g", Napi::Number::New(env, colour.g));
  result.Set("b", Napi::Number::New(env, colour.b));
  result.Set("a", Napi::Number::New(env, colour.a));
  return result;
}

Napi::Object inputEventToJs(Napi::Env env, const kestrow::InputEvent& event) {
  napi_value result = nullptr;
  const napi_status status = buildInputEvent(env, event, &result);
  if (status != napi_ok) throw Napi::Error::New(env);
  return Napi::Object(env, result);
}

namespace {

// Builds with plain Node-API calls and reports the first failing status
// instead of throwing: the event bridge runs this while a worker may be
// terminating, where node-addon-api's error path would abort the process.
class EventBuilder {
 public:
  explicit EventBuilder(napi_env env) : env_(env) {}
  napi_status status() const { return status_; }

  napi_value object() {
    napi_value value = nullptr;
    if (status_ == napi_ok) status_ = napi_create_object(env_, &value);
    return value;
  }
  napi_value number(double number) {
    napi_value value = nullptr;
    if (status_ == napi_ok) status_ = napi_create_double(env_, number, &value);
    return value;
  }
  napi_value boolean(bool flag) {
    napi_value value = nullptr;
    if (status_ == napi_ok) status_ = napi_get_boolean(env_, flag, &value);
    return value;
  }
  napi_value text(const char* ascii) {
    napi_value value = nullptr;
    if (status_ == napi_ok) status_ = napi_create_string_utf8(env_, ascii, NAPI_AUTO_LENGTH, &value);
    return value;
  }
  void set(napi_value object, const char* key, napi_value value) {
    if (status_ == napi_ok) status_ = napi_set_named_property(env_, object, key, value);
  }
  napi_value point(const kestrow::LogicalPoint& p) {
    napi_value result = object();
    set(result, "x", number(p.x));
    set(result, "y", number(p.y));
    return result;
  }

 private:
  napi_env env_;
  napi_status status_ = napi_ok;
};

}  // namespace

napi_status buildInputEvent(napi_env env, const kestrow::InputEvent& event, napi_value* out,
                            std::optional<double> timestamp) {
  EventBuilder b(env);
  napi_value result = b.object();
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, kestrow::KeyEvent>) {
          b.set(result, "type", b.text("key"));
          b.set(result, "key", b.number(static_cast<double>(static_cast<std::uint16_t>(e.key))));
          b.set(result, "down", b.boolean(e.down));
        } else if constexpr (std::is_same_v<T, kestrow::MouseMoveEvent>) {
          b.set(result, "type", b.text("mouseMove"));
          b.set(result, "position", b.point(e.position));
        } else if constexpr (std::is_same_v<T, kestrow::MouseButtonEvent>) {
          b.set(result, "type", b.text("mouseButton"));
          b.set(result, "button", b.number(static_cast<double>(static_cast<std::uint8_t>(e.button))));
          b.set(result, "down", b.boolean(e.down));
          b.set(result, "position", b.point(e.position));
        } else {
          static_assert(std::is_same_v<T, kestrow::ScrollEvent>);
          b.set(result, "type", b.text("scroll"));
          napi_value delta = b.object();
          b.set(delta, "horizontal", b.number(e.delta.horizontal));
          b.set(delta, "vertical", b.number(e.delta.vertical));
          b.set(delta, "unit", b.number(static_cast<double>(static_cast<std::uint8_t>(e.delta.unit))));
          b.set(result, "delta", delta);
          b.set(result, "position", b.point(e.position));
        }
      },
      event);
  if (timestamp) b.set(result, "timestamp", b.number(*timestamp));
  *out = result;
  return b.status();
}

}  // namespace kestrow_ts

#include "binding/conversions.h"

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

Napi::Object logicalPointToJs(Napi::Env env, const kestrow::LogicalPoint& point) {
  Napi::Object result = Napi::Object::New(env);
  result.Set("x", Napi::Number::New(env, point.x));
  result.Set("y", Napi::Number::New(env, point.y));
  return result;
}

Napi::Object logicalRectToJs(Napi::Env env, const kestrow::LogicalRect& rect) {
  Napi::Object origin = logicalPointToJs(env, rect.origin);
  Napi::Object size = Napi::Object::New(env);
  size.Set("width", Napi::Number::New(env, rect.size.width));
  size.Set("height", Napi::Number::New(env, rect.size.height));
  Napi::Object result = Napi::Object::New(env);
  result.Set("origin", origin);
  result.Set("size", size);
  return result;
}

Napi::Object physicalRectToJs(Napi::Env env, const kestrow::PhysicalRect& rect) {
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

Napi::Object monitorToJs(Napi::Env env, const kestrow::Monitor& monitor) {
  Napi::Object result = Napi::Object::New(env);
  result.Set("id", Napi::Number::New(env, monitor.id));
  result.Set("name", textToJs(env, monitor.name));
  result.Set("isPrimary", Napi::Boolean::New(env, monitor.isPrimary));
  result.Set("logicalBounds", logicalRectToJs(env, monitor.logicalBounds));
  result.Set("physicalBounds", physicalRectToJs(env, monitor.physicalBounds));
  result.Set("scaleFactor", Napi::Number::New(env, monitor.scaleFactor));
  return result;
}

template <typename Enum>
Napi::Number enumToJs(Napi::Env env, Enum value) {
  return Napi::Number::New(env, static_cast<double>(static_cast<std::underlying_type_t<Enum>>(value)));
}

}  // namespace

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

Napi::Array monitorsToJs(Napi::Env env, const std::vector<kestrow::Monitor>& monitors) {
  Napi::Array result = Napi::Array::New(env, monitors.size());
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    result.Set(static_cast<std::uint32_t>(i), monitorToJs(env, monitors[i]));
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
  Napi::Object result = Napi::Object::New(env);
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, kestrow::KeyEvent>) {
          result.Set("type", "key");
          result.Set("key", enumToJs(env, e.key));
          result.Set("down", Napi::Boolean::New(env, e.down));
        } else if constexpr (std::is_same_v<T, kestrow::MouseMoveEvent>) {
          result.Set("type", "mouseMove");
          result.Set("position", logicalPointToJs(env, e.position));
        } else if constexpr (std::is_same_v<T, kestrow::MouseButtonEvent>) {
          result.Set("type", "mouseButton");
          result.Set("button", enumToJs(env, e.button));
          result.Set("down", Napi::Boolean::New(env, e.down));
          result.Set("position", logicalPointToJs(env, e.position));
        } else {
          static_assert(std::is_same_v<T, kestrow::ScrollEvent>);
          result.Set("type", "scroll");
          Napi::Object delta = Napi::Object::New(env);
          delta.Set("horizontal", Napi::Number::New(env, e.delta.horizontal));
          delta.Set("vertical", Napi::Number::New(env, e.delta.vertical));
          delta.Set("unit", enumToJs(env, e.delta.unit));
          result.Set("delta", delta);
          result.Set("position", logicalPointToJs(env, e.position));
        }
      },
      event);
  return result;
}

}  // namespace kestrow_ts

// NativeSession keyboard and pointer methods. Each converts all of its
// arguments first (so coercion side effects and errors happen even on a
// disposed session), then passes the session guard, then makes one facade
// call. Values that name no key, button or unit are passed on unchanged.
#include <cstdint>
#include <string>

#include "binding/from_js.h"
#include "binding/errors.h"
#include "binding/session_wrap.h"

namespace kestrow_ts {
namespace {

kestrow::Key keyArgument(const Napi::Value& value) {
  return static_cast<kestrow::Key>(static_cast<std::uint16_t>(toUint32(value) & 0xFFFFu));
}

Napi::Value undefinedOrThrow(Napi::Env env, const kestrow::Result<void>& result) {
  if (!result) throwKestrowError(env, result.error());
  return env.Undefined();
}

}  // namespace

Napi::Value SessionWrap::KeyDown(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const kestrow::Key key = keyArgument(info[0]);
  return undefinedOrThrow(env, session(env).keyboard().press(key));
}

Napi::Value SessionWrap::KeyUp(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const kestrow::Key key = keyArgument(info[0]);
  return undefinedOrThrow(env, session(env).keyboard().release(key));
}

Napi::Value SessionWrap::TypeChar(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  // All 32 bits are kept, so -1 arrives as 0xFFFFFFFF and the facade refuses it.
  const std::uint32_t codePoint = toUint32(info[0]);
  return undefinedOrThrow(env, session(env).keyboard().typeChar(codePoint));
}

Napi::Value SessionWrap::TypeText(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const std::string text = stringArgument(info[0]);
  return undefinedOrThrow(env, session(env).keyboard().typeText(text));
}

Napi::Value SessionWrap::WarpCursor(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const double x = toNumber(info[0]);
  const double y = toNumber(info[1]);
  return undefinedOrThrow(env, session(env).mouse().move(kestrow::LogicalPoint{x, y}));
}

Napi::Value SessionWrap::CursorPosition(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  kestrow::Result<kestrow::LogicalPoint> position = session(env).mouse().position();
  if (!position) throwKestrowError(env, position.error());
  Napi::Object result = Napi::Object::New(env);
  result.Set("x", Napi::Number::New(env, position->x));
  result.Set("y", Napi::Number::New(env, position->y));
  return result;
}

Napi::Value SessionWrap::Button(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const auto button = static_cast<kestrow::MouseButton>(static_cast<std::uint8_t>(toUint32(info[0]) & 0xFFu));
  const kestrow::ButtonAction action = toBoolean(info[1]) ? kestrow::ButtonAction::Press : kestrow::ButtonAction::Release;
  const std::int32_t clickCount = toInt32(info[2]);
  return undefinedOrThrow(env, session(env).mouse().button(button, action, clickCount));
}

Napi::Value SessionWrap::Scroll(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const double horizontal = toNumber(info[0]);
  const double vertical = toNumber(info[1]);
  const auto unit = static_cast<kestrow::ScrollUnit>(static_cast<std::uint8_t>(toUint32(info[2]) & 0xFFu));
  return undefinedOrThrow(env, session(env).mouse().scroll(kestrow::ScrollDelta{horizontal, vertical, unit}));
}

}  // namespace kestrow_ts

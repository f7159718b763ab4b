// KestrowSession window control, one window's capture, the clipboard, and
// pointer motion along a path computed in JavaScript (eased, curved).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/async_jobs.h"
#include "binding/async_session.h"
#include "binding/from_js.h"
#include "binding/pixel_image.h"
#include "binding/to_js.h"
#include "core/pause.h"

namespace kestrow_ts {
namespace {

template <typename Body>
JobWork onWindowControl(Body body) {
  return onSession([body = std::move(body)](kestrow::Session& s) -> JobOutcome {
    kestrow::backend::IWindowBackend* windows = s.windows();
    if (windows == nullptr) return {kestrow::Error::unsupported("windows"), {}};
    return body(*windows);
  });
}

kestrow::backend::Selection selectionArgument(const Napi::Value& primary) {
  return toBoolean(primary) ? kestrow::backend::Selection::Primary : kestrow::backend::Selection::Clipboard;
}

}  // namespace

Napi::Value AsyncSessionWrap::ActiveWindow(const Napi::CallbackInfo& info) {
  return enqueue(info.Env(), onWindowControl([](kestrow::backend::IWindowBackend& w) -> JobOutcome {
                   auto active = w.activeWindowId();
                   if (!active) return {active.error(), {}};
                   const std::optional<std::uint32_t> id = *active;
                   return {std::nullopt, [id](Napi::Env env) -> Napi::Value {
                             return id ? Napi::Value(Napi::Number::New(env, *id)) : env.Null();
                           }};
                 }),
                 toUint32(info[0]));
}

// controlWindow(ticket, action, id, a, b): action "move" (a, b: x, y),
// "resize" (a, b: width, height), "minimize", "maximize", "restore", "close".
Napi::Value AsyncSessionWrap::ControlWindow(const Napi::CallbackInfo& info) {
  const std::string action = info[1].ToString().Utf8Value();
  const std::uint32_t id = toUint32(info[2]);
  const double a = info[3].IsUndefined() ? 0 : toNumber(info[3]);
  const double b = info[4].IsUndefined() ? 0 : toNumber(info[4]);
  return enqueue(info.Env(), onWindowControl([action, id, a, b](kestrow::backend::IWindowBackend& w) -> JobOutcome {
                   if (action == "move") return outcomeOf(w.moveWindow(id, {a, b}));
                   if (action == "resize") return outcomeOf(w.resizeWindow(id, {a, b}));
                   if (action == "minimize") return outcomeOf(w.minimizeWindow(id));
                   if (action == "maximize") return outcomeOf(w.maximizeWindow(id));
                   if (action == "restore") return outcomeOf(w.restoreWindow(id));
                   if (action == "close") return outcomeOf(w.closeWindow(id));
                   return {kestrow::Error::invalidArgument("no window action " + action), {}};
                 }),
                 toUint32(info[0]));
}

Napi::Value AsyncSessionWrap::CaptureWindow(const Napi::CallbackInfo& info) {
  const std::uint32_t id = toUint32(info[1]);
  return enqueue(info.Env(), onWindowControl([id](kestrow::backend::IWindowBackend& w) -> JobOutcome {
                   auto image = w.captureWindow(id);
                   if (!image) return {image.error(), {}};
                   auto captured = std::make_shared<kestrow::Image>(std::move(image).value());
                   return {std::nullopt, [captured](Napi::Env env) -> Napi::Value {
                             return pixelImageToJs(env, std::move(*captured));
                           }};
                 }),
                 toUint32(info[0]));
}

// clipboardRead(ticket, primary): a promise of the text, or null.
Napi::Value AsyncSessionWrap::ClipboardRead(const Napi::CallbackInfo& info) {
  const kestrow::backend::Selection selection = selectionArgument(info[1]);
  return enqueue(info.Env(), onSession([selection](kestrow::Session& s) -> JobOutcome {
                   auto text = s.clipboard().readText(selection);
                   if (!text) return {text.error(), {}};
                   auto read = std::make_shared<std::optional<std::string>>(std::move(text).value());
                   return {std::nullopt, [read](Napi::Env env) -> Napi::Value {
                             return *read ? Napi::Value(Napi::String::New(env, **read)) : env.Null();
                           }};
                 }),
                 toUint32(info[0]));
}

// clipboardWrite(ticket, text, primary).
Napi::Value AsyncSessionWrap::ClipboardWrite(const Napi::CallbackInfo& info) {
  std::string text = info[1].ToString().Utf8Value();
  const kestrow::backend::Selection selection = selectionArgument(info[2]);
  return enqueue(info.Env(), onSession([text = std::move(text), selection](kestrow::Session& s) {
                   return outcomeOf(s.clipboard().writeText(text, selection));
                 }),
                 toUint32(info[0]));
}

// pointerPath(ticket, points, stepMs): the pointer through each point of
// the Float64Array [x0, y0, x1, y1, ...] (logical), pausing stepMs between
// them; an abort ends it at the next point.
Napi::Value AsyncSessionWrap::PointerPath(const Napi::CallbackInfo& info) {
  Napi::Float64Array array = info[1].As<Napi::Float64Array>();
  auto points = std::make_shared<std::vector<kestrow::LogicalPoint>>();
  for (std::size_t i = 0; i + 1 < array.ElementLength(); i += 2) points->push_back({array[i], array[i + 1]});
  const double stepMs = toNumber(info[2]);
  return enqueue(info.Env(), onSession([points, stepMs](kestrow::Session& s) -> JobOutcome {
                   const auto step = std::chrono::nanoseconds(static_cast<std::int64_t>(std::max(0.0, stepMs) * 1e6));
                   for (std::size_t i = 0; i < points->size(); ++i) {
                     if (kestrow::stopRequested()) break;
                     if (i > 0) kestrow::pause(step);
                     if (kestrow::stopRequested()) break;
                     auto moved = s.mouse().move((*points)[i]);
                     if (!moved) return {moved.error(), {}};
                   }
                   return {};
                 }),
                 toUint32(info[0]));
}

}  // namespace kestrow_ts

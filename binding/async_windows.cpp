// KestrowSession window methods and frame streams.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/async_jobs.h"
#include "binding/async_session.h"
#include "binding/errors.h"
#include "binding/frame_stream_bridge.h"
#include "binding/from_js.h"
#include "binding/to_js.h"

namespace kestrow_ts {
namespace {

bool overlaps(const kestrow::LogicalRect& a, const kestrow::LogicalRect& b) {
  return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
         a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

// Work on the session's window backend, Unsupported where it has none.
template <typename Body>
JobWork onWindows(Body body) {
  return onSession([body = std::move(body)](kestrow::Session& s) -> JobOutcome {
    kestrow::backend::IWindowBackend* windows = s.windows();
    if (windows == nullptr) return {kestrow::Error::unsupported("windows"), {}};
    return body(s, *windows);
  });
}

}  // namespace

// Each window with `onScreen`: whether it is shown (not minimized) and its
// frame meets a monitor.
Napi::Value AsyncSessionWrap::Windows(const Napi::CallbackInfo& info) {
  return enqueue(info.Env(), onWindows([](kestrow::Session& s, kestrow::backend::IWindowBackend& w) -> JobOutcome {
                   auto windows = w.enumerateWindows();
                   if (!windows) return {windows.error(), {}};
                   auto monitors = s.screen().monitors();
                   if (!monitors) return {monitors.error(), {}};
                   auto listed = std::make_shared<std::vector<kestrow::backend::Window>>(std::move(windows).value());
                   auto onScreen = std::make_shared<std::vector<bool>>();
                   for (const kestrow::backend::Window& window : *listed) {
                     bool seen = false;
                     if (window.minimized) {
                       onScreen->push_back(false);
                       continue;
                     }
                     for (const kestrow::Monitor& monitor : *monitors) seen = seen || overlaps(window.frame, monitor.logicalBounds);
                     onScreen->push_back(seen);
                   }
                   return {std::nullopt, [listed, onScreen](Napi::Env env) -> Napi::Value {
                             Napi::Array result = Napi::Array::New(env, listed->size());
                             for (std::size_t i = 0; i < listed->size(); ++i) {
                               result.Set(static_cast<std::uint32_t>(i), windowToJs(env, (*listed)[i], (*onScreen)[i]));
                             }
                             return result;
                           }};
                 }),
                 toUint32(info[0]));
}

Napi::Value AsyncSessionWrap::WindowFrame(const Napi::CallbackInfo& info) {
  const std::uint32_t id = toUint32(info[1]);
  return enqueue(info.Env(), onWindows([id](kestrow::Session&, kestrow::backend::IWindowBackend& w) -> JobOutcome {
                   auto frame = w.windowFrame(id);
                   if (!frame) return {frame.error(), {}};
                   const kestrow::LogicalRect rect = *frame;
                   return {std::nullopt, [rect](Napi::Env env) -> Napi::Value { return logicalRectToJs(env, rect); }};
                 }),
                 toUint32(info[0]));
}

// The topmost normal window's id, or null.
Napi::Value AsyncSessionWrap::TopmostWindow(const Napi::CallbackInfo& info) {
  return enqueue(info.Env(), onWindows([](kestrow::Session&, kestrow::backend::IWindowBackend& w) -> JobOutcome {
                   auto topmost = w.topmostWindowId();
                   if (!topmost) return {topmost.error(), {}};
                   const std::optional<std::uint32_t> id = *topmost;
                   return {std::nullopt, [id](Napi::Env env) -> Napi::Value {
                             return id ? Napi::Value(Napi::Number::New(env, *id)) : env.Null();
                           }};
                 }),
                 toUint32(info[0]));
}

Napi::Value AsyncSessionWrap::ActivateWindow(const Napi::CallbackInfo& info) {
  const std::uint32_t id = toUint32(info[1]);
  return enqueue(info.Env(), onWindows([id](kestrow::Session&, kestrow::backend::IWindowBackend& w) {
                   return outcomeOf(w.activateApplicationForWindow(id));
                 }),
                 toUint32(info[0]));
}

// startStream(ticket, kind "window" | "monitor", id, frameRate, showCursor,
// excludeOwnApplication, onFrame, onEnd): a promise of the running stream.
Napi::Value AsyncSessionWrap::StartStream(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const bool monitor = info[1].IsString() && info[1].As<Napi::String>().Utf8Value() == "monitor";
  const std::uint32_t id = toUint32(info[2]);
  kestrow::backend::WindowStreamOptions options;
  if (!info[3].IsUndefined()) options.frameRate = toNumber(info[3]);
  if (!info[4].IsUndefined()) options.showCursor = toBoolean(info[4]);
  options.excludeOwnApplication = toBoolean(info[5]);
  if (!info[6].IsFunction() || !info[7].IsFunction()) {
    throw Napi::TypeError::New(env, "startStream(..., onFrame: function, onEnd: function) expected");
  }
  if (!worker_->accepting()) return enqueue(env, [](std::unique_ptr<kestrow::Session>&) { return JobOutcome{}; });

  std::shared_ptr<StreamMailbox> mailbox;
  Napi::Object stream =
      FrameStreamBridge::Create(env, this, info[6].As<Napi::Function>(), info[7].As<Napi::Function>(), &mailbox);
  FrameStreamBridge* bridge = FrameStreamBridge::Unwrap(stream);
  streams_.insert(bridge);
  // Not abortable: a start that never ran would leave the stream waiting.
  return enqueue(env, [monitor, id, options, mailbox, bridge](std::unique_ptr<kestrow::Session>& session) -> JobOutcome {
                   // A start that fails gives the stream up and rejects.
                   auto fail = [bridge](kestrow::Error error) -> JobOutcome {
                     return {std::nullopt, [bridge, error](Napi::Env settling) -> Napi::Value {
                               bridge->abandon();
                               throw kestrowErrorToJs(settling, error);
                             }};
                   };
                   if (!session) return fail(kestrow::Error::platform("Session has been closed"));
                   kestrow::backend::IWindowBackend* w = session->windows();
                   if (w == nullptr) return fail(kestrow::Error::unsupported("window streams"));
                   auto onFrame = [mailbox](const kestrow::backend::VideoFrame& frame) {
                     try {
                       mailbox->frameArrived(frame);
                     } catch (const std::exception&) {
                       // No room for this frame: it is dropped.
                     }
                   };
                   auto onError = [mailbox](const kestrow::Error& error) {
                     try {
                       mailbox->errorArrived(error);
                     } catch (const std::exception&) {
                       mailbox->errorArrived(kestrow::Error{kestrow::ErrorCode::PlatformError, {}});
                     }
                   };
                   if (monitor) {
                     // An unknown monitor is the fault captureMonitor names.
                     auto monitors = session->screen().monitors();
                     if (!monitors) return fail(monitors.error());
                     bool known = false;
                     for (const kestrow::Monitor& each : *monitors) known = known || each.id == id;
                     if (!known) return fail(kestrow::Error::monitorNotFound(id));
                   }
                   auto started = monitor ? w->startMonitorStream(id, options, onFrame, onError)
                                          : w->startStream(id, options, onFrame, onError);
                   if (!started) return fail(started.error());
                   {
                     std::lock_guard<std::mutex> lock(mailbox->mutex);
                     mailbox->handle = std::move(started).value();
                   }
                   return {std::nullopt, [bridge](Napi::Env) -> Napi::Value { return bridge->Value(); }};
                 });
}

}  // namespace kestrow_ts

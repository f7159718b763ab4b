// KestrowSession screen methods.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binding/addon_data.h"
#include "binding/async_jobs.h"
#include "binding/async_session.h"
#include "binding/from_js.h"
#include "binding/pixel_image.h"
#include "binding/to_js.h"

namespace kestrow_ts {
namespace {

constexpr std::int64_t kShortCaptureArea = 512 * 512;
constexpr std::int64_t kUnfinalizedImageBytesToWaitFor = std::int64_t{64} << 20;

JobOutcome imageOutcome(kestrow::Result<kestrow::Image> image) {
  if (!image) return {image.error(), {}};
  auto captured = std::make_shared<kestrow::Image>(std::move(image).value());
  return {std::nullopt, [captured](Napi::Env env) -> Napi::Value {
            return pixelImageToJs(env, std::move(*captured));
          }};
}

}  // namespace

bool MonitorLayout::covers(kestrow::Session& session, kestrow::PhysicalPoint at, bool fresh) {
  const auto now = std::chrono::steady_clock::now();
  if (fresh || !read_ || now - readAt_ > std::chrono::seconds(1)) {
    auto monitors = session.screen().monitors();
    if (!monitors) return true;  // nothing known: the colour read stands
    bounds_.clear();
    for (const kestrow::Monitor& monitor : *monitors) bounds_.push_back(monitor.physicalBounds);
    read_ = true;
    readAt_ = now;
  }
  for (const kestrow::PhysicalRect& r : bounds_) {
    const std::int64_t dx = std::int64_t{at.x} - r.origin.x;
    const std::int64_t dy = std::int64_t{at.y} - r.origin.y;
    if (dx >= 0 && dy >= 0 && dx < r.size.width && dy < r.size.height) return true;
  }
  return false;
}

Napi::Value AsyncSessionWrap::Monitors(const Napi::CallbackInfo& info) {
  return enqueueShort(info.Env(), onSession([](kestrow::Session& s) -> JobOutcome {
                   auto monitors = s.screen().monitors();
                   if (!monitors) return {monitors.error(), {}};
                   auto listed = std::make_shared<std::vector<kestrow::Monitor>>(std::move(monitors).value());
                   return {std::nullopt, [listed](Napi::Env env) -> Napi::Value { return monitorsToJs(env, *listed); }};
                 }),
                 toUint32(info[0]));
}

Napi::Value AsyncSessionWrap::PrimaryMonitor(const Napi::CallbackInfo& info) {
  return enqueueShort(info.Env(), onSession([](kestrow::Session& s) -> JobOutcome {
                   auto monitor = s.screen().primaryMonitor();
                   if (!monitor) return {monitor.error(), {}};
                   auto found = std::make_shared<kestrow::Monitor>(std::move(monitor).value());
                   return {std::nullopt, [found](Napi::Env env) -> Napi::Value { return monitorObjectToJs(env, *found); }};
                 }),
                 toUint32(info[0]));
}

Napi::Value AsyncSessionWrap::VirtualBounds(const Napi::CallbackInfo& info) {
  return enqueueShort(info.Env(), onSession([](kestrow::Session& s) -> JobOutcome {
                   auto bounds = s.screen().virtualBounds();
                   if (!bounds) return {bounds.error(), {}};
                   const kestrow::PhysicalRect rect = *bounds;
                   return {std::nullopt, [rect](Napi::Env env) -> Napi::Value { return physicalRectToJs(env, rect); }};
                 }),
                 toUint32(info[0]));
}

// capture(ticket, x, y, width, height): physical pixels.
Napi::Value AsyncSessionWrap::Capture(const Napi::CallbackInfo& info) {
  const kestrow::PhysicalRect region{{toInt32(info[1]), toInt32(info[2])}, {toInt32(info[3]), toInt32(info[4])}};
  JobWork work = onSession([region](kestrow::Session& s) { return imageOutcome(s.screen().capture(region)); });
  // Up to a quarter of a megapixel a capture takes well under the short wait.
  // Its image is settled at once only while the images of earlier such
  // settlements are mostly finalized: Node finalizes Buffers from the event
  // loop, which a loop of captures settled at once would never reach.
  const std::int64_t area = static_cast<std::int64_t>(region.size.width) * region.size.height;
  const bool fewUnfinalized = *addonData(info.Env()).unfinalizedImageBytes <= kUnfinalizedImageBytesToWaitFor;
  if (area > 0 && area <= kShortCaptureArea && fewUnfinalized) {
    return enqueueShort(info.Env(), std::move(work), toUint32(info[0]));
  }
  return enqueue(info.Env(), std::move(work), toUint32(info[0]));
}

Napi::Value AsyncSessionWrap::CaptureMonitor(const Napi::CallbackInfo& info) {
  const std::uint32_t id = toUint32(info[1]);
  return enqueue(info.Env(), onSession([id](kestrow::Session& s) { return imageOutcome(s.screen().captureMonitor(id)); }),
                 toUint32(info[0]));
}

Napi::Value AsyncSessionWrap::Pixel(const Napi::CallbackInfo& info) {
  const kestrow::PhysicalPoint at{toInt32(info[1]), toInt32(info[2])};
  std::shared_ptr<MonitorLayout> layout = monitorLayout_;
  return enqueueShort(info.Env(), onSession([at, layout](kestrow::Session& s) -> JobOutcome {
                   auto colour = s.screen().pixel(at);
                   if (!colour) return {colour.error(), {}};
                   const kestrow::Rgba rgba = *colour;
                   // A point off every monitor has no colour: refused, not
                   // black. Such a point reads as opaque black, so only
                   // those are looked up, first among the monitors seen
                   // lately, then (before refusing) among the current ones.
                   if (rgba.r == 0 && rgba.g == 0 && rgba.b == 0 && rgba.a == 255) {
                     if (!layout->covers(s, at, false) && !layout->covers(s, at, true)) {
                       return {kestrow::Error::invalidArgument("pixel (" + std::to_string(at.x) + ", " +
                                                               std::to_string(at.y) + ") lies off every monitor"),
                               {}};
                     }
                   }
                   return {std::nullopt, [rgba](Napi::Env env) -> Napi::Value { return rgbaToJs(env, rgba); }};
                 }),
                 toUint32(info[0]));
}

}  // namespace kestrow_ts

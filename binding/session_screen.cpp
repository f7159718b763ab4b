// NativeSession screen methods: arguments first, then the guard, then one
// Screen facade call.
#include <cstdint>
#include <utility>
#include <vector>

#include "binding/from_js.h"
#include "binding/to_js.h"
#include "binding/errors.h"
#include "binding/addon_data.h"
#include "binding/image_wrap.h"
#include "binding/session_wrap.h"

namespace kestrow_ts {

Napi::Value SessionWrap::EnumerateMonitors(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  kestrow::Result<std::vector<kestrow::Monitor>> monitors = session(env).screen().monitors();
  if (!monitors) throwKestrowError(env, monitors.error());
  return monitorsToJs(env, *monitors);
}

Napi::Value SessionWrap::CaptureRegion(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const std::int32_t x = toInt32(info[0]);
  const std::int32_t y = toInt32(info[1]);
  const std::int32_t width = toInt32(info[2]);
  const std::int32_t height = toInt32(info[3]);
  // Fetched after the conversions, because those can run the caller's own JavaScript, and before
  // the sweep, so that a call the guard refuses releases nothing.
  kestrow::Session& live = session(env);
  // Pixels of images the collector found dead go back first, for this
  // capture to reuse.
  addonData(env).images.sweepIfDue(env);
  // The last two numbers are a size, not a second corner: 10, 20, 300, 200 asks for 300 by 200
  // starting at (10, 20). The rectangle is in physical coordinates, whereas the pointer methods
  // take logical ones.
  kestrow::Result<kestrow::Image> image =
      live.screen().capture(kestrow::PhysicalRect{{x, y}, {width, height}});
  if (!image) throwKestrowError(env, image.error());
  return ImageWrap::Create(env, std::move(image).value());
}

Napi::Value SessionWrap::Pixel(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const std::int32_t x = toInt32(info[0]);
  const std::int32_t y = toInt32(info[1]);
  // Takes a physical point, as CaptureRegion does, but returns the colour directly, so no
  // NativeImage is created and no sweep is needed first.
  kestrow::Result<kestrow::Rgba> colour = session(env).screen().pixel(kestrow::PhysicalPoint{x, y});
  if (!colour) throwKestrowError(env, colour.error());
  return rgbaToJs(env, *colour);
}

}  // namespace kestrow_ts

// The two capture functions of the graphics framework, over the simulated
// desktops. The whole-display image is opaque blue-green-red with a skipped
// alpha byte; the composited one carries premultiplied alpha, transparent
// where no display is.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "macstub/capture_control.h"
#include "macstub/control.h"
#include "macstub/display_state.h"
#include "macstub/image_internal.h"
#include "macstub/permissions_internal.h"
#include "macstub/symbol_lookup.h"

namespace {

// The request logs and the armed outcomes shared by both capture functions; the mutex guards all
// four other fields.
struct Captures {
  std::mutex mutex;
  std::vector<CGDirectDisplayID> displayRequests;
  std::vector<macstub::control::CompositedCaptureRequest> compositedRequests;
  int failures = 0;
  bool emptyNext = false;
};

// A function-local static is built on first use, so it is ready even for a call made during static
// initialization.
Captures& captures() {
  static Captures instance;
  return instance;
}

void resetCaptures() {
  std::lock_guard lock(captures().mutex);
  captures().displayRequests.clear();
  captures().compositedRequests.clear();
  captures().failures = 0;
  captures().emptyNext = false;
}
const macstub::control::ResetRegistration registration{&resetCaptures};

enum class Outcome { Fail, Empty, Blank, Image };

// Under the captures lock: what this capture gives, consuming armed controls.
// Without access the platform does not fail: it gives what the process may
// see, which here is nothing (every byte zero).
Outcome outcomeLocked(Captures& c) {
  // Returns before the armed controls are looked at, so a failure or empty image armed without
  // access stays armed until access is granted.
  if (!macstub::permissions::screenCaptureGranted()) return Outcome::Blank;
  // Failures go first: with two failures and an empty image armed, the next captures give null,
  // null, the empty image and then real ones.
  if (c.failures > 0) {
    --c.failures;
    return Outcome::Fail;
  }
  if (c.emptyNext) {
    c.emptyNext = false;
    return Outcome::Empty;
  }
  return Outcome::Image;
}

// Adding 127 before the division rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100.
// Alpha 255 leaves the colour unchanged and alpha 0 gives 0.
std::uint8_t premultiply(std::uint8_t c, std::uint8_t a) {
  return static_cast<std::uint8_t>((static_cast<unsigned>(c) * a + 127) / 255);
}

}  // namespace

namespace macstub::control {

// Returns a copy made under the lock, so the caller can walk it while captures go on.
std::vector<CGDirectDisplayID> displayCaptureRequests() {
  std::lock_guard lock(captures().mutex);
  return captures().displayRequests;
}

std::vector<CompositedCaptureRequest> compositedCaptureRequests() {
  std::lock_guard lock(captures().mutex);
  return captures().compositedRequests;
}

// Replaces the remaining count rather than adding to it, and 0 disarms. Both capture functions
// draw on the same count.
void failNextCaptures(int count) {
  std::lock_guard lock(captures().mutex);
  captures().failures = count;
}

// A flag, not a count: calling it twice still gives one empty image.
void nextCaptureReturnsEmptyImage() {
  std::lock_guard lock(captures().mutex);
  captures().emptyNext = true;
}

}  // namespace macstub::control

extern "C" {

// The request is logged before anything can fail, so failed captures and unknown ids appear in the
// log too.
CGImageRef CGDisplayCreateImage(CGDirectDisplayID id) {
  Outcome outcome;
  {
    std::lock_guard lock(captures().mutex);
    captures().displayRequests.push_back(id);
    outcome = outcomeLocked(captures());
  }
  if (outcome == Outcome::Fail) return nullptr;
  // Alpha first in a little-endian 32-bit word puts the bytes in memory as blue, green, red,
  // skipped.
  constexpr CGBitmapInfo kLayout = kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Little;
  // Comes before the display lookup, so an armed empty image is returned even for an unknown id.
  if (outcome == Outcome::Empty) return macstub::images::makeImage(0, 0, kLayout, {});

  auto& s = macstub::displays::state();
  std::lock_guard lock(s.mutex);
  const macstub::displays::Display* display = nullptr;
  for (const auto& candidate : s.list) {
    if (candidate.config.id == id) display = &candidate;
  }
  if (display == nullptr || display->pixelWidth == 0 || display->pixelHeight == 0) return nullptr;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(display->pixelWidth * display->pixelHeight) * 4);
  // The vector starts zeroed, and with the alpha byte skipped that is an opaque black image of the
  // display's full size.
  if (outcome == Outcome::Blank) {
    return macstub::images::makeImage(static_cast<std::size_t>(display->pixelWidth),
                                      static_cast<std::size_t>(display->pixelHeight), kLayout, std::move(bytes));
  }
  // i counts pixels across rows without a reset, as the rows are packed with no padding.
  std::size_t i = 0;
  for (std::int64_t y = 0; y < display->pixelHeight; ++y) {
    for (std::int64_t x = 0; x < display->pixelWidth; ++x, ++i) {
      const macstub::control::Rgba8 px = display->pixel(x, y);
      bytes[4 * i + 0] = px.b;
      bytes[4 * i + 1] = px.g;
      bytes[4 * i + 2] = px.r;
      bytes[4 * i + 3] = 0;  // skipped: the screen is opaque whatever this byte says
    }
  }
  return macstub::images::makeImage(static_cast<std::size_t>(display->pixelWidth),
                                    static_cast<std::size_t>(display->pixelHeight),
                                    kLayout, std::move(bytes));
}

// Renders a rectangle in global points, which may span several displays or none. The window
// options are logged, but only the best-resolution bit changes the result.
CGImageRef CGWindowListCreateImage(CGRect rect, CGWindowListOption listOption, CGWindowID windowId,
                                   CGWindowImageOption imageOption) {
  Outcome outcome;
  {
    std::lock_guard lock(captures().mutex);
    captures().compositedRequests.push_back({rect, listOption, windowId, imageOption});
    outcome = outcomeLocked(captures());
  }
  constexpr CGBitmapInfo kLayout = kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little;
  if (outcome == Outcome::Fail) return nullptr;
  if (outcome == Outcome::Empty) return macstub::images::makeImage(0, 0, kLayout, {});

  auto& s = macstub::displays::state();
  std::lock_guard lock(s.mutex);
  // Best resolution: the finest scale among the displays the rectangle touches.
  double scale = 1.0;
  if ((imageOption & kCGWindowImageBestResolution) != 0) {
    for (const auto& display : s.list) {
      const CGRect& b = display.config.bounds;
      // Strict comparisons: a display that only shares an edge with the rectangle does not count.
      const bool touches = rect.origin.x < b.origin.x + b.size.width && b.origin.x < rect.origin.x + rect.size.width &&
                           rect.origin.y < b.origin.y + b.size.height && b.origin.y < rect.origin.y + rect.size.height;
      if (touches) scale = std::max(scale, display.config.scale);
    }
  }
  // Edges round outward so that partly covered pixels are included: x 10.25 and width 5 at scale 2
  // give 20 to 31, or 11 pixels.
  const double left = std::floor(rect.origin.x * scale);
  const double top = std::floor(rect.origin.y * scale);
  const double right = std::ceil((rect.origin.x + rect.size.width) * scale);
  const double bottom = std::ceil((rect.origin.y + rect.size.height) * scale);
  // Written as negated comparisons so that NaN edges are refused as well. The area limit is tested
  // in double, before the conversion to size_t and the allocation.
  if (!(right > left) || !(bottom > top) || (right - left) * (bottom - top) > 1e9) return nullptr;
  const auto width = static_cast<std::size_t>(right - left);
  const auto height = static_cast<std::size_t>(bottom - top);

  std::vector<std::uint8_t> bytes(width * height * 4, 0);  // transparent off every display
  // Same zeroed buffer as in CGDisplayCreateImage, but this layout has alpha, so the image is
  // fully transparent.
  if (outcome == Outcome::Blank) return macstub::images::makeImage(width, height, kLayout, std::move(bytes));
  for (std::size_t row = 0; row < height; ++row) {
    // Samples at the pixel's centre, mapped back to points: row 20 at scale 2 reads y = 10.25. On
    // a scale 1 display, two neighbouring rows then read the same pixel.
    const double y = (top + static_cast<double>(row) + 0.5) / scale;
    for (std::size_t col = 0; col < width; ++col) {
      const double x = (left + static_cast<double>(col) + 0.5) / scale;
      for (const auto& display : s.list) {
        const CGRect& b = display.config.bounds;
        // Right and bottom edges are exclusive, so a point on the border of two adjacent displays
        // belongs to just one.
        if (x < b.origin.x || x >= b.origin.x + b.size.width || y < b.origin.y || y >= b.origin.y + b.size.height) {
          continue;
        }
        // Pixel sizes are rounded, so a point inside the bounds can fall past the last pixel: a
        // width of 100.3 at scale 1 has 100 pixels, and x = 100.25 would read column 100 instead
        // of 99.
        const auto px = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(std::floor((x - b.origin.x) * display.config.scale)), 0, display.pixelWidth - 1);
        const auto py = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(std::floor((y - b.origin.y) * display.config.scale)), 0, display.pixelHeight - 1);
        const macstub::control::Rgba8 pixel = display.pixel(px, py);
        std::uint8_t* out = bytes.data() + 4 * (row * width + col);
        out[0] = premultiply(pixel.b, pixel.a);
        out[1] = premultiply(pixel.g, pixel.a);
        out[2] = premultiply(pixel.r, pixel.a);
        out[3] = pixel.a;
        // The first display in list order wins where bounds overlap.
        break;
      }
    }
  }
  return macstub::images::makeImage(width, height, kLayout, std::move(bytes));
}

}  // extern "C"

namespace {
// Published by name only: callers find the functions through the lookup.
const bool published = [] {
  macstub::registerSymbol("CGDisplayCreateImage", reinterpret_cast<void*>(&CGDisplayCreateImage));
  macstub::registerSymbol("CGWindowListCreateImage", reinterpret_cast<void*>(&CGWindowListCreateImage));
  return true;
}();
}  // namespace

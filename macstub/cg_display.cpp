/*
 * Simulates the attached displays and answers the graphics framework's display queries from them.
 * One process-wide State, guarded by its mutex, holds the list; control functions replace it,
 * paint pixels or arm changes for later list calls, and the queries read the same state.
 * makeDisplay turns each configuration into a Display with rounded pixel sizes, and a first
 * single-pixel write fills in the default desktop. Queries about displays connect to the window
 * server before taking the lock, while the mode getters read only a snapshot object made by
 * CGDisplayCopyDisplayMode.
 */
#include <algorithm>
#include <cmath>

#include "macstub/cf_object.h"
#include "macstub/control.h"
#include "macstub/display_state.h"
#include "macstub/process_init.h"

namespace macstub::displays {

namespace {
// Declared early because state() needs it for the first display.
Display makeDisplay(const control::SimulatedDisplay& config);

control::SimulatedDisplay defaultMainDisplay() {
  control::SimulatedDisplay main;
  main.isMain = true;
  return main;
}
}  // namespace

// Allocated once and never deleted, so it stays usable during static initialization and at exit.
// It starts with the default main display, so queries work before setDisplays is called.
State& state() {
  static State* instance = [] {
    auto* s = new State;
    s->list.push_back(makeDisplay(defaultMainDisplay()));
    return s;
  }();
  return *instance;
}

// Moves a point to the nearest position on a display, and leaves it alone if it is already on one.
// On a single 1440 by 900 display at the origin, (2000, 450) becomes (1439, 450).
CGPoint clampToDisplays(CGPoint point) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::optional<CGPoint> best;
  double bestDistance = 0;
  for (const auto& d : s.list) {
    const CGRect& b = d.config.bounds;
    // The far edge is one point inside the bounds, as origin plus width is already outside. The
    // max keeps the upper limit from falling below the origin, which std::clamp requires.
    const double right = b.origin.x + std::max(0.0, b.size.width - 1);
    const double bottom = b.origin.y + std::max(0.0, b.size.height - 1);
    const CGPoint clamped{std::clamp(point.x, b.origin.x, right), std::clamp(point.y, b.origin.y, bottom)};
    const double dx = clamped.x - point.x;
    const double dy = clamped.y - point.y;
    // The squared distance is enough for comparing, so no root is taken.
    const double distance = dx * dx + dy * dy;
    // Strictly less, so on a tie the display earlier in the list wins.
    if (!best || distance < bestDistance) {
      best = clamped;
      bestDistance = distance;
    }
  }
  // With no displays there is nothing to clamp to, and the point comes back unchanged.
  return best.value_or(point);
}

namespace {

// Halves round away from zero: 333 points at scale 1.5 are 499.5, giving 500 pixels.
std::int64_t roundedPixels(double points, double scale) { return std::llround(points * scale); }

Display makeDisplay(const control::SimulatedDisplay& config) {
  Display display;
  display.config = config;
  display.pixelWidth = std::max<std::int64_t>(0, roundedPixels(config.bounds.size.width, config.scale));
  display.pixelHeight = std::max<std::int64_t>(0, roundedPixels(config.bounds.size.height, config.scale));
  return display;
}

// The caller must hold the state mutex and keep it while using the pointer, because replacing the
// list destroys the displays it points into. Null means no such id.
Display* findLocked(State& s, CGDirectDisplayID id) {
  for (Display& display : s.list) {
    if (display.config.id == id) return &display;
  }
  return nullptr;
}

void resetDisplays() {
  // setDisplays takes the state mutex itself, so it has to run before the lock below.
  control::setDisplays({defaultMainDisplay()});
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.unplugBeforeFill = 0;
  s.afterNextCount.reset();
  s.listFails = false;
}

const control::ResetRegistration registration{&resetDisplays};

}  // namespace

// Writes out the default pattern as row-major pixels so that a single one can be changed. Callers
// hold the state mutex.
void Display::materialize() {
  // A filled desktop is kept, otherwise earlier writes would be lost.
  if (!desktop.empty()) return;
  desktop.resize(static_cast<std::size_t>(pixelWidth * pixelHeight));
  for (std::int64_t y = 0; y < pixelHeight; ++y) {
    for (std::int64_t x = 0; x < pixelWidth; ++x) {
      desktop[static_cast<std::size_t>(y * pixelWidth + x)] = control::defaultDesktopPixel(config.id, x, y);
    }
  }
}

}  // namespace macstub::displays

// A snapshot of one display's sizes: later changes to the display list do not reach it.
struct MacstubCGDisplayMode : macstub::cf::Object {
  // The id is drawn on first use and then stays the same, so creation and the checks in the
  // getters agree.
  static CFTypeID typeId() {
    static const CFTypeID id = macstub::cf::nextTypeId();
    return id;
  }
  MacstubCGDisplayMode() : Object(typeId(), macstub::cf::Counted::Yes) {}
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t pixelWidth = 0;
  std::size_t pixelHeight = 0;
};

namespace macstub::control {

// The new displays are built before the lock is taken, to hold it only for the swap. Painted
// pixels go with the old list; armed changes stay.
void setDisplays(const std::vector<SimulatedDisplay>& list) {
  std::vector<displays::Display> built;
  built.reserve(list.size());
  for (const SimulatedDisplay& config : list) built.push_back(displays::makeDisplay(config));
  displays::State& s = displays::state();
  std::lock_guard lock(s.mutex);
  s.list = std::move(built);
}

std::vector<SimulatedDisplay> displays() {
  displays::State& s = displays::state();
  std::lock_guard lock(s.mutex);
  std::vector<SimulatedDisplay> result;
  for (const auto& display : s.list) result.push_back(display.config);
  return result;
}

// The pattern makes a pixel's origin readable from its colour and repeats every 256 pixels:
// display 1 at (300, 5) gives 44, 5, 1, 255.
Rgba8 defaultDesktopPixel(CGDirectDisplayID display, std::int64_t x, std::int64_t y) {
  return Rgba8{static_cast<std::uint8_t>(x & 0xFF), static_cast<std::uint8_t>(y & 0xFF),
               static_cast<std::uint8_t>(display & 0xFF), 255};
}

// An unknown display or a position outside it aborts, whereas desktopPixel answers the same case
// with nullopt.
void setDesktopPixel(CGDirectDisplayID id, std::int64_t x, std::int64_t y, Rgba8 pixel) {
  displays::State& s = displays::state();
  std::lock_guard lock(s.mutex);
  displays::Display* display = displays::findLocked(s, id);
  if (display == nullptr || x < 0 || y < 0 || x >= display->pixelWidth || y >= display->pixelHeight) {
    cf::abortWithMessage("control::setDesktopPixel", "no such display pixel");
  }
  // Must come before the indexing below, since a desktop that was never painted has no storage
  // yet.
  display->materialize();
  display->desktop[static_cast<std::size_t>(y * display->pixelWidth + x)] = pixel;
}

// Replaces every pixel at once, so the default pattern need not be filled in first.
void fillDesktop(CGDirectDisplayID id, Rgba8 pixel) {
  displays::State& s = displays::state();
  std::lock_guard lock(s.mutex);
  displays::Display* display = displays::findLocked(s, id);
  if (display == nullptr) cf::abortWithMessage("control::fillDesktop", "no such display");
  display->desktop.assign(static_cast<std::size_t>(display->pixelWidth * display->pixelHeight), pixel);
}

std::optional<Rgba8> desktopPixel(CGDirectDisplayID id, std::int64_t x, std::int64_t y) {
  displays::State& s = displays::state();
  std::lock_guard lock(s.mutex);
  displays::Display* display = displays::findLocked(s, id);
  if (display == nullptr || x < 0 || y < 0 || x >= display->pixelWidth || y >= display->pixelHeight) {
    return std::nullopt;
  }
  return display->pixel(x, y);
}

// Armed for one fill call of CGGetActiveDisplayList. With three displays and a count of 2, a
// caller is told 3, then receives 1.
void unplugDisplaysBeforeNextListFill(std::size_t count) {
  displays::State& s = displays::state();
  std::lock_guard lock(s.mutex);
  s.unplugBeforeFill = count;
}

// Holds the new list back until a count call has answered with the old size, so the caller's
// following fill call meets a different set.
void changeDisplaysAfterNextCount(const std::vector<SimulatedDisplay>& list) {
  std::vector<displays::Display> built;
  for (const SimulatedDisplay& config : list) built.push_back(displays::makeDisplay(config));
  displays::State& s = displays::state();
  std::lock_guard lock(s.mutex);
  s.afterNextCount = std::move(built);
}

// Unlike the two one-off changes above, this stays in force until it is switched off or reset.
void failActiveDisplayList(bool fail) {
  displays::State& s = displays::state();
  std::lock_guard lock(s.mutex);
  s.listFails = fail;
}

}  // namespace macstub::control

using macstub::displays::findLocked;
using macstub::displays::state;

extern "C" {

// Serves both steps of the usual protocol: a null array asks for the count, a real one is filled
// with up to maxDisplays ids.
CGError CGGetActiveDisplayList(std::uint32_t maxDisplays, CGDirectDisplayID* activeDisplays,
                               std::uint32_t* displayCount) {
  macstub::process::connectWindowServer();
  if (displayCount == nullptr) return kCGErrorIllegalArgument;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  *displayCount = 0;
  // Returns with the count already at 0 and before the armed changes, which stay armed.
  if (s.listFails) return kCGErrorFailure;
  if (activeDisplays == nullptr) {
    *displayCount = static_cast<std::uint32_t>(s.list.size());
    // The swap comes after the count has been stored, so the caller leaves with the old number.
    if (s.afterNextCount) {
      s.list = std::move(*s.afterNextCount);
      s.afterNextCount.reset();
    }
    return kCGErrorSuccess;
  }
  if (s.unplugBeforeFill > 0) {
    // Capped at the list size so the subtraction can't wrap. Displays drop off the end and stay
    // gone for later calls.
    const std::size_t drop = std::min(s.unplugBeforeFill, s.list.size());
    s.list.resize(s.list.size() - drop);
    s.unplugBeforeFill = 0;
  }
  std::uint32_t written = 0;
  for (const auto& display : s.list) {
    // Stops at the caller's capacity; the count reported is then the number written, not the
    // number attached.
    if (written == maxDisplays) break;
    activeDisplays[written++] = display.config.id;
  }
  *displayCount = written;
  return kCGErrorSuccess;
}

// An unknown id gives the zero rectangle, not an error.
CGRect CGDisplayBounds(CGDirectDisplayID id) {
  macstub::process::connectWindowServer();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const auto* display = findLocked(s, id);
  return display != nullptr ? display->config.bounds : CGRectZero;
}

boolean_t CGDisplayIsMain(CGDirectDisplayID id) {
  macstub::process::connectWindowServer();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const auto* display = findLocked(s, id);
  return display != nullptr && display->config.isMain ? 1 : 0;
}

// Returns 0 when no display is marked as main; with several marked, the first in the list is used.
CGDirectDisplayID CGMainDisplayID(void) {
  macstub::process::connectWindowServer();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (const auto& display : s.list) {
    if (display.config.isMain) return display.config.id;
  }
  return 0;
}

// Follows the Copy rule: the caller owns the counted mode object and must release it. Null means
// an unknown id or a display configured without a mode.
CGDisplayModeRef CGDisplayCopyDisplayMode(CGDirectDisplayID id) {
  macstub::process::connectWindowServer();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const auto* display = findLocked(s, id);
  if (display == nullptr || !display->config.modeAvailable) return nullptr;
  auto* mode = new MacstubCGDisplayMode;
  mode->pixelWidth = static_cast<std::size_t>(display->pixelWidth);
  mode->pixelHeight = static_cast<std::size_t>(display->pixelHeight);
  // A configured point width overrides the one from the bounds, so a mode can disagree with the
  // display's actual size. Negative sizes become 0 before the unsigned conversion.
  mode->width = display->config.modePointWidth.value_or(
      static_cast<std::size_t>(std::max(0.0, display->config.bounds.size.width)));
  mode->height = static_cast<std::size_t>(std::max(0.0, display->config.bounds.size.height));
  return mode;
}

std::size_t CGDisplayModeGetWidth(CGDisplayModeRef mode) {
  return macstub::cf::as<MacstubCGDisplayMode>(mode, MacstubCGDisplayMode::typeId(), "CGDisplayModeGetWidth")->width;
}
std::size_t CGDisplayModeGetHeight(CGDisplayModeRef mode) {
  return macstub::cf::as<MacstubCGDisplayMode>(mode, MacstubCGDisplayMode::typeId(), "CGDisplayModeGetHeight")->height;
}
std::size_t CGDisplayModeGetPixelWidth(CGDisplayModeRef mode) {
  return macstub::cf::as<MacstubCGDisplayMode>(mode, MacstubCGDisplayMode::typeId(), "CGDisplayModeGetPixelWidth")
      ->pixelWidth;
}
std::size_t CGDisplayModeGetPixelHeight(CGDisplayModeRef mode) {
  return macstub::cf::as<MacstubCGDisplayMode>(mode, MacstubCGDisplayMode::typeId(), "CGDisplayModeGetPixelHeight")
      ->pixelHeight;
}

// Null is accepted and does nothing.
void CGDisplayModeRelease(CGDisplayModeRef mode) {
  if (mode != nullptr) CFRelease(mode);
}

}  // extern "C"

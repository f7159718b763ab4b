// Test controls of the simulated displays and their desktop pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "macstub/cg_display.h"

namespace macstub::control {

struct Rgba8 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

struct SimulatedDisplay {
  CGDirectDisplayID id = 1;
  CGRect bounds{{0, 0}, {1512, 982}};  // points
  double scale = 2.0;                  // backing pixels per point
  bool isMain = false;
  bool modeAvailable = true;              // false: CGDisplayCopyDisplayMode returns null
  std::optional<std::size_t> modePointWidth;  // overrides the mode's point width (bounds width)
};

// Replaces the displays, listed in this order by CGGetActiveDisplayList.
// Each gets a desktop of round(width x scale) x round(height x scale)
// pixels filled with defaultDesktopPixel. After reset: one main display,
// id 1, 1512 x 982 points at scale 2.
void setDisplays(const std::vector<SimulatedDisplay>& displays);
std::vector<SimulatedDisplay> displays();

// The desktop pattern a display starts with: r = x, g = y (low bytes),
// b = display id, opaque.
Rgba8 defaultDesktopPixel(CGDirectDisplayID display, std::int64_t x, std::int64_t y);

// Desktop pixels in the display's own pixel coordinates, straight (not
// premultiplied) colours. Alpha below 255 stands for partly transparent
// content: the whole-display capture ignores it (the screen is opaque),
// the composited capture hands it on.
void setDesktopPixel(CGDirectDisplayID display, std::int64_t x, std::int64_t y, Rgba8 pixel);
void fillDesktop(CGDirectDisplayID display, Rgba8 pixel);
std::optional<Rgba8> desktopPixel(CGDirectDisplayID display, std::int64_t x, std::int64_t y);

// The next filling query of the active list (a non-null list) first drops
// the last `count` displays, as when a display goes away between the
// counting query and the filling one.
void unplugDisplaysBeforeNextListFill(std::size_t count);
// Right after the next counting query (a null list), the displays become
// these: a display plugged in or unplugged between the two queries.
void changeDisplaysAfterNextCount(const std::vector<SimulatedDisplay>& displays);
// While set, CGGetActiveDisplayList fails (count 0), though displays and
// the main display's mode remain.
void failActiveDisplayList(bool fail);

}  // namespace macstub::control

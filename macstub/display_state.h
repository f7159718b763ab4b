// Internal to the stand-in: the simulated displays, shared by the display
// services, the capture functions and the screen-capture framework.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "macstub/display_control.h"

namespace macstub::displays {

struct Display {
  control::SimulatedDisplay config;
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  // pixelWidth x pixelHeight, rows top first; empty while the display
  // still shows its default pattern (built on the first change).
  std::vector<control::Rgba8> desktop;

  control::Rgba8 pixel(std::int64_t x, std::int64_t y) const {
    if (desktop.empty()) return control::defaultDesktopPixel(config.id, x, y);
    return desktop[static_cast<std::size_t>(y * pixelWidth + x)];
  }
  void materialize();
};

struct State {
  std::mutex mutex;
  std::vector<Display> list;
  std::size_t unplugBeforeFill = 0;
  std::optional<std::vector<Display>> afterNextCount;
  bool listFails = false;
};

State& state();  // lock state().mutex around every use

// Where the pointer ends up when sent to `point`: the point itself on a
// display, else the nearest point of the nearest display (the last point
// or row a display has, not its far edge). Unchanged with no display.
// Takes state().mutex.
CGPoint clampToDisplays(CGPoint point);

}  // namespace macstub::displays

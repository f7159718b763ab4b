// Pointer injection through XTest. Logical coordinates are root-window
// pixels divided by the desktop scale (display_geometry.h).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/backend/mouse_backend.h"
#include "linux/display_geometry.h"
#include "linux/x11_connection.h"

namespace kestrow::linux {

// X core button number for a button, or nothing for a value beyond Extra2.
std::optional<unsigned> xButtonFor(MouseButton button) noexcept;

// Wheel clicks for a scroll amount on one axis. Lines are clicks, rounded
// half away from zero; pixels are gathered in `pixelRemainder` and turn into
// one click per kPixelsPerWheelClick, so that small pixel amounts add up.
constexpr double kPixelsPerWheelClick = 10.0;
constexpr std::int64_t kMaxWheelClicksPerCall = 10000;
std::int64_t wheelClicks(double amount, ScrollUnit unit, double& pixelRemainder) noexcept;

class X11MouseBackend final : public backend::IMouseBackend {
 public:
  X11MouseBackend(X11Connection& connection, bool xtestAvailable, DisplayGeometry& geometry);
  X11MouseBackend(const X11MouseBackend&) = delete;
  X11MouseBackend& operator=(const X11MouseBackend&) = delete;

  // Session thread only.
  Result<void> warpCursor(LogicalPoint to) override;
  Result<void> moveRelative(double dx, double dy) override;
  Result<LogicalPoint> cursorPosition() override;
  // X has no click count: clients count clicks by their timing, so clickCount is not sent.
  Result<void> button(MouseButton button, ButtonAction action, std::int32_t clickCount) override;
  // Positive vertical scrolls up (button 4), positive horizontal right (button 7).
  Result<void> scroll(ScrollDelta delta) override;

  // Session end: lets go of every button this backend holds down.
  void releaseHeldButtons();

 private:
  Result<void> ready() const;
  Result<void> moveTo(double x, double y);
  Result<unsigned> physicalButton(unsigned logical);

  X11Connection& connection_;
  bool xtestAvailable_;
  DisplayGeometry& geometry_;
  std::vector<unsigned> heldButtons_;  // physical numbers, press order
  // Where the last motion of ours aimed, fractions included, so that relative
  // motion in steps below a pixel still adds up.
  std::optional<LogicalPoint> lastTarget_;
  double horizontalPixels_ = 0;
  double verticalPixels_ = 0;
};

}  // namespace kestrow::linux

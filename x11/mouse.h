// Pointer injection through XTest. Logical coordinates are root-window
// pixels divided by the desktop scale (display_geometry.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/backend/mouse_backend.h"
#include "x11/display_geometry.h"
#include "x11/injector.h"
#include "x11/x11_connection.h"

namespace kestrow::x11 {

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
  // Input goes through the process's injector for the display (null: the
  // server has no XTEST, input fails with Unsupported); connection is the
  // session's, for reading the position without one.
  X11MouseBackend(X11Connection& connection, std::shared_ptr<X11Injector> injector, DisplayGeometry& geometry);
  ~X11MouseBackend() override;
  X11MouseBackend(const X11MouseBackend&) = delete;
  X11MouseBackend& operator=(const X11MouseBackend&) = delete;

  // Any thread, one call at a time per session.
  Result<void> warpCursor(LogicalPoint to) override;
  Result<void> moveRelative(double dx, double dy) override;
  Result<LogicalPoint> cursorPosition() override;
  // X has no click count: clients count clicks by their timing, so clickCount is not sent.
  Result<void> button(MouseButton button, ButtonAction action, std::int32_t clickCount) override;
  // Positive vertical scrolls up (button 4), positive horizontal right (button 7).
  Result<void> scroll(ScrollDelta delta) override;

  // Session end: lets go of every button this session holds down.
  void releaseHeldButtons();

 private:
  Result<void> moveTo(X11Connection& connection, double x, double y);

  X11Connection& connection_;
  std::shared_ptr<X11Injector> injector_;
  std::uint64_t owner_ = 0;
  DisplayGeometry& geometry_;
  // Where the last motion of ours aimed, fractions included, so that relative
  // motion in steps below a pixel still adds up.
  std::optional<LogicalPoint> lastTarget_;
  double horizontalPixels_ = 0;
  double verticalPixels_ = 0;
};

}  // namespace kestrow::x11

// Logical and physical space on X11, in one place.
//
// Root-window pixels are the physical space. Logical coordinates are those
// pixels divided by the desktop scale: the window scale the desktop announces
// through XSETTINGS ("Gdk/WindowScalingFactor", written by the GNOME, Cinnamon,
// MATE, Xfce and Plasma settings daemons when the user picks a scale), 1.0
// without a settings manager. Xft.dpi is a font setting (120 is common at
// scale 1) and never changes the scale.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "core/types.h"
#include "x11/x11_connection.h"

union _XEvent;

namespace kestrow::x11 {

// The window scale in an XSETTINGS property value, or nothing when the value
// is malformed or has no usable "Gdk/WindowScalingFactor" (an integer 1..16).
std::optional<double> windowScaleFromXsettings(std::span<const std::uint8_t> settings);

// physical / scale, each component on its own.
LogicalPoint toLogical(double physicalX, double physicalY, double scale) noexcept;
LogicalRect toLogical(const PhysicalRect& rect, double scale) noexcept;
// The root pixel for a logical coordinate: nearest, halves away from zero,
// within X's 16-bit coordinate range; 0 for a value that is not finite.
std::int32_t toRootPixel(double logical, double scale) noexcept;

// Where a window is on its root, in pixels, and whether it is viewable;
// nothing when it does not exist. A window that vanishes meanwhile raises a
// BadWindow the connection's handler takes: call it inside checked() when
// the error matters.
struct WindowRect {
  PhysicalRect rect;
  bool viewable = false;
};
std::optional<WindowRect> readWindowRect(Display* display, unsigned long window);

// The size of a root window in pixels, which RandR may change at any time;
// one round trip. The lost-server error, or CaptureFailed when the size
// cannot be read.
Result<PhysicalSize> readRootSize(X11Connection& connection, unsigned long root);

// The desktop scale of one connection: read once, and read again only after
// the server announced a change (the settings manager's property changed,
// or a manager came or went). Not thread-safe: one per connection, used on
// that connection's thread.
class DisplayGeometry {
 public:
  explicit DisplayGeometry(X11Connection& connection);
  DisplayGeometry(const DisplayGeometry&) = delete;
  DisplayGeometry& operator=(const DisplayGeometry&) = delete;

  // The current scale. Looks for change notifications on the connection at
  // most every few milliseconds (each look may read the socket).
  double scale();
  // For a connection whose own loop takes every event (the recorder): hands
  // over one, so that a change is seen at the next scale().
  void notice(const _XEvent& event);

  LogicalPoint toLogical(double physicalX, double physicalY) { return x11::toLogical(physicalX, physicalY, scale()); }
  LogicalRect toLogical(const PhysicalRect& rect) { return x11::toLogical(rect, scale()); }
  std::int32_t toRootPixel(double logical) { return x11::toRootPixel(logical, scale()); }

 private:
  void findManager();
  void reread();
  bool concerns(const _XEvent& event) const;

  X11Connection& connection_;
  unsigned long root_ = 0;
  unsigned long selection_ = 0;      // _XSETTINGS_S<screen>
  unsigned long settingsAtom_ = 0;   // _XSETTINGS_SETTINGS
  unsigned long managerAtom_ = 0;    // MANAGER
  unsigned long manager_ = 0;        // the settings manager's window, 0 without one
  double scale_ = 1.0;
  bool stale_ = true;
  std::chrono::steady_clock::time_point lastLook_{};
};

}  // namespace kestrow::x11

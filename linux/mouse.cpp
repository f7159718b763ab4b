/*
 * Turns pointer requests in logical coordinates into XTest fake events on one X connection, and
 * reads the pointer position back. Moves, warps, button changes and scrolls pass the liveness and
 * extension check before they queue events, and end in a flush that sends them. State carried
 * between calls is the last unrounded target, the leftover scroll pixels per axis and the physical
 * buttons held down, which are let go together at the end.
 */
#include "linux/mouse.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace kestrow::linux {
namespace {

Error noXtest() { return Error::unsupported("pointer input: the X server has no XTEST extension"); }


}  // namespace

// X numbers the wheel directions 4 to 7, so the extra buttons start at 8. A value outside the
// enumerators gives nullopt, which button() reports as unmappable.
std::optional<unsigned> xButtonFor(MouseButton button) noexcept {
  switch (button) {
    case MouseButton::Left: return 1u;
    case MouseButton::Middle: return 2u;
    case MouseButton::Right: return 3u;
    case MouseButton::Extra1: return 8u;
    case MouseButton::Extra2: return 9u;
  }
  return std::nullopt;
}

std::int64_t wheelClicks(double amount, ScrollUnit unit, double& pixelRemainder) noexcept {
  // A NaN added to the remainder would stay there and spoil every later pixel scroll.
  if (!std::isfinite(amount)) return 0;
  double clicks = 0;
  if (unit == ScrollUnit::Pixel) {
    pixelRemainder += amount;
    // Truncation keeps the unspent part with its sign: two scrolls of 0.6 of a click each give 0,
    // then 1, and leave 0.2. Other units are rounded on their own and carry nothing over.
    clicks = std::trunc(pixelRemainder / kPixelsPerWheelClick);
    pixelRemainder -= clicks * kPixelsPerWheelClick;
  } else {
    clicks = std::round(amount);
  }
  // Clicks above the cap are dropped, not saved: the remainder has already been reduced by the
  // full count.
  const double limit = static_cast<double>(kMaxWheelClicksPerCall);
  return static_cast<std::int64_t>(std::clamp(clicks, -limit, limit));
}

X11MouseBackend::X11MouseBackend(X11Connection& connection, bool xtestAvailable, DisplayGeometry& geometry)
    : connection_(connection), xtestAvailable_(xtestAvailable), geometry_(geometry) {}

Result<void> X11MouseBackend::ready() const {
  if (auto alive = connection_.ensureAlive(); !alive) return alive;
  if (!xtestAvailable_) return noXtest();
  return {};
}

// Does no check of its own, so callers run ready() first.
Result<void> X11MouseBackend::moveTo(double x, double y) {
  // Screen -1: the screen the pointer is on, whose root the coordinates are in.
  const double scale = geometry_.scale();
  XTestFakeMotionEvent(connection_.display(), -1, toRootPixel(x, scale), toRootPixel(y, scale), CurrentTime);
  lastTarget_ = LogicalPoint{x, y};
  return connection_.flush();
}

Result<void> X11MouseBackend::warpCursor(LogicalPoint to) {
  if (auto ok = ready(); !ok) return ok;
  return moveTo(to.x, to.y);
}

Result<void> X11MouseBackend::moveRelative(double dx, double dy) {
  if (auto ok = ready(); !ok) return ok;
  // Absolute motion from the known position: XTest's relative motion would
  // go through the server's pointer acceleration.
  auto position = cursorPosition();
  if (!position.ok()) return std::move(position).error();
  LogicalPoint from = *position;
  const double scale = geometry_.scale();
  // The server reports whole pixels, so fractions survive only in lastTarget_. At scale 1, three
  // moves of 0.4 from 10 aim at 10.4, 10.8 and 11.2. If the pointer now sits on another pixel,
  // something else moved it and the reported position wins.
  if (lastTarget_ && toRootPixel(lastTarget_->x, scale) == toRootPixel(from.x, scale) &&
      toRootPixel(lastTarget_->y, scale) == toRootPixel(from.y, scale)) {
    from = *lastTarget_;
  }
  return moveTo(from.x + dx, from.y + dy);
}

Result<LogicalPoint> X11MouseBackend::cursorPosition() {
  if (auto alive = connection_.ensureAlive(); !alive) return std::move(alive).error();
  Display* display = connection_.display();
  ::Window root = 0;
  ::Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int windowX = 0;
  int windowY = 0;
  unsigned mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX,
                     &windowY, &mask)) {
    if (auto alive = connection_.ensureAlive(); !alive) return std::move(alive).error();
    // The pointer is on another screen: its root coordinates are still right.
  }
  // After a lost connection the zeros above would pass for a real position.
  if (auto alive = connection_.ensureAlive(); !alive) return std::move(alive).error();
  return geometry_.toLogical(rootX, rootY);
}

Result<unsigned> X11MouseBackend::physicalButton(unsigned logical) {
  // XTest presses physical buttons; the server's pointer mapping (left-handed
  // setups swap 1 and 3) decides which logical button that is.
  unsigned char map[256] = {};
  const int count = XGetPointerMapping(connection_.display(), map, 256);
  if (auto alive = connection_.ensureAlive(); !alive) return std::move(alive).error();
  // Entry i holds the logical number of physical button i + 1. With the mapping 3, 2, 1, logical 1
  // is found at i = 2 and gives physical 3.
  for (int i = 0; i < count; ++i) {
    if (map[i] == logical) return static_cast<unsigned>(i + 1);
  }
  return Error::unmappableInput("mouse button " + std::to_string(logical) +
                                " is not in the server's pointer mapping");
}

Result<void> X11MouseBackend::button(MouseButton button, ButtonAction action, std::int32_t) {
  if (auto ok = ready(); !ok) return ok;
  auto logical = xButtonFor(button);
  if (!logical) {
    return Error::unmappableInput("mouse button " + std::to_string(static_cast<int>(button)));
  }
  auto physical = physicalButton(*logical);
  if (!physical.ok()) return std::move(physical).error();
  const bool press = action == ButtonAction::Press;
  XTestFakeButtonEvent(connection_.display(), *physical, press ? True : False, CurrentTime);
  // Erasing first keeps a button listed once even when it is pressed twice.
  std::erase(heldButtons_, *physical);
  if (press) heldButtons_.push_back(*physical);
  return connection_.flush();
}

Result<void> X11MouseBackend::scroll(ScrollDelta delta) {
  if (auto ok = ready(); !ok) return ok;
  const std::int64_t vertical = wheelClicks(delta.vertical, delta.unit, verticalPixels_);
  const std::int64_t horizontal = wheelClicks(delta.horizontal, delta.unit, horizontalPixels_);
  auto clickWheel = [this](unsigned logical, std::int64_t count) -> Result<void> {
    // Returning before the lookup lets a vertical scroll work where the mapping has no horizontal
    // wheel buttons.
    if (count == 0) return {};
    auto physical = physicalButton(logical);
    if (!physical.ok()) return std::move(physical).error();
    for (std::int64_t i = 0; i < count; ++i) {
      XTestFakeButtonEvent(connection_.display(), *physical, True, CurrentTime);
      XTestFakeButtonEvent(connection_.display(), *physical, False, CurrentTime);
    }
    return {};
  };
  // Positive amounts scroll up (4) and right (7), negative ones down (5) and left (6).
  if (auto r = clickWheel(vertical > 0 ? 4u : 5u, vertical > 0 ? vertical : -vertical); !r) return r;
  if (auto r = clickWheel(horizontal > 0 ? 7u : 6u, horizontal > 0 ? horizontal : -horizontal); !r) {
    return r;
  }
  return connection_.flush();
}

void X11MouseBackend::releaseHeldButtons() {
  if (connection_.lost() || !xtestAvailable_) return;
  // Releases the latest press first. The list holds physical numbers, so no mapping lookup is
  // needed here.
  for (auto it = heldButtons_.rbegin(); it != heldButtons_.rend(); ++it) {
    XTestFakeButtonEvent(connection_.display(), *it, False, CurrentTime);
  }
  heldButtons_.clear();
  (void)connection_.flush();
}

}  // namespace kestrow::linux

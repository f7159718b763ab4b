#include "x11/mouse.h"

#include <X11/Xlib.h>
#include "x11/x11_library.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace kestrow::x11 {
namespace {

Error noXtest() { return Error::unsupported("pointer input: the X server has no XTEST extension"); }


}  // namespace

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
  if (!std::isfinite(amount)) return 0;
  double clicks = 0;
  if (unit == ScrollUnit::Pixel) {
    pixelRemainder += amount;
    clicks = std::trunc(pixelRemainder / kPixelsPerWheelClick);
    pixelRemainder -= clicks * kPixelsPerWheelClick;
  } else {
    clicks = std::round(amount);
  }
  const double limit = static_cast<double>(kMaxWheelClicksPerCall);
  return static_cast<std::int64_t>(std::clamp(clicks, -limit, limit));
}

namespace {

Result<LogicalPoint> queryPointer(X11Connection& connection, DisplayGeometry& geometry) {
  if (auto alive = connection.ensureAlive(); !alive) return std::move(alive).error();
  Display* display = connection.display();
  ::Window root = 0;
  ::Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int windowX = 0;
  int windowY = 0;
  unsigned mask = 0;
  // False: the pointer is on another screen, whose root coordinates are still right.
  (void)XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
  if (auto alive = connection.ensureAlive(); !alive) return std::move(alive).error();
  return geometry.toLogical(rootX, rootY);
}

// XTest presses physical buttons; the server's pointer mapping (left-handed
// setups swap 1 and 3) decides which logical button that is.
Result<unsigned> physicalButton(X11Connection& connection, unsigned logical) {
  unsigned char map[256] = {};
  const int count = XGetPointerMapping(connection.display(), map, 256);
  if (auto alive = connection.ensureAlive(); !alive) return std::move(alive).error();
  for (int i = 0; i < count; ++i) {
    if (map[i] == logical) return static_cast<unsigned>(i + 1);
  }
  return Error::unmappableInput("mouse button " + std::to_string(logical) +
                                " is not in the server's pointer mapping");
}

}  // namespace

X11MouseBackend::X11MouseBackend(X11Connection& connection, std::shared_ptr<X11Injector> injector,
                                 DisplayGeometry& geometry)
    : connection_(connection), injector_(std::move(injector)), geometry_(geometry) {
  if (injector_) owner_ = injector_->newOwner();
}

X11MouseBackend::~X11MouseBackend() { releaseHeldButtons(); }

Result<void> X11MouseBackend::moveTo(X11Connection& connection, double x, double y) {
  // On the screen the pointer is on, whose root coordinates these are.
  const double scale = geometry_.scale();
  lastTarget_ = LogicalPoint{x, y};
  return connection.sendFakeInput({X11Connection::FakeInput::Kind::Motion, 0,
                                   static_cast<std::int16_t>(toRootPixel(x, scale)),
                                   static_cast<std::int16_t>(toRootPixel(y, scale))});
}

Result<void> X11MouseBackend::warpCursor(LogicalPoint to) {
  if (!injector_) return noXtest();
  return injector_->run([&](X11Connection& connection, KeyboardState&) { return moveTo(connection, to.x, to.y); });
}

Result<void> X11MouseBackend::moveRelative(double dx, double dy) {
  if (!injector_) return noXtest();
  return injector_->run([&](X11Connection& connection, KeyboardState&) -> Result<void> {
    // Absolute motion from the known position: XTest's relative motion would
    // go through the server's pointer acceleration.
    auto position = queryPointer(connection, geometry_);
    if (!position.ok()) return std::move(position).error();
    LogicalPoint from = *position;
    const double scale = geometry_.scale();
    if (lastTarget_ && toRootPixel(lastTarget_->x, scale) == toRootPixel(from.x, scale) &&
        toRootPixel(lastTarget_->y, scale) == toRootPixel(from.y, scale)) {
      from = *lastTarget_;
    }
    return moveTo(connection, from.x + dx, from.y + dy);
  });
}

Result<LogicalPoint> X11MouseBackend::cursorPosition() {
  // On the injection connection when there is one: its round trip also
  // means the server has taken every input sent before.
  if (!injector_) return queryPointer(connection_, geometry_);
  return injector_->run(
      [&](X11Connection& connection, KeyboardState&) { return queryPointer(connection, geometry_); });
}

Result<void> X11MouseBackend::button(MouseButton button, ButtonAction action, std::int32_t) {
  if (!injector_) return noXtest();
  auto logical = xButtonFor(button);
  if (!logical) {
    return Error::unmappableInput("mouse button " + std::to_string(static_cast<int>(button)));
  }
  return injector_->run([&](X11Connection& connection, KeyboardState&) -> Result<void> {
    auto physical = physicalButton(connection, *logical);
    if (!physical.ok()) return std::move(physical).error();
    const bool press = action == ButtonAction::Press;
    injector_->noteHeld(owner_, X11Injector::Device::Button, *physical, press);
    using Kind = X11Connection::FakeInput::Kind;
    return connection.sendFakeInput({press ? Kind::ButtonDown : Kind::ButtonUp, *physical});
  });
}

Result<void> X11MouseBackend::scroll(ScrollDelta delta) {
  if (!injector_) return noXtest();
  const std::int64_t vertical = wheelClicks(delta.vertical, delta.unit, verticalPixels_);
  const std::int64_t horizontal = wheelClicks(delta.horizontal, delta.unit, horizontalPixels_);
  return injector_->run([&](X11Connection& connection, KeyboardState&) -> Result<void> {
    using Kind = X11Connection::FakeInput::Kind;
    // Clicks go out in batches of this many events: a call may click ten
    // thousand times per axis.
    std::array<X11Connection::FakeInput, 128> batch{};
    std::size_t batched = 0;
    auto clickWheel = [&](unsigned logical, std::int64_t count) -> Result<void> {
      if (count == 0) return {};
      auto physical = physicalButton(connection, logical);
      if (!physical.ok()) return std::move(physical).error();
      for (std::int64_t i = 0; i < count; ++i) {
        batch[batched++] = {Kind::ButtonDown, *physical};
        batch[batched++] = {Kind::ButtonUp, *physical};
        if (batched == batch.size()) {
          if (auto sent = connection.sendFakeInput(batch); !sent) return sent;
          batched = 0;
        }
      }
      return {};
    };
    if (auto r = clickWheel(vertical > 0 ? 4u : 5u, vertical > 0 ? vertical : -vertical); !r) return r;
    if (auto r = clickWheel(horizontal > 0 ? 7u : 6u, horizontal > 0 ? horizontal : -horizontal); !r) return r;
    if (batched == 0) return {};
    return connection.sendFakeInput(std::span(batch.data(), batched));
  });
}

void X11MouseBackend::releaseHeldButtons() {
  if (injector_) injector_->releaseHeldBy(owner_);
}

}  // namespace kestrow::x11

/*
 * Turns pointer requests into calls on the desktop session and keeps what the session cannot tell:
 * the last position set, the buttons held down and the fractions of wheel steps not yet sent.
 * Moves, buttons and scrolling call preparePointer before they send anything and pass its error
 * on. The position and the held buttons change only after the session accepted the event, so a
 * failed send leaves them as they were.
 */
#include "remote_desktop/mouse.h"

#include <algorithm>
#include <cmath>

namespace kestrow::remote_desktop {
namespace {

constexpr std::uint32_t kAxisVertical = 0;
constexpr std::uint32_t kAxisHorizontal = 1;
constexpr std::uint32_t kAxisSourceContinuous = 8;

// The stream of the monitor holding the point, or the nearest one's.
std::size_t streamFor(const FrameSources& streams, LogicalPoint p) {
  // The count stands for "none yet" and is returned as it is when there are no monitors;
  // warpCursor tests for it.
  std::size_t best = streams.count();
  double bestDistance = 0;
  for (std::size_t i = 0; i < streams.count(); ++i) {
    const MonitorStream& s = streams.monitor(i);
    const LogicalRect& r = s.monitor.logicalBounds;
    // Zero while the point is within the monitor's span, else the gap to the nearer edge: for a
    // span of 0 to 1920, x = 2000 gives 80 and x = -30 gives 30. Squared distances are enough for
    // comparing, and on a tie the earlier monitor stays.
    const double dx = std::max({r.origin.x - p.x, 0.0, p.x - (r.origin.x + r.size.width)});
    const double dy = std::max({r.origin.y - p.y, 0.0, p.y - (r.origin.y + r.size.height)});
    const double distance = dx * dx + dy * dy;
    if (best == streams.count() || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace

std::int32_t evdevButton(MouseButton button) noexcept {
  switch (button) {
    case MouseButton::Left: return 0x110;
    case MouseButton::Right: return 0x111;
    case MouseButton::Middle: return 0x112;
    case MouseButton::Extra1: return 0x113;  // BTN_SIDE, "back"
    case MouseButton::Extra2: return 0x114;  // BTN_EXTRA, "forward"
  }
  return 0;
}

RemoteDesktopMouseBackend::RemoteDesktopMouseBackend(DesktopSession& session) : session_(session) {}

Result<void> RemoteDesktopMouseBackend::warpCursor(LogicalPoint to) {
  if (auto ready = session_.preparePointer(); !ready) return ready;
  auto frames = session_.pointerFrames();
  if (!frames) return frames.error();
  const std::size_t index = streamFor(**frames, to);
  if (index == (*frames)->count()) return Error::platform("no monitor stream to place the pointer against");
  const MonitorStream* stream = &(*frames)->monitor(index);
  // Only the error matters here: the call makes sure the stream has a reader, without which the
  // compositor does not place the motion.
  if (auto reader = (*frames)->stream(index); !reader) return reader.error();
  const GnomeMonitor& m = stream->monitor;
  // Stream coordinates are the monitor's pixels; a point off every monitor
  // goes to the nearest one's edge, as the compositor would clamp it.
  const double x = std::clamp(to.x - m.logicalBounds.origin.x, 0.0, m.logicalBounds.size.width - 1) * m.scale;
  // With origin 0, height 720 and scale 1.5, a point at 100 becomes 150, and one at 900 is clamped
  // to 719 and becomes 1078.5.
  const double y = std::clamp(to.y - m.logicalBounds.origin.y, 0.0, m.logicalBounds.size.height - 1) * m.scale;
  if (auto sent = session_.pointerAbsolute(*stream, x, y); !sent) return sent;
  // Converted back from the clamped values, so a request beyond the edge records where the pointer
  // was put: 1078.5 / 1.5 is 719 again.
  position_ = {m.logicalBounds.origin.x + x / m.scale, m.logicalBounds.origin.y + y / m.scale};
  return {};
}

Result<void> RemoteDesktopMouseBackend::moveRelative(double dx, double dy) {
  if (auto ready = session_.preparePointer(); !ready) return ready;
  if (auto sent = session_.pointerRelative(dx, dy); !sent) return sent;
  // A running sum of what was sent, not a reading; the next warpCursor replaces it.
  position_ = {position_.x + dx, position_.y + dy};
  return {};
}

Result<LogicalPoint> RemoteDesktopMouseBackend::cursorPosition() { return position_; }

Result<void> RemoteDesktopMouseBackend::button(MouseButton button, ButtonAction action, std::int32_t) {
  const std::int32_t code = evdevButton(button);
  if (code == 0) return Error::unmappableInput("mouse button " + std::to_string(static_cast<int>(button)));
  const bool pressed = action == ButtonAction::Press;
  // Double clicks are counted by the compositor from the timing.
  if (auto ready = session_.preparePointer(); !ready) return ready;
  if (auto sent = session_.pointerButton(code, pressed); !sent) return sent;
  if (pressed) {
    // Kept as a set, so a repeated press needs one release, and releasing a button that is not
    // held changes nothing.
    held_.insert(code);
  } else {
    held_.erase(code);
  }
  return {};
}

Result<void> RemoteDesktopMouseBackend::scroll(ScrollDelta delta) {
  if (auto ready = session_.preparePointer(); !ready) return ready;
  // Positive vertical amounts scroll up, positive horizontal ones right;
  // Wayland's vertical axis counts down.
  if (delta.unit == ScrollUnit::Pixel) {
    if (delta.horizontal == 0 && delta.vertical == 0) return {};
    return session_.axis(delta.horizontal, -delta.vertical, kAxisSourceContinuous);
  }
  // Line amounts add up until a whole step is reached: 0.75 sends nothing, another 0.75 makes 1.5,
  // which sends one step and keeps 0.5. Truncation is toward zero, so scrolling the other way
  // behaves the same.
  lineRemainderX_ += delta.horizontal;
  lineRemainderY_ += delta.vertical;
  const double stepsX = std::trunc(lineRemainderX_);
  const double stepsY = std::trunc(lineRemainderY_);
  lineRemainderX_ -= stepsX;
  lineRemainderY_ -= stepsY;
  if (stepsY != 0) {
    if (auto sent = session_.axisDiscrete(kAxisVertical, static_cast<std::int32_t>(-stepsY)); !sent) return sent;
  }
  // Measured on mutter 43: a positive horizontal step scrolls left.
  if (stepsX != 0) {
    if (auto sent = session_.axisDiscrete(kAxisHorizontal, static_cast<std::int32_t>(-stepsX)); !sent) return sent;
  }
  return {};
}

void RemoteDesktopMouseBackend::releaseHeldButtons() {
  // A release that fails does not keep the others from being tried, and the set is emptied either
  // way.
  for (std::int32_t code : held_) (void)session_.pointerButton(code, false);
  held_.clear();
}

}  // namespace kestrow::remote_desktop

/*
 * Turns pointer requests into events of one virtual pointer. The calls that send input go through
 * usable() first, which reports a missing pointer or waits out the settling time; then they lock
 * the connection, send their events, close the group with a frame event and flush. held_ tracks
 * the pressed buttons so that they can be released at the end. The position is tracked rather than
 * read: warpCursor and moveRelative store where the cursor should be in a process-wide record, and
 * cursorPosition reads it back.
 */
#include "wayland/mouse.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

namespace kestrow::wayland {
namespace {

// Clients bind the seat's pointer only once it appears, which is when the
// virtual pointer is created.
constexpr auto kSettle = std::chrono::milliseconds(100);
// What one wheel click scrolls, in the axis events' units (as libinput reports a wheel).
constexpr double kAxisPerWheelClick = 15.0;
// Keeps the converted amount within the 24.8 fixed-point format of the axis events: 10000 clicks *
// 15 is 150000, while the format ends near 8.3 million.
constexpr double kMaxWheelClicksPerCall = 10000.0;

// Button codes as the virtual pointer's button request takes them. None is 0, which lets button()
// use 0 for a button it cannot map.
constexpr std::uint32_t kBtnLeft = 0x110;
constexpr std::uint32_t kBtnRight = 0x111;
constexpr std::uint32_t kBtnMiddle = 0x112;
constexpr std::uint32_t kBtnSide = 0x113;
constexpr std::uint32_t kBtnExtra = 0x114;

// The last position any session of this process set.
struct LastPosition {
  // Sessions lock different connection mutexes, so the shared record needs a mutex of its own. It
  // is taken inside the connection's mutex and held just for the read or write.
  std::mutex mutex;
  bool known = false;
  LogicalPoint point;
};
LastPosition& lastPosition() {
  static LastPosition last;
  return last;
}

void remember(LogicalPoint point) {
  auto& last = lastPosition();
  std::lock_guard lock(last.mutex);
  last.known = true;
  last.point = point;
}

// The far edges are exclusive, hence the - 1: in a box 1920 wide at origin 0, x = 5000 becomes
// 1919. An empty box returns the point unchanged, because std::clamp requires a lower bound no
// greater than the upper one.
LogicalPoint clampTo(const LogicalRect& box, LogicalPoint p) {
  if (box.size.width <= 0 || box.size.height <= 0) return p;
  return {std::clamp(p.x, box.origin.x, box.origin.x + box.size.width - 1),
          std::clamp(p.y, box.origin.y, box.origin.y + box.size.height - 1)};
}

}  // namespace

WaylandMouseBackend::WaylandMouseBackend(WaylandConnection& connection) : connection_(connection) {
  const Globals& g = connection.globals();
  if (g.pointerManager == nullptr || g.seat == nullptr) return;
  std::lock_guard lock(connection_.mutex());
  pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g.pointerManager, g.seat);
  (void)connection_.flush();
  // The wait is counted from the flush, when the request to create the pointer has been sent on
  // its way.
  readyAt_ = std::chrono::steady_clock::now() + kSettle;
}

WaylandMouseBackend::~WaylandMouseBackend() {
  // Comes before the lock below because it takes the same mutex itself.
  releaseHeldButtons();
  if (pointer_ != nullptr) {
    std::lock_guard lock(connection_.mutex());
    zwlr_virtual_pointer_v1_destroy(pointer_);
    (void)connection_.flush();
  }
}

// Waits at most once: the deadline is reset to the zero time point after the sleep. Callers run
// this before they lock the connection, so the mutex is not held during the sleep.
Result<void> WaylandMouseBackend::usable() {
  if (pointer_ == nullptr) {
    return Error::unsupported("pointer input: the Wayland compositor \"" + connection_.displayName() +
                              "\" offers no virtual pointer (zwlr_virtual_pointer_manager_v1)");
  }
  if (readyAt_ != std::chrono::steady_clock::time_point{}) {
    std::this_thread::sleep_until(readyAt_);
    readyAt_ = {};
  }
  return {};
}

Result<void> WaylandMouseBackend::warpCursor(LogicalPoint to) {
  if (auto ok = usable(); !ok) return ok;
  std::lock_guard lock(connection_.mutex());
  const LogicalRect box = connection_.layoutBounds();
  if (box.size.width < 1 || box.size.height < 1) {
    return Error::unsupported("pointer placement: the Wayland compositor has no outputs");
  }
  // Coordinates are sent relative to the layout's origin, since the request takes unsigned
  // numbers. With a layout 3840 wide that starts at x = -1920, a target of x = 0 is sent as 1920
  // out of 3840.
  const LogicalPoint at = clampTo(box, to);
  // The position as a fraction of the layout's extent.
  const auto x = static_cast<std::uint32_t>(std::lround(at.x - box.origin.x));
  const auto y = static_cast<std::uint32_t>(std::lround(at.y - box.origin.y));
  zwlr_virtual_pointer_v1_motion_absolute(pointer_, eventTime(), x, y, static_cast<std::uint32_t>(box.size.width),
                                          static_cast<std::uint32_t>(box.size.height));
  zwlr_virtual_pointer_v1_frame(pointer_);
  remember(at);
  return connection_.flush();
}

Result<void> WaylandMouseBackend::moveRelative(double dx, double dy) {
  if (auto ok = usable(); !ok) return ok;
  std::lock_guard lock(connection_.mutex());
  zwlr_virtual_pointer_v1_motion(pointer_, eventTime(), wl_fixed_from_double(dx), wl_fixed_from_double(dy));
  zwlr_virtual_pointer_v1_frame(pointer_);
  const LogicalRect box = connection_.layoutBounds();
  // Called with the connection's mutex held, so cursorPosition() must not lock that mutex. The new
  // position is an estimate: the old one plus the deltas, kept inside the layout.
  auto from = cursorPosition();
  if (from.ok()) remember(clampTo(box, {from->x + dx, from->y + dy}));
  return connection_.flush();
}

Result<LogicalPoint> WaylandMouseBackend::cursorPosition() {
  {
    auto& last = lastPosition();
    std::lock_guard lock(last.mutex);
    if (last.known) return last.point;
  }
  const auto& outputs = connection_.outputs();
  // Before any known position, the first output's centre is used: one of 1920x1080 placed at
  // (1920, 0) gives (2880, 540). Without outputs the answer is (0, 0).
  if (outputs.empty()) return LogicalPoint{0, 0};
  const Output& first = *outputs.front();
  return LogicalPoint{first.x + first.width / 2.0, first.y + first.height / 2.0};
}

Result<void> WaylandMouseBackend::button(MouseButton button, ButtonAction action, std::int32_t) {
  if (auto ok = usable(); !ok) return ok;
  std::uint32_t code = 0;
  switch (button) {
    case MouseButton::Left: code = kBtnLeft; break;
    case MouseButton::Right: code = kBtnRight; break;
    case MouseButton::Middle: code = kBtnMiddle; break;
    case MouseButton::Extra1: code = kBtnSide; break;
    case MouseButton::Extra2: code = kBtnExtra; break;
  }
  if (code == 0) return Error::unmappableInput("mouse button " + std::to_string(static_cast<int>(button)));
  // Click counts are the client's to make from the timing, as with a real mouse.
  const bool press = action == ButtonAction::Press;
  std::lock_guard lock(connection_.mutex());
  zwlr_virtual_pointer_v1_button(pointer_, eventTime(), code,
                                 press ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(pointer_);
  if (press) {
    held_.insert(code);
  } else {
    held_.erase(code);
  }
  return connection_.flush();
}

Result<void> WaylandMouseBackend::scroll(ScrollDelta delta) {
  if (auto ok = usable(); !ok) return ok;
  // A positive vertical amount scrolls up, a positive horizontal one right;
  // Wayland's axes count down and right.
  const double amounts[2] = {-delta.vertical, delta.horizontal};
  const std::uint32_t axes[2] = {WL_POINTER_AXIS_VERTICAL_SCROLL, WL_POINTER_AXIS_HORIZONTAL_SCROLL};
  std::lock_guard lock(connection_.mutex());
  bool any = false;
  const std::uint32_t time = eventTime();
  for (int i = 0; i < 2; ++i) {
    // An infinite, NaN or zero amount is skipped for its own axis; the other axis still scrolls.
    if (!std::isfinite(amounts[i]) || amounts[i] == 0) continue;
    if (delta.unit == ScrollUnit::Line) {
      const double clicks = std::clamp(amounts[i], -kMaxWheelClicksPerCall, kMaxWheelClicksPerCall);
      // Scrolling up by 3 lines gives -3 clicks, sent as axis value -45 with -3 discrete steps. An
      // amount of 0.4 rounds to no step, so it goes out as a plain axis event of 6, which keeps
      // the fraction.
      const auto discrete = static_cast<std::int32_t>(std::lround(clicks));
      // The source describes the whole frame, so it is sent once, ahead of the first axis event,
      // even when both axes scroll.
      if (!any) zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
      any = true;
      if (discrete != 0) {
        zwlr_virtual_pointer_v1_axis_discrete(pointer_, time, axes[i], wl_fixed_from_double(clicks * kAxisPerWheelClick),
                                              discrete);
      } else {
        zwlr_virtual_pointer_v1_axis(pointer_, time, axes[i], wl_fixed_from_double(clicks * kAxisPerWheelClick));
      }
    } else {
      if (!any) zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_CONTINUOUS);
      any = true;
      zwlr_virtual_pointer_v1_axis(pointer_, time, axes[i], wl_fixed_from_double(amounts[i]));
    }
  }
  // With nothing sent there is no group to close, and the call succeeds.
  if (!any) return {};
  zwlr_virtual_pointer_v1_frame(pointer_);
  return connection_.flush();
}

void WaylandMouseBackend::releaseHeldButtons() {
  // Does nothing when no button is held, so a repeated call sends no second release. Otherwise the
  // releases share one frame.
  if (pointer_ == nullptr || held_.empty()) return;
  std::lock_guard lock(connection_.mutex());
  for (std::uint32_t code : held_) {
    zwlr_virtual_pointer_v1_button(pointer_, eventTime(), code, WL_POINTER_BUTTON_STATE_RELEASED);
  }
  zwlr_virtual_pointer_v1_frame(pointer_);
  held_.clear();
  (void)connection_.flush();
}

}  // namespace kestrow::wayland

#include "mac/mouse.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace kestrow::mac {
namespace {

constexpr auto kHidEventTap = static_cast<CGEventTapLocation>(0);
constexpr auto kPrivateSourceState = static_cast<CGEventSourceStateID>(-1);
constexpr auto kClickStateField = static_cast<CGEventField>(1);
constexpr auto kDeltaXField = static_cast<CGEventField>(4);
constexpr auto kDeltaYField = static_cast<CGEventField>(5);

constexpr auto kLeftDown = static_cast<CGEventType>(1);
constexpr auto kLeftUp = static_cast<CGEventType>(2);
constexpr auto kRightDown = static_cast<CGEventType>(3);
constexpr auto kRightUp = static_cast<CGEventType>(4);
constexpr auto kMoved = static_cast<CGEventType>(5);
constexpr auto kLeftDragged = static_cast<CGEventType>(6);
constexpr auto kRightDragged = static_cast<CGEventType>(7);
constexpr auto kOtherDown = static_cast<CGEventType>(25);
constexpr auto kOtherUp = static_cast<CGEventType>(26);
constexpr auto kOtherDragged = static_cast<CGEventType>(27);

constexpr auto kPixelUnit = static_cast<CGScrollEventUnit>(0);
constexpr auto kLineUnit = static_cast<CGScrollEventUnit>(1);

// Half away from zero, clamped to the integer's range; NaN becomes 0 rather
// than whatever an out-of-range conversion would produce.
template <typename Int>
Int roundSaturated(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (rounded >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(rounded);
}

std::int32_t negateSaturated(std::int32_t value) {
  return value == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max() : -value;
}

struct MotionKind {
  CGEventType type;
  CGMouseButton buttonNumber;
};

CGMouseButton buttonNumber(std::uint32_t number) { return static_cast<CGMouseButton>(number); }

MotionKind motionKind(std::optional<MouseButton> dragged) {
  if (!dragged) return {kMoved, buttonNumber(0)};
  switch (*dragged) {
    case MouseButton::Left: return {kLeftDragged, buttonNumber(0)};
    case MouseButton::Right: return {kRightDragged, buttonNumber(1)};
    case MouseButton::Middle:
    case MouseButton::Extra1:
    case MouseButton::Extra2: return {kOtherDragged, buttonNumber(static_cast<std::uint32_t>(*dragged))};
  }
  return {kOtherDragged, buttonNumber(0)};
}

CGEventType buttonEventType(MouseButton button, bool press) {
  switch (button) {
    case MouseButton::Left: return press ? kLeftDown : kLeftUp;
    case MouseButton::Right: return press ? kRightDown : kRightUp;
    default: return press ? kOtherDown : kOtherUp;
  }
}

CGMouseButton platformButtonNumber(MouseButton button) {
  const auto value = static_cast<std::uint32_t>(button);
  return buttonNumber(value >= 1 && value <= 4 ? value : 0);
}

// A posted move takes effect a few milliseconds after the post; until then
// the system still reports the old location. Within this time the point
// posted last is the pointer's position.
constexpr std::chrono::milliseconds kPostedMoveSettles{60};

Result<LogicalPoint> systemLocation() {
  CGEventRef probe = CGEventCreate(nullptr);
  if (probe == nullptr) return Error::platform("CGEventCreate");
  const CGPoint location = CGEventGetLocation(probe);
  CFRelease(probe);
  return LogicalPoint{location.x, location.y};
}

}  // namespace

Result<LogicalPoint> MacMouseBackend::currentLocation() const {
  if (lastPosted_ && std::chrono::steady_clock::now() - lastPosted_->at < kPostedMoveSettles) return lastPosted_->to;
  return systemLocation();
}

MacMouseBackend::MacMouseBackend(const MacKeyboardBackend& keyboard) : keyboard_(keyboard) {
  source_ = CGEventSourceCreate(kPrivateSourceState);
  if (source_ != nullptr) CGEventSourceSetLocalEventsSuppressionInterval(source_, 0.0);
}

MacMouseBackend::~MacMouseBackend() {
  if (source_ != nullptr) CFRelease(source_);
}

std::optional<MouseButton> MacMouseBackend::dragButton() const {
  if (heldButtons_.empty()) return std::nullopt;
  return *heldButtons_.begin();
}

void MacMouseBackend::post(CGEventRef event) const {
  CGEventSetFlags(event, static_cast<CGEventFlags>(keyboard_.heldModifierFlags()));
  CGEventPost(kHidEventTap, event);
}

Result<void> MacMouseBackend::postMotion(LogicalPoint to,
                                         const std::optional<std::pair<std::int64_t, std::int64_t>>& deltas) {
  const MotionKind kind = motionKind(dragButton());
  CGEventRef event = CGEventCreateMouseEvent(source_, kind.type, CGPoint{to.x, to.y}, kind.buttonNumber);
  if (event == nullptr) return Error::platform("CGEventCreateMouseEvent");
  if (deltas) {
    CGEventSetIntegerValueField(event, kDeltaXField, deltas->first);
    CGEventSetIntegerValueField(event, kDeltaYField, deltas->second);
  }
  post(event);
  CFRelease(event);
  lastPosted_ = PostedMove{to, std::chrono::steady_clock::now()};
  return {};
}

Result<void> MacMouseBackend::warpCursor(LogicalPoint to) { return postMotion(to, std::nullopt); }

Result<void> MacMouseBackend::moveRelative(double dx, double dy) {
  auto from = currentLocation();
  if (!from) return std::move(from).error();
  return postMotion(LogicalPoint{from->x + dx, from->y + dy},
                    std::make_pair(roundSaturated<std::int64_t>(dx), roundSaturated<std::int64_t>(dy)));
}

Result<LogicalPoint> MacMouseBackend::cursorPosition() { return currentLocation(); }

Result<void> MacMouseBackend::button(MouseButton button, ButtonAction action, std::int32_t clickCount) {
  auto at = currentLocation();
  if (!at) return std::move(at).error();
  const bool press = action == ButtonAction::Press;
  CGEventRef event =
      CGEventCreateMouseEvent(source_, buttonEventType(button, press), CGPoint{at->x, at->y}, platformButtonNumber(button));
  if (event == nullptr) return Error::platform("CGEventCreateMouseEvent");
  CGEventSetIntegerValueField(event, kClickStateField, static_cast<std::int64_t>(clickCount));
  post(event);
  CFRelease(event);
  if (press)
    heldButtons_.insert(button);
  else
    heldButtons_.erase(button);
  return {};
}

Result<void> MacMouseBackend::scroll(ScrollDelta delta) {
  const CGScrollEventUnit units = delta.unit == ScrollUnit::Pixel ? kPixelUnit : kLineUnit;
  const std::int32_t vertical = roundSaturated<std::int32_t>(delta.vertical);
  const std::int32_t horizontal = roundSaturated<std::int32_t>(delta.horizontal);
  // The platform's second wheel scrolls left for positive amounts.
  CGEventRef event = CGEventCreateScrollWheelEvent(source_, units, 2, vertical, negateSaturated(horizontal));
  if (event == nullptr) return Error::platform("CGEventCreateScrollWheelEvent");
  post(event);
  CFRelease(event);
  return {};
}

}  // namespace kestrow::mac

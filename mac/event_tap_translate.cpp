#include "mac/event_tap_translate.h"

#include "mac/key_codes.h"

namespace kestrow::mac {
namespace {

enum : std::uint32_t {
  kLeftDown = 1,
  kLeftUp = 2,
  kRightDown = 3,
  kRightUp = 4,
  kMoved = 5,
  kLeftDragged = 6,
  kRightDragged = 7,
  kKeyDown = 10,
  kKeyUp = 11,
  kFlagsChanged = 12,
  kScrollWheel = 22,
  kOtherDown = 25,
  kOtherUp = 26,
  kOtherDragged = 27,
};

MouseButton otherButton(std::int64_t number) {
  if (number == 3) return MouseButton::Extra1;
  if (number == 4) return MouseButton::Extra2;
  return MouseButton::Middle;
}

// A platform horizontal amount (positive to the left) turned around; 0
// stays 0, never -0.
double towardsTheRight(std::int64_t platformAmount) {
  return platformAmount == 0 ? 0.0 : -static_cast<double>(platformAmount);
}

Key keyOf(const TapEventFields& event) { return macKeycodeToKey(static_cast<std::uint16_t>(event.keyCode & 0xFFFF)); }

}  // namespace

bool HeldKeys::toggle(Key key) {
  const std::size_t i = index(key);
  if (i >= bits_.size()) return false;
  bits_.flip(i);
  return bits_.test(i);
}

std::optional<InputEvent> translateTapEvent(const TapEventFields& event, HeldKeys& held) {
  const LogicalPoint at = event.location;
  switch (event.type) {
    case kLeftDown: return MouseButtonEvent{MouseButton::Left, true, at};
    case kLeftUp: return MouseButtonEvent{MouseButton::Left, false, at};
    case kRightDown: return MouseButtonEvent{MouseButton::Right, true, at};
    case kRightUp: return MouseButtonEvent{MouseButton::Right, false, at};
    case kMoved:
    case kLeftDragged:
    case kRightDragged:
    case kOtherDragged: return MouseMoveEvent{at};
    case kKeyDown:
    case kKeyUp: {
      const Key key = keyOf(event);
      if (key == Key::Unknown) return std::nullopt;
      return KeyEvent{key, event.type == kKeyDown};
    }
    case kFlagsChanged: {
      // The event's flags would say which modifiers are down, but not for
      // keys like Caps Lock whose events only come on presses; alternating
      // per key works for both.
      const Key key = keyOf(event);
      if (key == Key::Unknown) return std::nullopt;
      return KeyEvent{key, held.toggle(key)};
    }
    case kScrollWheel:
      // Positive horizontal amounts are to the right here, to the left on
      // the platform.
      if (event.scrollContinuous) {
        return ScrollEvent{ScrollDelta{towardsTheRight(event.scrollPixels2),
                                       static_cast<double>(event.scrollPixels1), ScrollUnit::Pixel},
                           at};
      }
      return ScrollEvent{ScrollDelta{towardsTheRight(event.scrollAxis2), static_cast<double>(event.scrollAxis1),
                                     ScrollUnit::Line},
                         at};
    case kOtherDown: return MouseButtonEvent{otherButton(event.buttonNumber), true, at};
    case kOtherUp: return MouseButtonEvent{otherButton(event.buttonNumber), false, at};
    default: return std::nullopt;
  }
}

}  // namespace kestrow::mac

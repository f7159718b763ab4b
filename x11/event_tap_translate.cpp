#include "x11/event_tap_translate.h"

namespace kestrow::x11 {

std::optional<InputEvent> translateButton(int button, bool down, LogicalPoint position) {
  ScrollDelta delta;
  switch (button) {
    case 1:
      return InputEvent{MouseButtonEvent{MouseButton::Left, down, position}};
    case 2:
      return InputEvent{MouseButtonEvent{MouseButton::Middle, down, position}};
    case 3:
      return InputEvent{MouseButtonEvent{MouseButton::Right, down, position}};
    case 8:
      return InputEvent{MouseButtonEvent{MouseButton::Extra1, down, position}};
    case 9:
      return InputEvent{MouseButtonEvent{MouseButton::Extra2, down, position}};
    case 4:
      delta.vertical = 1;
      break;
    case 5:
      delta.vertical = -1;
      break;
    case 6:
      delta.horizontal = -1;
      break;
    case 7:
      delta.horizontal = 1;
      break;
    default:
      // Buttons past 9 have no name of their own; as with the "other"
      // buttons elsewhere, they are reported as Middle.
      if (button < 1) return std::nullopt;
      return InputEvent{MouseButtonEvent{MouseButton::Middle, down, position}};
  }
  if (!down) return std::nullopt;  // a wheel click is one press and release
  delta.unit = ScrollUnit::Line;
  return InputEvent{ScrollEvent{delta, position}};
}

double axisToRoot(double value, double axisMin, double axisMax, std::int32_t rootExtent) {
  if (!(axisMax > axisMin)) return value;
  return (value - axisMin) * static_cast<double>(rootExtent) / (axisMax - axisMin + 1.0);
}

}  // namespace kestrow::x11

#include "linux/event_tap_translate.h"

#include "linux/key_codes.h"

namespace kestrow::linux {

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

std::array<Key, 256> keysByKeycode(const std::vector<std::string_view>& namesByKeycode) {
  std::array<Key, 256> keys{};
  keys.fill(Key::Unknown);
  for (Key key : allKeys()) {
    std::string_view name = xkbKeyName(key);
    if (name.empty()) continue;
    for (std::size_t code = 0; code < namesByKeycode.size() && code < keys.size(); ++code) {
      if (namesByKeycode[code] == name && keys[code] == Key::Unknown) keys[code] = key;
    }
  }
  return keys;
}

double axisToRoot(double value, double axisMin, double axisMax, std::int32_t rootExtent) {
  if (!(axisMax > axisMin)) return value;
  return (value - axisMin) * static_cast<double>(rootExtent) / (axisMax - axisMin + 1.0);
}

}  // namespace kestrow::linux

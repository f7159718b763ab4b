// Plain value records exchanged by the facades, the backends and the binding.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/key.h"

namespace kestrow {

// Logical space: points, 64-bit floats, origin at the main display's
// upper-left corner, y down. Pointer positions, monitor logical bounds and
// window frames are logical.
struct LogicalPoint {
  double x = 0;
  double y = 0;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct LogicalRect {
  LogicalPoint origin;
  LogicalSize size;
};

// Physical space: device pixels, 32-bit signed. Capture regions, physical
// monitor bounds, pixel reads and the desktop's virtual bounds are physical.
struct PhysicalPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct PhysicalSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};
struct PhysicalRect {
  PhysicalPoint origin;
  PhysicalSize size;
};

constexpr bool operator==(const PhysicalPoint& a, const PhysicalPoint& b) { return a.x == b.x && a.y == b.y; }
constexpr bool operator==(const PhysicalSize& a, const PhysicalSize& b) {
  return a.width == b.width && a.height == b.height;
}
constexpr bool operator==(const PhysicalRect& a, const PhysicalRect& b) {
  return a.origin == b.origin && a.size == b.size;
}
constexpr bool isEmpty(const PhysicalRect& r) { return r.size.width < 1 || r.size.height < 1; }

struct Monitor {
  std::uint32_t id = 0;  // the platform's display identifier
  std::string name;
  bool isPrimary = false;
  LogicalRect logicalBounds;
  PhysicalRect physicalBounds;
  double scaleFactor = 1.0;  // physical pixels per logical point
};

struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;
};
static_assert(sizeof(Rgba) == 4, "Rgba is four bytes with nothing between them");
constexpr bool operator==(const Rgba& p, const Rgba& q) {
  return p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a;
}

// Values above Extra2 can arrive from JavaScript; the backend decides.
enum class MouseButton : std::uint8_t { Left = 0, Right = 1, Middle = 2, Extra1 = 3, Extra2 = 4 };
enum class ButtonAction : std::uint8_t { Press = 0, Release = 1 };
enum class ScrollUnit : std::uint8_t { Line = 0, Pixel = 1 };

struct ScrollDelta {
  double horizontal = 0;
  double vertical = 0;
  ScrollUnit unit = ScrollUnit::Line;
};

// The modifier set of Keyboard::tap. Bits 0x20, 0x40, 0x80 name nothing.
enum class Modifiers : std::uint8_t {
  None = 0x00,
  Shift = 0x01,
  Control = 0x02,
  Alt = 0x04,
  Meta = 0x08,
  CapsLock = 0x10,
};
constexpr Modifiers operator|(Modifiers a, Modifiers b) {
  return static_cast<Modifiers>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool hasModifier(Modifiers set, Modifiers flag) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(flag)) != 0;
}

struct KeyEvent {
  Key key = Key::Unknown;
  bool down = false;
};
struct MouseMoveEvent {
  LogicalPoint position;
};
struct MouseButtonEvent {
  MouseButton button = MouseButton::Left;
  bool down = false;
  LogicalPoint position;
};
struct ScrollEvent {
  ScrollDelta delta;
  LogicalPoint position;
};

// Alternative indices are fixed: 0 key, 1 mouseMove, 2 mouseButton, 3 scroll.
using InputEvent = std::variant<KeyEvent, MouseMoveEvent, MouseButtonEvent, ScrollEvent>;

}  // namespace kestrow

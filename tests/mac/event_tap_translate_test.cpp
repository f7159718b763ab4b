// The tap's translation of platform events, from a table of cases.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "mac/event_tap_translate.h"

namespace kestrow::mac {
namespace {

constexpr LogicalPoint kAt{-12.5, 840.25};

TapEventFields fields(std::uint32_t type, std::int64_t keyCode = 0, std::int64_t button = 0, std::int64_t axis1 = 0,
                      std::int64_t axis2 = 0) {
  return TapEventFields{type, kAt, keyCode, button, axis1, axis2};
}

// A continuous (trackpad) scroll: pixel deltas with the platform's signs
// (positive horizontal is left), line deltas 0.
TapEventFields pixelScroll(std::int64_t vertical, std::int64_t right) {
  TapEventFields event = fields(22);
  event.scrollContinuous = true;
  event.scrollPixels1 = vertical;
  event.scrollPixels2 = -right;
  return event;
}

bool sameEvent(const InputEvent& a, const InputEvent& b) {
  if (a.index() != b.index()) return false;
  auto samePoint = [](LogicalPoint p, LogicalPoint q) { return p.x == q.x && p.y == q.y; };
  switch (a.index()) {
    case 0: {
      const auto &x = std::get<KeyEvent>(a), &y = std::get<KeyEvent>(b);
      return x.key == y.key && x.down == y.down;
    }
    case 1: return samePoint(std::get<MouseMoveEvent>(a).position, std::get<MouseMoveEvent>(b).position);
    case 2: {
      const auto &x = std::get<MouseButtonEvent>(a), &y = std::get<MouseButtonEvent>(b);
      return x.button == y.button && x.down == y.down && samePoint(x.position, y.position);
    }
    default: {
      const auto &x = std::get<ScrollEvent>(a), &y = std::get<ScrollEvent>(b);
      return x.delta.horizontal == y.delta.horizontal && x.delta.vertical == y.delta.vertical &&
             x.delta.unit == y.delta.unit && samePoint(x.position, y.position);
    }
  }
}

struct Case {
  const char* name;
  TapEventFields input;
  std::optional<InputEvent> expected;
};

TEST(TapEventTranslation, EachTypeGivesItsRecord) {
  const Case cases[] = {
      {"left down", fields(1), MouseButtonEvent{MouseButton::Left, true, kAt}},
      {"left up", fields(2), MouseButtonEvent{MouseButton::Left, false, kAt}},
      {"right down", fields(3), MouseButtonEvent{MouseButton::Right, true, kAt}},
      {"right up", fields(4), MouseButtonEvent{MouseButton::Right, false, kAt}},
      {"moved", fields(5), MouseMoveEvent{kAt}},
      {"left dragged", fields(6), MouseMoveEvent{kAt}},
      {"right dragged", fields(7), MouseMoveEvent{kAt}},
      {"other dragged", fields(27, 0, 2), MouseMoveEvent{kAt}},
      {"key down A", fields(10, 0x00), KeyEvent{Key::A, true}},
      {"key up A", fields(11, 0x00), KeyEvent{Key::A, false}},
      {"key code masked to 16 bits", fields(10, 0x7'0000'0024), KeyEvent{Key::Enter, true}},
      {"key down unmapped code", fields(10, 0x3F), std::nullopt},
      {"key up past the table", fields(11, 0x80), std::nullopt},
      {"scroll 3 lines down", fields(22, 0, 0, 3, 0), ScrollEvent{{0.0, 3.0, ScrollUnit::Line}, kAt}},
      {"scroll 2 lines right (the platform's -2)", fields(22, 0, 0, 0, -2),
       ScrollEvent{{2.0, 0.0, ScrollUnit::Line}, kAt}},
      {"trackpad scroll in pixels, line deltas 0", pixelScroll(-7, 30),
       ScrollEvent{{30.0, -7.0, ScrollUnit::Pixel}, kAt}},
      {"other down 2", fields(25, 0, 2), MouseButtonEvent{MouseButton::Middle, true, kAt}},
      {"other down 3", fields(25, 0, 3), MouseButtonEvent{MouseButton::Extra1, true, kAt}},
      {"other up 4", fields(26, 0, 4), MouseButtonEvent{MouseButton::Extra2, false, kAt}},
      {"other down 5", fields(25, 0, 5), MouseButtonEvent{MouseButton::Middle, true, kAt}},
      {"other up 0", fields(26, 0, 0), MouseButtonEvent{MouseButton::Middle, false, kAt}},
      {"null event", fields(0), std::nullopt},
      {"tablet pointer", fields(23), std::nullopt},
      {"disabled notice", fields(0xFFFFFFFE), std::nullopt},
  };
  for (const auto& c : cases) {
    HeldKeys held;
    const auto got = translateTapEvent(c.input, held);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_TRUE(sameEvent(*got, *c.expected)) << c.name;
    }
  }
}

TEST(TapEventTranslation, MaskSelectsExactlyTheTranslatedTypes) {
  for (std::uint32_t type = 0; type < 64; ++type) {
    HeldKeys held;
    const bool translated = translateTapEvent(fields(type, 0x00), held).has_value();
    EXPECT_EQ(translated, (kTapEventMask >> type & 1) != 0) << "type " << type;
  }
}

TEST(TapEventTranslation, FlagsChangedAlternatesPerKey) {
  HeldKeys held;
  auto flagsChanged = [&](std::uint16_t code) {
    const auto event = translateTapEvent(fields(12, code), held);
    return event ? std::optional<KeyEvent>(std::get<KeyEvent>(*event)) : std::nullopt;
  };
  const std::uint16_t leftShift = 0x38, capsLock = 0x39, rightShift = 0x3C;
  EXPECT_TRUE(flagsChanged(leftShift)->down);
  EXPECT_TRUE(flagsChanged(rightShift)->down) << "the other side is a key of its own";
  EXPECT_FALSE(flagsChanged(leftShift)->down);
  EXPECT_FALSE(flagsChanged(rightShift)->down);
  // Caps Lock's events come on presses only: one press reads down, the next up.
  EXPECT_TRUE(flagsChanged(capsLock)->down);
  EXPECT_FALSE(flagsChanged(capsLock)->down);
  EXPECT_EQ(flagsChanged(leftShift)->key, Key::LeftShift);

  EXPECT_FALSE(flagsChanged(0x3F)) << "unmapped code";
  EXPECT_FALSE(held.contains(Key::Unknown));
  held.clear();
  EXPECT_TRUE(flagsChanged(leftShift)->down) << "held down before clear, reported down again after";
}

}  // namespace
}  // namespace kestrow::mac

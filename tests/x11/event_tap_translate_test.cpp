// The tap's translations of X button numbers, key names and axes.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "x11/event_tap_translate.h"

namespace kestrow::x11 {
namespace {

TEST(TranslateButton, ButtonsAndWheelClicksFollowTheMacOsModel) {
  const LogicalPoint at{12, 34};
  struct Case {
    int button;
    MouseButton expected;
  };
  const Case buttons[] = {{1, MouseButton::Left},     {2, MouseButton::Middle}, {3, MouseButton::Right},
                          {8, MouseButton::Extra1},   {9, MouseButton::Extra2}, {12, MouseButton::Middle}};
  for (const Case& c : buttons) {
    for (bool down : {true, false}) {
      auto event = translateButton(c.button, down, at);
      ASSERT_TRUE(event.has_value()) << c.button;
      const auto& button = std::get<MouseButtonEvent>(*event);
      EXPECT_EQ(button.button, c.expected) << c.button;
      EXPECT_EQ(button.down, down);
      EXPECT_EQ(button.position.x, 12);
      EXPECT_EQ(button.position.y, 34);
    }
  }
  // Positive vertical is up (button 4), positive horizontal is right (7).
  struct Wheel {
    int button;
    double horizontal;
    double vertical;
  };
  const Wheel wheels[] = {{4, 0, 1}, {5, 0, -1}, {6, -1, 0}, {7, 1, 0}};
  for (const Wheel& w : wheels) {
    auto press = translateButton(w.button, true, at);
    ASSERT_TRUE(press.has_value());
    const auto& scroll = std::get<ScrollEvent>(*press);
    EXPECT_EQ(scroll.delta.horizontal, w.horizontal) << w.button;
    EXPECT_EQ(scroll.delta.vertical, w.vertical) << w.button;
    EXPECT_EQ(scroll.delta.unit, ScrollUnit::Line);
    EXPECT_FALSE(translateButton(w.button, false, at).has_value()) << "release of wheel button " << w.button;
  }
  EXPECT_FALSE(translateButton(0, true, at).has_value());
}

TEST(AxisToRoot, AbsoluteAxesScaleOntoTheRootAndRelativeOnesPassThrough) {
  EXPECT_DOUBLE_EQ(axisToRoot(640, -1, -1, 1920), 640);    // no range: already root pixels
  EXPECT_DOUBLE_EQ(axisToRoot(0, 0, 32767, 1920), 0);
  EXPECT_DOUBLE_EQ(axisToRoot(16384, 0, 32767, 1920), 960);
}

}  // namespace
}  // namespace kestrow::x11

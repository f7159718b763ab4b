// What a separate X client receives when the session moves, clicks and scrolls.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/mouse.h"
#include "input_fixture.h"
#include "x11/mouse.h"

namespace kestrow::testing {
namespace {

// Drives the session's mouse and keyboard, then compares the text lines that a separate observer
// window printed for them. The fixture supplies the session and the observer, and only() cuts
// their mixed output down to the kind of line a test is about. Expected values are therefore what
// an X client is told, after any button mapping, and not what the session believes it sent. The
// wheel arithmetic is also tested on its own, without a server.
std::vector<std::string> only(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    // rfind with position 0 can match only at the start of the line.
    if (line.rfind(prefix, 0) == 0) kept.push_back(line);
  }
  return kept;
}

TEST_F(InputTest, AbsoluteAndRelativeMotionLandWhereAsked) {
  // Each coordinate rounds to the nearest pixel: 123.4 becomes 123 and 456.6 becomes 457.
  ASSERT_TRUE(session_->mouse().move({123.4, 456.6}).ok());
  EXPECT_EQ(only(received(), "motion"), std::vector<std::string>{"motion 123 457"});
  // Half-pixel steps add up instead of rounding away.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(session_->mouse().moveBy(0.5, -0.5).ok());
  // Ten half steps make 5 pixels: x goes from 123 to 128, y from 457 to 452.
  auto position = session_->mouse().position();
  ASSERT_TRUE(position.ok());
  EXPECT_EQ(position->x, 128);
  EXPECT_EQ(position->y, 452);
  // A missing number from JavaScript arrives as NaN: refused, the pointer stays.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Both calls run before the first check. Each has one finite coordinate, so a single bad one
  // must refuse the whole move.
  for (auto result : {session_->mouse().move({nan, 10}), session_->mouse().moveBy(0, INFINITY)}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, ErrorCode::InvalidArgument);
  }
  EXPECT_EQ(session_->mouse().position()->x, 128);
}

TEST_F(InputTest, ButtonsArriveWithTheirXNumbers) {
  ASSERT_TRUE(session_->mouse().move({300, 200}).ok());
  struct Row {
    MouseButton button;
    const char* expected;
  };
  // The extra buttons start at 8 because X uses 4 to 7 for the wheel directions.
  const Row rows[] = {{MouseButton::Left, "button down 1 300 200"},
                      {MouseButton::Middle, "button down 2 300 200"},
                      {MouseButton::Right, "button down 3 300 200"},
                      {MouseButton::Extra1, "button down 8 300 200"},
                      {MouseButton::Extra2, "button down 9 300 200"}};
  for (const Row& row : rows) {
    ASSERT_TRUE(session_->mouse().click(row.button).ok());
    auto buttons = only(received(), "button");
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0], row.expected);
  }
  auto beyond = session_->mouse().click(static_cast<MouseButton>(5));
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().code, ErrorCode::UnmappableInput);
}

TEST_F(InputTest, LeftStaysLeftUnderALeftHandedPointerMapping) {
  // Physical button 1 now arrives as 3 and physical 3 as 1, so a client sees Left only if physical
  // 3 is pressed.
  run("xmodmap -e 'pointer = 3 2 1'");
  ASSERT_TRUE(session_->mouse().move({300, 200}).ok());
  ASSERT_TRUE(session_->mouse().click(MouseButton::Left).ok());
  auto buttons = only(received(), "button down");
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0], "button down 1 300 200");
}

TEST_F(InputTest, ScrollFollowsTheMacSignConvention) {
  ASSERT_TRUE(session_->mouse().move({300, 200}).ok());
  struct Row {
    ScrollDelta delta;
    std::vector<std::string> buttons;
  };
  const Row rows[] = {
      {{0, 2, ScrollUnit::Line}, {"button down 4", "button down 4"}},  // up
      {{0, -1, ScrollUnit::Line}, {"button down 5"}},                  // down
      {{1, 0, ScrollUnit::Line}, {"button down 7"}},                   // right
      {{-1.5, 0, ScrollUnit::Line}, {"button down 6", "button down 6"}},  // left, half away from zero
      {{0, 0.4, ScrollUnit::Line}, {}},
      // Many clicks go out in batches: one full and a part, and two axes
      // that together fill one batch exactly.
      {{0, 70, ScrollUnit::Line}, std::vector<std::string>(70, "button down 4")},
      {{10, 54, ScrollUnit::Line}, [] {
         // Vertical clicks are expected before horizontal ones: 54 and 10 make 64, while the 70
         // above runs 6 past that.
         std::vector<std::string> downs(54, "button down 4");
         downs.insert(downs.end(), 10, "button down 7");
         return downs;
       }()},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(session_->mouse().scroll(row.delta).ok());
    std::vector<std::string> downs;
    // "button down 4" is 13 characters long, so this drops the coordinates; it relies on wheel
    // buttons having one digit.
    for (const auto& line : only(received(), "button down")) downs.push_back(line.substr(0, 13));
    EXPECT_EQ(downs, row.buttons) << row.delta.horizontal << "," << row.delta.vertical;
  }
}

TEST(WheelClicks, PixelsGatherIntoClicksAndLinesRound) {
  struct Row {
    double amount;
    ScrollUnit unit;
    std::int64_t clicks;
    double remainderAfter;
  };
  // Shared by all rows, so their order matters: 25 pixels give 2 clicks and leave 5, 4 more make
  // 9, and 1 more completes the next click. Non-finite amounts must leave it at 0, or later sums
  // would be spoiled.
  double remainder = 0;
  const Row rows[] = {
      {25, ScrollUnit::Pixel, 2, 5},  {4, ScrollUnit::Pixel, 0, 9},  {1, ScrollUnit::Pixel, 1, 0},
      {-12, ScrollUnit::Pixel, -1, -2}, {2, ScrollUnit::Pixel, 0, 0}, {2.5, ScrollUnit::Line, 3, 0},
      {-2.5, ScrollUnit::Line, -3, 0}, {1e12, ScrollUnit::Line, x11::kMaxWheelClicksPerCall, 0},
      {std::numeric_limits<double>::quiet_NaN(), ScrollUnit::Line, 0, 0},
      {static_cast<double>(INFINITY), ScrollUnit::Pixel, 0, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(x11::wheelClicks(row.amount, row.unit, remainder), row.clicks) << row.amount;
    EXPECT_DOUBLE_EQ(remainder, row.remainderAfter) << row.amount;
  }
}

TEST_F(InputTest, SessionEndReleasesHeldKeysAndButtonsAndRestoresTheKeymap) {
  const std::string keymapBefore = run("xmodmap -pke");
  ASSERT_TRUE(session_->mouse().move({300, 200}).ok());
  ASSERT_TRUE(session_->keyboard().press(Key::LeftShift).ok());
  ASSERT_TRUE(session_->keyboard().press(Key::A).ok());
  ASSERT_TRUE(session_->mouse().press(MouseButton::Right).ok());
  ASSERT_TRUE(session_->keyboard().typeText("\xE2\x82\xAC\xF0\x9F\x98\x80").ok());  // off the keymap
  received();
  // Without this check the final comparison would also pass if typing had never changed the
  // keymap.
  EXPECT_NE(run("xmodmap -pke"), keymapBefore);  // the spare keys are bound now

  // Shift, A and the right button are still down here; ending the session has to let go of them.
  session_.reset();
  auto lines = observer_->sync();
  std::vector<std::string> releases;
  for (const auto& line : lines) {
    if (line.rfind("key up", 0) == 0 || line.rfind("button up", 0) == 0) releases.push_back(line);
  }
  // The button comes first, then the keys in reverse order of pressing. A shows as 0x61 despite
  // Shift because the observer looks up the unshifted keysym for releases.
  EXPECT_EQ(releases, (std::vector<std::string>{"button up 3 300 200", "key up 38 0x61", "key up 50 0xffe1"}));
  EXPECT_EQ(run("xmodmap -pke"), keymapBefore);
}

}  // namespace
}  // namespace kestrow::testing

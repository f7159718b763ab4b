/*
 * Pins down how one smooth move or drag becomes single warps and pauses. A real Mouse runs over a
 * FakeMouse, and warps, buttons and pauses share one CallLog, so their order can be compared. The
 * motion starts by reading the position, so a test sets fake.cursor first; each successful warp
 * then moves that cursor. In MouseMoveOptions the first number is the total time in milliseconds
 * and the second the step count, where 0 derives the count from the distance.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/mouse.h"
#include "tests/fake/fake_backend.h"

namespace kestrow {
namespace {

using ::testing::ElementsAre;

class SmoothMotionTest : public ::testing::Test {
 protected:
  // Returns the log without the lines that begin with the prefix; rfind at position 0 matches only
  // there.
  std::vector<std::string> callsWithout(const std::string& prefix) const {
    std::vector<std::string> kept;
    for (const std::string& call : log.calls()) {
      if (call.rfind(prefix, 0) != 0) kept.push_back(call);
    }
    return kept;
  }

  // Members are built in this order and destroyed in reverse, so the log has to stay above those
  // that refer to it.
  CallLog log;
  RecordPauses recordPauses{log};
  FakeMouse fake{log};
  Mouse mouse{&fake};
};

// 100 points and 100 ms over 4 steps give 25 of each. The last warp is followed by a pause too.
TEST_F(SmoothMotionTest, EqualStepsEachFollowedByThePause) {
  fake.cursor = {0, 0};
  EXPECT_TRUE(mouse.moveSmooth({100, 0}, MouseMoveOptions{100, 4}).ok());
  EXPECT_THAT(log.calls(), ElementsAre("position", "warp 25,0", "pause 25ms", "warp 50,0", "pause 25ms",
                                       "warp 75,0", "pause 25ms", "warp 100,0", "pause 25ms"));
}

// A derived count is the distance divided by 4, rounded, and kept within 1 to 200. The pause is
// the duration divided by the count in whole milliseconds: 130 / 13 is 10, and 10 / 4 is 2. A
// result of 0 or less means no pause at all.
TEST_F(SmoothMotionTest, StepCountAndPauseByTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    LogicalPoint from;
    LogicalPoint to;
    MouseMoveOptions options;
    std::size_t warps;
    std::size_t pauses;
    std::string pause;  // the length of each pause, when there are any
  } cases[] = {
      {{0, 0}, {30, 40}, {130, 0}, 13, 13, "pause 10ms"},   // distance 50: 12.5 rounds up
      {{0, 0}, {5.9, 0}, {7, 0}, 1, 1, "pause 7ms"},        // below 6 points: one step
      {{0, 0}, {797.9, 0}, {0, 0}, 199, 0, ""},             // 199.475
      {{0, 0}, {798, 0}, {0, 0}, 200, 0, ""},               // 199.5 rounds up
      {{0, 0}, {3000, 0}, {400, 0}, 200, 200, "pause 2ms"}, // capped at 200
      {{10, 10}, {10, 10}, {300, 0}, 1, 1, "pause 300ms"},  // no distance: one step
      {{0, 0}, {10, 0}, {10, 4}, 4, 4, "pause 2ms"},
      {{0, 0}, {10, 0}, {3, 4}, 4, 0, ""},                  // 3 / 4 is 0: no pauses
      {{0, 0}, {10, 0}, {-100, 4}, 4, 0, ""},               // negative duration: no pauses
      {{0, 0}, {10, 0}, {500, 1}, 1, 1, "pause 500ms"},
      {{0, 0}, {1e6, 1e6}, {0, 1000}, 1000, 0, ""},         // an explicit count is not capped
      // A position that is not a number gives one step rather than an
      // undefined integer conversion.
      {{nan, 0}, {10, 0}, {5, 0}, 1, 1, "pause 5ms"},
  };
  for (const auto& c : cases) {
    log.clear();
    // The warps are kept apart from the log, so clearing the log does not empty them.
    fake.warps.clear();
    // Without this the case would start at the previous case's target.
    fake.cursor = c.from;
    ASSERT_TRUE(mouse.moveSmooth(c.to, c.options).ok());
    const auto calls = log.calls();
    std::size_t pauses = 0;
    for (const std::string& call : calls) {
      if (call.rfind("pause", 0) == 0) {
        ++pauses;
        EXPECT_EQ(call, c.pause);
      }
    }
    EXPECT_EQ(fake.warps.size(), c.warps) << describe(c.to);
    EXPECT_EQ(pauses, c.pauses) << describe(c.to);
  }
}

TEST_F(SmoothMotionTest, StepsLieEvenlyOnTheLineAndEndOnTheTarget) {
  fake.cursor = {-100, 50};
  ASSERT_TRUE(mouse.moveSmooth({200, -250}, MouseMoveOptions{0, 0}).ok());
  // Distance 424.26: 106 steps.
  ASSERT_EQ(fake.warps.size(), 106u);
  for (std::size_t i = 0; i < fake.warps.size(); ++i) {
    // Step i ends at (i + 1) / 106 of the way, so the first warp has already left the start and
    // the last has t = 1.
    const double t = static_cast<double>(i + 1) / 106.0;
    EXPECT_DOUBLE_EQ(fake.warps[i].x, -100 + 300 * t);
    EXPECT_DOUBLE_EQ(fake.warps[i].y, 50 - 300 * t);
  }
  // Exact comparison: rounding must not leave the pointer beside the target.
  EXPECT_EQ(fake.warps.back().x, 200);
  EXPECT_EQ(fake.warps.back().y, -250);
}

TEST_F(SmoothMotionTest, FailuresStopTheMotion) {
  log.failOn("position", someError("no position"));
  Result<void> result = mouse.moveSmooth({1, 1}, MouseMoveOptions{});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "no position");
  EXPECT_THAT(log.calls(), ElementsAre("position"));

  log.clear();
  // clear drops recorded calls but keeps scripted failures, so this one must be lifted by name.
  log.stopFailing("position");
  log.failOn("warp 75,0", someError("third warp failed"));
  result = mouse.moveSmooth({100, 0}, MouseMoveOptions{100, 4});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "third warp failed");
  EXPECT_THAT(log.calls(),
              ElementsAre("position", "warp 25,0", "pause 25ms", "warp 50,0", "pause 25ms", "warp 75,0"));
  // The failed third warp did not move the fake, which stays where the second put it.
  EXPECT_EQ(fake.cursor.x, 50);
}

// Of the four pauses, one follows the press, one follows each of the two steps (20 ms / 2), and
// one precedes the release.
TEST_F(SmoothMotionTest, DragSmoothHoldsTheButtonAroundTheMotion) {
  fake.cursor = {0, 0};
  EXPECT_TRUE(mouse.dragSmooth({20, 0}, MouseButton::Left, MouseMoveOptions{20, 2}).ok());
  EXPECT_THAT(log.calls(), ElementsAre("button 0 press 1", "pause 10ms", "position", "warp 10,0", "pause 10ms",
                                       "warp 20,0", "pause 10ms", "pause 10ms", "button 0 release 1"));
}

TEST_F(SmoothMotionTest, DragSmoothFailures) {
  log.failOn("button 2 press 1", someError("press failed"));
  Result<void> result = mouse.dragSmooth({20, 0}, MouseButton::Middle, MouseMoveOptions{20, 2});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "press failed");
  EXPECT_THAT(log.calls(), ElementsAre("button 2 press 1"));

  // The motion fails: still the pause and the release, and the motion's
  // error wins over the release's.
  log.clear();
  fake.cursor = {0, 0};
  log.failOn("warp 10,0", someError("warp failed"));
  // Stays in force for the last part of the test as well.
  log.failOn("button 0 release 1", someError("release failed"));
  result = mouse.dragSmooth({20, 0}, MouseButton::Left, MouseMoveOptions{20, 2});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "warp failed");
  EXPECT_THAT(log.calls(), ElementsAre("button 0 press 1", "pause 10ms", "position", "warp 10,0", "pause 10ms",
                                       "button 0 release 1"));

  // The motion succeeds, the release fails: the release's error.
  log.clear();
  fake.cursor = {0, 0};
  // Start and target are equal, so the warp is "warp 0,0" and misses the failure still set for
  // "warp 10,0".
  result = mouse.dragSmooth({0, 0}, MouseButton::Left, MouseMoveOptions{0, 1});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "release failed");
  EXPECT_THAT(callsWithout("pause"), ElementsAre("button 0 press 1", "position", "warp 0,0",
                                                 "button 0 release 1"));
}

}  // namespace
}  // namespace kestrow

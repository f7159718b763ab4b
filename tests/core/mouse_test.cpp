/*
 * Drives Mouse against a fake backend whose calls, and the pauses between them, land in one log,
 * so their order can be checked as a single list. Single operations must hand arguments and
 * results through untouched. Click, double click and drag are built from those same button and
 * warp calls, and the tests fix where each sequence stops when a step fails. After a successful
 * press, a drag sends the release even if the jump fails.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/mouse.h"
#include "tests/fake/fake_backend.h"

namespace kestrow {
namespace {

using ::testing::ElementsAre;

// The log comes first because the pause recorder and the fake are both built on it. The mouse
// takes the fake's address, so it comes last.
class MouseTest : public ::testing::Test {
 protected:
  CallLog log;
  RecordPauses recordPauses{log};
  FakeMouse fake{log};
  Mouse mouse{&fake};
};

TEST_F(MouseTest, SingleCallsPassArgumentsAndResultsThroughUnchanged) {
  // Negative and fractional positions must survive without rounding or clamping.
  fake.cursor = {-1920.5, -3.25};
  const auto position = mouse.position();
  ASSERT_TRUE(position.ok());
  EXPECT_EQ(position->x, -1920.5);
  EXPECT_EQ(position->y, -3.25);

  EXPECT_TRUE(mouse.move({-10, 20.5}).ok());
  EXPECT_TRUE(mouse.moveBy(1.5, -2).ok());
  EXPECT_TRUE(mouse.press(MouseButton::Right).ok());
  EXPECT_TRUE(mouse.release(MouseButton::Right).ok());
  EXPECT_TRUE(mouse.button(MouseButton::Middle, ButtonAction::Press, 3).ok());
  // Button 9, click count -1 and scroll unit 7 have no named meaning here, yet they must arrive as
  // given: Mouse does not validate them.
  EXPECT_TRUE(mouse.button(static_cast<MouseButton>(9), ButtonAction::Release, -1).ok());
  EXPECT_TRUE(mouse.scroll({0.5, -3, ScrollUnit::Pixel}).ok());
  EXPECT_TRUE(mouse.scroll({0, 1, static_cast<ScrollUnit>(7)}).ok());
  EXPECT_THAT(log.calls(),
              ElementsAre("position", "warp -10,20.5", "moveBy 1.5,-2", "button 1 press 1",
                          "button 1 release 1", "button 2 press 3", "button 9 release -1",
                          "scroll 0.5,-3 unit 1", "scroll 0,1 unit 7"));

  // A capture error makes no sense for scrolling, which is the point: the code and message must
  // come back as they are, not wrapped in another error.
  log.failOn("scroll 0,1 unit 0", Error::captureFailed("odd but unchanged"));
  const Result<void> failed = mouse.scroll({0, 1, ScrollUnit::Line});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, ErrorCode::CaptureFailed);
  EXPECT_EQ(failed.error().message, "Screen capture failed: odd but unchanged");
}

TEST_F(MouseTest, ClickIsPressThenReleaseAndStopsAtAFailedPress) {
  EXPECT_TRUE(mouse.click(MouseButton::Left).ok());
  EXPECT_THAT(log.calls(), ElementsAre("button 0 press 1", "button 0 release 1"));

  log.clear();
  // No release follows a failed press, since the button did not go down.
  log.failOn("button 1 press 1", someError("press failed"));
  const Result<void> result = mouse.click(MouseButton::Right);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "press failed");
  EXPECT_THAT(log.calls(), ElementsAre("button 1 press 1"));
}

// The number after press or release is the click count: 1 for the first pair and 2 for the second.
// No pause entry may appear between them.
TEST_F(MouseTest, DoubleClickSendsTwoCountedPairsWithoutPauses) {
  EXPECT_TRUE(mouse.doubleClick(MouseButton::Left).ok());
  EXPECT_THAT(log.calls(), ElementsAre("button 0 press 1", "button 0 release 1", "button 0 press 2",
                                       "button 0 release 2"));

  log.clear();
  // When the first release fails, the second pair is not started.
  log.failOn("button 0 release 1", someError("release failed"));
  const Result<void> result = mouse.doubleClick(MouseButton::Left);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "release failed");
  EXPECT_THAT(log.calls(), ElementsAre("button 0 press 1", "button 0 release 1"));
}

// The target is reached by one warp with no steps between, held apart from the press and the
// release by 10 ms on each side.
TEST_F(MouseTest, DragPausesAroundOneJump) {
  EXPECT_TRUE(mouse.drag({300, 400}, MouseButton::Left).ok());
  EXPECT_THAT(log.calls(), ElementsAre("button 0 press 1", "pause 10ms", "warp 300,400", "pause 10ms",
                                       "button 0 release 1"));
}

TEST_F(MouseTest, DragFailures) {
  // A failed press: nothing else.
  log.failOn("button 0 press 1", someError("press failed"));
  Result<void> result = mouse.drag({1, 1}, MouseButton::Left);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "press failed");
  EXPECT_THAT(log.calls(), ElementsAre("button 0 press 1"));

  // A failed jump: release at once, the jump's error even if the release fails.
  log.clear();
  log.failOn("warp 5,5", someError("warp failed"));
  // The second pause is skipped after a failed warp, and the release error is swallowed because
  // the warp error came first.
  log.failOn("button 1 release 1", someError("release failed"));
  result = mouse.drag({5, 5}, MouseButton::Right);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "warp failed");
  EXPECT_THAT(log.calls(), ElementsAre("button 1 press 1", "pause 10ms", "warp 5,5", "button 1 release 1"));

  // A failed final release is reported.
  log.clear();
  // The release failure planned above still holds after clear(), so only the warp to 6,6 succeeds
  // this time.
  result = mouse.drag({6, 6}, MouseButton::Right);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "release failed");
  EXPECT_THAT(log.calls(), ElementsAre("button 1 press 1", "pause 10ms", "warp 6,6", "pause 10ms",
                                       "button 1 release 1"));
}

}  // namespace
}  // namespace kestrow

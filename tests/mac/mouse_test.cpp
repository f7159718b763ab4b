// Pointer injection, checked against what the stand-in saw posted.
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mac/mouse.h"
#include "macstub/events_control.h"
#include "standin_fixture.h"

namespace kestrow::mac {
namespace {

namespace control = macstub::control;

class MacMouseBackendTest : public testing::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    keyboard.emplace();
    mouse.emplace(*keyboard);
  }
  void releaseObjectsUnderTest() override {
    mouse.reset();
    keyboard.reset();
  }
  control::PostedEvent onlyPost() {
    const auto posted = control::postedEvents();
    EXPECT_EQ(posted.size(), 1u);
    control::clearPostedEvents();
    return posted.empty() ? control::PostedEvent{} : posted.back();
  }
  std::optional<MacKeyboardBackend> keyboard;
  std::optional<MacMouseBackend> mouse;
};

TEST_F(MacMouseBackendTest, WarpIsOneMovedEventAtTheExactPoint) {
  ASSERT_TRUE(mouse->warpCursor({100.5, 200.25}).ok());
  const auto e = onlyPost();
  EXPECT_EQ(e.tapLocation, kCGHIDEventTap);
  EXPECT_EQ(e.type, kCGEventMouseMoved);
  EXPECT_EQ(e.location.x, 100.5);
  EXPECT_EQ(e.location.y, 200.25);
  EXPECT_EQ(e.mouseButtonArgument, 0u);
  EXPECT_EQ(e.flags, 0u);
  EXPECT_EQ(e.field(kCGMouseEventDeltaX), 0);
  const auto at = mouse->cursorPosition();
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(at->x, 100.5);
  EXPECT_EQ(at->y, 200.25);
}

TEST_F(MacMouseBackendTest, RightAfterAWarpThePointerIsWhereItWasPostedUntilTheSystemHasCaughtUp) {
  control::setPointerLocation({5, 5});
  ASSERT_TRUE(mouse->warpCursor({300, 400}).ok());
  // The system still reports (5, 5) for a few milliseconds.
  ASSERT_TRUE(mouse->button(MouseButton::Left, ButtonAction::Press, 1).ok());
  const auto at = mouse->cursorPosition();
  ASSERT_TRUE(at.ok());
  EXPECT_EQ((std::pair{at->x, at->y}), (std::pair{300.0, 400.0}));
  const auto posted = control::postedEvents();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ((std::pair{posted[1].location.x, posted[1].location.y}), (std::pair{300.0, 400.0}))
      << "the click lands there";

  // Once the move has surely taken effect, the system's answer counts again.
  std::this_thread::sleep_for(std::chrono::milliseconds(70));
  control::setPointerLocation({7, 8});
  const auto later = mouse->cursorPosition();
  ASSERT_TRUE(later.ok());
  EXPECT_EQ((std::pair{later->x, later->y}), (std::pair{7.0, 8.0}));
  ASSERT_TRUE(mouse->button(MouseButton::Left, ButtonAction::Release, 1).ok());
}

TEST_F(MacMouseBackendTest, MotionDragsTheLowestHeldButton) {
  struct Case {
    const char* name;
    std::vector<MouseButton> held;
    CGEventType type;
    std::uint32_t buttonNumber;
  };
  const Case cases[] = {
      {"nothing held", {}, kCGEventMouseMoved, 0},
      {"left", {MouseButton::Left}, kCGEventLeftMouseDragged, 0},
      {"right", {MouseButton::Right}, kCGEventRightMouseDragged, 1},
      {"middle", {MouseButton::Middle}, kCGEventOtherMouseDragged, 2},
      {"extra 1", {MouseButton::Extra1}, kCGEventOtherMouseDragged, 3},
      {"extra 2", {MouseButton::Extra2}, kCGEventOtherMouseDragged, 4},
      {"button value 7", {static_cast<MouseButton>(7)}, kCGEventOtherMouseDragged, 0},
      {"middle pressed before right", {MouseButton::Middle, MouseButton::Right}, kCGEventRightMouseDragged, 1},
  };
  for (const auto& c : cases) {
    mouse.emplace(*keyboard);
    for (MouseButton b : c.held) ASSERT_TRUE(mouse->button(b, ButtonAction::Press, 1).ok());
    control::clearPostedEvents();
    ASSERT_TRUE(mouse->warpCursor({5, 6}).ok());
    const auto e = onlyPost();
    EXPECT_EQ(e.type, c.type) << c.name;
    EXPECT_EQ(e.mouseButtonArgument, c.buttonNumber) << c.name;
  }
}

TEST_F(MacMouseBackendTest, ButtonsMapToTheirEventTypesAndNumbers) {
  struct Case {
    MouseButton button;
    ButtonAction action;
    CGEventType type;
    std::uint32_t buttonNumber;
  };
  const auto seven = static_cast<MouseButton>(7);
  const auto oddAction = static_cast<ButtonAction>(5);
  const Case cases[] = {
      {MouseButton::Left, ButtonAction::Press, kCGEventLeftMouseDown, 0},
      {MouseButton::Left, ButtonAction::Release, kCGEventLeftMouseUp, 0},
      {MouseButton::Right, ButtonAction::Press, kCGEventRightMouseDown, 1},
      {MouseButton::Right, ButtonAction::Release, kCGEventRightMouseUp, 1},
      {MouseButton::Middle, ButtonAction::Press, kCGEventOtherMouseDown, 2},
      {MouseButton::Extra1, ButtonAction::Release, kCGEventOtherMouseUp, 3},
      {MouseButton::Extra2, ButtonAction::Release, kCGEventOtherMouseUp, 4},
      {seven, ButtonAction::Press, kCGEventOtherMouseDown, 0},
      {seven, ButtonAction::Release, kCGEventOtherMouseUp, 0},
      {MouseButton::Left, oddAction, kCGEventLeftMouseUp, 0},
  };
  control::setPointerLocation({30, 40});
  for (const auto& c : cases) {
    ASSERT_TRUE(mouse->button(c.button, c.action, 1).ok());
    const auto e = onlyPost();
    EXPECT_EQ(e.type, c.type) << static_cast<int>(c.button) << "/" << static_cast<int>(c.action);
    EXPECT_EQ(e.mouseButtonArgument, c.buttonNumber) << static_cast<int>(c.button);
    EXPECT_EQ(e.location.x, 30);
    EXPECT_EQ(e.location.y, 40);
    EXPECT_EQ(e.field(kCGMouseEventClickState), 1);
  }
}

TEST_F(MacMouseBackendTest, ClickStateIsTheClickCountWidenedWithItsSign) {
  for (std::int32_t count : {2, 0, -1, std::numeric_limits<std::int32_t>::max()}) {
    ASSERT_TRUE(mouse->button(MouseButton::Left, ButtonAction::Press, count).ok());
    EXPECT_EQ(onlyPost().field(kCGMouseEventClickState), static_cast<std::int64_t>(count));
  }
}

TEST_F(MacMouseBackendTest, PressDragReleaseLeavesNothingHeld) {
  ASSERT_TRUE(mouse->button(MouseButton::Left, ButtonAction::Press, 1).ok());
  ASSERT_TRUE(mouse->warpCursor({50, 60}).ok());
  ASSERT_TRUE(mouse->button(MouseButton::Left, ButtonAction::Release, 1).ok());
  const auto posted = control::postedEvents();
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0].type, kCGEventLeftMouseDown);
  EXPECT_EQ(posted[1].type, kCGEventLeftMouseDragged);
  EXPECT_EQ(posted[2].type, kCGEventLeftMouseUp);
  EXPECT_EQ(posted[2].location.x, 50) << "the release happens where the drag ended";
  EXPECT_FALSE(mouse->dragButton());

  // A release of a button never pressed is posted and changes nothing.
  ASSERT_TRUE(mouse->button(MouseButton::Extra2, ButtonAction::Release, 1).ok());
  EXPECT_FALSE(mouse->dragButton());

  // Destruction lets go of nothing: a held button stays unreleased.
  ASSERT_TRUE(mouse->button(MouseButton::Right, ButtonAction::Press, 1).ok());
  control::clearPostedEvents();
  mouse.reset();
  EXPECT_TRUE(control::postedEvents().empty());
}

TEST_F(MacMouseBackendTest, EveryEventCarriesTheKeyboardsHeldModifiers) {
  ASSERT_TRUE(keyboard->keyDown(Key::LeftMeta).ok());
  ASSERT_TRUE(keyboard->keyDown(Key::RightShift).ok());
  control::clearPostedEvents();
  ASSERT_TRUE(mouse->button(MouseButton::Left, ButtonAction::Press, 1).ok());
  ASSERT_TRUE(mouse->warpCursor({1, 1}).ok());
  ASSERT_TRUE(mouse->moveRelative(1, 1).ok());
  ASSERT_TRUE(mouse->scroll({0, 1, ScrollUnit::Line}).ok());
  const auto posted = control::postedEvents();
  ASSERT_EQ(posted.size(), 4u);
  for (const auto& e : posted) EXPECT_EQ(e.flags, 0x120000u) << "type " << e.type;
}

TEST_F(MacMouseBackendTest, RelativeMotionStartsFromThePointerAndCarriesRoundedDeltas) {
  control::setPointerLocation({10, 10});
  ASSERT_TRUE(mouse->moveRelative(2.5, -2.5).ok());
  auto e = onlyPost();
  EXPECT_EQ(e.type, kCGEventMouseMoved);
  EXPECT_EQ(e.location.x, 12.5);
  EXPECT_EQ(e.location.y, 7.5);
  EXPECT_EQ(e.field(kCGMouseEventDeltaX), 3);
  EXPECT_EQ(e.field(kCGMouseEventDeltaY), -3);

  // Far off every display: nothing clamps the target.
  ASSERT_TRUE(mouse->moveRelative(-1e6, 0.4).ok());
  e = onlyPost();
  EXPECT_EQ(e.location.x, 12.5 - 1e6);
  EXPECT_EQ(e.field(kCGMouseEventDeltaX), -1000000);
  EXPECT_EQ(e.field(kCGMouseEventDeltaY), 0);
}

TEST_F(MacMouseBackendTest, ScrollAmountsAreRoundedSaturatedAndInTheirUnits) {
  struct Case {
    const char* name;
    ScrollDelta delta;
    CGScrollEventUnit units;
    std::int32_t wheel1;
    double right;  // how far the posted event scrolls right on the platform
  };
  constexpr auto int32Max = std::numeric_limits<std::int32_t>::max();
  constexpr auto int32Min = std::numeric_limits<std::int32_t>::min();
  const Case cases[] = {
      {"lines", {0, 2.5, ScrollUnit::Line}, kCGScrollEventUnitLine, 3, 0},
      {"pixels", {0, 2.5, ScrollUnit::Pixel}, kCGScrollEventUnitPixel, 3, 0},
      {"unit 5 means lines", {0, 2.5, static_cast<ScrollUnit>(5)}, kCGScrollEventUnitLine, 3, 0},
      {"positive horizontal scrolls right", {3, 0, ScrollUnit::Line}, kCGScrollEventUnitLine, 0, 3},
      {"signs pass through", {-1.5, -2.5, ScrollUnit::Line}, kCGScrollEventUnitLine, -3, -2},
      {"just under a half", {0.49, -0.49, ScrollUnit::Pixel}, kCGScrollEventUnitPixel, 0, 0},
      {"beyond 32 bits", {-1e12, 1e12, ScrollUnit::Pixel}, kCGScrollEventUnitPixel, int32Max, -int32Max},
      {"the most to the right", {1e12, 0, ScrollUnit::Pixel}, kCGScrollEventUnitPixel, 0, int32Max},
      {"infinite", {0, -INFINITY, ScrollUnit::Line}, kCGScrollEventUnitLine, int32Min, 0},
      {"not a number", {NAN, 1, ScrollUnit::Line}, kCGScrollEventUnitLine, 1, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(mouse->scroll(c.delta).ok()) << c.name;
    const auto e = onlyPost();
    EXPECT_EQ(e.type, kCGEventScrollWheel) << c.name;
    EXPECT_EQ(e.scrollUnits, c.units) << c.name;
    EXPECT_EQ(e.wheelCount, 2u) << c.name;
    EXPECT_EQ(e.wheels[0], c.wheel1) << c.name;
    EXPECT_EQ(control::scrolledRight(e), c.right) << c.name;
  }
}

TEST_F(MacMouseBackendTest, RefusedEventsAreReportedAndPostNothing) {
  using control::EventCreation;
  struct Case {
    const char* name;
    EventCreation refused;
    const char* message;
    std::function<Result<void>(MacMouseBackend&)> call;
  };
  const Case cases[] = {
      {"warp", EventCreation::Mouse, "CGEventCreateMouseEvent", [](auto& m) { return m.warpCursor({1, 2}); }},
      {"relative, no location", EventCreation::Empty, "CGEventCreate", [](auto& m) { return m.moveRelative(1, 1); }},
      {"relative, no event", EventCreation::Mouse, "CGEventCreateMouseEvent",
       [](auto& m) { return m.moveRelative(1, 1); }},
      {"position", EventCreation::Empty, "CGEventCreate",
       [](auto& m) -> Result<void> {
         auto r = m.cursorPosition();
         if (!r) return std::move(r).error();
         return {};
       }},
      {"press, no location", EventCreation::Empty, "CGEventCreate",
       [](auto& m) { return m.button(MouseButton::Right, ButtonAction::Press, 1); }},
      {"press, no event", EventCreation::Mouse, "CGEventCreateMouseEvent",
       [](auto& m) { return m.button(MouseButton::Right, ButtonAction::Press, 1); }},
      {"scroll", EventCreation::ScrollWheel, "CGEventCreateScrollWheelEvent",
       [](auto& m) { return m.scroll({1, 1, ScrollUnit::Line}); }},
  };
  for (const auto& c : cases) {
    control::failEventCreation(c.refused, 1);
    const auto result = c.call(*mouse);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().code, ErrorCode::PlatformError) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
    EXPECT_TRUE(control::postedEvents().empty()) << c.name;
    EXPECT_FALSE(mouse->dragButton()) << c.name << ": a refused press holds nothing";
  }
}

TEST_F(MacMouseBackendTest, HasASourceOfItsOwn) {
  ASSERT_TRUE(keyboard->keyDown(Key::A).ok());
  ASSERT_TRUE(mouse->warpCursor({0, 0}).ok());
  const auto posted = control::postedEvents();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_NE(posted[1].sourceSerial, 0u);
  EXPECT_NE(posted[1].sourceSerial, posted[0].sourceSerial);
  EXPECT_EQ(posted[1].sourceStateId, kCGEventSourceStatePrivate);
  EXPECT_EQ(posted[1].sourceSuppressionInterval, 0.0);
}

}  // namespace
}  // namespace kestrow::mac

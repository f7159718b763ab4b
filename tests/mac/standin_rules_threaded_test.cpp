// The rules the stand-in enforces as the system does, each through the
// control that lets a test see it. The backend's own tests rely on them.
#include <cstring>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mac/platform.h"
#include "mac/screen.h"
#include "macstub/capture_control.h"
#include "macstub/control.h"
#include "macstub/display_control.h"
#include "macstub/events_control.h"
#include "macstub/layouts_control.h"
#include "macstub/permissions_control.h"
#include "macstub/runloop_control.h"
#include "macstub/stream_control.h"
#include "standin_fixture.h"

namespace kestrow::mac {
namespace {

namespace control = macstub::control;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class StandInRulesTest : public testing::StandInTest {};
using StandInRulesDeathTest = StandInRulesTest;

CGEventRef passThrough(CGEventTapProxy, CGEventType, CGEventRef event, void*) { return event; }

TEST_F(StandInRulesDeathTest, InputSourceCallsTrapOffTheMainThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TISInputSourceRef source = TISCopyCurrentKeyboardLayoutInputSource();
  ASSERT_NE(source, nullptr) << "the main thread may ask";
  EXPECT_DEATH(std::thread([] { (void)TISCopyCurrentKeyboardLayoutInputSource(); }).join(), "off the main thread");
  EXPECT_DEATH(std::thread([source] { (void)TISGetInputSourceProperty(source, kTISPropertyInputSourceID); }).join(),
               "off the main thread");
  CFRelease(source);
}

TEST_F(StandInRulesTest, InputSourcePropertiesBelongToTheirSource) {
  TISInputSourceRef source = TISCopyCurrentKeyboardLayoutInputSource();
  auto data = static_cast<CFDataRef>(TISGetInputSourceProperty(source, kTISPropertyUnicodeKeyLayoutData));
  auto id = static_cast<CFStringRef>(TISGetInputSourceProperty(source, kTISPropertyInputSourceID));
  ASSERT_NE(data, nullptr);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(control::liveGetRuleObjectCount(), 2);
  CFRetain(data);  // kept beyond the source: allowed
  CFRelease(source);
  EXPECT_EQ(control::liveGetRuleObjectCount(), 1);
  EXPECT_GT(CFDataGetLength(data), 0);
  CFRelease(data);
  EXPECT_TRUE(control::ownershipViolations().empty());

  (void)CFStringGetLength(id);  // its source is gone
  source = TISCopyCurrentKeyboardLayoutInputSource();
  CFRelease(TISGetInputSourceProperty(source, kTISPropertyInputSourceID));  // never retained
  CFRelease(source);
  EXPECT_THAT(control::ownershipViolations(),
              ElementsAre(HasSubstr("used after its last owner released it"), HasSubstr("does not own it")));
  control::reset();  // the violations were the point
}

TEST_F(StandInRulesTest, CaptureWithoutAccessGivesBlankImagesNotNull) {
  control::setScreenCaptureAccess(false);
  using Composited = CGImageRef (*)(CGRect, CGWindowListOption, CGWindowID, CGWindowImageOption);
  auto create = reinterpret_cast<Composited>(lookupPlatformFunction("CGWindowListCreateImage"));
  CGImageRef image = create(CGRectMake(0, 0, 3, 2), kCGWindowListOptionOnScreenOnly, kCGNullWindowID,
                            kCGWindowImageBestResolution);
  ASSERT_NE(image, nullptr);
  const auto drawn = cgImageToImage(image);
  CGImageRelease(image);
  ASSERT_TRUE(drawn.ok());
  EXPECT_EQ(drawn->width, 6) << "the size asked for, at the display's scale";
  for (const Rgba& pixel : drawn->pixels) EXPECT_EQ(pixel, (Rgba{0, 0, 0, 255}));
}

TEST_F(StandInRulesTest, ATapReleasedWithoutInvalidationStaysBehind) {
  for (bool invalidate : {true, false}) {
    CFMachPortRef tap = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionListenOnly,
                                         CGEventMaskBit(kCGEventKeyDown), &passThrough, nullptr);
    ASSERT_NE(tap, nullptr);
    if (invalidate) CFMachPortInvalidate(tap);
    CFRelease(tap);
    EXPECT_EQ(control::tapsLeftBehind(), invalidate ? 0 : 1);
  }
  control::reset();
}

TEST_F(StandInRulesTest, ListeningAndPostingAreSeparatePermissions) {
  auto tap = [](CGEventTapOptions options) {
    CFMachPortRef port = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, options,
                                          CGEventMaskBit(kCGEventKeyDown), &passThrough, nullptr);
    if (port == nullptr) return false;
    CFMachPortInvalidate(port);
    CFRelease(port);
    return true;
  };
  control::setListenEventAccess(false);
  EXPECT_FALSE(tap(kCGEventTapOptionListenOnly));
  EXPECT_TRUE(tap(kCGEventTapOptionDefault)) << "a filtering tap needs accessibility trust instead";
  control::setListenEventAccess(true);
  control::setAccessibilityTrusted(false);
  EXPECT_TRUE(tap(kCGEventTapOptionListenOnly));
  EXPECT_FALSE(tap(kCGEventTapOptionDefault));

  control::setPostEventAccess(false);
  control::setPointerLocation({5, 5});
  CGEventRef move = CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, CGPointMake(50, 60), kCGMouseButtonLeft);
  CGEventPost(kCGHIDEventTap, move);
  CFRelease(move);
  EXPECT_TRUE(control::postedEvents().empty());
  EXPECT_EQ(control::droppedPostCount(), 1);
  EXPECT_EQ(control::pointerLocation().x, 5) << "a dropped event moves nothing";
}

TEST_F(StandInRulesTest, ThePointerStaysOnTheDisplays) {
  control::SimulatedDisplay first;
  first.bounds = {{0, 0}, {100, 50}};
  first.scale = 1;
  first.isMain = true;
  control::SimulatedDisplay second;
  second.id = 2;
  second.bounds = {{100, -20}, {40, 30}};
  second.scale = 1;
  control::setDisplays({first, second});
  struct Case {
    CGPoint to;
    CGPoint lands;
  };
  const Case cases[] = {{{20.5, 10}, {20.5, 10}},    // on a display
                        {{-30, 70}, {0, 49}},        // beyond the first one's corner
                        {{500, -500}, {139, -20}},   // nearest is the second display
                        {{120, 5}, {120, 5}}};       // on the second display
  for (const Case& c : cases) {
    CGEventRef move = CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, c.to, kCGMouseButtonLeft);
    CGEventPost(kCGHIDEventTap, move);
    CFRelease(move);
    EXPECT_EQ(control::pointerLocation().x, c.lands.x) << c.to.x << "," << c.to.y;
    EXPECT_EQ(control::pointerLocation().y, c.lands.y) << c.to.x << "," << c.to.y;
    EXPECT_EQ(control::postedEvents().back().location.x, c.to.x) << "the event itself is as posted";
  }
}

TEST_F(StandInRulesTest, ASignalledSourceIsPerformedByTheLoopThatHoldsIt) {
  struct Context {
    int performed = 0;
  } context;
  CFRunLoopSourceContext description{};
  description.info = &context;
  description.perform = [](void* info) {
    ++static_cast<Context*>(info)->performed;
    CFRunLoopStop(CFRunLoopGetCurrent());
  };
  CFRunLoopSourceRef source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &description);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
  CFRunLoopSourceSignal(source);  // before the run: remembered by the source
  CFRunLoopRun();
  EXPECT_EQ(context.performed, 1);

  CFRunLoopRef loop = CFRunLoopGetCurrent();
  std::thread waker([&] {
    ASSERT_TRUE(control::waitUntilRunLoopsWaiting(1, std::chrono::seconds(5)));
    CFRunLoopSourceSignal(source);
    CFRunLoopWakeUp(loop);
  });
  CFRunLoopRun();
  waker.join();
  EXPECT_EQ(context.performed, 2);
  EXPECT_EQ(control::timedRunLoopWaits(), 0);
  CFRunLoopSourceInvalidate(source);
  CFRelease(source);
}

TEST_F(StandInRulesTest, AnInactiveStreamKeepsCapturingUntilStopped) {
  auto stream = SCStream::initWithFilter(std::make_shared<SCContentFilter>(),
                                         std::make_shared<SCStreamConfiguration>(), nullptr);
  ASSERT_TRUE(stream);
  stream->startCaptureWithCompletionHandler([](std::shared_ptr<NSError>) {});
  control::waitUntilIdle();
  ASSERT_EQ(stream->macstubState(), SCStream::MacstubState::Running);
  control::streamBecomesInactive(stream);
  EXPECT_EQ(stream->macstubState(), SCStream::MacstubState::Running);
  EXPECT_TRUE(control::deliverFrame(stream, control::Frame{})) << "frames still come";
  stream->stopCaptureWithCompletionHandler(nullptr);
  control::waitUntilIdle();
  EXPECT_EQ(stream->macstubState(), SCStream::MacstubState::Stopped);
  control::streamStopsWithError(stream, {-3821, "The display was disconnected."});
  EXPECT_FALSE(control::deliverFrame(stream, control::Frame{}));
}

TEST_F(StandInRulesTest, TheMainQueueRunsOnlyWhenTheMainThreadServesIt) {
  static int ran = 0;
  ran = 0;
  std::thread([] { dispatch_async_f(dispatch_get_main_queue(), nullptr, [](void*) { ++ran; }); }).join();
  EXPECT_EQ(ran, 0) << "nothing serves the main queue on its own";
  EXPECT_EQ(control::pendingMainQueueTasks(), 1u);
  EXPECT_EQ(control::runMainQueue(), 1u);
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace kestrow::mac

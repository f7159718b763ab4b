/*
 * Drives Screen against a fake backend that lists monitors and returns images. The monitor list is
 * fetched from the backend and reordered, and the primary monitor, the virtual bounds and the
 * capture of one monitor all depend on that fetch, so its failure reaches each of them. Captures
 * check the size of the region before the backend is asked, and reading a pixel is a capture of 1
 * by 1. The log shows which backend calls were made and which were held back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "core/screen.h"
#include "tests/fake/fake_backend.h"

namespace kestrow {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The name is derived from the id, so a test can tell whether a monitor was moved as a whole. A
// rectangle is written as origin, then size.
Monitor monitor(std::uint32_t id, bool primary, PhysicalRect bounds = {{0, 0}, {100, 100}}) {
  Monitor m;
  m.id = id;
  m.name = "M" + std::to_string(id);
  m.isPrimary = primary;
  m.physicalBounds = bounds;
  return m;
}

std::vector<std::uint32_t> ids(const std::vector<Monitor>& monitors) {
  std::vector<std::uint32_t> out;
  for (const Monitor& m : monitors) out.push_back(m.id);
  return out;
}

// The screen keeps the fake's address and the fake uses the log, so they must be declared in this
// order.
class ScreenTest : public ::testing::Test {
 protected:
  CallLog log;
  FakeScreen fake{log};
  Screen screen{&fake};
};

// Monitors marked primary move to the front, and both groups keep the order they were listed in:
// with 1 and 3 marked, 1, 2, 3 becomes 1, 3, 2. If none is marked, the first one listed counts as
// primary.
TEST_F(ScreenTest, MonitorsPutPrimariesFirstStablyAndPrimaryIsTheFirstOfThem) {
  const struct {
    std::vector<Monitor> listed;
    std::vector<std::uint32_t> ordered;
    std::uint32_t primary;
  } cases[] = {
      {{monitor(1, false), monitor(2, true), monitor(3, false)}, {2, 1, 3}, 2},
      {{monitor(1, true), monitor(2, false), monitor(3, true)}, {1, 3, 2}, 1},
      {{monitor(4, false), monitor(5, false), monitor(6, false)}, {4, 5, 6}, 4},
      // An unstable partition would give 4, 3, 2, 1 here.
      {{monitor(1, false), monitor(2, false), monitor(3, true), monitor(4, true)}, {3, 4, 1, 2}, 3},
      {{monitor(9, false)}, {9}, 9},
  };
  for (const auto& c : cases) {
    fake.monitors = c.listed;
    const auto ordered = screen.monitors();
    ASSERT_TRUE(ordered.ok());
    EXPECT_EQ(ids(*ordered), c.ordered);
    // The name must have travelled with its id, which comparing ids alone would not show.
    EXPECT_EQ((*ordered)[0].name, "M" + std::to_string(c.ordered[0]));
    const auto primary = screen.primaryMonitor();
    ASSERT_TRUE(primary.ok());
    EXPECT_EQ(primary->id, c.primary);
  }
}

// An empty list is a valid answer for monitors(), but there is no primary monitor or bounding
// rectangle to give, so those two calls return an error.
TEST_F(ScreenTest, NoMonitors) {
  const auto listed = screen.monitors();
  ASSERT_TRUE(listed.ok());
  EXPECT_THAT(*listed, IsEmpty());
  for (const Error& error : {screen.primaryMonitor().error(), screen.virtualBounds().error()}) {
    EXPECT_EQ(error.code, ErrorCode::PlatformError);
    EXPECT_EQ(error.message, "no monitors reported");
  }
}

// The result spans the lowest to the highest edge on each axis. In the third case x runs from -5
// to 510, giving width 515, and y from -300 to 110, giving height 410.
TEST_F(ScreenTest, VirtualBoundsCoverEveryPhysicalRectangle) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const struct {
    std::vector<PhysicalRect> monitors;
    PhysicalRect expected;
  } cases[] = {
      {{{{0, 0}, {2880, 1800}}, {{-1920, 0}, {1920, 1080}}}, {{-1920, 0}, {4800, 1800}}},
      {{{{100, 50}, {800, 600}}}, {{100, 50}, {800, 600}}},
      {{{{0, 0}, {100, 100}}, {{500, -300}, {10, 10}}, {{-5, 90}, {20, 20}}}, {{-5, -300}, {515, 410}}},
      // An edge beyond the 32-bit range must not wrap around; a size that
      // does not fit saturates.
      {{{{kMax - 10, 0}, {1000, 10}}}, {{kMax - 10, 0}, {1000, 10}}},
      {{{{kMin, kMin}, {10, 10}}, {{kMax - 10, kMax - 10}, {10, 10}}}, {{kMin, kMin}, {kMax, kMax}}},
  };
  // In the last case the span from kMin to kMax is 4294967295, too large for the 32-bit size, so
  // kMax is expected. In the case before it only the right edge is out of range, and the width of
  // 1000 must stay exact.
  for (const auto& c : cases) {
    fake.monitors.clear();
    for (const PhysicalRect& bounds : c.monitors) fake.monitors.push_back(monitor(1, false, bounds));
    const auto bounds = screen.virtualBounds();
    ASSERT_TRUE(bounds.ok());
    EXPECT_EQ(describe(*bounds), describe(c.expected));
  }
}

// Zero or negative in either dimension is enough to refuse. The empty log proves that the check
// comes before the backend call.
TEST_F(ScreenTest, CaptureRefusesEmptyRegionsWithoutAskingTheBackend) {
  for (const PhysicalSize size : {PhysicalSize{0, 5}, PhysicalSize{10, -1}, PhysicalSize{-3, -3}}) {
    const auto image = screen.capture({{10, 10}, size});
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(image.error().message, "Invalid argument: capture region must have positive size");
  }
  EXPECT_THAT(log.calls(), IsEmpty());

  // The origin is the backend's business, even far off every monitor.
  const auto image = screen.capture({{-100000, 7}, {1, 1}});
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->width, 1);
  EXPECT_THAT(log.calls(), ElementsAre("capture -100000,7 1x1"));
}

TEST_F(ScreenTest, CaptureMonitorCapturesThatMonitorsPhysicalBounds) {
  // Two monitors share id 2. The primary one must win, so the capture uses -8,2 with size 2x5 and
  // not 9,9.
  fake.monitors = {monitor(1, false, {{0, 0}, {4, 3}}), monitor(2, true, {{-8, 2}, {2, 5}}),
                   monitor(2, false, {{9, 9}, {1, 1}})};
  const auto image = screen.captureMonitor(2);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->height, 5);
  EXPECT_THAT(log.calls(), ElementsAre("monitors", "capture -8,2 2x5"));

  log.clear();
  // An unknown id is noticed after the list is fetched, so no capture call may follow.
  const auto missing = screen.captureMonitor(7);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ErrorCode::MonitorNotFound);
  EXPECT_EQ(missing.error().message, "Monitor 7 not found");
  EXPECT_THAT(log.calls(), ElementsAre("monitors"));
}

// The backend is asked for 1x1 but returns 2x2 here, and the first pixel is still the answer.
TEST_F(ScreenTest, PixelReadsTheTopLeftOfWhateverTheBackendReturns) {
  Image twoByTwo;
  twoByTwo.width = 2;
  twoByTwo.height = 2;
  twoByTwo.pixels = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
  fake.nextImage = twoByTwo;
  const auto pixel = screen.pixel({-4, 9});
  ASSERT_TRUE(pixel.ok());
  EXPECT_EQ(*pixel, (Rgba{1, 2, 3, 4}));
  EXPECT_THAT(log.calls(), ElementsAre("capture -4,9 1x1"));

  // A backend image without pixels is refused, not read.
  Image hollow;
  // The size claims one pixel while the pixel list is empty, so trusting the width and height
  // alone would read past the end.
  hollow.width = 1;
  hollow.height = 1;
  fake.nextImage = hollow;
  const auto refused = screen.pixel({0, 0});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Invalid argument: pixel coordinate out of range");
}

TEST_F(ScreenTest, BackendErrorsReachEveryCallerUnchanged) {
  log.failOn("monitors", someError("no active displays"));
  // This one entry serves both capture and pixel below, because pixel({0, 0}) asks for the same
  // 1x1 region.
  log.failOn("capture 0,0 1x1", Error::permissionDenied("Screen Recording (per-display capture)"));
  // All four calls start by listing the monitors, so captureMonitor fails there too and reports
  // that error, not a missing monitor.
  const Error errors[] = {screen.monitors().error(), screen.primaryMonitor().error(), screen.virtualBounds().error(),
                          screen.captureMonitor(1).error()};
  for (const Error& error : errors) {
    EXPECT_EQ(error.code, ErrorCode::PlatformError);
    EXPECT_EQ(error.message, "no active displays");
  }
  for (const Error& error : {screen.capture({{0, 0}, {1, 1}}).error(), screen.pixel({0, 0}).error()}) {
    EXPECT_EQ(error.code, ErrorCode::PermissionDenied);
    EXPECT_EQ(error.message, "Permission denied: Screen Recording (per-display capture)");
  }
}

}  // namespace
}  // namespace kestrow

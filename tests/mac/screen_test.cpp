// MacScreenBackend over the stand-in's displays and desktops.
#include "mac/screen.h"

#include <gtest/gtest.h>

#include "macstub/capture_control.h"
#include "macstub/control.h"
#include "macstub/display_control.h"
#include "macstub/image_control.h"
#include "macstub/permissions_control.h"
#include "macstub/symbol_lookup.h"

namespace kestrow::mac {
namespace {

namespace control = macstub::control;

control::SimulatedDisplay display(CGDirectDisplayID id, CGRect bounds, double scale, bool isMain) {
  control::SimulatedDisplay d;
  d.id = id;
  d.bounds = bounds;
  d.scale = scale;
  d.isMain = isMain;
  return d;
}

Rgba rgba(const control::Rgba8& p) { return Rgba{p.r, p.g, p.b, p.a}; }

class MacScreenBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    control::reset();
    liveBefore_ = control::liveObjectCount();
  }
  void TearDown() override { EXPECT_EQ(control::liveObjectCount(), liveBefore_) << "platform objects leaked"; }

  // A small main display at scale 2 and a secondary one at scale 1 to its
  // left, of odd width.
  void twoDisplays() {
    control::setDisplays({display(1, {{0, 0}, {40, 30}}, 2.0, true), display(2, {{-21, 0}, {21, 10}}, 1.0, false)});
  }

  // Every pixel of a whole-display image against the desktop, made opaque.
  static void expectWholeDesktop(const Image& image, CGDirectDisplayID id) {
    for (std::int32_t y = 0; y < image.height; ++y) {
      for (std::int32_t x = 0; x < image.width; ++x) {
        Rgba expected = rgba(*control::desktopPixel(id, x, y));
        expected.a = 255;
        ASSERT_EQ(image.pixels[static_cast<std::size_t>(y * image.width + x)], expected) << x << "," << y;
      }
    }
  }

  MacScreenBackend backend_;
  long liveBefore_ = 0;
};

TEST_F(MacScreenBackendTest, MonitorsCarryThePlatformOrderAndDerivedPhysicalBounds) {
  control::setDisplays({display(3, {{-1281, 0}, {1280, 800}}, 1.5, false), display(5, {{0, 0}, {1512, 982}}, 2.0, true)});
  auto monitors = backend_.enumerateMonitors();
  ASSERT_TRUE(monitors.ok());
  ASSERT_EQ(monitors->size(), 2u);

  const Monitor& left = (*monitors)[0];
  EXPECT_EQ(left.id, 3u);
  EXPECT_EQ(left.name, "Display 3");
  EXPECT_FALSE(left.isPrimary);
  EXPECT_DOUBLE_EQ(left.scaleFactor, 1.5);
  EXPECT_DOUBLE_EQ(left.logicalBounds.origin.x, -1281);
  EXPECT_DOUBLE_EQ(left.logicalBounds.size.width, 1280);
  EXPECT_EQ(left.physicalBounds, (PhysicalRect{{-1922, 0}, {1920, 1200}}));

  const Monitor& main = (*monitors)[1];
  EXPECT_EQ(main.id, 5u);
  EXPECT_EQ(main.name, "Display 5");
  EXPECT_TRUE(main.isPrimary);
  EXPECT_DOUBLE_EQ(main.scaleFactor, 2.0);
  EXPECT_EQ(main.physicalBounds, (PhysicalRect{{0, 0}, {3024, 1964}}));
}

TEST_F(MacScreenBackendTest, UnreadableModeMeansScaleOne) {
  auto noMode = display(1, {{0.5, 0}, {800, 600}}, 2.0, true);
  noMode.modeAvailable = false;
  auto zeroPointWidth = display(2, {{800.5, -0.5}, {100, 100}}, 2.0, false);
  zeroPointWidth.modePointWidth = 0;
  control::setDisplays({noMode, zeroPointWidth});

  auto monitors = backend_.enumerateMonitors();
  ASSERT_TRUE(monitors.ok());
  EXPECT_DOUBLE_EQ((*monitors)[0].scaleFactor, 1.0);
  EXPECT_EQ((*monitors)[0].physicalBounds, (PhysicalRect{{1, 0}, {800, 600}}));
  EXPECT_DOUBLE_EQ((*monitors)[1].scaleFactor, 1.0);
  EXPECT_EQ((*monitors)[1].physicalBounds, (PhysicalRect{{801, -1}, {100, 100}}));
}

TEST_F(MacScreenBackendTest, NoActiveDisplayIsAPlatformError) {
  for (bool listFails : {false, true}) {
    if (listFails) {
      control::failActiveDisplayList(true);  // the displays are there, the query fails
    } else {
      control::setDisplays({});
    }
    auto monitors = backend_.enumerateMonitors();
    ASSERT_FALSE(monitors.ok());
    EXPECT_EQ(monitors.error().code, ErrorCode::PlatformError);
    EXPECT_EQ(monitors.error().message, "no active displays");
  }
}

TEST_F(MacScreenBackendTest, ADisplayGoneBetweenTheTwoListQueriesIsLeftOut) {
  control::setDisplays({display(1, {{0, 0}, {10, 10}}, 1, true), display(2, {{10, 0}, {10, 10}}, 1, false),
                        display(3, {{20, 0}, {10, 10}}, 1, false)});
  control::unplugDisplaysBeforeNextListFill(2);
  auto monitors = backend_.enumerateMonitors();
  ASSERT_TRUE(monitors.ok());
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ((*monitors)[0].id, 1u);
}

TEST_F(MacScreenBackendTest, ADisplayAppearingBetweenTheTwoListQueriesIsNotReadPastTheList) {
  control::setDisplays({});
  control::changeDisplaysAfterNextCount({display(4, {{0, 0}, {10, 10}}, 1, true)});
  // Counted none, so the filling query has no list to fill and may answer 1.
  auto monitors = backend_.enumerateMonitors();
  ASSERT_FALSE(monitors.ok());
  EXPECT_EQ(monitors.error().message, "no active displays");
  // The next call sees the new display.
  monitors = backend_.enumerateMonitors();
  ASSERT_TRUE(monitors.ok());
  EXPECT_EQ((*monitors)[0].id, 4u);
}

TEST_F(MacScreenBackendTest, ExactDisplayBoundsCaptureThatDisplayWholeAndOpaque) {
  twoDisplays();
  control::setDesktopPixel(1, 7, 3, {200, 100, 50, 128});  // alpha means nothing on a whole-display image
  auto image = backend_.captureRegion({{0, 0}, {80, 60}});
  ASSERT_TRUE(image.ok()) << image.error().message;
  EXPECT_EQ(control::displayCaptureRequests(), std::vector<CGDirectDisplayID>{1});
  EXPECT_TRUE(control::compositedCaptureRequests().empty());
  ASSERT_EQ(image->width, 80);
  ASSERT_EQ(image->height, 60);
  ASSERT_EQ(image->pixels.size(), 80u * 60u);
  expectWholeDesktop(*image, 1);
  EXPECT_EQ(image->pixels[3 * 80 + 7], (Rgba{200, 100, 50, 255}));

  // The secondary display, matched by its own physical bounds.
  auto secondary = backend_.captureRegion({{-21, 0}, {21, 10}});
  ASSERT_TRUE(secondary.ok());
  EXPECT_EQ(control::displayCaptureRequests(), (std::vector<CGDirectDisplayID>{1, 2}));
  ASSERT_EQ(secondary->width, 21);
  ASSERT_EQ(secondary->height, 10);
  expectWholeDesktop(*secondary, 2);
}

struct CompositedCase {
  const char* what;
  PhysicalRect region;
  CGRect expectedPoints;
  bool onOneDisplay = false;  // then the image has the region's size in pixels
};

TEST_F(MacScreenBackendTest, OtherRegionsGoToTheCompositedScreenInPointsOfTheirDisplaysScale) {
  twoDisplays();
  const CompositedCase cases[] = {
      {"one pixel narrower than display 1", {{0, 0}, {79, 60}}, {{0, 0}, {39.5, 30}}, true},
      {"fractional points", {{101, 51}, {3, 3}}, {{50.5, 25.5}, {1.5, 1.5}}},
      {"on the scale-1 display, in its own scale", {{-20, 0}, {10, 10}}, {{-20, 0}, {10, 10}}, true},
      {"on no display: the main display's scale", {{-3, -5}, {1, 1}}, {{-1.5, -2.5}, {0.5, 0.5}}},
  };
  for (const CompositedCase& c : cases) {
    control::reset();
    twoDisplays();
    auto image = backend_.captureRegion(c.region);
    ASSERT_TRUE(image.ok()) << c.what << ": " << image.error().message;
    if (c.onOneDisplay) {
      EXPECT_EQ(image->width, c.region.size.width) << c.what;
      EXPECT_EQ(image->height, c.region.size.height) << c.what;
    }
    EXPECT_TRUE(control::displayCaptureRequests().empty()) << c.what;
    auto requests = control::compositedCaptureRequests();
    ASSERT_EQ(requests.size(), 1u) << c.what;
    EXPECT_DOUBLE_EQ(requests[0].rect.origin.x, c.expectedPoints.origin.x) << c.what;
    EXPECT_DOUBLE_EQ(requests[0].rect.origin.y, c.expectedPoints.origin.y) << c.what;
    EXPECT_DOUBLE_EQ(requests[0].rect.size.width, c.expectedPoints.size.width) << c.what;
    EXPECT_DOUBLE_EQ(requests[0].rect.size.height, c.expectedPoints.size.height) << c.what;
    EXPECT_EQ(requests[0].listOption, kCGWindowListOptionOnScreenOnly) << c.what;
    EXPECT_EQ(requests[0].windowId, kCGNullWindowID) << c.what;
    EXPECT_EQ(requests[0].imageOption, kCGWindowImageBestResolution) << c.what;
  }
}

TEST_F(MacScreenBackendTest, WithoutAnyListedDisplayTheMainDisplaysModeStillSetsTheScale) {
  twoDisplays();
  control::failActiveDisplayList(true);
  ASSERT_TRUE(backend_.captureRegion({{0, 0}, {80, 60}}).ok());
  auto requests = control::compositedCaptureRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_DOUBLE_EQ(requests[0].rect.size.width, 40);
}

TEST_F(MacScreenBackendTest, CompositedPixelsArePremultipliedOverOpaqueBlack) {
  twoDisplays();
  control::setDesktopPixel(1, 2, 0, {200, 100, 50, 128});
  // Points (0, 0) to (2, 1) at scale 2: desktop pixels x 0..3, y 0..1.
  auto image = backend_.captureRegion({{0, 0}, {4, 2}});
  ASSERT_TRUE(image.ok());
  ASSERT_EQ(image->width, 4);
  ASSERT_EQ(image->height, 2);
  EXPECT_EQ(image->pixels[0], rgba(*control::desktopPixel(1, 0, 0)));
  EXPECT_EQ(image->pixels[3], rgba(*control::desktopPixel(1, 3, 0)));
  EXPECT_EQ(image->pixels[4 + 1], rgba(*control::desktopPixel(1, 1, 1)));
  EXPECT_EQ(image->pixels[2], (Rgba{100, 50, 25, 255}));

  // Below the 10-point-high secondary display nothing is on screen.
  auto offScreen = backend_.captureRegion({{-40, 30}, {4, 4}});
  ASSERT_TRUE(offScreen.ok());
  for (const Rgba& p : offScreen->pixels) EXPECT_EQ(p, (Rgba{0, 0, 0, 255}));
}

struct FailureCase {
  const char* what;
  PhysicalRect region;
  void (*arrange)();
  ErrorCode code;
  const char* message;
  int permissionQueries;
};

TEST_F(MacScreenBackendTest, FailuresAreReportedAndReleaseEverything) {
  constexpr PhysicalRect kWhole{{0, 0}, {80, 60}};
  constexpr PhysicalRect kPart{{1, 1}, {10, 10}};
  const FailureCase cases[] = {
      {"whole: function absent", kWhole, [] { control::setSymbolAbsent("CGDisplayCreateImage", true); },
       ErrorCode::Unsupported,
       "Unsupported operation: CGDisplayCreateImage is unavailable in this macOS SDK/runtime; ScreenCaptureKit "
       "support is required",
       1},
      {"part: function absent", kPart, [] { control::setSymbolAbsent("CGWindowListCreateImage", true); },
       ErrorCode::Unsupported,
       "Unsupported operation: CGWindowListCreateImage is unavailable in this macOS SDK/runtime; ScreenCaptureKit "
       "support is required",
       1},
      {"whole: null with access", kWhole, [] { control::failNextCaptures(1); }, ErrorCode::CaptureFailed,
       "Screen capture failed: CGDisplayCreateImage", 1},
      {"whole: without access", kWhole, [] { control::setScreenCaptureAccess(false); },
       ErrorCode::PermissionDenied, "Permission denied: Screen Recording (per-display capture)", 1},
      {"part: null with access", kPart, [] { control::failNextCaptures(1); }, ErrorCode::CaptureFailed,
       "Screen capture failed: CGWindowListCreateImage", 1},
      {"part: without access", kPart, [] { control::setScreenCaptureAccess(false); },
       ErrorCode::PermissionDenied, "Permission denied: Screen Recording", 1},
      {"whole: empty image", kWhole, [] { control::nextCaptureReturnsEmptyImage(); }, ErrorCode::CaptureFailed,
       "Screen capture failed: captured image is empty", 1},
      {"part: empty image", kPart, [] { control::nextCaptureReturnsEmptyImage(); }, ErrorCode::CaptureFailed,
       "Screen capture failed: captured image is empty", 1},
      {"no drawing context", kPart, [] { control::failNextBitmapContextCreations(1); }, ErrorCode::CaptureFailed,
       "Screen capture failed: CGBitmapContextCreate failed", 1},
  };
  for (const FailureCase& c : cases) {
    control::reset();
    twoDisplays();
    const long liveBefore = control::liveObjectCount();
    c.arrange();
    auto image = backend_.captureRegion(c.region);
    ASSERT_FALSE(image.ok()) << c.what;
    EXPECT_EQ(image.error().code, c.code) << c.what;
    EXPECT_EQ(image.error().message, c.message) << c.what;
    EXPECT_EQ(control::screenCaptureQueryCount(), c.permissionQueries) << c.what;
    EXPECT_EQ(control::liveObjectCount(), liveBefore) << c.what;
    if (c.code == ErrorCode::PermissionDenied) {
      // The system would have answered with a blank image: never asked for.
      EXPECT_TRUE(control::displayCaptureRequests().empty()) << c.what;
      EXPECT_TRUE(control::compositedCaptureRequests().empty()) << c.what;
    }
  }
}

TEST_F(MacScreenBackendTest, CaptureFunctionsAreLookedUpAtEveryCall) {
  twoDisplays();
  ASSERT_TRUE(backend_.captureRegion({{0, 0}, {80, 60}}).ok());
  control::setSymbolAbsent("CGDisplayCreateImage", true);
  EXPECT_EQ(backend_.captureRegion({{0, 0}, {80, 60}}).error().code, ErrorCode::Unsupported);
  control::setSymbolAbsent("CGDisplayCreateImage", false);
  EXPECT_TRUE(backend_.captureRegion({{0, 0}, {80, 60}}).ok());
  EXPECT_EQ(control::symbolLookups("CGDisplayCreateImage"), 3);
  EXPECT_EQ(control::symbolLookups("CGWindowListCreateImage"), 0);
}

}  // namespace
}  // namespace kestrow::mac

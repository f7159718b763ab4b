// createPlatformBackend and a Session over the complete macOS backend.
#include "mac/platform_assembly.h"

#include <gtest/gtest.h>
#include <sstream>

#include "core/session.h"
#include "macstub/control.h"
#include "macstub/display_control.h"
#include "macstub/events_control.h"
#include "macstub/permissions_control.h"
#include "macstub/window_server_control.h"

namespace kestrow::mac {
namespace {

namespace control = macstub::control;

constexpr const char* kAccessibilityRequired =
    "Permission denied: Accessibility is required for input injection; grant it in System Settings > Privacy & "
    "Security > Accessibility";
constexpr const char* kScreenRecordingRequired =
    "Permission denied: Screen Recording is required for capture; grant it in System Settings > Privacy & Security "
    "> Screen Recording";

struct Combination {
  bool trusted;
  bool captureAccess;
  bool requireInput;
  bool requireCapture;
  const char* refusal;  // null: created
};

class PlatformBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { control::reset(); }
};

TEST_F(PlatformBackendTest, AGrantThePreflightDoesNotSeeIsFoundThroughTheCaptureFramework) {
  control::setScreenCapturePreflightUnderReports(true);
  SessionOptions options;
  options.requireCapturePermission = true;
  auto created = backend::createPlatformBackend(options);
  ASSERT_TRUE(created.ok()) << created.error().message;
  EXPECT_TRUE((*created)->capabilities().canCaptureScreen);
  EXPECT_TRUE((*created)->screen()->captureRegion({{0, 0}, {4, 4}}).ok());
}

TEST_F(PlatformBackendTest, PermissionsDecideRefusalAndCapabilities) {
  const Combination cases[] = {
      {false, false, false, false, nullptr},
      {true, false, false, false, nullptr},
      {false, true, false, false, nullptr},
      {true, true, false, false, nullptr},
      {false, false, true, true, kAccessibilityRequired},  // both missing: Accessibility is named
      {false, true, true, false, kAccessibilityRequired},
      {true, false, false, true, kScreenRecordingRequired},
      {false, true, false, true, nullptr},
      {true, false, true, false, nullptr},
      {true, true, true, true, nullptr},
  };
  for (const Combination& c : cases) {
    for (int linuxBackend : {0, 1, 7}) {
      control::reset();
      control::setAccessibilityTrusted(c.trusted);
      control::setScreenCaptureAccess(c.captureAccess);
      SessionOptions options;
      options.requireInputPermission = c.requireInput;
      options.requireCapturePermission = c.requireCapture;
      options.linuxBackend = static_cast<std::uint8_t>(linuxBackend);
      // Streamed, not a chain of std::string +: GCC 12 warns about the chain
      // at -O2 (a false -Warray-bounds in libstdc++) once <string> comes from
      // the precompiled header.
      std::ostringstream described;
      described << "trusted=" << c.trusted << " capture=" << c.captureAccess << " requireInput=" << c.requireInput
                << " requireCapture=" << c.requireCapture;
      const std::string what = described.str();

      auto created = backend::createPlatformBackend(options);
      EXPECT_EQ(control::accessibilityQueryCount(), 1) << what;
      EXPECT_EQ(control::screenCaptureQueryCount(), 1) << what;
      if (c.refusal != nullptr) {
        ASSERT_FALSE(created.ok()) << what;
        EXPECT_EQ(created.error().code, ErrorCode::PermissionDenied) << what;
        EXPECT_EQ(created.error().message, c.refusal) << what;
        continue;
      }
      ASSERT_TRUE(created.ok()) << what << ": " << created.error().message;
      const Capabilities& caps = (*created)->capabilities();
      EXPECT_EQ(caps.backendName, "macOS Quartz");
      for (bool flag : {caps.canInjectKeyboard, caps.canInjectMouse, caps.canTypeUnicode, caps.canWarpCursor,
                        caps.canRecordEvents}) {
        EXPECT_EQ(flag, c.trusted) << what;
      }
      for (bool flag : {caps.canCaptureScreen, caps.canEnumerateWindows, caps.canCaptureWindows}) {
        EXPECT_EQ(flag, c.captureAccess) << what;
      }
      for (bool flag : {caps.canReadCursorPosition, caps.supportsExtraMouseButtons, caps.supportsHighResolutionScroll,
                        caps.canEnumerateMonitors, caps.requiresAccessibilityPermission,
                        caps.requiresScreenRecordingPermission}) {
        EXPECT_TRUE(flag) << what;
      }
      backend::IPlatformBackend& platform = **created;
      EXPECT_NE(platform.keyboard(), nullptr);
      EXPECT_NE(platform.mouse(), nullptr);
      EXPECT_NE(platform.screen(), nullptr);
      EXPECT_NE(platform.eventTap(), nullptr);
      EXPECT_NE(platform.windows(), nullptr);
      EXPECT_EQ(platform.screen(), platform.screen());
    }
  }
}

TEST_F(PlatformBackendTest, PermissionsSeenAtCreationStayAsTheyWere) {
  control::setScreenCaptureAccess(false);
  auto created = backend::createPlatformBackend(SessionOptions{});
  ASSERT_TRUE(created.ok());
  control::setScreenCaptureAccess(true);
  EXPECT_FALSE((*created)->capabilities().canCaptureScreen);
  // Nothing consults the flags: capture finds out for itself.
  EXPECT_TRUE((*created)->screen()->captureRegion({{0, 0}, {2, 2}}).ok());
}

TEST_F(PlatformBackendTest, ASessionDrivesEveryDeviceOfTheBackend) {
  const long liveBefore = control::liveObjectCount();
  {
    auto session = Session::create(SessionOptions{});
    ASSERT_TRUE(session.ok()) << session.error().message;
    Session& s = **session;
    EXPECT_EQ(s.capabilities().backendName, "macOS Quartz");

    auto monitors = s.screen().monitors();
    ASSERT_TRUE(monitors.ok());
    ASSERT_EQ(monitors->size(), 1u);
    EXPECT_EQ((*monitors)[0].physicalBounds, (PhysicalRect{{0, 0}, {3024, 1964}}));
    auto pixel = s.screen().pixel({5, 7});
    ASSERT_TRUE(pixel.ok());
    const control::Rgba8 desktop = *control::desktopPixel(1, 5, 7);
    EXPECT_EQ(*pixel, (Rgba{desktop.r, desktop.g, desktop.b, 255}));

    control::clearPostedEvents();
    ASSERT_TRUE(s.keyboard().press(Key::A).ok());
    ASSERT_TRUE(s.keyboard().release(Key::A).ok());
    ASSERT_TRUE(s.mouse().move({10, 20}).ok());
    auto position = s.mouse().position();
    ASSERT_TRUE(position.ok());
    EXPECT_DOUBLE_EQ(position->x, 10);
    EXPECT_DOUBLE_EQ(position->y, 20);
    EXPECT_EQ(control::postedEvents().size(), 3u);
    EXPECT_FALSE(s.eventTap().isRunning());

    ASSERT_NE(s.windows(), nullptr);
    control::SimulatedWindow w;
    w.id = 3;
    w.title = "Doc";
    control::setWindows({w});
    auto windows = s.windows()->enumerateWindows();
    ASSERT_TRUE(windows.ok());
    ASSERT_EQ(windows->size(), 1u);
    EXPECT_EQ((*windows)[0].id, 3u);
  }
  EXPECT_EQ(control::liveObjectCount(), liveBefore) << "the backend released what it held";
}

}  // namespace
}  // namespace kestrow::mac

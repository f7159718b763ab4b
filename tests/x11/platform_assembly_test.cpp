// Backend selection and what the X11 backend says it can do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/session.h"
#include "xvfb_fixture.h"

namespace kestrow::testing {
namespace {

// An accepted value must yield a session whose backend names itself "Linux X11"; a refused one
// must fail in create itself, before there is a session to use. The private server is exported
// first, so a failure for 0 or 1 cannot be put down to a missing display.
TEST(LinuxBackendSelection, AcceptsAutomaticAndX11AndRefusesOtherValues) {
  PrivateXvfb server;
  ASSERT_TRUE(server.running());
  server.exportDisplay();
  // The cast to int in the failure text matters: a uint8_t streams as a character, so 0 and 1
  // would print as unreadable control codes.
  for (std::uint8_t value : {std::uint8_t{0}, std::uint8_t{1}}) {
    SessionOptions options;
    options.linuxBackend = value;
    auto session = Session::create(options);
    ASSERT_TRUE(session.ok()) << int(value) << ": " << session.error().message;
    EXPECT_EQ(session.value()->capabilities().backendName, "Linux X11");
  }
  // 6 is the first value past the listed range of 0 to 5, and 255 is the largest a uint8_t can
  // hold.
  for (std::uint8_t value : {std::uint8_t{6}, std::uint8_t{255}}) {
    SessionOptions options;
    options.linuxBackend = value;
    auto session = Session::create(options);
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error().code, ErrorCode::BackendUnavailable);
    // The whole text is compared, so adding or renaming a backend in the list means updating this
    // expectation too.
    EXPECT_EQ(session.error().message, "linuxBackend " + std::to_string(value) +
                                           " is not available; accepted values: 0 (automatic), 1 (X11), 2 (Wayland, wlroots), "
                                           "3 (GNOME remote desktop), 4 (desktop portal), 5 (GNOME remote desktop with "
                                           "Unicode entry)");
  }
}

// Both failures share one error code, so only the message tells an unset DISPLAY from one that
// cannot be opened. DISPLAY belongs to the whole process and is left at ":4712", which is why
// tests needing a server export their own first.
TEST(LinuxBackendSelection, NoDisplayIsBackendUnavailable) {
  unsetenv("DISPLAY");
  auto unset = Session::create(SessionOptions{});
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error().code, ErrorCode::BackendUnavailable);
  EXPECT_EQ(unset.error().message, "no X display: DISPLAY is not set");

  setenv("DISPLAY", ":4712", 1);
  auto unreachable = Session::create(SessionOptions{});
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().code, ErrorCode::BackendUnavailable);
  EXPECT_EQ(unreachable.error().message, "cannot open X display \":4712\"");
}

TEST(LinuxBackendCapabilities, DescribeAServerWithXTest) {
  PrivateXvfb server;
  ASSERT_TRUE(server.running());
  server.exportDisplay();
  SessionOptions options;
  // With both requirements set, creation succeeding is itself part of the check: the flags below
  // must agree with it.
  options.requireInputPermission = true;
  options.requireCapturePermission = true;
  auto session = Session::create(options);
  ASSERT_TRUE(session.ok()) << session.error().message;
  const Capabilities& caps = session.value()->capabilities();
  EXPECT_TRUE(caps.canInjectKeyboard && caps.canInjectMouse && caps.canTypeUnicode && caps.canWarpCursor);
  EXPECT_TRUE(caps.canReadCursorPosition && caps.supportsExtraMouseButtons);
  EXPECT_FALSE(caps.supportsHighResolutionScroll);
  EXPECT_TRUE(caps.canCaptureScreen && caps.canEnumerateMonitors && caps.canRecordEvents);
  EXPECT_FALSE(caps.requiresAccessibilityPermission);
  EXPECT_FALSE(caps.requiresScreenRecordingPermission);
}

TEST(LinuxBackendCapabilities, AServerWithoutXTestRefusesInputWhenAskedAndSaysSoOtherwise) {
  // These server arguments switch the XTEST extension off while the display still accepts
  // connections.
  PrivateXvfb server({"-extension", "XTEST"});
  ASSERT_TRUE(server.running());
  server.exportDisplay();
  SessionOptions demanding;
  demanding.requireInputPermission = true;
  auto refused = Session::create(demanding);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::PermissionDenied);
  EXPECT_EQ(refused.error().message, "Permission denied: input injection needs the XTEST extension, which the X server on \"" +
                                         server.displayName() + "\" does not offer");

  // Without the requirement the same server gives a session, and the lack of input shows up in the
  // capabilities and in each input call instead.
  auto session = Session::create(SessionOptions{});
  ASSERT_TRUE(session.ok()) << session.error().message;
  const Capabilities& caps = session.value()->capabilities();
  // The negated "or" holds only if all four flags are false.
  EXPECT_FALSE(caps.canInjectKeyboard || caps.canInjectMouse || caps.canTypeUnicode || caps.canWarpCursor);
  EXPECT_TRUE(caps.canReadCursorPosition);
  auto key = session.value()->keyboard().press(Key::A);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().code, ErrorCode::Unsupported);
  auto move = session.value()->mouse().move({1, 1});
  ASSERT_FALSE(move.ok());
  EXPECT_EQ(move.error().code, ErrorCode::Unsupported);
  // Reading the pointer position still works here, matching canReadCursorPosition above.
  EXPECT_TRUE(session.value()->mouse().position().ok());
}

}  // namespace
}  // namespace kestrow::testing

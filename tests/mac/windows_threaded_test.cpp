// MacWindowBackend over the stand-in's window server and screen-capture
// framework. The shareable content is answered on the framework thread.
#include "mac/windows.h"

#include <gtest/gtest.h>

#include "macstub/Foundation.h"
#include "macstub/control.h"
#include "macstub/dispatch.h"
#include "macstub/permissions_control.h"
#include "macstub/stream_control.h"
#include "macstub/stub_clock.h"
#include "macstub/window_server_control.h"

namespace kestrow::mac {
namespace {

namespace control = macstub::control;
constexpr std::uint64_t kSecond = 1'000'000'000;

// One text serves two cases, access missing beforehand and the framework declining the query, so
// callers see the same error for both.
const char* const kDeclinedMessage =
    "Permission denied: Screen Recording is required for window enumeration and capture; grant it in System "
    "Settings > Privacy & Security > Screen Recording";

// The x origin follows from the id, so window 5 sits at 50 and a frame taken from the wrong window
// is noticed. An empty owner, title or layer stands for a value the window list does not have,
// which differs from an empty title or layer 0.
control::SimulatedWindow window(CGWindowID id, std::optional<pid_t> owner, std::optional<std::string> title,
                                std::optional<std::int32_t> layer = 0) {
  control::SimulatedWindow w;
  w.id = id;
  w.ownerPid = owner;
  w.title = std::move(title);
  w.layer = layer;
  w.frame = CGRect{{10.0 * id, 20}, {300.5, 200}};
  return w;
}

class MacWindowBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    control::reset();
    control::setApplications({{100, "Editor", "com.example.editor"}, {200, "Mail", "com.example.mail"}});
    // Read after the applications are set, so what they hold is part of the baseline.
    cfBefore_ = control::liveObjectCount();
    objcBefore_ = control::liveObjcObjectCount();
    dispatchBefore_ = control::liveDispatchObjects();
  }
  // Waits for work in flight but does not drop pending answers. A test that leaves a query
  // unanswered must drop or deliver the answer itself, or its objects count as leaks.
  void TearDown() override {
    control::waitUntilIdle();
    EXPECT_EQ(control::liveObjectCount(), cfBefore_) << "CF objects leaked";
    EXPECT_EQ(control::liveObjcObjectCount(), objcBefore_) << "framework objects leaked";
    EXPECT_EQ(control::liveDispatchObjects(), dispatchBefore_) << "dispatch objects leaked";
  }

  MacWindowBackend backend_;
  long cfBefore_ = 0;
  long objcBefore_ = 0;
  std::size_t dispatchBefore_ = 0;
};

// Of seven windows three remain, with ids 5, 11 and 12. Ids 6 and 7 fall out for lack of a title,
// 8 for its layer and 9 for being off screen.
TEST_F(MacWindowBackendTest, ListsNormalTitledWindowsInTheFrameworksOrder) {
  auto offScreen = window(9, 100, "Hidden");
  offScreen.onScreen = false;
  control::setWindows({
      window(5, 100, "Draft"),
      window(6, 100, ""),                   // layer 0 without a title text
      window(7, 100, std::nullopt),         // no title at all
      window(8, 200, "Menu extra", 25),     // not a normal window
      offScreen,
      window(11, 999, "Orphan"),            // owner not among the running applications
      window(12, 200, std::string("In\0box", 6)),
  });
  auto windows = backend_.enumerateWindows();
  ASSERT_TRUE(windows.ok()) << windows.error().message;
  ASSERT_EQ(windows->size(), 3u);

  const backend::Window& draft = (*windows)[0];
  EXPECT_EQ(draft.id, 5u);
  EXPECT_EQ(draft.processId, 100);
  EXPECT_EQ(draft.applicationName, "Editor");
  EXPECT_EQ(draft.title, "Draft");
  EXPECT_DOUBLE_EQ(draft.frame.origin.x, 50);
  EXPECT_DOUBLE_EQ(draft.frame.origin.y, 20);
  EXPECT_DOUBLE_EQ(draft.frame.size.width, 300.5);
  EXPECT_DOUBLE_EQ(draft.frame.size.height, 200);

  EXPECT_EQ((*windows)[1].id, 11u);
  // The owner in the list is 999, but with no running application of that id the window is kept
  // with process id 0 and an empty name.
  EXPECT_EQ((*windows)[1].processId, 0);
  EXPECT_EQ((*windows)[1].applicationName, "");
  // The title was built with an explicit length of 6, so the NUL really is inside the string and
  // "box" is what gets cut.
  EXPECT_EQ((*windows)[2].title, "In") << "texts end at the first NUL";

  auto queries = control::shareableContentQueries();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_TRUE(queries[0].excludeDesktopWindows);
  EXPECT_TRUE(queries[0].onScreenWindowsOnly);
}

TEST_F(MacWindowBackendTest, NoQualifyingWindowIsAnEmptySuccess) {
  control::setWindows({window(8, 200, "Menu extra", 25)});
  auto windows = backend_.enumerateWindows();
  ASSERT_TRUE(windows.ok());
  EXPECT_TRUE(windows->empty());
  // The framework answering with neither content nor error reads as empty content.
  control::setShareableContentAnswer(control::contentAfter(0, std::nullopt, true));
  windows = backend_.enumerateWindows();
  ASSERT_TRUE(windows.ok());
  EXPECT_TRUE(windows->empty());
}

// One way for the content query to fail. With captureAccess false the refusal is expected even
// though the arranged answer itself carries no error.
struct ContentFailure {
  const char* what;
  bool captureAccess;
  control::ContentAnswer answer;
  ErrorCode code;
  std::string message;
};

// Error -3801 is reported as a missing permission, and the framework's own text is not passed on.
// Error -3802 is a capture failure that does carry that text.
TEST_F(MacWindowBackendTest, ContentFailuresAreReported) {
  control::setWindows({window(5, 100, "Draft")});
  const ContentFailure cases[] = {
      {"access missing", false, control::contentAfter(0), ErrorCode::PermissionDenied, kDeclinedMessage},
      {"declined", true, control::contentAfter(0, control::ErrorAnswer{-3801, "declined"}),
       ErrorCode::PermissionDenied, kDeclinedMessage},
      {"other error", true, control::contentAfter(2 * kSecond, control::ErrorAnswer{-3802, "The stream failed to start."}),
       ErrorCode::CaptureFailed, "Screen capture failed: The stream failed to start."},
      {"never answered", true, control::contentAfter(macstub::kNever), ErrorCode::CaptureFailed,
       "Screen capture failed: timed out enumerating shareable content"},
  };
  for (const ContentFailure& c : cases) {
    control::setScreenCaptureAccess(c.captureAccess);
    control::setShareableContentAnswer(c.answer);
    const std::uint64_t start = macstub::nowNanoseconds();
    auto windows = backend_.enumerateWindows();
    ASSERT_FALSE(windows.ok()) << c.what;
    EXPECT_EQ(windows.error().code, c.code) << c.what;
    EXPECT_EQ(windows.error().message, c.message) << c.what;
    // Simulated time. The answer that comes after 2 seconds is within the limit and reported as
    // itself; only the one that never comes uses up the full 5.
    const std::uint64_t waited = macstub::nowNanoseconds() - start;
    EXPECT_LE(waited, 5 * kSecond) << c.what;
    if (c.answer.delayNanoseconds == macstub::kNever) {
      EXPECT_EQ(waited, 5 * kSecond) << c.what;
    }
  }
  control::dropPendingAnswers();  // the never-answered query is the platform's to keep
}

TEST_F(MacWindowBackendTest, AnAnswerAfterTheTimeOutChangesNothingAndIsReleased) {
  control::setWindows({window(5, 100, "Draft"), window(6, 200, "Inbox")});
  // One second later than the 5 second limit. The query gives up at 5, and advancing the clock by
  // 1 brings the answer to a caller that has already left.
  control::setShareableContentAnswer(control::contentAfter(6 * kSecond));
  auto windows = backend_.enumerateWindows();
  ASSERT_FALSE(windows.ok());
  EXPECT_EQ(windows.error().message, "Screen capture failed: timed out enumerating shareable content");
  EXPECT_GT(control::liveObjcObjectCount(), objcBefore_) << "the answer is still on its way";
  control::advanceClock(1 * kSecond);  // the late answer arrives; TearDown checks it was released
  EXPECT_EQ(control::pendingAnswerCount(), 0u);
}

TEST_F(MacWindowBackendTest, WindowFrameComesFromTheWindowList) {
  // This window is in the list but has no bounds. It is reported just like id 42, which is not in
  // the list at all.
  auto noBounds = window(6, 100, "Draft");
  noBounds.hasBounds = false;
  control::setWindows({window(5, 100, "Draft"), noBounds});
  auto frame = backend_.windowFrame(5);
  ASSERT_TRUE(frame.ok());
  EXPECT_DOUBLE_EQ(frame->origin.x, 50);
  EXPECT_DOUBLE_EQ(frame->size.width, 300.5);

  for (std::uint32_t missing : {42u, 6u}) {
    auto gone = backend_.windowFrame(missing);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().code, ErrorCode::WindowNotFound);
    EXPECT_EQ(gone.error().message, "Window " + std::to_string(missing) + " no longer exists on screen");
  }
}

// The first match in list order wins. Windows 1 and 2 have layer 0 too, but one is a desktop
// element and the other is off screen; 3 has layer 24, so 4 is the answer.
TEST_F(MacWindowBackendTest, TopmostIsTheFirstOnScreenWindowOfLayerZero) {
  auto desktop = window(1, 100, "Desktop");
  desktop.desktopElement = true;
  auto hidden = window(2, 100, "Hidden");
  hidden.onScreen = false;
  control::setWindows({desktop, hidden, window(3, 100, "Menu", 24), window(4, 100, "Doc"), window(5, 200, "Mail")});
  auto topmost = backend_.topmostWindowId();
  ASSERT_TRUE(topmost.ok());
  EXPECT_EQ(*topmost, std::optional<std::uint32_t>(4));

  // Having no window of layer 0 is a success with an empty value, and callers must tell it apart
  // from an error.
  control::setWindows({window(3, 100, "Menu", 24), window(7, 100, "Dock", 20)});
  topmost = backend_.topmostWindowId();
  ASSERT_TRUE(topmost.ok());
  EXPECT_EQ(*topmost, std::nullopt);

  // A window without a layer counts as layer 0, so 9 is found before 4.
  control::setWindows({window(3, 100, "Menu", 24), window(9, 100, "No layer", std::nullopt), window(4, 100, "Doc")});
  topmost = backend_.topmostWindowId();
  ASSERT_TRUE(topmost.ok());
  EXPECT_EQ(*topmost, std::optional<std::uint32_t>(9));

  // A null window list is an error of the platform, not an empty desktop.
  control::setWindowListUnavailable(true);
  topmost = backend_.topmostWindowId();
  ASSERT_FALSE(topmost.ok());
  EXPECT_EQ(topmost.error().code, ErrorCode::PlatformError);
  EXPECT_EQ(topmost.error().message, "CGWindowListCopyWindowInfo returned null");
}

struct ActivationCase {
  const char* what;
  std::uint32_t windowId;
  control::SimulatedApplication editor;
  ErrorCode code;  // PlatformError with empty message: success expected
  const char* message;
  // Tells a refused activation, which was asked for, from the failures that end before the owning
  // application is asked.
  bool activationAsked;
};

TEST_F(MacWindowBackendTest, ActivationFromAProcessThatIsNotFrontmostBringsTheOwnerForwardOrSaysWhyNot) {
  const control::SimulatedApplication editor{100, "Editor", "com.example.editor"};
  // Two separate signs that the owner is gone. Window 5 is still in the list in both cases, yet it
  // is reported as no longer existing.
  auto quit = editor;
  quit.exited = true;
  auto terminated = editor;
  terminated.terminated = true;
  auto refusing = editor;
  refusing.refusesActivation = true;
  const ActivationCase cases[] = {
      {"accepted and brought forward", 5, editor, ErrorCode::PlatformError, "", true},
      {"refused", 5, refusing, ErrorCode::PlatformError, "NSRunningApplication activation was refused", true},
      {"process has quit", 5, quit, ErrorCode::WindowNotFound, "Window 5 no longer exists on screen", false},
      {"process terminated", 5, terminated, ErrorCode::WindowNotFound, "Window 5 no longer exists on screen", false},
      {"unknown window", 42, editor, ErrorCode::WindowNotFound, "Window 42 no longer exists on screen", false},
      {"no owner in the list", 6, editor, ErrorCode::WindowNotFound, "Window 6 no longer exists on screen", false},
      {"owner 0", 7, editor, ErrorCode::WindowNotFound, "Window 7 no longer exists on screen", false},
  };
  for (const ActivationCase& c : cases) {
    control::reset();
    // An application with process id 0 is registered on purpose: the window with owner 0 must be
    // turned down for the id itself, not because no such application is found.
    control::setApplications({c.editor, {0, "kernel", ""}, {200, "Terminal", "com.apple.Terminal"}});
    control::setWindows({window(5, 100, "Draft"), window(6, std::nullopt, "Ownerless"), window(7, 0, "Kernel")});
    control::setFrontmostApplication(200);  // the tests run under Terminal, which is frontmost
    auto activated = backend_.activateApplicationForWindow(c.windowId);
    // An empty message marks the case that should succeed. Only then may Editor, process 100, be
    // in front; after a failure Terminal, process 200, must still be there.
    const bool forward = std::string(c.message).empty();
    EXPECT_EQ(control::frontmostApplication(), forward ? 100 : 200) << c.what;
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(activated.ok()) << c.what << ": " << activated.error().message;
    } else {
      ASSERT_FALSE(activated.ok()) << c.what;
      EXPECT_EQ(activated.error().code, c.code) << c.what;
      EXPECT_EQ(activated.error().message, c.message) << c.what;
    }
    // The list must match exactly, so asking twice or asking the wrong process fails as well.
    EXPECT_EQ(control::activationRequests(), c.activationAsked ? std::vector<pid_t>{100} : std::vector<pid_t>{})
        << c.what;
  }
}

}  // namespace
}  // namespace kestrow::mac

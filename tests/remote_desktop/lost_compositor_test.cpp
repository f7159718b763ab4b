// A compositor that goes away mid-session (run under scripts/with-mutter.sh,
// which says mutter's process id): every call fails with a coded error,
// nothing hangs or crashes, and the session still closes.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/session.h"
#include "remote_desktop/remote_desktop.h"

namespace kestrow {
namespace {

TEST(LostCompositor, CallsFailWithCodedErrorsAndTheSessionStillCloses) {
  const char* pid = std::getenv("MUTTER_PID");
  ASSERT_NE(pid, nullptr) << "run under scripts/with-mutter.sh";
  SessionOptions options;
  options.linuxBackend = remote_desktop::kGnomeBackend;
  auto created = Session::create(options);
  ASSERT_TRUE(created.ok()) << created.error().message;
  Session& session = *created.value();
  ASSERT_TRUE(session.screen().capture({{0, 0}, {64, 64}}).ok());
  ASSERT_TRUE(session.keyboard().typeText("a").ok());

  const pid_t mutter = static_cast<pid_t>(std::atoi(pid));
  ASSERT_EQ(kill(mutter, SIGKILL), 0);
  for (int i = 0; i < 200 && kill(mutter, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  const auto started = std::chrono::steady_clock::now();
  auto typed = session.keyboard().typeText("b");
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error().code, ErrorCode::BackendUnavailable);
  EXPECT_EQ(typed.error().message,
            "the GNOME remote-desktop session ended: the session bus or the compositor went away");
  auto moved = session.mouse().move({10, 10});
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().code, ErrorCode::BackendUnavailable);
  // The stream notices on its own thread; a capture never returns the
  // picture of a screen that is gone.
  Result<Image> shot = Error::platform("not tried");
  for (int i = 0; i < 100; ++i) {
    shot = session.screen().capture({{0, 0}, {64, 64}});
    if (!shot.ok()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(shot.ok());
  EXPECT_EQ(shot.error().code, ErrorCode::CaptureFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  created.value().reset();
}

}  // namespace
}  // namespace kestrow

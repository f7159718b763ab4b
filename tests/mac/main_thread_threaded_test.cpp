// What the macOS backend must do on the process's main thread, and what a
// process that never did it gets. Each scenario runs in a fresh process
// (a death-test child of the "threadsafe" style re-runs this binary), as the
// platform's one-time initialisations last as long as the process.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "core/backend/platform_backend.h"
#include "mac/platform_assembly.h"
#include "macstub/control.h"
#include "macstub/events_control.h"
#include "macstub/process_init.h"
#include "macstub/ScreenCaptureKit.h"
#include "macstub/window_server_control.h"

namespace kestrow::mac {
namespace {

namespace control = macstub::control;
using ::testing::ExitedWithCode;

// Runs `body` on a thread of its own, as a promise session's worker does.
template <typename Body>
auto onWorker(Body body) {
  return std::async(std::launch::async, body).get();
}

std::unique_ptr<backend::IPlatformBackend> newBackend() {
  auto created = backend::createPlatformBackend(SessionOptions{});
  if (!created.ok()) std::abort();
  return std::move(created).value();
}

class MainThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    control::reset();
  }
};

// Each scenario runs in a fresh process and returns whether every check held.
bool workerTypesAfterMainThreadLoad() {
  backend::preparePlatformOnMainThread();
  const bool typed = onWorker([] {
    auto platform = newBackend();
    return platform->keyboard()->keyDown(Key::A).ok() && platform->keyboard()->keyUp(Key::A).ok() &&
           platform->keyboard()->typeUnicode('x').ok();
  });
  // The layout table was built on the main thread too: 'x' has its own key.
  const auto posted = control::postedEvents();
  return typed && posted.size() == 4 && posted[2].keyCode() == 7;
}

bool workerOnlyLoadRefusesUntilMainThreadMadeOne() {
  std::unique_ptr<backend::IPlatformBackend> platform;
  const bool refused = onWorker([&platform] {
    backend::preparePlatformOnMainThread();  // the worker's own module load: nothing to do there
    platform = newBackend();
    const Result<void> key = platform->keyboard()->keyDown(Key::A);
    const Result<void> text = platform->keyboard()->typeUnicode('x');
    return !key.ok() && key.error().code == ErrorCode::Unsupported && !text.ok() &&
           text.error().code == ErrorCode::Unsupported;
  });
  if (!refused || !control::postedEvents().empty()) return false;
  // A session made later on the main thread makes the first event there.
  (void)newBackend();
  const bool typed = onWorker([&platform] { return platform->keyboard()->keyDown(Key::A).ok(); });
  platform.reset();
  return typed;
}

bool windowStreamFirstThing() {
  control::setApplications({{100, "Editor", "com.example.editor"}});
  control::SimulatedWindow window;
  window.id = 42;
  window.ownerPid = 100;
  window.title = "Notes";
  window.frame = {{10, 10}, {300, 200}};
  control::setWindows({window});
  return onWorker([] {
    auto platform = newBackend();
    auto stream = platform->windows()->startStream(42, backend::WindowStreamOptions{},
                                                   [](const backend::VideoFrame&) {}, nullptr);
    return stream.ok();
  });
}

TEST_F(MainThreadTest, AWorkerTypesAfterTheModuleWasLoadedOnTheMainThread) {
  EXPECT_EXIT(std::exit(workerTypesAfterMainThreadLoad() ? 0 : 1), ExitedWithCode(0), "");
}

TEST_F(MainThreadTest, AModuleLoadedOnlyInAWorkerRefusesKeysThereUntilTheMainThreadHasMadeOne) {
  EXPECT_EXIT(std::exit(workerOnlyLoadRefusesUntilMainThreadMadeOne() ? 0 : 1), ExitedWithCode(0), "");
}

TEST_F(MainThreadTest, AWindowStreamIsTheFirstThingAFreshProcessDoes) {
  EXPECT_EXIT(std::exit(windowStreamFirstThing() ? 0 : 1), ExitedWithCode(0), "");
}

TEST_F(MainThreadTest, TheStandInTrapsWhereThePlatformDoes) {
  EXPECT_DEATH(onWorker([] { return CGEventCreateKeyboardEvent(nullptr, 0, true); }), "asserts the main queue");
  EXPECT_DEATH((void)SCContentFilter::initWithDesktopIndependentWindow(nullptr), "CGS_REQUIRE_INIT");
}

}  // namespace
}  // namespace kestrow::mac

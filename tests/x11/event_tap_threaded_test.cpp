// Recording under a real X server: what XTest injects from another client
// must come back exactly once, in order, with true root positions, also
// while another client's window takes the core pointer events.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/types.h"
#include "x11/event_tap.h"
#include "xvfb_fixture.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kestrow::x11 {
namespace {

using namespace std::chrono_literals;

std::string describe(const InputEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, KeyEvent>) {
          return "key " + std::string(toString(e.key)) + (e.down ? " down" : " up");
        } else if constexpr (std::is_same_v<T, MouseMoveEvent>) {
          return "move " + std::to_string(static_cast<int>(e.position.x)) + "," +
                 std::to_string(static_cast<int>(e.position.y));
        } else if constexpr (std::is_same_v<T, MouseButtonEvent>) {
          return "button " + std::to_string(static_cast<int>(e.button)) + (e.down ? " down " : " up ") +
                 std::to_string(static_cast<int>(e.position.x)) + "," + std::to_string(static_cast<int>(e.position.y));
        } else {
          return "scroll " + std::to_string(static_cast<int>(e.delta.horizontal)) + "," +
                 std::to_string(static_cast<int>(e.delta.vertical)) + " at " +
                 std::to_string(static_cast<int>(e.position.x)) + "," + std::to_string(static_cast<int>(e.position.y));
        }
      },
      event);
}

// Collects recorded events from the recording thread.
struct Recording {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;

  void add(const InputEvent& event) {
    std::lock_guard lock(mutex);
    events.push_back(describe(event));
    changed.notify_all();
  }
  bool waitForCount(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return events.size() >= count; });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
};

class RunningTap {
 public:
  explicit RunningTap(const std::string& display) : tap_(display), recording_(std::make_shared<Recording>()) {
    auto recording = recording_;
    thread_ = std::thread([this, recording] {
      result_.set_value(tap_.start([recording](const InputEvent& e) { recording->add(e); }));
    });
    future_ = result_.get_future();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!tap_.isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  }
  ~RunningTap() {
    tap_.stop();
    if (thread_.joinable()) thread_.join();
  }
  X11EventTapBackend& tap() { return tap_; }
  Recording& recording() { return *recording_; }
  // Stops and returns start's result; fails the test instead of hanging.
  Result<void> stopAndWait() {
    tap_.stop();
    if (future_.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "start did not return after stop";
      std::abort();
    }
    thread_.join();
    return future_.get();
  }

 private:
  X11EventTapBackend tap_;
  std::shared_ptr<Recording> recording_;
  std::promise<Result<void>> result_;
  std::future<Result<void>> future_;
  std::thread thread_;
};

class EventTapX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running()) << "Xvfb did not start";
    injector_ = XOpenDisplay(server_.displayName().c_str());
    ASSERT_NE(injector_, nullptr);
  }
  void TearDown() override {
    if (injector_ != nullptr) XCloseDisplay(injector_);
  }
  testing::PrivateXvfb server_{{}, "1280x1024x24"};
  Display* injector_ = nullptr;
};

TEST_F(EventTapX11, BurstOfTenThousandEventsArrivesOnceInOrderWithRootPositions) {
  // A client whose window covers the area and takes core pointer and key
  // events, as any application under the pointer does.
  Display* other = XOpenDisplay(server_.displayName().c_str());
  ASSERT_NE(other, nullptr);
  Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1200, 900, 0, 0, 0);
  XSelectInput(other, window, PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask);
  XMapWindow(other, window);
  XSync(other, False);

  RunningTap running(server_.displayName());
  ASSERT_TRUE(running.tap().isRunning());
  const unsigned int keycodeA = XKeysymToKeycode(injector_, XK_a);
  ASSERT_NE(keycodeA, 0u);

  std::vector<std::string> expected;
  int lastX = 0;
  int lastY = 0;
  const auto at = [&] { return std::to_string(lastX) + "," + std::to_string(lastY); };
  for (int i = 0; i < 10000; ++i) {
    switch (i % 8) {
      case 0:
      case 4:
      case 6:
        lastX = 1 + (i * 7) % 1100;
        lastY = 1 + (i / 8) % 800;
        XTestFakeMotionEvent(injector_, -1, lastX, lastY, 0);
        expected.push_back("move " + at());
        break;
      case 1:
        XTestFakeKeyEvent(injector_, keycodeA, True, 0);
        expected.push_back("key A down");
        break;
      case 2:
        XTestFakeKeyEvent(injector_, keycodeA, False, 0);
        expected.push_back("key A up");
        break;
      case 3:
        XTestFakeButtonEvent(injector_, 1, True, 0);
        expected.push_back("button 0 down " + at());
        break;
      case 5:
        XTestFakeButtonEvent(injector_, 1, False, 0);
        expected.push_back("button 0 up " + at());
        break;
      case 7:
        // A wheel click upwards: press and release, one recorded scroll.
        XTestFakeButtonEvent(injector_, 4, True, 0);
        XTestFakeButtonEvent(injector_, 4, False, 0);
        expected.push_back("scroll 0,1 at " + at());
        break;
    }
  }
  XSync(injector_, False);
  running.recording().waitForCount(expected.size(), 20s);
  // A short grace period shows that nothing extra follows.
  std::this_thread::sleep_for(100ms);
  const std::vector<std::string> recorded = running.recording().snapshot();
  EXPECT_TRUE(running.stopAndWait().ok());
  ASSERT_EQ(recorded.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(recorded[i], expected[i]) << "event " << i;
  }
  XDestroyWindow(other, window);
  XCloseDisplay(other);
}

TEST_F(EventTapX11, RelativeMotionAndMovesPastTheEdgeReportTheClampedPointer) {
  RunningTap running(server_.displayName());
  const int width = DisplayWidth(injector_, DefaultScreen(injector_));
  const int height = DisplayHeight(injector_, DefaultScreen(injector_));
  XTestFakeMotionEvent(injector_, -1, 100, 100, 0);
  XTestFakeRelativeMotionEvent(injector_, 5, -7, 0);
  XTestFakeMotionEvent(injector_, -1, width + 500, height + 500, 0);
  XTestFakeMotionEvent(injector_, -1, -40, 10, 0);
  XSync(injector_, False);
  ASSERT_TRUE(running.recording().waitForCount(4, 5s));
  const std::vector<std::string> expected = {
      "move 100,100", "move 105,93",
      "move " + std::to_string(width - 1) + "," + std::to_string(height - 1), "move 0,10"};
  EXPECT_EQ(running.recording().snapshot(), expected);
}

TEST_F(EventTapX11, StopWakesTheLoopAndRecordingCanStartAgain) {
  X11EventTapBackend tap(server_.displayName());
  for (int round = 0; round < 2; ++round) {
    auto result = std::async(std::launch::async, [&] { return tap.start([](const InputEvent&) {}); });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!tap.isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(tap.isRunning()) << "round " << round;
    tap.stop();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready) << "round " << round;
    EXPECT_TRUE(result.get().ok());
    EXPECT_FALSE(tap.isRunning());
  }
}

// A stop belongs to the recording it was aimed at: one that finds nothing
// recording, or repeats a stop after its recording ended, must not end the
// next recording, which records a key and runs until its own stop.
TEST_F(EventTapX11, AStopWhileNothingRecordsLeavesTheNextRecordingRunning) {
  struct Case {
    const char* name;
    bool recordFirst;  // a recording ran and was stopped before the stray stop
  };
  const unsigned int keycodeA = XKeysymToKeycode(injector_, XK_a);
  ASSERT_NE(keycodeA, 0u);
  for (const Case& c : {Case{"stop before any recording", false}, Case{"second stop after a recording", true}}) {
    SCOPED_TRACE(c.name);
    X11EventTapBackend tap(server_.displayName());
    if (c.recordFirst) {
      auto first = std::async(std::launch::async, [&] { return tap.start([](const InputEvent&) {}); });
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (!tap.isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
      tap.stop();
      ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
      ASSERT_TRUE(first.get().ok());
    }
    tap.stop();
    tap.stop();
    auto recording = std::make_shared<Recording>();
    auto next = std::async(std::launch::async,
                           [&] { return tap.start([recording](const InputEvent& e) { recording->add(e); }); });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!tap.isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(tap.isRunning());
    XTestFakeKeyEvent(injector_, keycodeA, True, 0);
    XTestFakeKeyEvent(injector_, keycodeA, False, 0);
    XSync(injector_, False);
    EXPECT_TRUE(recording->waitForCount(2, 5s));
    EXPECT_EQ(next.wait_for(0s), std::future_status::timeout) << "the stray stop ended the next recording";
    EXPECT_TRUE(tap.isRunning());
    tap.stop();
    ASSERT_EQ(next.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(next.get().ok());
    EXPECT_EQ(recording->snapshot(), (std::vector<std::string>{"key A down", "key A up"}));
  }
}

// The callback copies each event to the heap; when that fails the recording
// ends with a coded error instead of taking the process down.
TEST_F(EventTapX11, AnAllocationFailureInTheCallbackEndsTheRecordingWithACodedError) {
  X11EventTapBackend tap(server_.displayName());
  auto result = std::async(std::launch::async,
                           [&] { return tap.start([](const InputEvent&) { throw std::bad_alloc(); }); });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!tap.isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(tap.isRunning());
  XTestFakeMotionEvent(injector_, -1, 10, 10, 0);
  XSync(injector_, False);
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  Result<void> ended = result.get();
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().code, ErrorCode::PlatformError);
  EXPECT_FALSE(tap.isRunning());
}

// Another client placing the pointer (XWarpPointer) is no input: it is not
// reported as a move, as a program's own placement of the cursor is not on
// macOS; the events that follow carry the pointer where it now is.
TEST_F(EventTapX11, AWarpByAnotherClientIsNoMoveButLaterEventsCarryItsPosition) {
  RunningTap running(server_.displayName());
  XTestFakeMotionEvent(injector_, -1, 100, 100, 0);
  XSync(injector_, False);
  ASSERT_TRUE(running.recording().waitForCount(1, 5s));
  Display* other = XOpenDisplay(server_.displayName().c_str());
  ASSERT_NE(other, nullptr);
  XWarpPointer(other, 0, DefaultRootWindow(other), 0, 0, 0, 0, 300, 200);
  XSync(other, False);
  XCloseDisplay(other);
  XTestFakeButtonEvent(injector_, 1, True, 0);
  XTestFakeButtonEvent(injector_, 1, False, 0);
  XSync(injector_, False);
  ASSERT_TRUE(running.recording().waitForCount(3, 5s));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(running.recording().snapshot(),
            (std::vector<std::string>{"move 100,100", "button 0 down 300,200", "button 0 up 300,200"}));
}

TEST(EventTapErrors, UnreachableDisplayFailsWithBackendUnavailableNamingIt) {
  X11EventTapBackend tap(":4097");
  Result<void> result = tap.start([](const InputEvent&) {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ErrorCode::BackendUnavailable);
  EXPECT_NE(result.error().message.find(":4097"), std::string::npos) << result.error().message;
  EXPECT_FALSE(tap.isRunning());
}

}  // namespace
}  // namespace kestrow::x11

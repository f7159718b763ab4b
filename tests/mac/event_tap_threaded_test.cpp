// The event tap backend on a recording thread of its own, fed by the
// stand-in's hardware input and by posted events.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mac/event_tap.h"
#include "mac/mouse.h"
#include "macstub/events_control.h"
#include "macstub/permissions_control.h"
#include "macstub/runloop_control.h"
#include "standin_fixture.h"

namespace kestrow::mac {
namespace {

namespace control = macstub::control;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

std::string describe(const InputEvent& event) {
  std::ostringstream out;
  if (const auto* k = std::get_if<KeyEvent>(&event)) {
    out << "key " << toString(k->key) << (k->down ? " down" : " up");
  } else if (const auto* m = std::get_if<MouseMoveEvent>(&event)) {
    out << "move " << m->position.x << "," << m->position.y;
  } else if (const auto* b = std::get_if<MouseButtonEvent>(&event)) {
    out << "button " << static_cast<int>(b->button) << (b->down ? " down " : " up ") << b->position.x << ","
        << b->position.y;
  } else {
    const auto& s = std::get<ScrollEvent>(event);
    out << "scroll " << s.delta.horizontal << "," << s.delta.vertical << " unit " << static_cast<int>(s.delta.unit)
        << " at " << s.position.x << "," << s.position.y;
  }
  return out.str();
}

// Collects recorded events from the tap thread.
class Recorder {
 public:
  backend::EventCallback callback() {
    return [this](const InputEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(describe(event));
      threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
    };
  }
  std::vector<std::string> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return events_.size() >= count; });
    return events_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::thread::id> threads_;
};

class MacEventTapBackendTest : public testing::StandInTest {
 protected:
  void releaseObjectsUnderTest() override { EXPECT_TRUE(stopRecording().ok()); }

  void startRecording(backend::EventCallback callback, std::uint64_t mask = kTapEventMask) {
    finished_ = std::async(std::launch::async, [this, mask, cb = std::move(callback)]() mutable {
      recordingThread_ = std::this_thread::get_id();
      return tap.start(std::move(cb), mask);
    });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!tap.isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100us);
    ASSERT_TRUE(tap.isRunning());
  }

  Result<void> stopRecording() {
    if (!finished_.valid()) return {};
    tap.stop();
    if (finished_.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "start() did not return after stop()";
      while (finished_.wait_for(50ms) != std::future_status::ready) tap.stop();
    }
    return finished_.get();
  }

  void input(control::HardwareEvent event) { ASSERT_EQ(control::injectHardwareEvent(event), 1); }

  MacEventTapBackend tap;
  std::thread::id recordingThread_;

 private:
  std::future<Result<void>> finished_;
};

TEST_F(MacEventTapBackendTest, RunsAListenOnlySessionTapUntilStopped) {
  EXPECT_FALSE(tap.isRunning());
  Recorder recorder;
  startRecording(recorder.callback());
  const auto request = control::lastTapRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->location, kCGSessionEventTap);
  EXPECT_EQ(request->placement, kCGHeadInsertEventTap);
  EXPECT_EQ(request->options, kCGEventTapOptionListenOnly);
  EXPECT_EQ(request->mask, 0x0E401CFEu);
  EXPECT_EQ(control::enabledTapCount(), 1);

  EXPECT_TRUE(stopRecording().ok());
  EXPECT_FALSE(tap.isRunning());
  EXPECT_EQ(control::liveTapCount(), 0) << "tap and source released";
}

TEST_F(MacEventTapBackendTest, RecordsInputInOrderOnTheRecordingThread) {
  Recorder recorder;
  startRecording(recorder.callback());
  input({.type = kCGEventKeyDown, .keyCode = 0x00});
  input({.type = kCGEventKeyDown, .keyCode = 0x3F});  // no key: dropped
  input({.type = kCGEventFlagsChanged, .keyCode = 0x38, .flags = kCGEventFlagMaskShift});
  input({.type = kCGEventFlagsChanged, .keyCode = 0x38});
  input({.type = kCGEventLeftMouseDown, .location = {10, 20}});
  input({.type = kCGEventLeftMouseDragged, .location = {15.5, -25}});
  input({.type = kCGEventLeftMouseUp, .location = {15.5, -25}});
  input({.type = kCGEventScrollWheel, .scrollAxis1 = 3, .location = {1, 2}});
  // A trackpad: pixels, line deltas 0; positive second axes are to the left.
  input({.type = kCGEventScrollWheel,
         .continuous = true,
         .pointDeltaAxis1 = -4,
         .pointDeltaAxis2 = 9,
         .location = {1, 2}});
  input({.type = kCGEventOtherMouseDown, .buttonNumber = 5, .location = {7, 8}});
  input({.type = kCGEventKeyUp, .keyCode = 0x00});

  EXPECT_THAT(recorder.waitFor(10),
              ElementsAre("key A down", "key LeftShift down", "key LeftShift up", "button 0 down 10,20",
                          "move 15.5,-25", "button 0 up 15.5,-25", "scroll 0,3 unit 0 at 1,2",
                          "scroll -9,-4 unit 1 at 1,2", "button 2 down 7,8", "key A up"));
  for (auto id : recorder.threads()) EXPECT_EQ(id, recordingThread_);
  EXPECT_TRUE(stopRecording().ok());
}

TEST_F(MacEventTapBackendTest, SeesWhatTheBackendsPost) {
  Recorder recorder;
  startRecording(recorder.callback());
  MacKeyboardBackend keyboard;
  MacMouseBackend mouse(keyboard);
  ASSERT_TRUE(mouse.warpCursor({300, 400}).ok());
  ASSERT_TRUE(keyboard.keyDown(Key::Escape).ok());
  EXPECT_THAT(recorder.waitFor(2), ElementsAre("move 300,400", "key Escape down"));
  EXPECT_TRUE(stopRecording().ok());
}

TEST_F(MacEventTapBackendTest, EachStartTakesANewCallbackAndForgetsHeldModifiers) {
  Recorder first;
  startRecording(first.callback());
  input({.type = kCGEventFlagsChanged, .keyCode = 0x3A});  // option goes down
  ASSERT_EQ(first.waitFor(1).size(), 1u);
  ASSERT_TRUE(stopRecording().ok());

  Recorder second;
  startRecording(second.callback());
  input({.type = kCGEventFlagsChanged, .keyCode = 0x3A});  // released, but new to this start
  input({.type = kCGEventFlagsChanged, .keyCode = 0x3A});
  EXPECT_THAT(second.waitFor(2), ElementsAre("key LeftAlt down", "key LeftAlt up"));
  EXPECT_THAT(first.waitFor(1), ElementsAre("key LeftAlt down"));
  EXPECT_TRUE(stopRecording().ok());
}

TEST_F(MacEventTapBackendTest, TurnsTheTapBackOnWhenTheSystemDisablesIt) {
  for (CGEventType notice : {kCGEventTapDisabledByTimeout, kCGEventTapDisabledByUserInput}) {
    Recorder recorder;
    startRecording(recorder.callback());
    ASSERT_EQ(control::sendTapDisabled(notice), 1);
    ASSERT_TRUE(control::waitUntilTapEventsHandled(5s));
    EXPECT_EQ(control::enabledTapCount(), 1) << "notice " << notice;
    input({.type = kCGEventMouseMoved, .location = {4, 4}});
    EXPECT_THAT(recorder.waitFor(1), ElementsAre("move 4,4")) << "the notice itself records nothing";
    ASSERT_TRUE(stopRecording().ok());
  }
}

TEST_F(MacEventTapBackendTest, RefusedTapFailsAtOnce) {
  struct Case {
    const char* name;
    bool listen;
    bool trusted;
    bool tapsRefused;
    const char* message;
  };
  const Case cases[] = {
      {"no listen access", false, true, false, "Permission denied: Input Monitoring (event recording)"},
      {"neither permission", false, false, false, "Permission denied: Input Monitoring (event recording)"},
      {"taps refused", true, true, true, "Permission denied: Accessibility (event recording)"},
  };
  for (const Case& c : cases) {
    control::setListenEventAccess(c.listen);
    control::setAccessibilityTrusted(c.trusted);
    control::refuseTapCreation(c.tapsRefused);
    const int creationsBefore = control::tapCreationCount();
    bool called = false;
    const auto result = tap.start([&](const InputEvent&) { called = true; });
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().code, ErrorCode::PermissionDenied) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
    EXPECT_FALSE(tap.isRunning()) << c.name;
    EXPECT_FALSE(called);
    if (!c.listen) {
      EXPECT_EQ(control::tapCreationCount(), creationsBefore) << c.name << ": asked before any tap";
    }
  }
  control::setListenEventAccess(true);
  control::setAccessibilityTrusted(false);
  control::refuseTapCreation(false);
  Recorder recorder;
  startRecording(recorder.callback());
  input({.type = kCGEventKeyDown, .keyCode = 0x00});
  EXPECT_THAT(recorder.waitFor(1), ElementsAre("key A down")) << "listening needs no accessibility trust";
  EXPECT_TRUE(stopRecording().ok()) << "a refused start leaves the backend usable";
}

TEST_F(MacEventTapBackendTest, RecordingThePointerAloneNeedsNoInputMonitoring) {
  control::setListenEventAccess(false);
  control::setAccessibilityTrusted(false);
  constexpr std::uint64_t pointerOnly = CGEventMaskBit(kCGEventMouseMoved) | CGEventMaskBit(kCGEventLeftMouseDown);
  Recorder recorder;
  startRecording(recorder.callback(), pointerOnly);
  EXPECT_EQ(control::listenEventQueryCount(), 0);
  EXPECT_EQ(control::lastTapRequest()->mask, pointerOnly);
  EXPECT_EQ(control::injectHardwareEvent({.type = kCGEventKeyDown, .keyCode = 0x00}), 0);
  input({.type = kCGEventMouseMoved, .location = {3, 4}});
  EXPECT_THAT(recorder.waitFor(1), ElementsAre("move 3,4"));
}

TEST_F(MacEventTapBackendTest, StopFromInsideTheCallbackEndsRecording) {
  startRecording([this](const InputEvent&) { tap.stop(); });
  input({.type = kCGEventKeyDown, .keyCode = 0x31});
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (tap.isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(tap.isRunning());
  EXPECT_TRUE(stopRecording().ok());
}

TEST_F(MacEventTapBackendTest, StopRightAfterTheRecordingThreadStartsNeverHangs) {
  int hung = 0;
  for (int i = 0; i < 1000 && hung == 0; ++i) {
    const int begun = control::listenEventQueryCount();
    auto finished = std::async(std::launch::async, [this] { return tap.start([](const InputEvent&) {}); });
    // As soon as start() has begun (its first platform call), before it can
    // have reached its run loop.
    while (control::listenEventQueryCount() == begun) std::this_thread::yield();
    tap.stop();
    if (finished.wait_for(5s) != std::future_status::ready) {
      ++hung;
      while (finished.wait_for(50ms) != std::future_status::ready) tap.stop();
    }
    ASSERT_TRUE(finished.get().ok());
  }
  EXPECT_EQ(hung, 0);
  EXPECT_FALSE(tap.isRunning());
  EXPECT_EQ(control::liveTapCount(), 0);
}

// A stop belongs to the recording it was meant for: one while nothing
// records, or one more after a recording ended, must not end the next.
TEST_F(MacEventTapBackendTest, AStopWhileNothingRecordsDoesNotEndTheNextRecording) {
  struct Case {
    const char* name;
    bool recordFirst;
  };
  for (const Case& c : {Case{"stop before any recording", false}, Case{"second stop after one ended", true}}) {
    if (c.recordFirst) {
      startRecording([](const InputEvent&) {});
      ASSERT_TRUE(stopRecording().ok());
    }
    tap.stop();
    tap.stop();
    Recorder recorder;
    startRecording(recorder.callback());
    input({.type = kCGEventKeyDown, .keyCode = 0x00});
    EXPECT_THAT(recorder.waitFor(1), ElementsAre("key A down")) << c.name;
    EXPECT_TRUE(tap.isRunning()) << c.name;
    ASSERT_TRUE(stopRecording().ok());
    EXPECT_FALSE(tap.isRunning()) << c.name;
  }
}

// The recording thread sleeps in its run loop until the stop wakes it.
TEST_F(MacEventTapBackendTest, TheRunLoopWaitsWithoutWakingUntilStopped) {
  startRecording([](const InputEvent&) {});
  ASSERT_TRUE(control::waitUntilRunLoopsWaiting(1, 5s));
  EXPECT_EQ(control::timedRunLoopWaits(), 0) << "the recording thread wakes by itself to look for a stop";
  EXPECT_TRUE(stopRecording().ok());
}

}  // namespace
}  // namespace kestrow::mac

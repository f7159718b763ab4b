/*
 * Tests EventTap over a fake backend: a start error comes back unchanged, recording keeps start
 * blocked on its calling thread, and a stop from another thread ends it. EventTap calls the fake,
 * and the fake writes its calls to the log, which the tests then compare.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/event_tap.h"
#include "tests/fake/fake_backend.h"

namespace kestrow {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Polls about once a millisecond. The condition is tried before the clock, so one that already
// holds succeeds even with a timeout of zero.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Members are built in the order declared and each takes the one before it, so the order must
// stay.
class EventTapTest : public ::testing::Test {
 protected:
  CallLog log;
  FakeEventTap fake{log};
  EventTap tap{&fake};
};

TEST_F(EventTapTest, StartReturnsTheBackendsErrorUnchanged) {
  fake.startResult = Error::permissionDenied("Accessibility (event recording)");
  const Result<void> started = tap.start([](const InputEvent&) {});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().code, ErrorCode::PermissionDenied);
  EXPECT_EQ(started.error().message, "Permission denied: Accessibility (event recording)");
  EXPECT_FALSE(tap.isRunning());
}

TEST_F(EventTapTest, RecordsOnTheCallingThreadUntilStoppedFromAnother) {
  fake.events = {KeyEvent{Key::A, true}, ScrollEvent{{0.5, -2, ScrollUnit::Line}, {-10, 20}}};
  std::vector<InputEvent> received;
  std::thread::id callbackThread;

  EXPECT_FALSE(tap.isRunning());
  auto recording = std::async(std::launch::async, [&] {
    const Result<void> result = tap.start([&](const InputEvent& event) {
      received.push_back(event);
      callbackThread = std::this_thread::get_id();
    });
    return std::pair{result.ok(), std::this_thread::get_id()};
  });

  // Waits for recording to begin, so that "tapStart" is logged before "tapStop" in the last check.
  ASSERT_TRUE(waitUntil([&] { return tap.isRunning(); }, 5s));
  tap.stop();
  ASSERT_EQ(recording.wait_for(5s), std::future_status::ready) << "start did not return after stop";
  // The recording thread fills `received` and `callbackThread` without a lock; they may be read
  // only once its result is in.
  const auto [ok, recordingThread] = recording.get();
  EXPECT_TRUE(ok);
  EXPECT_FALSE(tap.isRunning());
  EXPECT_EQ(callbackThread, recordingThread);

  ASSERT_EQ(received.size(), 2u);
  // index() is the alternative's place in the InputEvent variant: 0 for a key, 3 for a scroll.
  ASSERT_EQ(received[0].index(), 0u);
  EXPECT_EQ(std::get<KeyEvent>(received[0]).key, Key::A);
  ASSERT_EQ(received[1].index(), 3u);
  EXPECT_EQ(std::get<ScrollEvent>(received[1]).delta.vertical, -2);
  EXPECT_EQ(std::get<ScrollEvent>(received[1]).position.x, -10);
  EXPECT_THAT(log.calls(), ElementsAre("tapStart", "tapStop"));
}

TEST_F(EventTapTest, StopWithoutRecordingIsForwarded) {
  tap.stop();
  EXPECT_THAT(log.calls(), ElementsAre("tapStop"));
  EXPECT_FALSE(tap.isRunning());
}

}  // namespace
}  // namespace kestrow

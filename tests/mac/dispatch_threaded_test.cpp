// The stand-in's libdispatch and clock: the stream and window tests lean on
// their ordering and time-out behaviour, so it is pinned down here.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "macstub/dispatch.h"
#include "macstub/stub_clock.h"

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

TEST(StandInDispatch, SerialQueueRunsInOrderAndSyncWaitsForEarlierTasks) {
  const std::size_t liveBefore = macstub::control::liveDispatchObjects();
  dispatch_queue_t queue = dispatch_queue_create("test.serial", DISPATCH_QUEUE_SERIAL);
  static int key;
  int marker = 7;
  dispatch_queue_set_specific(queue, &key, &marker, nullptr);
  EXPECT_EQ(dispatch_get_specific(&key), nullptr) << "visible only on the queue";

  struct Log {
    std::vector<int> order;  // written on the queue only
    void* specificSeen = nullptr;
  } log;
  for (int i = 0; i < 50; ++i) {
    auto* item = new std::pair<Log*, int>(&log, i);
    dispatch_async_f(queue, item, [](void* raw) {
      auto* pair = static_cast<std::pair<Log*, int>*>(raw);
      pair->first->order.push_back(pair->second);
      pair->first->specificSeen = dispatch_get_specific(&key);
      delete pair;
    });
  }
  dispatch_sync_f(queue, nullptr, [](void*) {});
  ASSERT_EQ(log.order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(log.order[i], i);
  EXPECT_EQ(log.specificSeen, &marker);
  EXPECT_STREQ(dispatch_queue_get_label(queue), "test.serial");

  // Released with work still queued: the work still runs.
  std::atomic<bool> ran{false};
  dispatch_async_f(queue, &ran, [](void* flag) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    static_cast<std::atomic<bool>*>(flag)->store(true);
  });
  dispatch_release(queue);
  EXPECT_EQ(macstub::control::liveDispatchObjects(), liveBefore);
  macstub::control::waitUntilIdle();
  EXPECT_TRUE(ran.load());
}

TEST(StandInDispatch, TimedWaitJumpsToTheEarlierOfDeadlineAndAnswer) {
  dispatch_semaphore_t semaphore = dispatch_semaphore_create(0);

  // Nothing will signal: the 5 s wait times out and virtual time is 5 s on.
  std::uint64_t start = macstub::nowNanoseconds();
  EXPECT_NE(dispatch_semaphore_wait(semaphore, dispatch_time(DISPATCH_TIME_NOW, 5 * kSecond)), 0);
  EXPECT_EQ(macstub::nowNanoseconds() - start, 5u * kSecond);

  // An answer due after 1 s arrives before the 5 s deadline...
  start = macstub::nowNanoseconds();
  macstub::runAfter(1 * kSecond, [semaphore] { dispatch_semaphore_signal(semaphore); });
  EXPECT_EQ(dispatch_semaphore_wait(semaphore, dispatch_time(DISPATCH_TIME_NOW, 5 * kSecond)), 0);
  EXPECT_EQ(macstub::nowNanoseconds() - start, 1u * kSecond);

  // ...one due after 6 s does not, and comes when the clock gets there.
  start = macstub::nowNanoseconds();
  macstub::runAfter(6 * kSecond, [semaphore] { dispatch_semaphore_signal(semaphore); });
  EXPECT_NE(dispatch_semaphore_wait(semaphore, dispatch_time(DISPATCH_TIME_NOW, 5 * kSecond)), 0);
  EXPECT_EQ(macstub::control::pendingAnswerCount(), 1u);
  macstub::control::advanceClock(1 * kSecond);
  EXPECT_EQ(macstub::control::pendingAnswerCount(), 0u);
  EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);

  // A signal from an ordinary thread wakes an untimed wait.
  std::thread signaller([semaphore] { dispatch_semaphore_signal(semaphore); });
  EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER), 0);
  signaller.join();
  dispatch_release(semaphore);
}

}  // namespace

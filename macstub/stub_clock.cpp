#include "macstub/stub_clock.h"

#include <algorithm>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace macstub {
namespace {

// Starts well above zero so that host ticks and display times are positive.
constexpr std::uint64_t kStartNanoseconds = 1'000'000'000'000ull;

struct Clock {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t now = kStartNanoseconds;
  std::multimap<std::uint64_t, std::function<void()>> answers;  // by due time, then order
  int running = 0;  // answers being run plus dispatch tasks being run
  bool workerStarted = false;

  bool dueLocked() const { return !answers.empty() && answers.begin()->first <= now; }
  bool busyLocked() const { return running > 0 || dueLocked(); }

  void startWorkerLocked() {
    if (workerStarted) return;
    workerStarted = true;
    std::thread([this] { work(); }).detach();
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return dueLocked(); });
      auto first = answers.begin();
      std::function<void()> task = std::move(first->second);
      answers.erase(first);
      ++running;
      lock.unlock();
      task();
      task = nullptr;  // whatever the answer captured goes before time may move on
      lock.lock();
      --running;
      changed.notify_all();
    }
  }
};

// Never destroyed: the framework thread may still wait on it at exit.
Clock& clock() {
  static Clock* instance = new Clock;
  return *instance;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return b > kNever - a ? kNever : a + b; }

}  // namespace

std::uint64_t nowNanoseconds() {
  Clock& c = clock();
  std::lock_guard lock(c.mutex);
  return c.now;
}

void runAfter(std::uint64_t delayNanoseconds, std::function<void()> task) {
  Clock& c = clock();
  std::lock_guard lock(c.mutex);
  c.startWorkerLocked();
  c.answers.emplace(saturatingAdd(c.now, delayNanoseconds), std::move(task));
  c.changed.notify_all();
}

bool waitUntil(const std::function<bool()>& ready, std::uint64_t deadline) {
  std::unique_lock lock(clock().mutex);
  return waitUntilLocked(lock, ready, deadline);
}

bool waitUntilLocked(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready, std::uint64_t deadline) {
  Clock& c = clock();
  for (;;) {
    if (ready()) return true;
    if (c.busyLocked()) {
      c.changed.wait(lock);
      continue;
    }
    if (c.now >= deadline) return false;
    std::uint64_t next = deadline;
    if (!c.answers.empty() && c.answers.begin()->first < next) next = c.answers.begin()->first;
    if (next == kNever) {
      // Waiting forever with nothing scheduled: only another thread can help.
      c.changed.wait(lock);
      continue;
    }
    c.now = next;
    c.changed.notify_all();
  }
}

std::mutex& clockMutex() { return clock().mutex; }

void clockChanged() { clock().changed.notify_all(); }

void adjustWorkLocked(int delta) {
  Clock& c = clock();
  c.running += delta;
  c.changed.notify_all();
}

void beginWork() {
  Clock& c = clock();
  std::lock_guard lock(c.mutex);
  ++c.running;
}

void endWork() {
  Clock& c = clock();
  std::lock_guard lock(c.mutex);
  --c.running;
  c.changed.notify_all();
}

namespace control {

void advanceClock(std::uint64_t deltaNanoseconds) {
  Clock& c = clock();
  std::unique_lock lock(c.mutex);
  const std::uint64_t target = saturatingAdd(c.now, deltaNanoseconds);
  // Step from answer to answer so that each runs at its own time.
  for (;;) {
    c.changed.wait(lock, [&] { return !c.busyLocked(); });
    if (c.answers.empty() || c.answers.begin()->first > target) break;
    c.now = std::max(c.now, c.answers.begin()->first);
    c.changed.notify_all();
  }
  if (target != kNever) c.now = std::max(c.now, target);
  c.changed.notify_all();
}

void waitUntilIdle() {
  Clock& c = clock();
  std::unique_lock lock(c.mutex);
  c.changed.wait(lock, [&] { return !c.busyLocked(); });
}

void dropPendingAnswers() {
  std::multimap<std::uint64_t, std::function<void()>> dropped;
  {
    Clock& c = clock();
    std::unique_lock lock(c.mutex);
    c.changed.wait(lock, [&] { return !c.busyLocked(); });
    dropped.swap(c.answers);
  }
  // Released outside the lock: the captured state may hold stand-in objects.
}

std::size_t pendingAnswerCount() {
  Clock& c = clock();
  std::lock_guard lock(c.mutex);
  return c.answers.size();
}

}  // namespace control
}  // namespace macstub

#include "macstub/dispatch.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "macstub/main_thread.h"
#include "macstub/stub_clock.h"

namespace {

std::atomic<std::size_t> liveObjects{0};

struct Task {
  void* context;
  dispatch_function_t work;
};

thread_local dispatch_queue_s* currentQueue = nullptr;

}  // namespace

// A queue task blocked on a semaphore does no work, so the clock may move
// while it waits. Its signaller hands the work back at once (handoffs), so
// that the stand-in never looks idle between the signal and the waiter
// running on.
struct dispatch_semaphore_s {
  std::atomic<long> references{1};
  // All guarded by the stand-in clock's mutex, which timed waits use.
  long count = 0;
  int idleQueueWaiters = 0;
  int handoffs = 0;
};

struct dispatch_queue_s {
  // The main queue has no thread of its own: its tasks wait until the main
  // thread runs them (control::runMainQueue), and nothing in a plain Node
  // process ever does.
  bool isMain = false;
  std::string label;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Task> tasks;            // guarded by mutex
  long references = 1;               // guarded by mutex
  std::map<const void*, std::pair<void*, dispatch_function_t>> specifics;  // guarded by mutex

  // One thread per queue runs its tasks in order. The thread, not the last
  // holder, frees the queue once it is released and drained, as a queue
  // stays alive while work is pending.
  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return !tasks.empty() || references == 0; });
      if (tasks.empty()) break;
      Task task = tasks.front();
      tasks.pop_front();
      lock.unlock();
      currentQueue = this;
      task.work(task.context);
      currentQueue = nullptr;
      macstub::endWork();
      lock.lock();
    }
    auto remaining = std::move(specifics);
    lock.unlock();
    for (auto& [key, value] : remaining) {
      if (value.second != nullptr) value.second(value.first);
    }
    delete this;
  }

  void submit(Task task) {
    if (isMain) {
      std::lock_guard lock(mutex);
      tasks.push_back(task);
      return;
    }
    macstub::beginWork();
    std::lock_guard lock(mutex);
    tasks.push_back(task);
    changed.notify_all();
  }
};

dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t deltaNanoseconds) {
  if (when == DISPATCH_TIME_FOREVER) return DISPATCH_TIME_FOREVER;
  const std::uint64_t base = when == DISPATCH_TIME_NOW ? macstub::nowNanoseconds() : when;
  if (deltaNanoseconds < 0) {
    const auto back = static_cast<std::uint64_t>(-(deltaNanoseconds + 1)) + 1;
    return back >= base ? 1 : base - back;
  }
  const auto ahead = static_cast<std::uint64_t>(deltaNanoseconds);
  return ahead >= DISPATCH_TIME_FOREVER - base ? DISPATCH_TIME_FOREVER : base + ahead;
}

dispatch_semaphore_t dispatch_semaphore_create(long value) {
  if (value < 0) return nullptr;
  auto* semaphore = new dispatch_semaphore_s;
  semaphore->count = value;
  ++liveObjects;
  return semaphore;
}

long dispatch_semaphore_signal(dispatch_semaphore_t semaphore) {
  std::lock_guard lock(macstub::clockMutex());
  ++semaphore->count;
  if (semaphore->idleQueueWaiters > 0) {
    --semaphore->idleQueueWaiters;
    ++semaphore->handoffs;
    macstub::adjustWorkLocked(+1);
  }
  macstub::clockChanged();
  return 0;
}

long dispatch_semaphore_wait(dispatch_semaphore_t semaphore, dispatch_time_t timeout) {
  const bool onQueue = currentQueue != nullptr;
  std::unique_lock lock(macstub::clockMutex());
  if (semaphore->count > 0) {
    --semaphore->count;
    return 0;
  }
  if (onQueue) {
    ++semaphore->idleQueueWaiters;
    macstub::adjustWorkLocked(-1);
  }
  const bool signalled = macstub::waitUntilLocked(
      lock,
      [semaphore] {
        if (semaphore->count <= 0) return false;
        --semaphore->count;
        return true;
      },
      timeout == DISPATCH_TIME_FOREVER ? macstub::kNever : timeout);
  if (onQueue) {
    if (signalled && semaphore->handoffs > 0) {
      --semaphore->handoffs;  // the signaller counted our work back in
    } else {
      --semaphore->idleQueueWaiters;
      macstub::adjustWorkLocked(+1);
    }
  }
  return signalled ? 0 : 49;  // the kernel's "operation timed out"
}

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr) {
  if (attr != DISPATCH_QUEUE_SERIAL) return nullptr;  // only serial queues are simulated
  auto* queue = new dispatch_queue_s;
  queue->label = label != nullptr ? label : "";
  ++liveObjects;
  std::thread([queue] { queue->run(); }).detach();
  return queue;
}

const char* dispatch_queue_get_label(dispatch_queue_t queue) {
  if (queue == nullptr) queue = currentQueue;
  return queue != nullptr ? queue->label.c_str() : "";
}

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
  queue->submit(Task{context, work});
}

namespace {
struct SyncCall {
  SyncCall(void* c, dispatch_function_t w) : context(c), work(w) {}
  void* context;
  dispatch_function_t work;
  bool done = false;
  std::mutex mutex;
  std::condition_variable finished;
};
}  // namespace

dispatch_queue_t dispatch_get_main_queue(void) {
  static auto* main = [] {
    auto* queue = new dispatch_queue_s;
    queue->isMain = true;
    queue->label = "com.apple.main-thread";
    return queue;
  }();
  return main;
}

void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
  if (queue->isMain) {
    std::fprintf(stderr, "macstub: dispatch_sync_f on the main queue, which %s\n",
                 pthread_main_np() != 0 ? "runs the caller: it deadlocks"
                                        : "nothing runs in this process: it never returns");
    std::abort();
  }
  if (currentQueue == queue) {
    std::fprintf(stderr, "macstub: dispatch_sync_f on the queue that runs the caller (\"%s\") deadlocks\n",
                 queue->label.c_str());
    std::abort();
  }
  SyncCall call(context, work);
  queue->submit(Task{&call, [](void* raw) {
                       auto* sync = static_cast<SyncCall*>(raw);
                       sync->work(sync->context);
                       std::lock_guard lock(sync->mutex);
                       sync->done = true;
                       sync->finished.notify_all();
                     }});
  // The caller stays counted as working: the queue it waits for works for it.
  std::unique_lock lock(call.mutex);
  call.finished.wait(lock, [&] { return call.done; });
}

void dispatch_queue_set_specific(dispatch_queue_t queue, const void* key, void* context,
                                 dispatch_function_t destructor) {
  std::pair<void*, dispatch_function_t> previous{nullptr, nullptr};
  {
    std::lock_guard lock(queue->mutex);
    auto found = queue->specifics.find(key);
    if (found != queue->specifics.end()) {
      previous = found->second;
      queue->specifics.erase(found);
    }
    if (context != nullptr) queue->specifics.emplace(key, std::make_pair(context, destructor));
  }
  if (previous.second != nullptr) previous.second(previous.first);
}

void* dispatch_get_specific(const void* key) {
  dispatch_queue_s* queue = currentQueue;
  if (queue == nullptr) return nullptr;
  std::lock_guard lock(queue->mutex);
  auto found = queue->specifics.find(key);
  return found != queue->specifics.end() ? found->second.first : nullptr;
}

void dispatch_retain(dispatch_queue_t object) {
  if (object->isMain) return;  // the main queue is never freed
  std::lock_guard lock(object->mutex);
  ++object->references;
}

void dispatch_retain(dispatch_semaphore_t object) { ++object->references; }

void dispatch_release(dispatch_queue_t object) {
  if (object->isMain) return;
  std::lock_guard lock(object->mutex);
  if (--object->references == 0) {
    --liveObjects;
    object->changed.notify_all();
  }
}

void dispatch_release(dispatch_semaphore_t object) {
  if (--object->references == 0) {
    --liveObjects;
    delete object;
  }
}

extern "C" int pthread_main_np(void) { return syscall(SYS_gettid) == getpid() ? 1 : 0; }

namespace macstub::control {
std::size_t liveDispatchObjects() { return liveObjects.load(); }

std::size_t runMainQueue() {
  if (pthread_main_np() == 0) {
    std::fprintf(stderr, "macstub: runMainQueue off the main thread\n");
    std::abort();
  }
  dispatch_queue_s* main = dispatch_get_main_queue();
  std::size_t ran = 0;
  for (;;) {
    Task task{};
    {
      std::lock_guard lock(main->mutex);
      if (main->tasks.empty()) break;
      task = main->tasks.front();
      main->tasks.pop_front();
    }
    currentQueue = main;
    task.work(task.context);
    currentQueue = nullptr;
    ++ran;
  }
  return ran;
}

std::size_t pendingMainQueueTasks() {
  dispatch_queue_s* main = dispatch_get_main_queue();
  std::lock_guard lock(main->mutex);
  return main->tasks.size();
}

}  // namespace macstub::control

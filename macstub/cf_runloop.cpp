// Run loops, run-loop sources and the Mach port source.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>

#include "macstub/control.h"
#include "macstub/main_thread.h"
#include "macstub/runloop_control.h"
#include "macstub/runloop_internal.h"

using macstub::cf::Counted;
using macstub::cf::Object;
using Clock = std::chrono::steady_clock;

// Simulates run loops as one object per thread that sleeps on a condition variable until a source
// has something to do. Work delivered to a Mach port queues on the port's source, or in the port's
// backlog while it has none; a version 0 source carries only a signalled flag. run() picks a ready
// source for its mode, handles it on the loop's own thread and repeats until stopped, timed out or
// out of sources. One global mutex guards the queues and memberships. It is not recursive, so
// callbacks, work and final releases have to run outside it.
struct MacstubCFRunLoop;

// A source and its loops point at each other, but only the loop's side holds a reference. A source
// therefore cannot die while a loop still lists it.
struct MacstubCFRunLoopSource : Object {
  MacstubCFRunLoopSource(MacstubCFMachPort* p, CFIndex o)
      : Object(macstub::cf::kRunLoopSourceTypeId, Counted::Yes), port(p), order(o) {}
  MacstubCFRunLoopSource(const CFRunLoopSourceContext& c, CFIndex o)
      : Object(macstub::cf::kRunLoopSourceTypeId, Counted::Yes), port(nullptr), order(o), context(c) {}
  ~MacstubCFRunLoopSource() override;
  MacstubCFMachPort* port;  // retained; null for a version 0 source
  CFIndex order;
  CFRunLoopSourceContext context{};  // version 0 sources only
  bool signalled = false;            // guarded by runloop::mutex()
  bool valid = true;
  std::deque<std::unique_ptr<macstub::runloop::Work>> pending;  // guarded by runloop::mutex()
  // Holds each loop once, however many modes the source was added under.
  std::vector<MacstubCFRunLoop*> loops;                         // guarded
};

struct MacstubCFRunLoop : Object {
  MacstubCFRunLoop() : Object(macstub::cf::kRunLoopTypeId, Counted::No) {}
  struct Membership {
    MacstubCFRunLoopSource* source;  // retained by the loop
    CFStringRef mode;                // a mode, or kCFRunLoopCommonModes; retained
  };
  // Lives on the stack of run(), which adds it to runs and removes it again under the mutex, so
  // CFRunLoopStop can follow the pointer while holding that mutex.
  struct Run {
    CFStringRef mode;
    bool stopped = false;
  };
  std::condition_variable wake;
  std::vector<Membership> sources;  // guarded by runloop::mutex()
  std::vector<Run*> runs;           // innermost last
  // Remembers a wake-up that arrives while the loop is busy; a notification alone would be lost
  // when nobody is waiting.
  bool wakeRequested = false;
  bool waiting = false;
};

namespace macstub::runloop {
namespace {
// Raised under the same lock that takes the work off its queue, so unfinishedWork() never sees a
// moment when the item is in neither place.
std::size_t inFlight = 0;  // work taken off a queue and still running; guarded
int waitingLoops = 0;      // guarded
int timedWaits = 0;        // waits with a deadline since reset; guarded
std::condition_variable waitingChanged;

void resetRunLoopCounters() {
  std::lock_guard lock(mutex());
  // Only the history is reset. inFlight and waitingLoops describe threads that are running now,
  // and clearing them would unbalance their later decrements.
  timedWaits = 0;
}
const control::ResetRegistration registration{&resetRunLoopCounters};

std::vector<MacstubCFRunLoopSource*>& allSources() {
  // Holds no references: both create functions add the source and its destructor removes it.
  static std::vector<MacstubCFRunLoopSource*> sources;
  return sources;
}

// Modes are compared by content, without allocating: runs happen on the
// tap path.
bool isCommonMode(CFStringRef mode) { return CFEqual(mode, kCFRunLoopDefaultMode); }

bool servesMode(const MacstubCFRunLoop::Membership& m, CFStringRef mode) {
  // A source added under the common modes also serves a run in the default mode, the one mode that
  // counts as common here. It does not serve a run in a private mode.
  return CFEqual(m.mode, mode) || (CFEqual(m.mode, kCFRunLoopCommonModes) && isCommonMode(mode));
}

void wakeLoopsOf(MacstubCFRunLoopSource* source) {
  // Called with the mutex held. The loops test their queues under that mutex before they sleep, so
  // the notification cannot fall between test and wait.
  for (auto* loop : source->loops) loop->wake.notify_all();
}

// Called with the mutex held. Removes the loop from the source's list.
void unlink(MacstubCFRunLoopSource* source, MacstubCFRunLoop* loop) {
  auto& loops = source->loops;
  auto it = std::find(loops.begin(), loops.end(), loop);
  if (it != loops.end()) loops.erase(it);
}

// Tears a thread's run loop down when the thread ends.
struct ThreadRunLoop {
  MacstubCFRunLoop* loop = nullptr;
  ~ThreadRunLoop() {
    if (loop == nullptr) return;
    // The memberships are moved out under the lock and released after it, because the last release
    // of a source runs a destructor that locks the mutex itself.
    std::vector<MacstubCFRunLoop::Membership> released;
    {
      std::lock_guard lock(mutex());
      for (auto& m : loop->sources) unlink(m.source, loop);
      released.swap(loop->sources);
    }
    for (auto& m : released) {
      CFRelease(m.source);
      CFRelease(m.mode);
    }
    // Drops the thread's own reference. A loop that someone else retained lives on, with no
    // sources.
    CFRelease(loop);
  }
};
thread_local ThreadRunLoop threadRunLoop;

CFStringRef checkedMode(CFStringRef mode, const char* function) {
  if (mode == nullptr || CFGetTypeID(mode) != CFStringGetTypeID())
    macstub::cf::abortWithMessage(function, "mode is not a string");
  return mode;
}

MacstubCFRunLoop* runLoop(CFTypeRef ref, const char* function) {
  return macstub::cf::as<MacstubCFRunLoop>(ref, macstub::cf::kRunLoopTypeId, function);
}
MacstubCFRunLoopSource* runLoopSource(CFTypeRef ref, const char* function) {
  return macstub::cf::as<MacstubCFRunLoopSource>(ref, macstub::cf::kRunLoopSourceTypeId, function);
}

// Called with the mutex held; drops the source's queued work outside it.
std::deque<std::unique_ptr<Work>> invalidateSource(MacstubCFRunLoopSource* source,
                                                   std::vector<MacstubCFRunLoop::Membership>& toRelease) {
  // The caller has to release the collected memberships and destroy the returned work after
  // unlocking: the references move from the loops into toRelease, and either step can run
  // destructors that need the mutex.
  source->valid = false;
  for (auto* loop : source->loops) {
    auto& members = loop->sources;
    for (auto it = members.begin(); it != members.end();) {
      if (it->source == source) {
        toRelease.push_back(*it);
        it = members.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Cleared only after the walk above, which iterates over this very list.
  source->loops.clear();
  return std::move(source->pending);
}

void releaseMemberships(std::vector<MacstubCFRunLoop::Membership>& memberships) {
  for (auto& m : memberships) {
    CFRelease(m.source);
    CFRelease(m.mode);
  }
  memberships.clear();
}

std::atomic<bool (*)()> mainRunLoopNotifications{nullptr};

CFRunLoopRunResult run(CFStringRef mode, CFTimeInterval seconds, bool returnAfterSourceHandled) {
  // On the main thread the registered callback runs first, without the mutex. If it delivered
  // something and the caller wants to return after one source, the run ends before any source is
  // looked at.
  bool notified = false;
  if (pthread_main_np() != 0) {
    if (auto deliver = mainRunLoopNotifications.load()) notified = deliver();
  }
  if (notified && returnAfterSourceHandled) return kCFRunLoopRunHandledSource;
  MacstubCFRunLoop* loop = CFRunLoopGetCurrent();
  // From 1e9 seconds up there is no deadline at all, which also avoids overflowing the clock's
  // range. A negative time counts as 0: work that is ready still runs, but the loop does not
  // sleep.
  const auto deadline = seconds >= 1e9 ? Clock::time_point::max()
                                       : Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                            std::chrono::duration<double>(std::max(0.0, seconds)));
  MacstubCFRunLoop::Run thisRun{mode};
  std::unique_lock lock(mutex());
  // Needs the mutex. Validity is not tested, since invalidating a source removes its memberships.
  auto hasSources = [&] {
    return std::any_of(loop->sources.begin(), loop->sources.end(),
                       [&](const auto& m) { return servesMode(m, mode); });
  };
  if (!hasSources()) return notified ? kCFRunLoopRunHandledSource : kCFRunLoopRunFinished;
  loop->runs.push_back(&thisRun);
  CFRunLoopRunResult result = kCFRunLoopRunTimedOut;
  for (;;) {
    // The stop is tested before any work is chosen, so whatever is still queued stays for a later
    // run.
    if (thisRun.stopped) {
      result = kCFRunLoopRunStopped;
      break;
    }
    MacstubCFRunLoopSource* ready = nullptr;
    // The lowest order wins, and the strict comparison leaves ties to the membership added first:
    // with orders 5, 2, 2 the second source is chosen. The choice is made anew each round, so a
    // busy source with a low order goes ahead of the others.
    for (auto& m : loop->sources)
      if (servesMode(m, mode) && (!m.source->pending.empty() || m.source->signalled) &&
          (ready == nullptr || m.source->order < ready->order))
        ready = m.source;
    if (ready != nullptr && ready->signalled) {
      // Cleared before the callback, so a signal raised during perform leads to another round.
      // Several signals before this point result in one call.
      ready->signalled = false;
      ++inFlight;
      // The extra reference keeps the source and its info alive if the callback removes or
      // invalidates the source. It is released before the lock is taken again, because the
      // destructor locks the mutex.
      ready->retain();
      lock.unlock();
      if (ready->context.perform != nullptr) ready->context.perform(ready->context.info);
      CFRelease(ready);
      lock.lock();
      --inFlight;
      if (returnAfterSourceHandled) {
        result = kCFRunLoopRunHandledSource;
        break;
      }
      continue;
    }
    if (ready != nullptr) {
      auto work = std::move(ready->pending.front());
      ready->pending.pop_front();
      ++inFlight;
      ready->retain();  // the source (and its port) outlive the work even if removed meanwhile
      lock.unlock();
      work->run();
      // The work is destroyed while still unlocked and still counted in inFlight, so
      // unfinishedWork() covers its destructor too.
      work.reset();
      CFRelease(ready);
      lock.lock();
      --inFlight;
      if (returnAfterSourceHandled) {
        result = kCFRunLoopRunHandledSource;
        break;
      }
      continue;
    }
    // Tested only when nothing is ready, because a callback may have removed the last source while
    // the mutex was free.
    if (!hasSources()) {
      result = kCFRunLoopRunFinished;
      break;
    }
    // Uses up the stored wake-up with one more look at the sources instead of a sleep. This comes
    // before the deadline test, so the extra round happens even when time is up.
    if (loop->wakeRequested) {
      loop->wakeRequested = false;
      continue;
    }
    if (Clock::now() >= deadline) {
      result = kCFRunLoopRunTimedOut;
      break;
    }
    // Both marks are set under the mutex that the wait releases, so a thread that sees the loop
    // waiting can rely on its next notification being received.
    loop->waiting = true;
    ++waitingLoops;
    waitingChanged.notify_all();
    // An unlimited run uses the plain wait and does not add to timedWaits. After either wait the
    // loop starts over and tests everything again, so a spurious wake-up does no harm.
    if (deadline == Clock::time_point::max()) {
      loop->wake.wait(lock);
    } else {
      ++timedWaits;
      loop->wake.wait_until(lock, deadline);
    }
    loop->waiting = false;
    --waitingLoops;
  }
  loop->runs.pop_back();
  return result;
}

}  // namespace

void setMainRunLoopNotifications(bool (*deliver)()) { mainRunLoopNotifications.store(deliver); }

std::mutex& mutex() {
  static std::mutex m;
  return m;
}

bool waitUntilLoopsWaiting(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex());
  // Returns false if the timeout passes first. A loop that was notified but has not yet taken the
  // mutex back still counts as waiting, so check unfinishedWork() as well before concluding that
  // everything is idle.
  return waitingChanged.wait_for(lock, timeout, [&] { return waitingLoops >= count; });
}

int timedWaitCount() {
  std::lock_guard lock(mutex());
  return timedWaits;
}

std::size_t unfinishedWork() {
  std::lock_guard lock(mutex());
  std::size_t n = inFlight;
  // Adds the queued items to those running: 2 pending on one source and 1 in progress give 3.
  for (auto* s : allSources()) n += s->pending.size();
  return n;
}

}  // namespace macstub::runloop

namespace macstub::control {
bool waitUntilRunLoopsWaiting(int count, std::chrono::milliseconds timeout) {
  return runloop::waitUntilLoopsWaiting(count, timeout);
}
int timedRunLoopWaits() { return runloop::timedWaitCount(); }
}  // namespace macstub::control

MacstubCFRunLoopSource::~MacstubCFRunLoopSource() {
  // Pending work is moved out and destroyed after unlocking, and before the port is released, so
  // its destructors can still use the port and take the mutex.
  std::deque<std::unique_ptr<macstub::runloop::Work>> dropped;
  {
    std::lock_guard lock(macstub::runloop::mutex());
    auto& all = macstub::runloop::allSources();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    // The port's pointer back to its source holds no reference, so it has to be cleared here.
    // Later deliveries then go to the backlog until a new source is created.
    if (port != nullptr && port->source == this) port->source = nullptr;
    dropped = std::move(pending);
  }
  dropped.clear();
  if (port != nullptr) CFRelease(port);
  // Balances the retain that CFRunLoopSourceCreate made on info. A port source has an empty
  // context and skips this.
  if (context.release != nullptr && context.info != nullptr) context.release(context.info);
}

// Nothing needs detaching from a source here: a source retains its port, so the port can only die
// after it.
MacstubCFMachPort::~MacstubCFMachPort() = default;

void MacstubCFMachPort::deliver(std::unique_ptr<macstub::runloop::Work> work) {
  std::unique_lock lock(macstub::runloop::mutex());
  if (!valid) {
    lock.unlock();
    return;  // work is destroyed here, outside the lock
  }
  if (source == nullptr || !source->valid) {
    // Kept in order of arrival; CFMachPortCreateRunLoopSource hands the whole backlog to the
    // source it creates.
    backlog.push_back(std::move(work));
    return;
  }
  source->pending.push_back(std::move(work));
  macstub::runloop::wakeLoopsOf(source);
}

extern "C" {

const CFStringRef kCFRunLoopDefaultMode = MacstubConstantString("kCFRunLoopDefaultMode");
const CFStringRef kCFRunLoopCommonModes = MacstubConstantString("kCFRunLoopCommonModes");

CFRunLoopRef CFRunLoopGetCurrent(void) {
  auto& holder = macstub::runloop::threadRunLoop;
  // Created on first use and owned by the thread. The caller gets no reference and has to retain
  // the loop to use it beyond the thread's end.
  if (holder.loop == nullptr) holder.loop = new MacstubCFRunLoop();
  return holder.loop;
}

void CFRunLoopRun(void) {
  for (;;) {
    // 1e10 is above the limit for a deadline, so this run never times out. If the main thread's
    // callback delivered something but there are no sources, the result is
    // kCFRunLoopRunHandledSource and the loop asks again, until nothing is delivered.
    const auto result = macstub::runloop::run(kCFRunLoopDefaultMode, 1e10, false);
    if (result == kCFRunLoopRunStopped || result == kCFRunLoopRunFinished) return;
  }
}

CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled) {
  return macstub::runloop::run(macstub::runloop::checkedMode(mode, "CFRunLoopRunInMode"), seconds,
                               returnAfterSourceHandled != 0);
}

void CFRunLoopStop(CFRunLoopRef rl) {
  auto* loop = macstub::runloop::runLoop(rl, "CFRunLoopStop");
  std::lock_guard lock(macstub::runloop::mutex());
  // Ends only the innermost run; outer nested runs continue. With no run active the stop is not
  // remembered for the next one.
  if (!loop->runs.empty()) loop->runs.back()->stopped = true;
  loop->wake.notify_all();
}

void CFRunLoopWakeUp(CFRunLoopRef rl) {
  auto* loop = macstub::runloop::runLoop(rl, "CFRunLoopWakeUp");
  std::lock_guard lock(macstub::runloop::mutex());
  loop->wakeRequested = true;
  loop->wake.notify_all();
}

Boolean CFRunLoopIsWaiting(CFRunLoopRef rl) {
  auto* loop = macstub::runloop::runLoop(rl, "CFRunLoopIsWaiting");
  std::lock_guard lock(macstub::runloop::mutex());
  return loop->waiting;
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef s, CFRunLoopMode mode) {
  auto* loop = macstub::runloop::runLoop(rl, "CFRunLoopAddSource");
  auto* source = macstub::runloop::runLoopSource(s, "CFRunLoopAddSource");
  CFStringRef name = macstub::runloop::checkedMode(mode, "CFRunLoopAddSource");
  std::lock_guard lock(macstub::runloop::mutex());
  // An invalid source is ignored silently, and so is a second add under an equal mode name. The
  // same source under two modes is two memberships, each with its own references.
  if (!source->valid) return;
  for (auto& m : loop->sources)
    if (m.source == source && CFEqual(m.mode, name)) return;
  source->retain();
  CFRetain(name);
  loop->sources.push_back({source, name});
  if (std::find(source->loops.begin(), source->loops.end(), loop) == source->loops.end())
    source->loops.push_back(loop);
  // The source may already have work queued, so a sleeping loop has to look again.
  loop->wake.notify_all();
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef s, CFRunLoopMode mode) {
  auto* loop = macstub::runloop::runLoop(rl, "CFRunLoopRemoveSource");
  auto* source = macstub::runloop::runLoopSource(s, "CFRunLoopRemoveSource");
  CFStringRef name = macstub::runloop::checkedMode(mode, "CFRunLoopRemoveSource");
  CFStringRef removedMode = nullptr;
  bool removed = false;
  {
    std::lock_guard lock(macstub::runloop::mutex());
    auto& members = loop->sources;
    auto it = std::find_if(members.begin(), members.end(),
                           [&](const auto& m) { return m.source == source && CFEqual(m.mode, name); });
    if (it != members.end()) {
      removedMode = it->mode;
      members.erase(it);
      removed = true;
      const bool stillMember = std::any_of(members.begin(), members.end(),
                                           [&](const auto& m) { return m.source == source; });
      // The loop stays in the source's list while another mode still holds the source; otherwise
      // deliveries would no longer wake it.
      if (!stillMember) macstub::runloop::unlink(source, loop);
    }
  }
  if (removed) {
    CFRelease(source);
    // Releases the string the membership retained, which may be a different object from the equal
    // name passed in.
    CFRelease(removedMode);
  }
}

Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef s, CFRunLoopMode mode) {
  auto* loop = macstub::runloop::runLoop(rl, "CFRunLoopContainsSource");
  auto* source = macstub::runloop::runLoopSource(s, "CFRunLoopContainsSource");
  CFStringRef name = macstub::runloop::checkedMode(mode, "CFRunLoopContainsSource");
  std::lock_guard lock(macstub::runloop::mutex());
  return std::any_of(loop->sources.begin(), loop->sources.end(),
                     [&](const auto& m) { return m.source == source && macstub::runloop::servesMode(m, name); });
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef s) {
  auto* source = macstub::runloop::runLoopSource(s, "CFRunLoopSourceInvalidate");
  std::vector<MacstubCFRunLoop::Membership> toRelease;
  std::deque<std::unique_ptr<macstub::runloop::Work>> dropped;
  {
    std::lock_guard lock(macstub::runloop::mutex());
    dropped = macstub::runloop::invalidateSource(source, toRelease);
  }
  dropped.clear();
  macstub::runloop::releaseMemberships(toRelease);
}

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex order, CFRunLoopSourceContext* context) {
  if (context == nullptr || context->version != 0)
    macstub::cf::abortWithMessage("CFRunLoopSourceCreate", "only version 0 contexts are simulated");
  CFRunLoopSourceContext copy = *context;
  // The context is copied, so the caller's struct may go away afterwards. The info the retain
  // callback returns is the one kept and later released.
  if (copy.retain != nullptr && copy.info != nullptr) copy.info = const_cast<void*>(copy.retain(copy.info));
  auto* source = new MacstubCFRunLoopSource(copy, order);
  std::lock_guard lock(macstub::runloop::mutex());
  macstub::runloop::allSources().push_back(source);
  return source;
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef s) {
  auto* source = macstub::runloop::runLoopSource(s, "CFRunLoopSourceSignal");
  if (source->port != nullptr) macstub::cf::abortWithMessage("CFRunLoopSourceSignal", "not a version 0 source");
  std::lock_guard lock(macstub::runloop::mutex());
  // Only sets the flag. A sleeping loop is not woken, so the caller follows up with
  // CFRunLoopWakeUp.
  if (source->valid) source->signalled = true;
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef s) {
  auto* source = macstub::runloop::runLoopSource(s, "CFRunLoopSourceIsValid");
  std::lock_guard lock(macstub::runloop::mutex());
  return source->valid;
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef p, CFIndex order) {
  auto* port = macstub::cf::as<MacstubCFMachPort>(p, macstub::cf::kMachPortTypeId, "CFMachPortCreateRunLoopSource");
  std::lock_guard lock(macstub::runloop::mutex());
  if (!port->valid) return nullptr;
  if (port->source != nullptr) {
    port->source->retain();  // one source per port, as on the platform
    return port->source;
  }
  // This reference belongs to the new source and is released in its destructor.
  port->retain();
  auto* source = new MacstubCFRunLoopSource(port, order);
  port->source = source;
  // Work that arrived before there was a source becomes its queue, ahead of later deliveries, and
  // runs once the source is added to a loop.
  source->pending = std::move(port->backlog);
  macstub::runloop::allSources().push_back(source);
  return source;
}

void CFMachPortInvalidate(CFMachPortRef p) {
  auto* port = macstub::cf::as<MacstubCFMachPort>(p, macstub::cf::kMachPortTypeId, "CFMachPortInvalidate");
  std::vector<MacstubCFRunLoop::Membership> toRelease;
  std::deque<std::unique_ptr<macstub::runloop::Work>> dropped;
  std::deque<std::unique_ptr<macstub::runloop::Work>> backlog;
  {
    std::lock_guard lock(macstub::runloop::mutex());
    // A second call returns here, so invalidated() runs at most once per port from this function.
    if (!port->valid) return;
    port->valid = false;
    backlog = std::move(port->backlog);
    if (port->source != nullptr) dropped = macstub::runloop::invalidateSource(port->source, toRelease);
    // Runs with the mutex held, so an implementation must not call run loop or port functions that
    // lock it.
    port->invalidated();
  }
  // Work is destroyed before the memberships are released, since those may hold the last
  // references to the source and, through it, the port.
  dropped.clear();
  backlog.clear();
  macstub::runloop::releaseMemberships(toRelease);
}

Boolean CFMachPortIsValid(CFMachPortRef p) {
  auto* port = macstub::cf::as<MacstubCFMachPort>(p, macstub::cf::kMachPortTypeId, "CFMachPortIsValid");
  std::lock_guard lock(macstub::runloop::mutex());
  return port->valid;
}

}  // extern "C"

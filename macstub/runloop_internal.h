// Internal to the stand-in: run loops, their sources and Mach ports, for
// pieces that deliver work to a run loop thread (event taps).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "macstub/cf_object.h"

namespace macstub::runloop {

// One unit of work performed on the thread whose run loop handles the
// source. Destroying undelivered work must release what it holds.
class Work {
 public:
  virtual ~Work() = default;
  virtual void run() = 0;
};

// Guards every run loop, source and port field below.
std::mutex& mutex();

// Work queued on sources and not yet finished, across all run loops.
std::size_t unfinishedWork();

bool waitUntilLoopsWaiting(int count, std::chrono::milliseconds timeout);
int timedWaitCount();

// What the system delivers to the main thread's run loop (notifications
// such as a keyboard layout change): `deliver` runs whenever the main
// thread runs its loop, before anything else, and says whether it handled
// something. Set once, by the piece that receives the notifications.
void setMainRunLoopNotifications(bool (*deliver)());

}  // namespace macstub::runloop

struct MacstubCFRunLoopSource;

// A port receives work from any thread; its run-loop source hands the work
// to the run loop thread. Subclasses (event taps) add their own state.
struct MacstubCFMachPort : macstub::cf::Object {
  MacstubCFMachPort() : Object(macstub::cf::kMachPortTypeId, macstub::cf::Counted::Yes) {}
  ~MacstubCFMachPort() override;
  // Queues work for the port's source; dropped when the port is invalid.
  // Work queued before the source is scheduled waits, as port messages do.
  void deliver(std::unique_ptr<macstub::runloop::Work> work);
  // Called with runloop::mutex() held when the port is invalidated.
  virtual void invalidated() {}

  bool valid = true;                            // guarded by runloop::mutex()
  MacstubCFRunLoopSource* source = nullptr;     // guarded; not retained (the source retains the port)
  std::deque<std::unique_ptr<macstub::runloop::Work>> backlog;  // before any source exists
};

// Global input recording through a listen-only Quartz event tap whose run
// loop runs on the thread that calls start().
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "core/backend/event_tap_backend.h"
#include "mac/event_tap_translate.h"
#include "mac/platform.h"

namespace kestrow::mac {

class MacEventTapBackend final : public backend::IEventTapBackend {
 public:
  MacEventTapBackend() = default;
  // Neither stops a running tap nor releases platform objects: the owner
  // stops and joins the recording thread first.
  ~MacEventTapBackend() override = default;
  MacEventTapBackend(const MacEventTapBackend&) = delete;
  MacEventTapBackend& operator=(const MacEventTapBackend&) = delete;

  // Runs the tap on the calling thread until stop(); the callback is called
  // on this thread for every recorded event. PermissionDenied at once when
  // the process may not listen to input or the system refuses the tap.
  Result<void> start(backend::EventCallback callback) override { return start(std::move(callback), kTapEventMask); }
  // The same for the event types of `mask` alone (a part of kTapEventMask).
  // Input Monitoring is asked for only when the mask has keyboard events:
  // the system lets a process listen to the pointer without it.
  Result<void> start(backend::EventCallback callback, std::uint64_t mask);
  // Any thread; doesn't wait for start() to return. It ends the start() in
  // progress, also one that has not begun to wait yet. A stop while no
  // start() is in progress (none yet, or after one returned) is dropped: it
  // never ends a later start().
  void stop() override;
  // Any thread.
  bool isRunning() const override { return running_.load(); }

  // The function registered with the tap; `userInfo` is the backend.
  static CGEventRef callback(CGEventTapProxy proxy, CGEventType type, CGEventRef event, void* userInfo);

 private:
  void handle(CGEventType type, CGEventRef event);
  // Marks the start() in progress as over; a later stop() finds nothing.
  void leaveStart();

  // Tap thread only.
  backend::EventCallback eventCallback_;
  HeldKeys heldKeys_;
  CFMachPortRef tap_ = nullptr;
  CFRunLoopSourceRef source_ = nullptr;

  std::atomic<bool> running_{false};

  // Shared with stop() on other threads, under mutex_. A stop belongs to
  // the start() in progress; its wake-up source (signalled by stop, it
  // stops the loop on the tap thread) and run loop are set while the loop
  // may run, and cleared under the mutex before either goes away.
  std::mutex mutex_;
  bool inStart_ = false;
  bool stopRequested_ = false;
  CFRunLoopRef runLoop_ = nullptr;
  CFRunLoopSourceRef wakeSource_ = nullptr;
};

}  // namespace kestrow::mac

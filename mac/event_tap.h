// Global input recording through a listen-only Quartz event tap whose run
// loop runs on the thread that calls start().
#pragma once

#include <atomic>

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
  // the system refuses the tap.
  Result<void> start(backend::EventCallback callback) override;
  // Any thread; doesn't wait for start() to return. A stop that arrives
  // before start() has begun to wait still ends that start() promptly; so a
  // stop while nothing records ends the next start() at once.
  void stop() override;
  // Any thread.
  bool isRunning() const override { return running_.load(); }

  // The function registered with the tap; `userInfo` is the backend.
  static CGEventRef callback(CGEventTapProxy proxy, CGEventType type, CGEventRef event, void* userInfo);

 private:
  void handle(CGEventType type, CGEventRef event);

  // Tap thread only.
  backend::EventCallback eventCallback_;
  HeldKeys heldKeys_;
  CFMachPortRef tap_ = nullptr;
  CFRunLoopSourceRef source_ = nullptr;

  // Shared with stop() and isRunning() on other threads.
  std::atomic<CFRunLoopRef> runLoop_{nullptr};
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  // stop() calls still using the run loop they read; start() waits for them
  // to finish before its thread (and with it the run loop) can go away.
  std::atomic<int> stopsInFlight_{0};
};

}  // namespace kestrow::mac

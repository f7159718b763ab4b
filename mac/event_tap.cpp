#include "mac/event_tap.h"

#include <thread>
#include <utility>

namespace kestrow::mac {
namespace {

constexpr auto kSessionEventTap = static_cast<CGEventTapLocation>(1);
constexpr auto kHeadInsert = static_cast<CGEventTapPlacement>(0);
constexpr auto kListenOnly = static_cast<CGEventTapOptions>(1);
constexpr auto kDisabledByTimeout = static_cast<CGEventType>(0xFFFFFFFE);
constexpr auto kDisabledByUserInput = static_cast<CGEventType>(0xFFFFFFFF);
constexpr auto kKeycodeField = static_cast<CGEventField>(9);
constexpr auto kButtonNumberField = static_cast<CGEventField>(3);
constexpr auto kScrollAxis1Field = static_cast<CGEventField>(11);
constexpr auto kScrollAxis2Field = static_cast<CGEventField>(12);

// A stop can land between the stop-request check and the loop starting to
// wait, where stopping the run loop has no effect; the loop then runs in
// slices and looks at the request between them.
constexpr CFTimeInterval kStopCheckSeconds = 0.1;

}  // namespace

Result<void> MacEventTapBackend::start(backend::EventCallback callback) {
  eventCallback_ = std::move(callback);
  heldKeys_.clear();

  tap_ = CGEventTapCreate(kSessionEventTap, kHeadInsert, kListenOnly, kTapEventMask, &MacEventTapBackend::callback,
                          this);
  if (tap_ == nullptr) {
    stopRequested_.store(false);  // a stop meant for this start is used up
    return Error::permissionDenied("Accessibility (event recording)");
  }
  source_ = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, tap_, 0);
  if (source_ == nullptr) {
    CFRelease(tap_);
    tap_ = nullptr;
    stopRequested_.store(false);
    return Error::platform("CFMachPortCreateRunLoopSource");
  }

  CFRunLoopRef runLoop = CFRunLoopGetCurrent();
  runLoop_.store(runLoop);
  CFRunLoopAddSource(runLoop, source_, kCFRunLoopCommonModes);
  CGEventTapEnable(tap_, true);
  running_.store(true);

  while (!stopRequested_.load()) {
    if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, kStopCheckSeconds, false) == kCFRunLoopRunFinished) break;
  }

  running_.store(false);
  CGEventTapEnable(tap_, false);
  CFRunLoopRemoveSource(runLoop, source_, kCFRunLoopCommonModes);
  CFRelease(source_);
  CFRelease(tap_);
  source_ = nullptr;
  tap_ = nullptr;
  runLoop_.store(nullptr);
  while (stopsInFlight_.load() != 0) std::this_thread::yield();
  stopRequested_.store(false);
  return {};
}

void MacEventTapBackend::stop() {
  stopsInFlight_.fetch_add(1);
  stopRequested_.store(true);
  running_.store(false);
  if (CFRunLoopRef runLoop = runLoop_.load()) CFRunLoopStop(runLoop);
  stopsInFlight_.fetch_sub(1);
}

CGEventRef MacEventTapBackend::callback(CGEventTapProxy, CGEventType type, CGEventRef event, void* userInfo) {
  auto* self = static_cast<MacEventTapBackend*>(userInfo);
  if (type == kDisabledByTimeout || type == kDisabledByUserInput) {
    // The system turned the tap off (a slow callback, or user input); turn
    // it straight back on so recording goes on.
    if (self->tap_ != nullptr) CGEventTapEnable(self->tap_, true);
    return event;
  }
  self->handle(type, event);
  return event;
}

void MacEventTapBackend::handle(CGEventType type, CGEventRef event) {
  const CGPoint location = CGEventGetLocation(event);
  TapEventFields fields;
  fields.type = static_cast<std::uint32_t>(type);
  fields.location = LogicalPoint{location.x, location.y};
  fields.keyCode = CGEventGetIntegerValueField(event, kKeycodeField);
  fields.buttonNumber = CGEventGetIntegerValueField(event, kButtonNumberField);
  fields.scrollAxis1 = CGEventGetIntegerValueField(event, kScrollAxis1Field);
  fields.scrollAxis2 = CGEventGetIntegerValueField(event, kScrollAxis2Field);
  const auto recorded = translateTapEvent(fields, heldKeys_);
  if (recorded && eventCallback_) eventCallback_(*recorded);
}

}  // namespace kestrow::mac

#include "mac/event_tap.h"

#include <utility>

namespace kestrow::mac {
namespace {

constexpr auto kSessionEventTap = static_cast<CGEventTapLocation>(1);
constexpr auto kHeadInsert = static_cast<CGEventTapPlacement>(0);
constexpr auto kListenOnly = static_cast<CGEventTapOptions>(1);
constexpr auto kDisabledByTimeout = static_cast<CGEventType>(0xFFFFFFFE);
constexpr auto kDisabledByUserInput = static_cast<CGEventType>(0xFFFFFFFF);
// Key down, key up, flags changed.
constexpr std::uint64_t kKeyboardEventMask = 0x1C00;
constexpr auto kKeycodeField = static_cast<CGEventField>(9);
constexpr auto kButtonNumberField = static_cast<CGEventField>(3);
constexpr auto kScrollAxis1Field = static_cast<CGEventField>(11);
constexpr auto kScrollAxis2Field = static_cast<CGEventField>(12);
constexpr auto kScrollIsContinuousField = static_cast<CGEventField>(88);
constexpr auto kScrollPointDelta1Field = static_cast<CGEventField>(96);
constexpr auto kScrollPointDelta2Field = static_cast<CGEventField>(97);

// Performed on the tap thread when stop() signals the wake-up source: ends
// the run of the loop that handles it.
void stopCurrentRunLoop(void*) { CFRunLoopStop(CFRunLoopGetCurrent()); }

}  // namespace

void MacEventTapBackend::leaveStart() {
  std::lock_guard lock(mutex_);
  inStart_ = false;
  stopRequested_ = false;
}

Result<void> MacEventTapBackend::start(backend::EventCallback callback, std::uint64_t mask) {
  {
    std::lock_guard lock(mutex_);
    inStart_ = true;
    stopRequested_ = false;
  }
  eventCallback_ = std::move(callback);
  heldKeys_.clear();

  // Asked first, for keyboard events (the pointer needs no permission):
  // creating such a tap without it would make the system prompt the user,
  // which the backend never does.
  if ((mask & kKeyboardEventMask) != 0 && !CGPreflightListenEventAccess()) {
    leaveStart();
    return Error::permissionDenied("Input Monitoring (event recording)");
  }
  tap_ = CGEventTapCreate(kSessionEventTap, kHeadInsert, kListenOnly, static_cast<CGEventMask>(mask & kTapEventMask),
                          &MacEventTapBackend::callback, this);
  if (tap_ == nullptr) {
    leaveStart();
    return Error::permissionDenied("Accessibility (event recording)");
  }
  source_ = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, tap_, 0);
  CFRunLoopSourceContext wakeContext{};
  wakeContext.perform = &stopCurrentRunLoop;
  CFRunLoopSourceRef wake = source_ != nullptr ? CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &wakeContext) : nullptr;
  if (source_ == nullptr || wake == nullptr) {
    if (source_ != nullptr) CFRelease(source_);
    source_ = nullptr;
    CFMachPortInvalidate(tap_);
    CFRelease(tap_);
    tap_ = nullptr;
    leaveStart();
    return Error::platform("CFMachPortCreateRunLoopSource");
  }

  CFRunLoopRef runLoop = CFRunLoopGetCurrent();
  CFRunLoopAddSource(runLoop, source_, kCFRunLoopCommonModes);
  CFRunLoopAddSource(runLoop, wake, kCFRunLoopCommonModes);
  CGEventTapEnable(tap_, true);
  {
    std::lock_guard lock(mutex_);
    runLoop_ = runLoop;
    wakeSource_ = wake;
    // A stop that came before the loop could be woken: the signal waits in
    // the source, so the run below returns at once.
    if (stopRequested_)
      CFRunLoopSourceSignal(wake);
    else
      running_.store(true);
  }

  // Runs until the wake-up source stops it; nothing polls in between.
  for (;;) {
    CFRunLoopRun();
    std::lock_guard lock(mutex_);
    if (stopRequested_) break;
  }

  {
    // From here on stop() finds nothing to signal.
    std::lock_guard lock(mutex_);
    runLoop_ = nullptr;
    wakeSource_ = nullptr;
  }
  running_.store(false);
  CGEventTapEnable(tap_, false);
  CFRunLoopRemoveSource(runLoop, source_, kCFRunLoopCommonModes);
  CFRunLoopRemoveSource(runLoop, wake, kCFRunLoopCommonModes);
  // Invalidated before release, or the system keeps the disabled tap.
  CFRunLoopSourceInvalidate(wake);
  CFMachPortInvalidate(tap_);
  CFRelease(wake);
  CFRelease(source_);
  CFRelease(tap_);
  source_ = nullptr;
  tap_ = nullptr;
  leaveStart();
  return {};
}

void MacEventTapBackend::stop() {
  std::lock_guard lock(mutex_);
  if (!inStart_) return;  // nothing records: the stop is for no one
  stopRequested_ = true;
  running_.store(false);
  if (wakeSource_ != nullptr) {
    CFRunLoopSourceSignal(wakeSource_);
    CFRunLoopWakeUp(runLoop_);
  }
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
  fields.scrollContinuous = CGEventGetIntegerValueField(event, kScrollIsContinuousField) != 0;
  fields.scrollPixels1 = CGEventGetIntegerValueField(event, kScrollPointDelta1Field);
  fields.scrollPixels2 = CGEventGetIntegerValueField(event, kScrollPointDelta2Field);
  const auto recorded = translateTapEvent(fields, heldKeys_);
  if (recorded && eventCallback_) eventCallback_(*recorded);
}

}  // namespace kestrow::mac

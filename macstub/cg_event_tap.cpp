// Event taps: creation, enabling, and delivery of posted and hardware
// events (and the disabled notifications) through the tap's run-loop source.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "macstub/control.h"
#include "macstub/events_internal.h"
#include "macstub/permissions_internal.h"
#include "macstub/runloop_internal.h"

namespace macstub::events {
namespace {

struct EventTap;

struct TapState {
  std::mutex mutex;
  std::vector<EventTap*> taps;
  bool refuse = false;
  std::optional<control::TapRequest> lastRequest;
  int creations = 0;
};

TapState& tapState() {
  static TapState s;
  return s;
}

struct EventTap : MacstubCFMachPort {
  EventTap(const control::TapRequest& r, CGEventTapCallBack cb, void* info)
      : request(r), callback(cb), userInfo(info) {
    auto& s = tapState();
    std::lock_guard lock(s.mutex);
    s.taps.push_back(this);
  }
  ~EventTap() override {
    auto& s = tapState();
    std::lock_guard lock(s.mutex);
    s.taps.erase(std::remove(s.taps.begin(), s.taps.end(), this), s.taps.end());
  }
  void invalidated() override { portValid.store(false); }

  bool wants(CGEventType type) const {
    return portValid.load() && enabled.load() && type < 64 && (request.mask & CGEventMaskBit(type)) != 0;
  }

  control::TapRequest request;
  CGEventTapCallBack callback;
  void* userInfo;
  std::atomic<bool> enabled{true};
  std::atomic<bool> portValid{true};
};

// One event on its way to one tap's callback; owns a reference to both
// (the tap's taken by the caller).
class TapDelivery : public runloop::Work {
 public:
  TapDelivery(EventTap* retainedTap, CGEventType type, MacstubCGEvent* event)
      : tap_(retainedTap), type_(type), event_(event) {}
  ~TapDelivery() override {
    CFRelease(event_);
    CFRelease(tap_);
  }
  void run() override {
    tap_->callback(reinterpret_cast<CGEventTapProxy>(tap_), type_, event_, tap_->userInfo);
  }

 private:
  EventTap* tap_;
  CGEventType type_;
  MacstubCGEvent* event_;
};

EventTap* tap(CFTypeRef ref, const char* function) {
  auto* port = cf::as<MacstubCFMachPort>(ref, cf::kMachPortTypeId, function);
  auto* t = dynamic_cast<EventTap*>(port);
  if (t == nullptr) cf::abortWithMessage(function, "not an event tap");
  return t;
}

void resetTaps() {
  auto& s = tapState();
  std::lock_guard lock(s.mutex);
  s.refuse = false;
  s.lastRequest.reset();
  s.creations = 0;
}
const control::ResetRegistration registration{&resetTaps};

}  // namespace

int deliverToTaps(const MacstubCGEvent& event) {
  auto& s = tapState();
  std::lock_guard lock(s.mutex);
  int delivered = 0;
  for (auto* t : s.taps) {
    if (!t->wants(event.type) || !t->tryRetain()) continue;
    t->deliver(std::make_unique<TapDelivery>(t, event.type, copyEvent(event)));
    ++delivered;
  }
  return delivered;
}

}  // namespace macstub::events

namespace macstub::control {

void refuseTapCreation(bool refuse) {
  auto& s = events::tapState();
  std::lock_guard lock(s.mutex);
  s.refuse = refuse;
}

std::optional<TapRequest> lastTapRequest() {
  auto& s = events::tapState();
  std::lock_guard lock(s.mutex);
  return s.lastRequest;
}

int tapCreationCount() {
  auto& s = events::tapState();
  std::lock_guard lock(s.mutex);
  return s.creations;
}

int liveTapCount() {
  auto& s = events::tapState();
  std::lock_guard lock(s.mutex);
  return static_cast<int>(s.taps.size());
}

int enabledTapCount() {
  auto& s = events::tapState();
  std::lock_guard lock(s.mutex);
  return static_cast<int>(std::count_if(s.taps.begin(), s.taps.end(), [](auto* t) { return t->enabled.load(); }));
}

int injectHardwareEvent(const HardwareEvent& input) {
  auto* e = new MacstubCGEvent();
  e->type = input.type;
  e->flags = input.flags;
  e->location = input.location;
  e->fields[kCGKeyboardEventKeycode] = input.keyCode;
  e->fields[kCGMouseEventButtonNumber] = input.buttonNumber;
  e->fields[kCGScrollWheelEventDeltaAxis1] = input.scrollAxis1;
  e->fields[kCGScrollWheelEventDeltaAxis2] = input.scrollAxis2;
  if (events::isMouseType(input.type)) events::movePointer(input.location);
  const int delivered = events::deliverToTaps(*e);
  CFRelease(e);
  return delivered;
}

int sendTapDisabled(CGEventType notification) {
  auto& s = events::tapState();
  std::lock_guard lock(s.mutex);
  int notified = 0;
  for (auto* t : s.taps) {
    if (!t->portValid.load() || !t->enabled.exchange(false) || !t->tryRetain()) continue;
    auto* e = new MacstubCGEvent();
    e->location = pointerLocation();
    t->deliver(std::make_unique<events::TapDelivery>(t, notification, e));
    ++notified;
  }
  return notified;
}

bool waitUntilTapsEnabled(int count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (enabledTapCount() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

bool waitUntilTapEventsHandled(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (runloop::unfinishedWork() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace macstub::control

extern "C" {

CFMachPortRef CGEventTapCreate(CGEventTapLocation location, CGEventTapPlacement place, CGEventTapOptions options,
                               CGEventMask eventsOfInterest, CGEventTapCallBack callback, void* userInfo) {
  const macstub::control::TapRequest request{location, place, options, eventsOfInterest};
  {
    auto& s = macstub::events::tapState();
    std::lock_guard lock(s.mutex);
    s.lastRequest = request;
    ++s.creations;
    if (s.refuse) return nullptr;
  }
  if (callback == nullptr || !macstub::permissions::accessibilityTrusted()) return nullptr;
  return new macstub::events::EventTap(request, callback, userInfo);
}

void CGEventTapEnable(CFMachPortRef t, bool enable) { macstub::events::tap(t, "CGEventTapEnable")->enabled.store(enable); }

bool CGEventTapIsEnabled(CFMachPortRef t) { return macstub::events::tap(t, "CGEventTapIsEnabled")->enabled.load(); }

}  // extern "C"

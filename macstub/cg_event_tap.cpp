// Event taps: creation, enabling, and delivery of posted and hardware
// events (and the disabled notifications) through the tap's run-loop source.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "macstub/control.h"
#include "macstub/display_state.h"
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
  int leftBehind = 0;  // released without CFMachPortInvalidate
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
  // A port released while still valid leaves its tap registered with the
  // window server, disabled and out of reach: counted as left behind.
  ~EventTap() override {
    auto& s = tapState();
    std::lock_guard lock(s.mutex);
    s.taps.erase(std::remove(s.taps.begin(), s.taps.end(), this), s.taps.end());
    if (portValid.load()) ++s.leftBehind;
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

// One event on its way to one tap's callback; owns the event. It holds no
// reference to the tap (that would keep a tap with queued events alive for
// ever): work runs only from the tap's source, which keeps the tap alive.
class TapDelivery : public runloop::Work {
 public:
  TapDelivery(EventTap* tap, CGEventType type, MacstubCGEvent* event) : tap_(tap), type_(type), event_(event) {}
  ~TapDelivery() override { CFRelease(event_); }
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
  s.leftBehind = 0;
}
const control::ResetRegistration registration{&resetTaps};

// The taps, retained, that pass `select`; the caller releases them. Taps
// already on their way out are skipped.
std::vector<EventTap*> retainTaps(auto&& select) {
  auto& s = tapState();
  std::lock_guard lock(s.mutex);
  std::vector<EventTap*> chosen;
  for (auto* t : s.taps)
    if (select(*t) && t->tryRetain()) chosen.push_back(t);
  return chosen;
}

// Releases outside the registry's lock: the last release unregisters.
void releaseTaps(const std::vector<EventTap*>& taps) {
  for (auto* t : taps) CFRelease(t);
}

}  // namespace

int deliverToTaps(const MacstubCGEvent& event) {
  const auto taps = retainTaps([&](const EventTap& t) { return t.wants(event.type); });
  for (auto* t : taps) t->deliver(std::make_unique<TapDelivery>(t, event.type, copyEvent(event)));
  releaseTaps(taps);
  return static_cast<int>(taps.size());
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

int tapsLeftBehind() {
  auto& s = events::tapState();
  std::lock_guard lock(s.mutex);
  return s.leftBehind;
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
  e->fields[kCGScrollWheelEventIsContinuous] = input.continuous ? 1 : 0;
  e->fields[kCGScrollWheelEventPointDeltaAxis1] = input.pointDeltaAxis1;
  e->fields[kCGScrollWheelEventPointDeltaAxis2] = input.pointDeltaAxis2;
  if (events::isMouseType(input.type)) events::movePointer(displays::clampToDisplays(input.location));
  const int delivered = events::deliverToTaps(*e);
  CFRelease(e);
  return delivered;
}

int sendTapDisabled(CGEventType notification) {
  const auto taps = events::retainTaps([](events::EventTap& t) { return t.portValid.load() && t.enabled.exchange(false); });
  for (auto* t : taps) {
    auto* e = new MacstubCGEvent();
    e->location = pointerLocation();
    t->deliver(std::make_unique<events::TapDelivery>(t, notification, e));
  }
  events::releaseTaps(taps);
  return static_cast<int>(taps.size());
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
  // Listening to the keyboard needs the listen permission (Input
  // Monitoring), listening to the pointer alone needs none; a tap that may
  // change or drop events needs accessibility trust.
  constexpr CGEventMask keyboardEvents = CGEventMaskBit(kCGEventKeyDown) | CGEventMaskBit(kCGEventKeyUp) |
                                         CGEventMaskBit(kCGEventFlagsChanged);
  const bool permitted = options == kCGEventTapOptionListenOnly
                             ? (eventsOfInterest & keyboardEvents) == 0 || macstub::permissions::listenGranted()
                             : macstub::permissions::accessibilityTrusted();
  if (callback == nullptr || !permitted) return nullptr;
  return new macstub::events::EventTap(request, callback, userInfo);
}

void CGEventTapEnable(CFMachPortRef t, bool enable) { macstub::events::tap(t, "CGEventTapEnable")->enabled.store(enable); }

bool CGEventTapIsEnabled(CFMachPortRef t) { return macstub::events::tap(t, "CGEventTapIsEnabled")->enabled.load(); }

}  // extern "C"

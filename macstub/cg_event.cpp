// Event sources, events, their fields, and posting.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <mutex>
#include <optional>
#include <vector>

#include "macstub/control.h"
#include "macstub/display_state.h"
#include "macstub/events_internal.h"
#include "macstub/permissions_internal.h"
#include "macstub/process_init.h"

struct MacstubCGEventSource : macstub::cf::Object {
  MacstubCGEventSource(CGEventSourceStateID id, std::uint64_t s);
  CGEventSourceStateID stateId;
  std::uint64_t serial;
  double suppressionInterval = 0.25;  // the platform's default
};

namespace macstub::events {
namespace {

struct FailurePlan {
  int skip = 0;
  int count = 0;
};

struct PendingMove {
  CGPoint to;
  std::chrono::steady_clock::time_point due;
};

struct State {
  std::mutex mutex;
  CGPoint pointer{0, 0};
  std::optional<PendingMove> pending;  // the last posted move, until it takes effect
  std::vector<control::PostedEvent> posted;
  std::array<FailurePlan, 5> failures{};
  std::uint64_t nextSourceSerial = 1;
  int droppedPosts = 0;
};

State& state() {
  static State s;
  return s;
}

// The pointer as the system reports it now.
CGPoint reportedPointerLocked(State& s) {
  if (s.pending && std::chrono::steady_clock::now() >= s.pending->due) {
    s.pointer = s.pending->to;
    s.pending.reset();
  }
  return s.pointer;
}

CGPoint reportedPointer() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return reportedPointerLocked(s);
}

const CFTypeID sourceTypeId = cf::nextTypeId();
const CFTypeID eventTypeIdValue = cf::nextTypeId();

// Consumes one creation of the kind; true when it must fail.
bool armedFailure(control::EventCreation kind) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto& plan = s.failures[static_cast<std::size_t>(kind)];
  if (plan.count <= 0) return false;
  if (plan.skip > 0) {
    --plan.skip;
    return false;
  }
  --plan.count;
  return true;
}

MacstubCGEventSource* source(CFTypeRef ref, const char* function) {
  return cf::as<MacstubCGEventSource>(ref, sourceTypeId, function);
}

MacstubCGEvent* newEvent(CGEventSourceRef src, CGEventType type) {
  auto* e = new MacstubCGEvent();
  e->type = type;
  e->location = reportedPointer();
  if (src != nullptr) {
    auto* s = source(src, "CGEventCreate");
    e->sourceSerial = s->serial;
    e->sourceStateId = s->stateId;
    e->sourceSuppressionInterval = s->suppressionInterval;
  }
  return e;
}

void resetEvents() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.pointer = CGPoint{0, 0};
  s.pending.reset();
  s.posted.clear();
  s.failures = {};
  s.droppedPosts = 0;
}
const control::ResetRegistration registration{&resetEvents};

}  // namespace

CFTypeID eventTypeId() { return eventTypeIdValue; }

MacstubCGEvent* event(CFTypeRef ref, const char* function) {
  return cf::as<MacstubCGEvent>(ref, eventTypeIdValue, function);
}

MacstubCGEvent* copyEvent(const MacstubCGEvent& o) {
  auto* e = new MacstubCGEvent();
  e->type = o.type;
  e->flags = o.flags;
  e->location = o.location;
  e->fields = o.fields;
  e->text = o.text;
  e->mouseButtonArgument = o.mouseButtonArgument;
  e->scrollUnits = o.scrollUnits;
  e->wheelCount = o.wheelCount;
  e->wheels = o.wheels;
  e->sourceSerial = o.sourceSerial;
  e->sourceStateId = o.sourceStateId;
  e->sourceSuppressionInterval = o.sourceSuppressionInterval;
  return e;
}

bool isMouseType(CGEventType type) {
  return (type >= kCGEventLeftMouseDown && type <= kCGEventRightMouseDragged) ||
         (type >= kCGEventOtherMouseDown && type <= kCGEventOtherMouseDragged);
}

void movePointer(CGPoint location) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.pointer = location;
  s.pending.reset();
}

}  // namespace macstub::events

MacstubCGEventSource::MacstubCGEventSource(CGEventSourceStateID id, std::uint64_t s)
    : Object(macstub::events::sourceTypeId, macstub::cf::Counted::Yes), stateId(id), serial(s) {}

MacstubCGEvent::MacstubCGEvent() : Object(macstub::events::eventTypeId(), macstub::cf::Counted::Yes) {}

namespace macstub::control {

std::vector<PostedEvent> postedEvents() {
  auto& s = events::state();
  std::lock_guard lock(s.mutex);
  return s.posted;
}

void clearPostedEvents() {
  auto& s = events::state();
  std::lock_guard lock(s.mutex);
  s.posted.clear();
}

void failEventCreation(EventCreation call, int count, int skip) {
  auto& s = events::state();
  std::lock_guard lock(s.mutex);
  s.failures[static_cast<std::size_t>(call)] = {skip, count};
}

std::u16string textReceivedByApplication() {
  constexpr std::array<std::int64_t, 20> functionKeys{0x7A, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62, 0x64, 0x65, 0x6D,
                                                      0x67, 0x6F, 0x69, 0x6B, 0x71, 0x6A, 0x40, 0x4F, 0x50, 0x5A};
  const std::vector<PostedEvent> posted = postedEvents();
  std::u16string text;
  for (std::size_t i = 0; i < posted.size(); ++i) {
    const PostedEvent& press = posted[i];
    if (press.type != kCGEventKeyDown) continue;
    const auto release = std::find_if(posted.begin() + static_cast<std::ptrdiff_t>(i) + 1, posted.end(),
                                      [&](const PostedEvent& e) {
                                        return e.type == kCGEventKeyUp && e.keyCode() == press.keyCode();
                                      });
    if (release != posted.end() && release->postedAtNanoseconds - press.postedAtNanoseconds <
                                       std::chrono::nanoseconds(kMinimumKeyHold).count()) {
      continue;
    }
    const std::int64_t code = press.keyCode();
    if (code == 0x24 || code == 0x4C) {
      text += u'\n';
    } else if (code == 0x30) {
      text += u'\t';
    } else if (code == 0x33) {
      if (!text.empty()) text.pop_back();
    } else if (std::find(functionKeys.begin(), functionKeys.end(), code) == functionKeys.end()) {
      text += press.text;
    }
  }
  return text;
}

void setPointerLocation(CGPoint location) { events::movePointer(location); }

int droppedPostCount() {
  auto& s = events::state();
  std::lock_guard lock(s.mutex);
  return s.droppedPosts;
}

CGPoint pointerLocation() {
  auto& s = events::state();
  std::lock_guard lock(s.mutex);
  return s.pending ? s.pending->to : s.pointer;
}

}  // namespace macstub::control

using macstub::control::EventCreation;
using macstub::events::armedFailure;

extern "C" {

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID) {
  if (stateID < kCGEventSourceStatePrivate || stateID > kCGEventSourceStateHIDSystemState) return nullptr;
  if (armedFailure(EventCreation::Source)) return nullptr;
  auto& s = macstub::events::state();
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(s.mutex);
    serial = s.nextSourceSerial++;
  }
  return new MacstubCGEventSource(stateID, serial);
}

void CGEventSourceSetLocalEventsSuppressionInterval(CGEventSourceRef src, CFTimeInterval seconds) {
  macstub::events::source(src, "CGEventSourceSetLocalEventsSuppressionInterval")->suppressionInterval = seconds;
}

CFTimeInterval CGEventSourceGetLocalEventsSuppressionInterval(CGEventSourceRef src) {
  return macstub::events::source(src, "CGEventSourceGetLocalEventsSuppressionInterval")->suppressionInterval;
}

CGEventRef CGEventCreate(CGEventSourceRef source) {
  if (armedFailure(EventCreation::Empty)) return nullptr;
  return macstub::events::newEvent(source, kCGEventNull);
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown) {
  macstub::process::initialiseKeyTranslation("CGEventCreateKeyboardEvent");
  if (armedFailure(EventCreation::Keyboard)) return nullptr;
  auto* e = macstub::events::newEvent(source, keyDown ? kCGEventKeyDown : kCGEventKeyUp);
  e->fields[kCGKeyboardEventKeycode] = virtualKey;
  return e;
}

CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType mouseType, CGPoint position,
                                   CGMouseButton mouseButton) {
  if (armedFailure(EventCreation::Mouse)) return nullptr;
  auto* e = macstub::events::newEvent(source, mouseType);
  e->location = position;
  e->mouseButtonArgument = mouseButton;
  switch (mouseType) {
    case kCGEventLeftMouseDown:
    case kCGEventLeftMouseUp:
    case kCGEventLeftMouseDragged:
    case kCGEventMouseMoved: e->fields[kCGMouseEventButtonNumber] = kCGMouseButtonLeft; break;
    case kCGEventRightMouseDown:
    case kCGEventRightMouseUp:
    case kCGEventRightMouseDragged: e->fields[kCGMouseEventButtonNumber] = kCGMouseButtonRight; break;
    default: e->fields[kCGMouseEventButtonNumber] = mouseButton; break;
  }
  return e;
}

CGEventRef CGEventCreateScrollWheelEvent(CGEventSourceRef source, CGScrollEventUnit units, std::uint32_t wheelCount,
                                         std::int32_t wheel1, ...) {
  if (wheelCount < 1 || wheelCount > 3) return nullptr;
  std::array<std::int32_t, 3> wheels{wheel1, 0, 0};
  va_list rest;
  va_start(rest, wheel1);
  for (std::uint32_t i = 1; i < wheelCount; ++i) wheels[i] = static_cast<std::int32_t>(va_arg(rest, int));
  va_end(rest);
  if (armedFailure(EventCreation::ScrollWheel)) return nullptr;
  auto* e = macstub::events::newEvent(source, kCGEventScrollWheel);
  e->scrollUnits = units;
  e->wheelCount = wheelCount;
  e->wheels = wheels;
  if (units == kCGScrollEventUnitLine) {
    e->fields[kCGScrollWheelEventDeltaAxis1] = wheels[0];
    e->fields[kCGScrollWheelEventDeltaAxis2] = wheels[1];
  } else {
    // Line deltas are not derived from pixel amounts here.
    e->fields[kCGScrollWheelEventIsContinuous] = 1;
    e->fields[kCGScrollWheelEventPointDeltaAxis1] = wheels[0];
    e->fields[kCGScrollWheelEventPointDeltaAxis2] = wheels[1];
  }
  return e;
}

CGEventType CGEventGetType(CGEventRef e) { return macstub::events::event(e, "CGEventGetType")->type; }
void CGEventSetType(CGEventRef e, CGEventType type) { macstub::events::event(e, "CGEventSetType")->type = type; }
CGPoint CGEventGetLocation(CGEventRef e) { return macstub::events::event(e, "CGEventGetLocation")->location; }
void CGEventSetLocation(CGEventRef e, CGPoint location) {
  macstub::events::event(e, "CGEventSetLocation")->location = location;
}
CGEventFlags CGEventGetFlags(CGEventRef e) { return macstub::events::event(e, "CGEventGetFlags")->flags; }
void CGEventSetFlags(CGEventRef e, CGEventFlags flags) { macstub::events::event(e, "CGEventSetFlags")->flags = flags; }

std::int64_t CGEventGetIntegerValueField(CGEventRef e, CGEventField field) {
  auto* ev = macstub::events::event(e, "CGEventGetIntegerValueField");
  return field < ev->fields.size() ? ev->fields[field] : 0;
}

void CGEventSetIntegerValueField(CGEventRef e, CGEventField field, std::int64_t value) {
  auto* ev = macstub::events::event(e, "CGEventSetIntegerValueField");
  if (field < ev->fields.size()) ev->fields[field] = value;
}

void CGEventKeyboardSetUnicodeString(CGEventRef e, UniCharCount length, const UniChar* units) {
  auto* ev = macstub::events::event(e, "CGEventKeyboardSetUnicodeString");
  if (length > 0 && units == nullptr) macstub::cf::abortWithMessage("CGEventKeyboardSetUnicodeString", "null units");
  ev->text.assign(reinterpret_cast<const char16_t*>(units), length);
}

void CGEventKeyboardGetUnicodeString(CGEventRef e, UniCharCount maxLength, UniCharCount* actualLength,
                                     UniChar* units) {
  auto* ev = macstub::events::event(e, "CGEventKeyboardGetUnicodeString");
  const UniCharCount n = std::min<UniCharCount>(maxLength, ev->text.size());
  for (UniCharCount i = 0; i < n; ++i) units[i] = ev->text[i];
  if (actualLength != nullptr) *actualLength = n;
}

void CGEventPost(CGEventTapLocation tap, CGEventRef e) {
  auto* ev = macstub::events::event(e, "CGEventPost");
  if (!macstub::permissions::postGranted()) {
    // The system drops it without a word.
    auto& s = macstub::events::state();
    std::lock_guard lock(s.mutex);
    ++s.droppedPosts;
    return;
  }
  const bool moves = macstub::events::isMouseType(ev->type);
  const CGPoint pointer = moves ? macstub::displays::clampToDisplays(ev->location) : CGPoint{0, 0};
  macstub::control::PostedEvent record;
  record.tapLocation = tap;
  record.type = ev->type;
  record.flags = ev->flags;
  record.location = ev->location;
  record.fields = ev->fields;
  record.text = ev->text;
  record.mouseButtonArgument = ev->mouseButtonArgument;
  record.scrollUnits = ev->scrollUnits;
  record.wheelCount = ev->wheelCount;
  record.wheels = ev->wheels;
  record.sourceSerial = ev->sourceSerial;
  record.sourceStateId = ev->sourceStateId;
  record.sourceSuppressionInterval = ev->sourceSuppressionInterval;
  record.postedAtNanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  {
    auto& s = macstub::events::state();
    std::lock_guard lock(s.mutex);
    s.posted.push_back(std::move(record));
    if (moves) {
      (void)macstub::events::reportedPointerLocked(s);  // an earlier move that is due lands first
      s.pending = macstub::events::PendingMove{pointer, std::chrono::steady_clock::now() +
                                                            macstub::control::kPointerLag};
    }
  }
  macstub::events::deliverToTaps(*ev);
}

}  // extern "C"

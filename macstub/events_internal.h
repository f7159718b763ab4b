// Internal to the stand-in: the event object and the hand-off of events to
// taps, shared by cg_event.cpp and cg_event_tap.cpp.
#pragma once

#include <array>
#include <string>

#include "macstub/cf_object.h"
#include "macstub/events_control.h"

struct MacstubCGEvent : macstub::cf::Object {
  MacstubCGEvent();
  CGEventType type = kCGEventNull;
  CGEventFlags flags{};
  CGPoint location{0, 0};
  std::array<std::int64_t, macstub::control::kEventFieldCount> fields{};
  std::u16string text;
  CGMouseButton mouseButtonArgument{};
  CGScrollEventUnit scrollUnits{};
  std::uint32_t wheelCount = 0;
  std::array<std::int32_t, 3> wheels{};
  std::uint64_t sourceSerial = 0;
  CGEventSourceStateID sourceStateId{};
  double sourceSuppressionInterval = -1;
};

namespace macstub::events {

CFTypeID eventTypeId();
MacstubCGEvent* event(CFTypeRef ref, const char* function);
MacstubCGEvent* copyEvent(const MacstubCGEvent& original);

// Hands a copy of the event to every enabled tap interested in its type;
// returns how many.
int deliverToTaps(const MacstubCGEvent& event);

// True for the types that move the pointer when posted or input.
bool isMouseType(CGEventType type);
void movePointer(CGPoint location);

}  // namespace macstub::events

// Stand-in for the Quartz event services: event sources, keyboard, mouse,
// scroll-wheel and empty events, their fields, posting, and event taps.
#pragma once

#include <cstdint>

#include "macstub/CoreFoundation.h"
#include "macstub/cg_geometry.h"

typedef struct MacstubCGEvent* CGEventRef;
typedef struct MacstubCGEventSource* CGEventSourceRef;
typedef struct MacstubCGEventTapProxy* CGEventTapProxy;

// The enumerations have fixed underlying types, as on the platform: an int
// doesn't convert to them without a cast.
enum CGEventType : std::uint32_t {
  kCGEventNull = 0,
  kCGEventLeftMouseDown = 1,
  kCGEventLeftMouseUp = 2,
  kCGEventRightMouseDown = 3,
  kCGEventRightMouseUp = 4,
  kCGEventMouseMoved = 5,
  kCGEventLeftMouseDragged = 6,
  kCGEventRightMouseDragged = 7,
  kCGEventKeyDown = 10,
  kCGEventKeyUp = 11,
  kCGEventFlagsChanged = 12,
  kCGEventScrollWheel = 22,
  kCGEventOtherMouseDown = 25,
  kCGEventOtherMouseUp = 26,
  kCGEventOtherMouseDragged = 27,
  kCGEventTapDisabledByTimeout = 0xFFFFFFFE,
  kCGEventTapDisabledByUserInput = 0xFFFFFFFF,
};

enum CGEventFlags : std::uint64_t {
  kCGEventFlagMaskAlphaShift = 0x10000,
  kCGEventFlagMaskShift = 0x20000,
  kCGEventFlagMaskControl = 0x40000,
  kCGEventFlagMaskAlternate = 0x80000,
  kCGEventFlagMaskCommand = 0x100000,
};

enum CGEventField : std::uint32_t {
  kCGMouseEventClickState = 1,
  kCGMouseEventButtonNumber = 3,
  kCGMouseEventDeltaX = 4,
  kCGMouseEventDeltaY = 5,
  kCGKeyboardEventKeycode = 9,
  kCGScrollWheelEventDeltaAxis1 = 11,
  kCGScrollWheelEventDeltaAxis2 = 12,
  kCGScrollWheelEventIsContinuous = 88,
  kCGScrollWheelEventPointDeltaAxis1 = 96,
  kCGScrollWheelEventPointDeltaAxis2 = 97,
};

enum CGEventTapLocation : std::uint32_t { kCGHIDEventTap = 0, kCGSessionEventTap = 1, kCGAnnotatedSessionEventTap = 2 };
enum CGEventTapPlacement : std::uint32_t { kCGHeadInsertEventTap = 0, kCGTailAppendEventTap = 1 };
enum CGEventTapOptions : std::uint32_t { kCGEventTapOptionDefault = 0, kCGEventTapOptionListenOnly = 1 };
typedef std::uint64_t CGEventMask;
#define CGEventMaskBit(eventType) (static_cast<CGEventMask>(1) << (eventType))

typedef std::uint16_t CGKeyCode;
enum CGMouseButton : std::uint32_t { kCGMouseButtonLeft = 0, kCGMouseButtonRight = 1, kCGMouseButtonCenter = 2 };
enum CGScrollEventUnit : std::uint32_t { kCGScrollEventUnitPixel = 0, kCGScrollEventUnitLine = 1 };
enum CGEventSourceStateID : std::int32_t {
  kCGEventSourceStatePrivate = -1,
  kCGEventSourceStateCombinedSessionState = 0,
  kCGEventSourceStateHIDSystemState = 1,
};

typedef CGEventRef (*CGEventTapCallBack)(CGEventTapProxy proxy, CGEventType type, CGEventRef event, void* userInfo);

extern "C" {

// --- sources ---
// Null for an unknown state id or when a test armed a failure.
CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID);
void CGEventSourceSetLocalEventsSuppressionInterval(CGEventSourceRef source, CFTimeInterval seconds);
CFTimeInterval CGEventSourceGetLocalEventsSuppressionInterval(CGEventSourceRef source);

// --- events; every creation returns null when a test armed a failure ---
// An empty (null-type) event at the current pointer location.
CGEventRef CGEventCreate(CGEventSourceRef source);
// Key down or up at the current pointer location, flags 0, the key code in
// kCGKeyboardEventKeycode.
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown);
// The button number field follows the type for left and right events and
// the mouseButton argument only for the other-mouse types; click state 0.
CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType mouseType, CGPoint mouseCursorPosition,
                                   CGMouseButton mouseButton);
// wheelCount (1 to 3) amounts follow as 32-bit integers. Line amounts land in
// the delta-axis fields, pixel amounts in the point-delta fields.
CGEventRef CGEventCreateScrollWheelEvent(CGEventSourceRef source, CGScrollEventUnit units, std::uint32_t wheelCount,
                                         std::int32_t wheel1, ...);

CGEventType CGEventGetType(CGEventRef event);
void CGEventSetType(CGEventRef event, CGEventType type);
CGPoint CGEventGetLocation(CGEventRef event);
void CGEventSetLocation(CGEventRef event, CGPoint location);
CGEventFlags CGEventGetFlags(CGEventRef event);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
std::int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, std::int64_t value);
void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount stringLength, const UniChar* unicodeString);
void CGEventKeyboardGetUnicodeString(CGEventRef event, UniCharCount maxStringLength, UniCharCount* actualStringLength,
                                     UniChar* unicodeString);

// Posting at the HID tap logs the event (events_control.h), moves the
// pointer for mouse events and hands a copy to every enabled tap whose mask
// includes the type. The caller keeps its reference.
void CGEventPost(CGEventTapLocation tap, CGEventRef event);

// --- taps ---
// Null when the process is not trusted for accessibility or a test refuses
// taps. The tap starts enabled; its callback runs on the thread whose run
// loop runs the tap's source (CFMachPortCreateRunLoopSource).
CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place, CGEventTapOptions options,
                               CGEventMask eventsOfInterest, CGEventTapCallBack callback, void* userInfo);
void CGEventTapEnable(CFMachPortRef tap, bool enable);
bool CGEventTapIsEnabled(CFMachPortRef tap);

}  // extern "C"

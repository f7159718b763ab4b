// Test controls for events and taps: what was posted, armed creation
// failures, the simulated pointer, and hardware input into running taps.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "macstub/cg_event.h"

namespace macstub::control {

inline constexpr std::size_t kEventFieldCount = 128;

// A snapshot of one CGEventPost call.
struct PostedEvent {
  CGEventTapLocation tapLocation{};
  CGEventType type{};
  CGEventFlags flags{};
  CGPoint location{0, 0};
  std::array<std::int64_t, kEventFieldCount> fields{};
  std::u16string text;                 // CGEventKeyboardSetUnicodeString
  CGMouseButton mouseButtonArgument{};  // as passed to CGEventCreateMouseEvent
  CGScrollEventUnit scrollUnits{};   // scroll-wheel events only
  std::uint32_t wheelCount = 0;
  std::array<std::int32_t, 3> wheels{};
  std::uint64_t sourceSerial = 0;      // which source created it; 0 for none
  CGEventSourceStateID sourceStateId{};
  double sourceSuppressionInterval = -1;  // -1 without a source
  std::int64_t postedAtNanoseconds = 0;   // steady clock, when CGEventPost was called

  std::int64_t field(CGEventField f) const { return f < kEventFieldCount ? fields[f] : 0; }
  std::int64_t keyCode() const { return field(kCGKeyboardEventKeycode); }
};

// Posts that reached the system; posts made without post access are
// dropped (not listed, the pointer stays, no tap sees them) and counted.
std::vector<PostedEvent> postedEvents();
void clearPostedEvents();
int droppedPostCount();

// What a focused text view of a typical application makes of the keyboard
// events posted so far, as the platform's applications do:
// - a key press whose release follows less than kMinimumKeyHold after it
//   is lost (some applications drop presses and releases posted back to
//   back);
// - Return and keypad Enter insert a newline, Tab a tab, Delete (the
//   backspace key) removes the last character, whatever text they carry;
// - function keys (F1 to F20) insert nothing: their attached text is
//   ignored;
// - any other press inserts the UTF-16 text attached to it (none without).
inline constexpr std::chrono::microseconds kMinimumKeyHold{1000};
std::u16string textReceivedByApplication();

enum class EventCreation { Source, Empty, Keyboard, Mouse, ScrollWheel };
// The calls of that kind after the next `skip` ones return null, `count` times.
void failEventCreation(EventCreation call, int count, int skip = 0);

// A posted or hardware mouse event moves the pointer to its location
// clamped to the displays (the nearest point of the nearest display);
// setPointerLocation puts it anywhere. A posted event takes effect
// kPointerLag after the post, as on the platform: events created before
// then (CGEventCreate(NULL) included) still carry the old location. A
// hardware event and setPointerLocation take effect at once.
inline constexpr std::chrono::milliseconds kPointerLag{15};
void setPointerLocation(CGPoint location);
// Where the pointer is, or will be once the last posted move took effect.
CGPoint pointerLocation();

// How far a posted scroll-wheel event scrolls right, in its units: the
// platform's positive second wheel scrolls left.
inline double scrolledRight(const PostedEvent& event) { return -static_cast<double>(event.wheels[1]); }

// Taps. Creation fails (null) for a listen-only tap of keyboard events
// without listen access (permissions_control.h; pointer events alone need
// none), for any other without accessibility trust, and for every tap
// while refused here.
void refuseTapCreation(bool refuse);
struct TapRequest {
  CGEventTapLocation location;
  CGEventTapPlacement placement;
  CGEventTapOptions options;
  CGEventMask mask;
};
std::optional<TapRequest> lastTapRequest();
int tapCreationCount();  // attempts, refused ones included
// Taps whose port has not been released yet.
int liveTapCount();
int enabledTapCount();
// Taps whose port was released without CFMachPortInvalidate since reset:
// on the platform each stays behind, disabled, until the process ends.
int tapsLeftBehind();

// Input as if from the hardware: a new event of `type` with these fields
// goes to every enabled tap whose mask includes the type (mouse types also
// move the pointer). Returns the number of taps it was queued for.
struct HardwareEvent {
  CGEventType type = kCGEventNull;
  std::uint16_t keyCode = 0;        // kCGKeyboardEventKeycode
  std::int64_t buttonNumber = 0;    // kCGMouseEventButtonNumber
  std::int64_t scrollAxis1 = 0;     // kCGScrollWheelEventDeltaAxis1 (vertical)
  std::int64_t scrollAxis2 = 0;     // kCGScrollWheelEventDeltaAxis2 (horizontal; positive is left)
  // A trackpad or Magic Mouse scroll: continuous, with pixel deltas (the
  // line deltas above are then often 0).
  bool continuous = false;          // kCGScrollWheelEventIsContinuous
  std::int64_t pointDeltaAxis1 = 0;  // kCGScrollWheelEventPointDeltaAxis1
  std::int64_t pointDeltaAxis2 = 0;  // kCGScrollWheelEventPointDeltaAxis2
  CGPoint location{0, 0};
  CGEventFlags flags{};
};
int injectHardwareEvent(const HardwareEvent& event);

// The system's notice that it disabled the taps: every enabled tap is
// disabled and receives `notification` (kCGEventTapDisabledByTimeout or
// kCGEventTapDisabledByUserInput). Returns the number of taps notified.
int sendTapDisabled(CGEventType notification);

// Waits until at least `count` taps exist and are enabled (a recording has
// got as far as enabling its tap), so that input isn't injected too early.
bool waitUntilTapsEnabled(int count, std::chrono::milliseconds timeout);

// Waits until every queued tap delivery has been handled by its run loop.
bool waitUntilTapEventsHandled(std::chrono::milliseconds timeout);

}  // namespace macstub::control

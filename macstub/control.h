// Test control surface of the stand-in: state that tests set up and inspect.
// Every piece declares its controls in namespace macstub::control, in a
// header of its own (events_control.h, layouts_control.h, ...).
#pragma once

namespace macstub::control {

// Returns the whole stand-in to its initial state (permissions granted, US
// layout, empty logs, no failures armed). Tests call it in SetUp. Objects
// that tests still hold are not touched.
void reset();

// Caller-visible CF objects currently alive (created and not yet released).
// Compare against a baseline taken at the start of a test to find leaks.
long liveObjectCount();

// A piece registers its reset function once, from a namespace-scope static:
//   static const macstub::control::ResetRegistration registration{&resetEvents};
struct ResetRegistration {
  explicit ResetRegistration(void (*resetFunction)());
};

}  // namespace macstub::control

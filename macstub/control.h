// Test control surface of the stand-in: state that tests set up and inspect.
// Every piece declares its controls in namespace macstub::control, in a
// header of its own (events_control.h, layouts_control.h, ...).
#pragma once

#include <string>
#include <vector>

namespace macstub::control {

// Returns the whole stand-in to its initial state (permissions granted, US
// layout, empty logs, no failures armed). Tests call it in SetUp. Objects
// that tests still hold are not touched.
void reset();

// Caller-visible CF objects currently alive (created and not yet released).
// Compare against a baseline taken at the start of a test to find leaks.
long liveObjectCount();

// Breaches of the ownership rules since reset, one line each ("function:
// what"): a Get-rule object released by a caller that never retained it,
// and any use of an object after its last owner let go (such objects are
// kept, poisoned, until reset, so the use is seen instead of reading freed
// memory). Tests expect none.
std::vector<std::string> ownershipViolations();
// Get-rule objects handed out (input-source properties) whose owner still
// holds them, or that a caller retained.
long liveGetRuleObjectCount();

// A piece registers its reset function once, from a namespace-scope static:
//   static const macstub::control::ResetRegistration registration{&resetEvents};
struct ResetRegistration {
  explicit ResetRegistration(void (*resetFunction)());
};

}  // namespace macstub::control

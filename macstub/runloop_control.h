// Test controls of the run loops: whether loops sleep, and how they wait.
#pragma once

#include <chrono>

namespace macstub::control {

// Waits (in real time) until at least `count` run loops sleep waiting for
// a source; false after the timeout.
bool waitUntilRunLoopsWaiting(int count, std::chrono::milliseconds timeout);
// Waits with a deadline made by any run loop since reset: a loop run in
// time slices wakes by itself (polling); one run without a limit never does.
int timedRunLoopWaits();

}  // namespace macstub::control

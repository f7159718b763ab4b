// The one way the core sleeps, so that tests can observe pauses instead of
// waiting for them.
#pragma once

#include <chrono>

namespace kestrow {

// Sleeps the calling thread for at least the given time.
void pause(std::chrono::nanoseconds duration);

// Replaces the sleep for tests; nullptr restores the real one. Not for use
// while another thread may be pausing.
using PauseHook = void (*)(std::chrono::nanoseconds duration);
void setPauseHookForTesting(PauseHook hook);

}  // namespace kestrow

// Internal to the stand-in: the simulated window server.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "macstub/window_server_control.h"

namespace macstub::windowserver {

struct State {
  std::mutex mutex;
  std::vector<control::SimulatedApplication> applications;
  std::vector<control::SimulatedWindow> windows;  // front to back
  bool listUnavailable = false;
  int listQueries = 0;
  std::vector<pid_t> activations;
  std::optional<pid_t> frontmost;  // the active application, if any
};

State& state();  // lock state().mutex around every use

// The application with this pid that has not exited, or null; under the lock.
const control::SimulatedApplication* findApplicationLocked(const State& s, pid_t pid);

}  // namespace macstub::windowserver

// Test controls of the simulated window server: the running applications
// and the windows, shared by the window list service, the running-
// application service and the screen-capture framework.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "macstub/cg_geometry.h"
#include "macstub/cg_window_list.h"

namespace macstub::control {

struct SimulatedApplication {
  pid_t pid = 0;
  std::string name;
  std::string bundleIdentifier;
  bool terminated = false;         // still found, but isTerminated
  bool exited = false;             // gone: no running application for the pid
  bool refusesActivation = false;  // activateWithOptions: answers false
};

struct SimulatedWindow {
  CGWindowID id = 0;
  std::optional<pid_t> ownerPid;          // nullopt: the list carries no owner
  std::optional<std::int32_t> layer = 0;  // nullopt: the list carries no layer
  std::optional<std::string> title;       // nullopt: nil title
  CGRect frame{{0, 0}, {0, 0}};           // points
  bool hasBounds = true;                  // false: the list carries no bounds
  bool onScreen = true;
  bool desktopElement = false;
};

// Both start empty after reset.
void setApplications(const std::vector<SimulatedApplication>& applications);
void setWindows(const std::vector<SimulatedWindow>& frontToBack);
std::vector<SimulatedWindow> windows();
std::vector<SimulatedApplication> applications();
// Changes one application in place (for example to let it quit later).
void updateApplication(pid_t pid, const SimulatedApplication& replacement);

// While set, CGWindowListCopyWindowInfo returns null.
void setWindowListUnavailable(bool unavailable);
// Calls of CGWindowListCopyWindowInfo since reset.
int windowListQueries();

// Process identifiers whose activation was asked for, in order.
std::vector<pid_t> activationRequests();

// The active (frontmost) application; none after reset. Since macOS 14
// activation is a request: activateWithOptions: brings an application
// forward only when asked by the frontmost process (never, for a process
// that runs under Terminal), activateFromApplication:options: when it
// names the frontmost application.
void setFrontmostApplication(std::optional<pid_t> pid);
std::optional<pid_t> frontmostApplication();

}  // namespace macstub::control

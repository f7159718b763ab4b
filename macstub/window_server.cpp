// The simulated window server, its window list and the running-application
// service.
#include <unistd.h>

#include "macstub/AppKit.h"
#include "macstub/cf_object.h"
#include "macstub/control.h"
#include "macstub/window_server_state.h"

namespace macstub::windowserver {

State& state() {
  static State instance;
  return instance;
}

const control::SimulatedApplication* findApplicationLocked(const State& s, pid_t pid) {
  for (const auto& application : s.applications) {
    if (application.pid == pid && !application.exited) return &application;
  }
  return nullptr;
}

namespace {

void resetWindowServer() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.applications.clear();
  s.windows.clear();
  s.listUnavailable = false;
  s.listQueries = 0;
  s.activations.clear();
  s.frontmost.reset();
}
const control::ResetRegistration registration{&resetWindowServer};

void setNumber(CFMutableDictionaryRef dict, CFStringRef key, std::int32_t value) {
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
  CFDictionarySetValue(dict, key, number);
  CFRelease(number);
}

void setString(CFMutableDictionaryRef dict, CFStringRef key, const std::string& value) {
  CFStringRef string = CFStringCreateWithCString(nullptr, value.c_str(), kCFStringEncodingUTF8);
  if (string == nullptr) return;
  CFDictionarySetValue(dict, key, string);
  CFRelease(string);
}

CFDictionaryRef describeLocked(const State& s, const control::SimulatedWindow& window) {
  CFMutableDictionaryRef dict =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  setNumber(dict, kCGWindowNumber, static_cast<std::int32_t>(window.id));
  if (window.layer) setNumber(dict, kCGWindowLayer, *window.layer);
  if (window.hasBounds) {
    CFDictionaryRef bounds = CGRectCreateDictionaryRepresentation(window.frame);
    CFDictionarySetValue(dict, kCGWindowBounds, bounds);
    CFRelease(bounds);
  }
  if (window.ownerPid) {
    setNumber(dict, kCGWindowOwnerPID, static_cast<std::int32_t>(*window.ownerPid));
    if (const auto* owner = findApplicationLocked(s, *window.ownerPid)) setString(dict, kCGWindowOwnerName, owner->name);
  }
  if (window.title) setString(dict, kCGWindowName, *window.title);
  CFDictionarySetValue(dict, kCGWindowIsOnscreen, window.onScreen ? kCFBooleanTrue : kCFBooleanFalse);
  return dict;
}

}  // namespace
}  // namespace macstub::windowserver

namespace macstub::control {

void setApplications(const std::vector<SimulatedApplication>& applications) {
  auto& s = windowserver::state();
  std::lock_guard lock(s.mutex);
  s.applications = applications;
}

void setWindows(const std::vector<SimulatedWindow>& frontToBack) {
  auto& s = windowserver::state();
  std::lock_guard lock(s.mutex);
  s.windows = frontToBack;
}

std::vector<SimulatedWindow> windows() {
  auto& s = windowserver::state();
  std::lock_guard lock(s.mutex);
  return s.windows;
}

std::vector<SimulatedApplication> applications() {
  auto& s = windowserver::state();
  std::lock_guard lock(s.mutex);
  return s.applications;
}

void updateApplication(pid_t pid, const SimulatedApplication& replacement) {
  auto& s = windowserver::state();
  std::lock_guard lock(s.mutex);
  for (auto& application : s.applications) {
    if (application.pid == pid) application = replacement;
  }
}

void setWindowListUnavailable(bool unavailable) {
  auto& s = windowserver::state();
  std::lock_guard lock(s.mutex);
  s.listUnavailable = unavailable;
}

int windowListQueries() {
  auto& s = windowserver::state();
  std::lock_guard lock(s.mutex);
  return s.listQueries;
}

std::vector<pid_t> activationRequests() {
  auto& s = windowserver::state();
  std::lock_guard lock(s.mutex);
  return s.activations;
}

void setFrontmostApplication(std::optional<pid_t> pid) {
  auto& s = windowserver::state();
  std::lock_guard lock(s.mutex);
  s.frontmost = pid;
}

std::optional<pid_t> frontmostApplication() {
  auto& s = windowserver::state();
  std::lock_guard lock(s.mutex);
  return s.frontmost;
}

}  // namespace macstub::control

std::shared_ptr<NSRunningApplication> NSRunningApplication::runningApplicationWithProcessIdentifier(pid_t pid) {
  auto& s = macstub::windowserver::state();
  std::lock_guard lock(s.mutex);
  if (macstub::windowserver::findApplicationLocked(s, pid) == nullptr) return nullptr;
  return std::make_shared<NSRunningApplication>(pid);
}

bool NSRunningApplication::isTerminated() const {
  auto& s = macstub::windowserver::state();
  std::lock_guard lock(s.mutex);
  const auto* application = macstub::windowserver::findApplicationLocked(s, pid_);
  return application == nullptr || application->terminated;
}

namespace {

// Records the request; true when the system accepts it. The application
// comes forward only when `granted` (the request came from the frontmost).
bool requestActivation(pid_t pid, bool granted) {
  auto& s = macstub::windowserver::state();
  std::lock_guard lock(s.mutex);
  s.activations.push_back(pid);
  const auto* application = macstub::windowserver::findApplicationLocked(s, pid);
  const bool accepted = application != nullptr && !application->terminated && !application->refusesActivation;
  if (accepted && granted) s.frontmost = pid;
  return accepted;
}

bool isFrontmost(pid_t pid) {
  auto& s = macstub::windowserver::state();
  std::lock_guard lock(s.mutex);
  return s.frontmost == pid;
}

}  // namespace

bool NSRunningApplication::activateWithOptions(NSApplicationActivationOptions) {
  return requestActivation(pid_, isFrontmost(getpid()));
}

bool NSRunningApplication::activateFromApplication(const std::shared_ptr<NSRunningApplication>& application,
                                                   NSApplicationActivationOptions) {
  return requestActivation(pid_, application && isFrontmost(application->processIdentifier()));
}

// The one workspace; the model keeps no state in it, so each call may
// hand out a fresh object.
std::shared_ptr<NSWorkspace> NSWorkspace::sharedWorkspace() { return std::make_shared<NSWorkspace>(); }

std::shared_ptr<NSRunningApplication> NSWorkspace::frontmostApplication() const {
  const std::optional<pid_t> pid = macstub::control::frontmostApplication();
  return pid ? NSRunningApplication::runningApplicationWithProcessIdentifier(*pid) : nullptr;
}

extern "C" {

const CFStringRef kCGWindowNumber = CFSTR("kCGWindowNumber");
const CFStringRef kCGWindowLayer = CFSTR("kCGWindowLayer");
const CFStringRef kCGWindowBounds = CFSTR("kCGWindowBounds");
const CFStringRef kCGWindowOwnerPID = CFSTR("kCGWindowOwnerPID");
const CFStringRef kCGWindowOwnerName = CFSTR("kCGWindowOwnerName");
const CFStringRef kCGWindowName = CFSTR("kCGWindowName");
const CFStringRef kCGWindowIsOnscreen = CFSTR("kCGWindowIsOnscreen");

CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relativeToWindow) {
  auto& s = macstub::windowserver::state();
  std::lock_guard lock(s.mutex);
  ++s.listQueries;
  if (s.listUnavailable) return nullptr;
  CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  for (const auto& window : s.windows) {
    if (option == kCGWindowListOptionIncludingWindow) {
      if (window.id != relativeToWindow) continue;
    } else {
      if ((option & kCGWindowListOptionOnScreenOnly) != 0 && !window.onScreen) continue;
      if ((option & kCGWindowListExcludeDesktopElements) != 0 && window.desktopElement) continue;
    }
    CFDictionaryRef description = macstub::windowserver::describeLocked(s, window);
    CFArrayAppendValue(list, description);
    CFRelease(description);
  }
  return list;
}

}  // extern "C"

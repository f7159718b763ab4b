// Stand-in for the running-application service of the application
// framework, through the C++ seam (see Foundation.h).
#pragma once

#include <sys/types.h>

#include <memory>

#include "macstub/Foundation.h"

typedef NSUInteger NSApplicationActivationOptions;

class NSRunningApplication : public NSObject {
 public:
  // Nil when no process with this identifier runs.
  static std::shared_ptr<NSRunningApplication> runningApplicationWithProcessIdentifier(pid_t pid);

  explicit NSRunningApplication(pid_t pid) : pid_(pid) {}
  pid_t processIdentifier() const { return pid_; }
  bool isTerminated() const;
  // Whether the system accepted the request to bring the application
  // forward (window_server_control.h says when it really comes forward).
  bool activateWithOptions(NSApplicationActivationOptions options);
  // macOS 14: the same, on behalf of `application`.
  bool activateFromApplication(const std::shared_ptr<NSRunningApplication>& application,
                               NSApplicationActivationOptions options);

 private:
  pid_t pid_;
};

class NSWorkspace : public NSObject {
 public:
  static std::shared_ptr<NSWorkspace> sharedWorkspace();
  // Nil when no application is active.
  std::shared_ptr<NSRunningApplication> frontmostApplication() const;
};

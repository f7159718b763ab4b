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
  // Whether the system accepted the request to bring the application forward.
  bool activateWithOptions(NSApplicationActivationOptions options);

 private:
  pid_t pid_;
};

/*
 * Passes recording calls to the platform's event tap; without one, start fails and stop does
 * nothing.
 */
#include "core/event_tap.h"

#include <utility>

namespace kestrow {

Result<void> EventTap::start(backend::EventCallback callback) {
  if (backend_ == nullptr) {
    return Error::unsupported("global event recording is not available in this platform build");
  }
  return backend_->start(std::move(callback));
}

void EventTap::stop() {
  if (backend_ != nullptr) backend_->stop();
}

// The null test must come first, as it guards the call.
bool EventTap::isRunning() const { return backend_ != nullptr && backend_->isRunning(); }

}  // namespace kestrow

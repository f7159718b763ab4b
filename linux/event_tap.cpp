#include "linux/event_tap.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace kestrow::linux {

X11EventTapBackend::X11EventTapBackend(std::string displayName) : displayName_(std::move(displayName)) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

X11EventTapBackend::~X11EventTapBackend() {
  if (wakeFd_ >= 0) close(wakeFd_);
}

Result<void> X11EventTapBackend::start(backend::EventCallback) {
  return Error::unsupported("event recording is not finished yet");
}

void X11EventTapBackend::stop() { stopRequested_.store(true); }

bool X11EventTapBackend::isRunning() const { return running_.load(); }

}  // namespace kestrow::linux

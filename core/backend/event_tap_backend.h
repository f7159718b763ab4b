#pragma once

#include <functional>

#include "core/error.h"
#include "core/types.h"

namespace kestrow::backend {

// Receives each recorded event on the recording thread; the reference is
// valid only during the call.
using EventCallback = std::function<void(const InputEvent&)>;

class IEventTapBackend {
 public:
  virtual ~IEventTapBackend() = default;
  // Records on the calling thread and returns only after stop(), or at once
  // with an Error when recording cannot begin. Positions are logical.
  virtual Result<void> start(EventCallback callback) = 0;
  // Any thread; harmless when nothing records. A stop that comes before
  // start has begun waiting still ends that start promptly.
  virtual void stop() = 0;
  // Any thread.
  virtual bool isRunning() const = 0;
};

}  // namespace kestrow::backend

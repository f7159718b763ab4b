/*
 * Fronts an optional platform event tap, so callers need not check for null themselves.
 */
#pragma once

#include "core/backend/event_tap_backend.h"
#include "core/error.h"

namespace kestrow {

class EventTap {
 public:
  explicit EventTap(backend::IEventTapBackend* backend) : backend_(backend) {}

  // Blocks while recording; see IEventTapBackend::start.
  Result<void> start(backend::EventCallback callback);
  void stop();
  bool isRunning() const;
  bool hasBackend() const { return backend_ != nullptr; }

 private:
  // Not owned; null where the platform has no global recording.
  backend::IEventTapBackend* backend_;
};

}  // namespace kestrow

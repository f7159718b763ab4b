// Global input recording for the X11 backend over XInput2.
//
// Keys and buttons come from XI2 raw events of the master devices, which the
// server delivers to every client that asks on the root window, whatever
// other clients select or grab: nothing is lost. Raw motion has no screen
// position, so each raw motion is paired with the motion event of its slave
// device (also never taken by other clients), whose valuators carry the
// pointer's root position after the move, clamped as the server clamps it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/backend/event_tap_backend.h"
#include "core/error.h"

namespace kestrow::linux {

class X11EventTapBackend final : public backend::IEventTapBackend {
 public:
  explicit X11EventTapBackend(std::string displayName);
  ~X11EventTapBackend() override;
  X11EventTapBackend(const X11EventTapBackend&) = delete;
  X11EventTapBackend& operator=(const X11EventTapBackend&) = delete;

  // Opens a connection of its own and records on the calling thread until
  // stop(). Positions are logical (root pixels over the desktop scale).
  Result<void> start(backend::EventCallback callback) override;
  // Any thread. Wakes the loop through an eventfd; a stop issued while no
  // loop is waiting yet ends the next start at once.
  void stop() override;
  bool isRunning() const override;

 private:
  std::string displayName_;
  int wakeFd_ = -1;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
};

}  // namespace kestrow::linux

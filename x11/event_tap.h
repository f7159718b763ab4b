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

namespace kestrow::x11 {

class X11EventTapBackend final : public backend::IEventTapBackend {
 public:
  explicit X11EventTapBackend(std::string displayName);
  ~X11EventTapBackend() override;
  X11EventTapBackend(const X11EventTapBackend&) = delete;
  X11EventTapBackend& operator=(const X11EventTapBackend&) = delete;

  // Opens a connection of its own and records on the calling thread until
  // stop(). Positions are logical (root pixels over the desktop scale).
  Result<void> start(backend::EventCallback callback) override;
  // Any thread. Ends the recording that runs (or has begun) when it is
  // called, waking its loop through an eventfd; a stop while nothing records
  // does nothing, so it cannot end a later recording.
  void stop() override;
  bool isRunning() const override;

 private:
  Result<void> record(backend::EventCallback callback, std::uint64_t generation);

  std::string displayName_;
  int wakeFd_ = -1;
  std::atomic<bool> running_{false};
  // Each start takes the next generation and publishes it in
  // activeGeneration_ until it returns (0: no start inside); stop() aims at
  // the published one, so a stop belongs to the recording it was meant for.
  std::atomic<std::uint64_t> generations_{0};
  std::atomic<std::uint64_t> activeGeneration_{0};
  std::atomic<std::uint64_t> stoppedGeneration_{0};
};

}  // namespace kestrow::x11

// Pointer input through one virtual pointer kept for the session's life.
// Wayland lets no client read the cursor position: cursorPosition() reports
// the last position this process set (moves of the user's mouse are not
// seen), the centre of the first monitor before any.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>

#include "core/backend/mouse_backend.h"
#include "wayland/wayland_connection.h"

namespace kestrow::wayland {

class WaylandMouseBackend final : public backend::IMouseBackend {
 public:
  explicit WaylandMouseBackend(WaylandConnection& connection);
  ~WaylandMouseBackend() override;

  bool available() const { return pointer_ != nullptr; }

  Result<void> warpCursor(LogicalPoint to) override;
  Result<void> moveRelative(double dx, double dy) override;
  Result<LogicalPoint> cursorPosition() override;
  Result<void> button(MouseButton button, ButtonAction action, std::int32_t clickCount) override;
  Result<void> scroll(ScrollDelta delta) override;

  void releaseHeldButtons();

 private:
  Result<void> usable();

  WaylandConnection& connection_;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  std::set<std::uint32_t> held_;  // evdev button codes
  std::chrono::steady_clock::time_point readyAt_;
};

}  // namespace kestrow::wayland

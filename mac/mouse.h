// Pointer injection through Quartz mouse and scroll events posted at the
// HID event tap. Positions are logical (points, global display space).
#pragma once

#include <chrono>
#include <optional>
#include <set>

#include "core/backend/mouse_backend.h"
#include "mac/keyboard.h"
#include "mac/platform.h"

namespace kestrow::mac {

// Used from one thread at a time, the one that also uses `keyboard`.
class MacMouseBackend final : public backend::IMouseBackend {
 public:
  // `keyboard` supplies the modifier flags of every event and must outlive
  // this backend. A missing event source is no error.
  explicit MacMouseBackend(const MacKeyboardBackend& keyboard);
  ~MacMouseBackend() override;
  MacMouseBackend(const MacMouseBackend&) = delete;
  MacMouseBackend& operator=(const MacMouseBackend&) = delete;

  // Motion is a drag of the lowest held button while any is held.
  Result<void> warpCursor(LogicalPoint to) override;
  Result<void> moveRelative(double dx, double dy) override;
  // The point posted last while it may not have taken effect yet (60 ms),
  // else what the system reports.
  Result<LogicalPoint> cursorPosition() override;
  Result<void> button(MouseButton button, ButtonAction action, std::int32_t clickCount) override;
  // Amounts are rounded half away from zero and saturated to 32 bits;
  // positive horizontal amounts scroll right.
  Result<void> scroll(ScrollDelta delta) override;

  std::optional<MouseButton> dragButton() const;

 private:
  Result<void> postMotion(LogicalPoint to, const std::optional<std::pair<std::int64_t, std::int64_t>>& deltas);
  void post(CGEventRef event) const;
  // Where the pointer is: also the location of button events.
  Result<LogicalPoint> currentLocation() const;

  struct PostedMove {
    LogicalPoint to;
    std::chrono::steady_clock::time_point at;
  };

  const MacKeyboardBackend& keyboard_;
  CGEventSourceRef source_ = nullptr;
  std::set<MouseButton> heldButtons_;
  std::optional<PostedMove> lastPosted_;
};

}  // namespace kestrow::mac

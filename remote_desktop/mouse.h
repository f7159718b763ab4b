// The pointer through RemoteDesktop: absolute motion against the monitor's
// screen-cast stream, relative motion, buttons as evdev codes, wheels as
// discrete steps and smooth amounts. GNOME lets no client read the pointer:
// the position reported is the last one this session set. The compositor
// places an absolute motion only once the monitor's stream has a reader, so
// the first one on a monitor starts its stream (and waits for its first
// frame, 60-200 ms).
#pragma once

#include <set>

#include "core/backend/mouse_backend.h"
#include "remote_desktop/desktop_session.h"
#include "remote_desktop/screen.h"

namespace kestrow::remote_desktop {

// The evdev code of a button (BTN_LEFT 0x110 ...), 0 for none.
std::int32_t evdevButton(MouseButton button) noexcept;

class RemoteDesktopMouseBackend final : public backend::IMouseBackend {
 public:
  explicit RemoteDesktopMouseBackend(DesktopSession& session);
  Result<void> warpCursor(LogicalPoint to) override;
  Result<void> moveRelative(double dx, double dy) override;
  Result<LogicalPoint> cursorPosition() override;
  Result<void> button(MouseButton button, ButtonAction action, std::int32_t clickCount) override;
  Result<void> scroll(ScrollDelta delta) override;
  void releaseHeldButtons();

 private:
  DesktopSession& session_;
  LogicalPoint position_{};
  std::set<std::int32_t> held_;
  double lineRemainderX_ = 0;
  double lineRemainderY_ = 0;
};

}  // namespace kestrow::remote_desktop

/*
 * Carries out pointer operations as short sequences of backend calls, checking coordinates first
 * and stopping at the first error. Clicks pair a press with a release; a drag adds pauses around
 * the jump and watches the calling thread's stop token, so it can end early and still let go of
 * the button.
 */
#include "core/mouse.h"

#include "core/internal.h"
#include "core/pause.h"
#include "core/limits.h"

namespace kestrow {
namespace {

// Gives the platform time to see the button held before and after the jump.
constexpr std::int64_t kDragSettleMs = 10;

}  // namespace

Result<void> Mouse::move(LogicalPoint to) {
  if (Result<void> finite = checkFinitePointer(to.x, to.y); !finite.ok()) return finite;
  return backend_->warpCursor(to);
}

Result<void> Mouse::moveBy(double dx, double dy) {
  if (Result<void> finite = checkFinitePointer(dx, dy); !finite.ok()) return finite;
  return backend_->moveRelative(dx, dy);
}

Result<LogicalPoint> Mouse::position() { return backend_->cursorPosition(); }

Result<void> Mouse::press(MouseButton button) { return backend_->button(button, ButtonAction::Press, 1); }

Result<void> Mouse::release(MouseButton button) { return backend_->button(button, ButtonAction::Release, 1); }

Result<void> Mouse::button(MouseButton button, ButtonAction action, std::int32_t clickCount) {
  return backend_->button(button, action, clickCount);
}

Result<void> Mouse::click(MouseButton button) {
  Result<void> pressed = backend_->button(button, ButtonAction::Press, 1);
  if (!pressed.ok()) return pressed;
  return backend_->button(button, ButtonAction::Release, 1);
}

Result<void> Mouse::doubleClick(MouseButton button) {
  // The backend receives press 1, release 1, press 2, release 2; the count is what marks the
  // second pair as part of a double click.
  for (std::int32_t clickCount = 1; clickCount <= 2; ++clickCount) {
    Result<void> pressed = backend_->button(button, ButtonAction::Press, clickCount);
    if (!pressed.ok()) return pressed;
    Result<void> released = backend_->button(button, ButtonAction::Release, clickCount);
    if (!released.ok()) return released;
  }
  return {};
}

Result<void> Mouse::drag(LogicalPoint to, MouseButton button) {
  // Refused before the press, so that nothing is left held.
  if (Result<void> finite = checkFinitePointer(to.x, to.y); !finite.ok()) return finite;
  Result<void> pressed = backend_->button(button, ButtonAction::Press, 1);
  // A failed press ends the drag with no release, as the button is not taken to be held.
  if (!pressed.ok()) return pressed;
  pauseMilliseconds(kDragSettleMs);
  // A stop before the jump leaves the pointer where it is; the button is
  // released either way.
  Result<void> moved = stopRequested() ? Result<void>{} : backend_->warpCursor(to);
  if (!moved.ok()) {
    (void)backend_->button(button, ButtonAction::Release, 1);
    // The release's own result is dropped so that the caller learns why the move failed.
    return moved;
  }
  // After a stop this pause ends at once, so the release follows without delay.
  pauseMilliseconds(kDragSettleMs);
  return backend_->button(button, ButtonAction::Release, 1);
}

Result<void> Mouse::scroll(ScrollDelta delta) { return backend_->scroll(delta); }

}  // namespace kestrow

/*
 * Moves the pointer along a straight line of small warps with a pause after each, and builds a
 * drag from a button press, that same motion and a release. Once a stop is requested the motion
 * ends where it is, without an error.
 */
#include <cmath>
#include <cstdint>

#include "core/internal.h"
#include "core/limits.h"
#include "core/mouse.h"
#include "core/pause.h"

namespace kestrow {
namespace {

constexpr double kStepsPerPoint = 0.25;
constexpr std::int32_t kMaxAutomaticSteps = 200;
constexpr std::int64_t kDragSettleMs = 10;

std::int32_t stepCount(double dx, double dy, std::int32_t requested) {
  // The cap of 200 does not apply to a requested count.
  if (requested >= 1) return requested;
  // Clamped while still a double: a non-finite distance (from a backend that
  // reported a NaN or infinite position) must not reach the integer cast.
  const double k = std::round(std::sqrt(dx * dx + dy * dy) * kStepsPerPoint);
  // Negated because NaN fails every comparison and so ends here too. A distance of 400 gives 100
  // steps.
  if (!(k >= 1.0)) return 1;
  if (k > kMaxAutomaticSteps) return kMaxAutomaticSteps;
  return static_cast<std::int32_t>(k);
}

}  // namespace

Result<void> Mouse::moveSmooth(LogicalPoint to, const MouseMoveOptions& options) {
  if (Result<void> finite = checkFinitePointer(to.x, to.y); !finite.ok()) return finite;
  auto start = backend_->cursorPosition();
  if (!start.ok()) return std::move(start).error();
  const LogicalPoint from = *start;
  const double dx = to.x - from.x;
  const double dy = to.y - from.y;

  const std::int32_t steps = stepCount(dx, dy, options.steps);
  // stepCount returns at least 1, so this never divides by zero. The fraction is dropped: 100 ms
  // over 7 steps is 14 ms each.
  const std::int64_t pauseMs = options.durationMs / steps;

  for (std::int32_t i = 1; i <= steps && !stopRequested(); ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(steps);
    Result<void> moved = backend_->warpCursor({from.x + dx * t, from.y + dy * t});
    if (!moved.ok()) return moved;
    pauseMilliseconds(pauseMs);
  }
  return {};
}

Result<void> Mouse::dragSmooth(LogicalPoint to, MouseButton button, const MouseMoveOptions& options) {
  // Checked before the press, so a bad target causes no click.
  if (Result<void> finite = checkFinitePointer(to.x, to.y); !finite.ok()) return finite;
  Result<void> pressed = backend_->button(button, ButtonAction::Press, 1);
  if (!pressed.ok()) return pressed;
  pauseMilliseconds(kDragSettleMs);
  // A stop ends the motion early; the button is released either way.
  Result<void> moved = stopRequested() ? Result<void>{} : moveSmooth(to, options);
  pauseMilliseconds(kDragSettleMs);
  Result<void> released = backend_->button(button, ButtonAction::Release, 1);
  // A failed motion is reported ahead of a failed release.
  return moved.ok() ? released : moved;
}

}  // namespace kestrow

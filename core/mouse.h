/*
 * Offers pointer operations on top of a platform backend, from single presses to timed motion,
 * reporting failures through Result.
 */
#pragma once

#include <cstdint>

#include "core/backend/mouse_backend.h"
#include "core/error.h"
#include "core/options.h"
#include "core/types.h"

namespace kestrow {

class Mouse {
 public:
  explicit Mouse(backend::IMouseBackend* backend) : backend_(backend) {}

  Result<void> move(LogicalPoint to);
  Result<void> moveBy(double dx, double dy);
  Result<LogicalPoint> position();
  Result<void> press(MouseButton button);
  Result<void> release(MouseButton button);
  Result<void> button(MouseButton button, ButtonAction action, std::int32_t clickCount);
  Result<void> click(MouseButton button);
  Result<void> doubleClick(MouseButton button);
  Result<void> drag(LogicalPoint to, MouseButton button);
  Result<void> scroll(ScrollDelta delta);
  Result<void> moveSmooth(LogicalPoint to, const MouseMoveOptions& options);
  Result<void> dragSmooth(LogicalPoint to, MouseButton button, const MouseMoveOptions& options);

 private:
  // Borrowed, not owned: it must outlive this object, and it is used without a null check. Copies
  // of a Mouse share the same backend.
  backend::IMouseBackend* backend_;
};

}  // namespace kestrow

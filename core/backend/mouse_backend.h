#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/types.h"

namespace kestrow::backend {

// Positions are logical (points). Called from the session's owning thread only.
class IMouseBackend {
 public:
  virtual ~IMouseBackend() = default;
  virtual Result<void> warpCursor(LogicalPoint to) = 0;
  virtual Result<void> moveRelative(double dx, double dy) = 0;  // logical units
  virtual Result<LogicalPoint> cursorPosition() = 0;
  // clickCount: 1 for a single click, 2 for the second click of a double click.
  virtual Result<void> button(MouseButton button, ButtonAction action, std::int32_t clickCount) = 0;
  virtual Result<void> scroll(ScrollDelta delta) = 0;
};

}  // namespace kestrow::backend

// Frame streams of a window or a monitor: a thread of their own with a
// connection of their own, capturing at the requested rate.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/backend/window_stream_backend.h"
#include "core/error.h"
#include "core/types.h"
#include "x11/display_geometry.h"

namespace kestrow::x11 {

// What a stream captures: a window (followed as it moves; its end ends the
// stream), a monitor (followed as it changes; its removal ends the stream
// with MonitorNotFound) or a fixed rectangle of the root.
struct StreamTarget {
  std::uint32_t windowId = 0;  // 0: the monitor or rectangle below
  PhysicalRect rootRect;
  std::optional<std::uint32_t> monitorId;  // read again before every frame
};

// What one turn of a stream does with what it read: capture the part of the
// target that lies on the root, wait (the window is unmapped, or wholly off
// the screen), or end the stream (the window was destroyed, or the frame
// would be larger than a capture may be). The frame never exceeds the root.
enum class FrameStep { Capture, Pause, End };
struct FramePlan {
  FrameStep step = FrameStep::Pause;
  PhysicalRect rect;  // Capture: the root rectangle to read
  std::optional<Error> ending;  // End: what the error callback receives
};
// target: where the window (or the monitor) is now; nothing once it is destroyed.
FramePlan planFrame(const std::optional<WindowRect>& target, PhysicalSize root);

Result<std::unique_ptr<backend::IWindowStreamBackend>> startX11Stream(const std::string& displayName,
                                                                      StreamTarget target,
                                                                      const backend::WindowStreamOptions& options,
                                                                      backend::FrameCallback onFrame,
                                                                      backend::StreamErrorCallback onError);

}  // namespace kestrow::x11

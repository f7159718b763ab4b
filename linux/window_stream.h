// Frame streams of a window or a monitor: a thread of their own with a
// connection of their own, capturing at the requested rate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/backend/window_stream_backend.h"
#include "core/error.h"
#include "core/types.h"

namespace kestrow::linux {

// What a stream captures: a window (followed as it moves; its end ends the
// stream) or a fixed rectangle of the root (a monitor).
struct StreamTarget {
  std::uint32_t windowId = 0;  // 0: the fixed rectangle below
  PhysicalRect rootRect;
};

Result<std::unique_ptr<backend::IWindowStreamBackend>> startX11Stream(const std::string& displayName,
                                                                      StreamTarget target,
                                                                      const backend::WindowStreamOptions& options,
                                                                      backend::FrameCallback onFrame,
                                                                      backend::StreamErrorCallback onError);

}  // namespace kestrow::linux

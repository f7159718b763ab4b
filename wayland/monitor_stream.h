// Frame streams of a monitor: a thread of their own with a connection of
// their own, each frame a screencopy that waits for the output to change
// (copy with damage), at most at the requested rate.
#pragma once

#include <cstdint>
#include <memory>

#include "core/backend/window_stream_backend.h"

namespace kestrow::wayland {

// MonitorNotFound for an id that names no output now.
Result<std::unique_ptr<backend::IWindowStreamBackend>> startScreencopyStream(std::uint32_t outputId,
                                                                             const backend::WindowStreamOptions& options,
                                                                             backend::FrameCallback onFrame,
                                                                             backend::StreamErrorCallback onError);

}  // namespace kestrow::wayland

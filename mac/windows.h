// Windows on screen: listing through the screen-capture framework, frames,
// the frontmost window and activation through the window list service and
// the running-application service, and frame streams (window_stream.h).
#pragma once

#include "core/backend/window_backend.h"

namespace kestrow::mac {

// Stateless; one call at a time.
class MacWindowBackend final : public backend::IWindowBackend {
 public:
  // Connects the process to the window server (one display call): the
  // screen-capture framework's window filters trap in a process that has
  // made none.
  MacWindowBackend();

  // Normal windows (layer 0, non-empty title) in the framework's order;
  // frames in points. Blocks up to 5 seconds for the framework.
  Result<std::vector<backend::Window>> enumerateWindows() override;
  // In points of the global display space.
  Result<LogicalRect> windowFrame(std::uint32_t windowId) override;
  Result<std::optional<std::uint32_t>> topmostWindowId() override;
  Result<void> activateApplicationForWindow(std::uint32_t windowId) override;
  // Block up to 5 seconds for the content and 5 more for the start.
  // Callbacks run on the stream's own serial queue.
  Result<std::unique_ptr<backend::IWindowStreamBackend>> startStream(std::uint32_t windowId,
                                                                     const backend::WindowStreamOptions& options,
                                                                     backend::FrameCallback onFrame,
                                                                     backend::StreamErrorCallback onError) override;
  Result<std::unique_ptr<backend::IWindowStreamBackend>> startMonitorStream(
      std::uint32_t displayId, const backend::WindowStreamOptions& options, backend::FrameCallback onFrame,
      backend::StreamErrorCallback onError) override;
};

}  // namespace kestrow::mac

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/backend/window_stream_backend.h"
#include "core/error.h"
#include "core/types.h"

namespace kestrow::backend {

struct Window {
  std::uint32_t id = 0;
  std::int32_t processId = 0;  // 0 without an owning application
  std::string applicationName;
  std::string title;
  LogicalRect frame;  // points
  bool minimized = false;  // iconified: listed, but not on screen
};

// Called from one thread at a time.
class IWindowBackend {
 public:
  virtual ~IWindowBackend() = default;
  virtual Result<std::vector<Window>> enumerateWindows() = 0;
  virtual Result<LogicalRect> windowFrame(std::uint32_t windowId) = 0;
  // Empty when no normal window is on screen.
  virtual Result<std::optional<std::uint32_t>> topmostWindowId() = 0;
  virtual Result<void> activateApplicationForWindow(std::uint32_t windowId) = 0;
  virtual Result<std::unique_ptr<IWindowStreamBackend>> startStream(std::uint32_t windowId,
                                                                    const WindowStreamOptions& options,
                                                                    FrameCallback onFrame,
                                                                    StreamErrorCallback onError) = 0;
  virtual Result<std::unique_ptr<IWindowStreamBackend>> startMonitorStream(std::uint32_t displayId,
                                                                           const WindowStreamOptions& options,
                                                                           FrameCallback onFrame,
                                                                           StreamErrorCallback onError) = 0;
};

}  // namespace kestrow::backend

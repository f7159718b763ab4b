#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/backend/window_stream_backend.h"
#include "core/error.h"
#include "core/image.h"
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

  // Window control. Positions and sizes are logical (points) and describe
  // the window's own area, as windowFrame does, without what a window
  // manager draws around it. Each call returns once the window system shows
  // the change (or fails saying it did not), except closeWindow, which
  // returns once the request is delivered: the application may ask its user
  // first, or refuse. A backend that cannot do one says Unsupported; these
  // defaults say so for every backend that does not override them.
  //
  // The window that has the keyboard focus; empty when none has.
  virtual Result<std::optional<std::uint32_t>> activeWindowId() { return unsupported("finding the active window"); }
  virtual Result<void> moveWindow(std::uint32_t windowId, LogicalPoint topLeft) {
    (void)windowId, (void)topLeft;
    return unsupported("moving windows");
  }
  virtual Result<void> resizeWindow(std::uint32_t windowId, LogicalSize size) {
    (void)windowId, (void)size;
    return unsupported("resizing windows");
  }
  virtual Result<void> minimizeWindow(std::uint32_t windowId) {
    (void)windowId;
    return unsupported("minimizing windows");
  }
  virtual Result<void> maximizeWindow(std::uint32_t windowId) {
    (void)windowId;
    return unsupported("maximizing windows");
  }
  // Undoes minimizeWindow and maximizeWindow.
  virtual Result<void> restoreWindow(std::uint32_t windowId) {
    (void)windowId;
    return unsupported("restoring windows");
  }
  // Asks the window's application to close it, as its close button does.
  virtual Result<void> closeWindow(std::uint32_t windowId) {
    (void)windowId;
    return unsupported("closing windows");
  }
  // The window's current content, in physical pixels, one frame of what a
  // stream of the window would deliver.
  virtual Result<Image> captureWindow(std::uint32_t windowId) {
    (void)windowId;
    return unsupported("capturing one window");
  }
};

}  // namespace kestrow::backend

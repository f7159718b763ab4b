// Windows of the X11 backend through the window manager's EWMH properties,
// with the plain window tree as the fallback when no window manager runs.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "core/backend/window_backend.h"
#include "core/error.h"

namespace kestrow::x11 {

class X11Connection;
class DisplayGeometry;
struct WindowRect;

// Called from one thread at a time. Frames and identifiers: the top-level
// client window (XID) and its root position in pixels over the desktop scale.
class X11WindowBackend final : public backend::IWindowBackend {
 public:
  X11WindowBackend(X11Connection& connection, DisplayGeometry& geometry);
  ~X11WindowBackend() override;

  Result<std::vector<backend::Window>> enumerateWindows() override;
  Result<LogicalRect> windowFrame(std::uint32_t windowId) override;
  Result<std::optional<std::uint32_t>> topmostWindowId() override;
  Result<void> activateApplicationForWindow(std::uint32_t windowId) override;
  Result<std::unique_ptr<backend::IWindowStreamBackend>> startStream(std::uint32_t windowId,
                                                                     const backend::WindowStreamOptions& options,
                                                                     backend::FrameCallback onFrame,
                                                                     backend::StreamErrorCallback onError) override;
  Result<std::unique_ptr<backend::IWindowStreamBackend>> startMonitorStream(
      std::uint32_t displayId, const backend::WindowStreamOptions& options, backend::FrameCallback onFrame,
      backend::StreamErrorCallback onError) override;

  // Window control (x11/window_control.cpp): through the window manager
  // when one runs; without one, moving, resizing, the focus and the close
  // request a client takes itself, and Unsupported for the rest.
  Result<std::optional<std::uint32_t>> activeWindowId() override;
  Result<void> moveWindow(std::uint32_t windowId, LogicalPoint topLeft) override;
  Result<void> resizeWindow(std::uint32_t windowId, LogicalSize size) override;
  Result<void> minimizeWindow(std::uint32_t windowId) override;
  Result<void> maximizeWindow(std::uint32_t windowId) override;
  Result<void> restoreWindow(std::uint32_t windowId) override;
  Result<void> closeWindow(std::uint32_t windowId) override;
  Result<Image> captureWindow(std::uint32_t windowId) override;

 private:
  // The window's rectangle; WindowNotFound when it does not exist.
  Result<WindowRect> existingWindow(std::uint32_t windowId);
  // A client message about the window, sent to the root for the window manager.
  Result<void> sendManagerRequest(std::uint32_t windowId, const char* what, unsigned long messageType,
                                  std::initializer_list<long> data);
  // Polls `done` until it holds (true) or the wait for the window manager
  // ends (false); WindowNotFound when the window goes meanwhile.
  Result<bool> waitUntil(std::uint32_t windowId, const std::function<bool()>& done);

  X11Connection& connection_;
  DisplayGeometry& geometry_;
};

}  // namespace kestrow::x11

// Windows of the X11 backend through the window manager's EWMH properties,
// with the plain window tree as the fallback when no window manager runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/backend/window_backend.h"
#include "core/error.h"

namespace kestrow::x11 {

class X11Connection;
class DisplayGeometry;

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

 private:
  X11Connection& connection_;
  DisplayGeometry& geometry_;
};

}  // namespace kestrow::x11

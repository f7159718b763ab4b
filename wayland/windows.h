// Windows from the foreign-toplevel protocol: title, app id and state of
// every toplevel, and activation. The protocol tells no geometry and no
// process; sway tells both through its IPC socket (wayland/sway_ipc), matched
// by app id and title. Elsewhere frames are refused as Unsupported and
// process ids are 0.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/backend/window_backend.h"
#include "wayland/wayland_connection.h"

namespace kestrow::wayland {

struct Toplevel {
  std::uint32_t id = 0;
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  std::string title;
  std::string appId;
  bool activated = false;
  bool minimized = false;
  bool maximized = false;
  bool closed = false;
};

class WaylandWindowBackend final : public backend::IWindowBackend {
 public:
  explicit WaylandWindowBackend(WaylandConnection& connection);
  ~WaylandWindowBackend() override;
  bool available() const { return manager_ != nullptr; }

  Result<std::vector<backend::Window>> enumerateWindows() override;
  Result<LogicalRect> windowFrame(std::uint32_t windowId) override;
  Result<std::optional<std::uint32_t>> topmostWindowId() override;
  Result<void> activateApplicationForWindow(std::uint32_t windowId) override;
  // Window control through the toplevel handles: what the compositor carries
  // out shows in the handle's state (waited for up to a second); moving and
  // resizing are not in the protocol: sway does them for floating windows
  // through its IPC socket.
  Result<std::optional<std::uint32_t>> activeWindowId() override;
  Result<void> moveWindow(std::uint32_t windowId, LogicalPoint topLeft) override;
  Result<void> resizeWindow(std::uint32_t windowId, LogicalSize size) override;
  Result<void> minimizeWindow(std::uint32_t windowId) override;
  Result<void> maximizeWindow(std::uint32_t windowId) override;
  Result<void> restoreWindow(std::uint32_t windowId) override;
  Result<void> closeWindow(std::uint32_t windowId) override;
  Result<std::unique_ptr<backend::IWindowStreamBackend>> startStream(std::uint32_t windowId,
                                                                     const backend::WindowStreamOptions& options,
                                                                     backend::FrameCallback onFrame,
                                                                     backend::StreamErrorCallback onError) override;
  Result<std::unique_ptr<backend::IWindowStreamBackend>> startMonitorStream(
      std::uint32_t displayId, const backend::WindowStreamOptions& options, backend::FrameCallback onFrame,
      backend::StreamErrorCallback onError) override;

  // For the listeners.
  void added(zwlr_foreign_toplevel_handle_v1* handle);
  std::vector<std::unique_ptr<Toplevel>>& toplevels() { return toplevels_; }

 private:
  Result<void> usable();
  Toplevel* find(std::uint32_t id);
  // Sends request to the window's handle, then waits until reached() holds
  // for it; false when it does not within a second. Called with the lock held.
  // Runs a sway command on the window's container and waits up to a second
  // for its frame to satisfy reached.
  Result<void> swayPlace(std::uint32_t windowId, const char* what,
                         const std::function<std::string(const LogicalRect& frame)>& command,
                         bool (*reached)(const LogicalRect&, const LogicalRect&), const LogicalRect& wanted);
  Result<bool> change(std::uint32_t windowId, void (*request)(zwlr_foreign_toplevel_handle_v1*),
                      bool (*reached)(const Toplevel&));

  WaylandConnection& connection_;
  zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
  std::vector<std::unique_ptr<Toplevel>> toplevels_;
  std::uint32_t nextId_ = 1;
};

}  // namespace kestrow::wayland

// Windows from the foreign-toplevel protocol: title, app id and state of
// every toplevel, and activation. The protocol tells no geometry and no
// process; sway tells both through its IPC socket (wayland/sway_ipc), matched
// by app id and title. Elsewhere frames are refused as Unsupported and
// process ids are 0.
#pragma once

#include <cstdint>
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

  WaylandConnection& connection_;
  zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
  std::vector<std::unique_ptr<Toplevel>> toplevels_;
  std::uint32_t nextId_ = 1;
};

}  // namespace kestrow::wayland

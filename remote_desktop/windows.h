// Windows on GNOME: the compositor gives other programs no window list (its
// screen cast records a window only by an id it hands to its own shell), so
// listing, activating and window streams are refused with Unsupported.
// Monitor streams are the session's kept screen-cast streams, read at the
// asked rate on a thread of their own.
#pragma once

#include "core/backend/window_backend.h"
#include "remote_desktop/screen.h"

namespace kestrow::remote_desktop {

// The text of the window calls' refusals, on GNOME's services and on the portal.
extern const char* const kNoWindowList;
extern const char* const kPortalNoWindowList;

class RemoteDesktopWindowBackend final : public backend::IWindowBackend {
 public:
  // `refusal`: the text of every refusal of the window calls.
  RemoteDesktopWindowBackend(DesktopSession& session, const char* refusal);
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
  DesktopSession& session_;
  const char* refusal_;
};

}  // namespace kestrow::remote_desktop

// The desktop portal's way to the compositor, for desktops without GNOME's
// own services (KDE, sandboxes): org.freedesktop.portal.RemoteDesktop for
// input and org.freedesktop.portal.ScreenCast for frames, on
// org.freedesktop.portal.Desktop. Each portal session is made by
// CreateSession, Select*, Start; every one of those answers through a
// Request object's Response signal, and Start shows the user a dialog.
//
// Two portal sessions, each opened on first use (or at once when the
// options require that permission):
//   input    a RemoteDesktop session (keyboard and pointer) with a monitor
//            screen cast, the streams the absolute pointer is placed against;
//            its dialog comes every session (RemoteDesktop version 1 cannot
//            persist);
//   capture  a ScreenCast-only session with persist_mode 2: its restore
//            token is kept (token_store), so later sessions start it without
//            a dialog. Captures use the input session's streams instead when
//            that one was opened first, which saves a second dialog.
// A dialog refused, closed, or left unanswered past portalDialogTimeout()
// gives PermissionDenied, and that portal session is not asked for again.
//
// The connection owns the portal sessions: when it closes (destruction, or
// the process ending by any path), the portal ends them and the compositor
// drops their devices with whatever they held.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "remote_desktop/bus.h"
#include "remote_desktop/desktop_session.h"
#include "remote_desktop/screen.h"

namespace kestrow::remote_desktop {

// How long a dialog may wait for the user's answer: 120 s, or
// KESTROW_PORTAL_DIALOG_TIMEOUT_MS milliseconds when that is set (tests).
std::chrono::milliseconds portalDialogTimeout();

// What Start's Response carries, parsed.
struct PortalStream {
  std::uint32_t node = 0;
  std::string id;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};
struct PortalResults {
  std::uint32_t response = 2;  // 0 granted, 1 refused by the user, 2 ended otherwise
  std::string sessionHandle;
  std::uint32_t devices = 0;
  std::string restoreToken;
  std::vector<PortalStream> streams;
};

// The monitors the streams show, primary (the first) first; the portal gives
// positions and sizes in the compositor's logical space.
std::vector<MonitorStream> monitorsOfStreams(const std::vector<PortalStream>& streams);

class PortalSession final : public DesktopSession {
 public:
  static Result<std::unique_ptr<PortalSession>> open(bool openInputNow, bool openCaptureNow);
  ~PortalSession() override;
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  Result<void> prepareKeys() override;
  Result<void> preparePointer() override;
  Result<void> keycode(std::uint32_t evdevCode, bool pressed) override;
  Result<void> keysyms(const std::vector<std::pair<std::uint32_t, bool>>& events) override;
  Result<void> pointerButton(std::int32_t evdevButton, bool pressed) override;
  Result<void> pointerAbsolute(const MonitorStream& stream, double x, double y) override;
  Result<void> pointerRelative(double dx, double dy) override;
  Result<void> axisDiscrete(std::uint32_t axis, std::int32_t steps) override;
  Result<void> axis(double dx, double dy, std::uint32_t flags) override;
  Result<FrameSources*> captureFrames() override;
  Result<FrameSources*> pointerFrames() override;
  Result<DisplayState> readDisplayState() override;
  void stop() override;

 private:
  enum class Kind { Input, Capture };
  struct Portal {
    std::string handle;  // the portal's session object
    std::unique_ptr<FrameSources> frames;
  };

  explicit PortalSession(sd_bus* bus);
  Result<void> openInput();
  Result<void> openCapture();
  Result<std::unique_ptr<Portal>> start(Kind kind, const std::string& restoreToken, PortalResults& results);
  // One call whose answer is a Request: waits for its Response (up to
  // `timeout`), checking that it comes from the portal and for that request.
  Result<PortalResults> request(const char* interface, const char* member, const std::string& sessionHandle,
                                Kind kind, const std::string& restoreToken, std::chrono::milliseconds timeout,
                                const char* dialogWhat);
  Result<int> openPipeWireRemote(const std::string& sessionHandle);
  void closeSession(const std::string& handle);
  Error failure(const char* member, int status, const sd_bus_error* error);
  template <typename... Args>
  Result<void> notify(const char* member, const char* signature, Args... args);

  sd_bus* bus_ = nullptr;
  std::string portalOwner_;  // the portal's unique name: Responses come from it
  std::string senderPart_;   // this connection's unique name as request paths write it
  std::uint32_t nextToken_ = 0;
  std::uint32_t cursorModes_ = 0;
  std::uint32_t screenCastVersion_ = 0;
  std::unique_ptr<Portal> input_;
  std::unique_ptr<Portal> capture_;
  std::optional<Error> inputRefused_;
  std::optional<Error> captureRefused_;
  bool stopped_ = false;
  bool lost_ = false;
  std::chrono::steady_clock::time_point settledAt_{};
  bool pointerPrimed_ = false;
  std::chrono::steady_clock::time_point pointerSettledAt_{};
};

// The session bus has the portal, and it offers RemoteDesktop with keyboard
// and pointer (bounded to 3 s: asking may start the portal).
bool portalOffersRemoteDesktop();

}  // namespace kestrow::remote_desktop

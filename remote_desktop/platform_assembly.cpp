// createRemoteDesktopBackend and createPortalBackend: a session with the
// compositor (its own services, or the desktop portal), the devices over it,
// their order, and what the session's end lets go of.
#include <cstdlib>

#include "remote_desktop/gnome_session.h"
#include "remote_desktop/keyboard.h"
#include "remote_desktop/mouse.h"
#include "remote_desktop/portal_session.h"
#include "remote_desktop/remote_desktop.h"
#include "remote_desktop/screen.h"
#include "remote_desktop/seat_keymap.h"
#include "remote_desktop/windows.h"

namespace kestrow::remote_desktop {
namespace {

class RemoteDesktopPlatformBackend final : public backend::IPlatformBackend {
 public:
  RemoteDesktopPlatformBackend(std::unique_ptr<DesktopSession> session, Capabilities capabilities,
                               const char* windowRefusal, bool unicodeEntry)
      : session_(std::move(session)),
        capabilities_(std::move(capabilities)),
        keyboard_(std::make_unique<RemoteDesktopKeyboardBackend>(*session_, nullptr, unicodeEntry)),
        mouse_(std::make_unique<RemoteDesktopMouseBackend>(*session_)),
        screen_(std::make_unique<RemoteDesktopScreenBackend>(*session_)),
        windows_(std::make_unique<RemoteDesktopWindowBackend>(*session_, windowRefusal)) {}

  // Held keys and buttons are let go, then the session stopped; a process
  // that ends without this closes the connection, and the compositor drops
  // the session's devices with what they held.
  ~RemoteDesktopPlatformBackend() override {
    mouse_->releaseHeldButtons();
    keyboard_->releaseHeldKeys();
    windows_.reset();
    session_->stop();
  }

  backend::IKeyboardBackend* keyboard() override { return keyboard_.get(); }
  backend::IMouseBackend* mouse() override { return mouse_.get(); }
  backend::IScreenBackend* screen() override { return screen_.get(); }
  backend::IEventTapBackend* eventTap() override { return nullptr; }
  backend::IWindowBackend* windows() override { return windows_.get(); }
  const Capabilities& capabilities() const override { return capabilities_; }

 private:
  std::unique_ptr<DesktopSession> session_;  // first made, last gone
  Capabilities capabilities_;
  std::unique_ptr<RemoteDesktopKeyboardBackend> keyboard_;
  std::unique_ptr<RemoteDesktopMouseBackend> mouse_;
  std::unique_ptr<RemoteDesktopScreenBackend> screen_;
  std::unique_ptr<RemoteDesktopWindowBackend> windows_;
};

Capabilities describe(const char* backendName, bool unicodeEntry) {
  Capabilities caps;
  caps.backendName = backendName;
  caps.canInjectKeyboard = true;
  caps.canInjectMouse = true;
  // Only the characters of the keyboard layout, unless Unicode entry was asked for.
  caps.canTypeUnicode = unicodeEntry;
  caps.canWarpCursor = true;
  // No client may read the pointer: cursorPosition is the last position set.
  caps.canReadCursorPosition = false;
  caps.supportsExtraMouseButtons = true;
  caps.supportsHighResolutionScroll = true;
  caps.canCaptureScreen = true;
  caps.canEnumerateMonitors = true;
  caps.canEnumerateWindows = false;
  caps.canCaptureWindows = false;
  // No interface lets a client see other programs' input.
  caps.canRecordEvents = false;
  return caps;
}

}  // namespace

bool gnomeRemoteDesktopAvailable() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland != nullptr && *wayland != '\0' && gnomeRemoteDesktopOnBus();
}

Result<std::unique_ptr<backend::IPlatformBackend>> createRemoteDesktopBackend(const SessionOptions& options) {
  auto session = GnomeSession::open();
  if (!session) return session.error();
  const bool unicodeEntry = options.linuxBackend == kGnomeUnicodeEntryBackend;
  return std::unique_ptr<backend::IPlatformBackend>(std::make_unique<RemoteDesktopPlatformBackend>(
      std::move(session).value(), describe("GNOME remote desktop (Mutter)", unicodeEntry), kNoWindowList,
      unicodeEntry));
}

bool portalRemoteDesktopAvailable() { return portalOffersRemoteDesktop(); }

Result<std::unique_ptr<backend::IPlatformBackend>> createPortalBackend(const SessionOptions& options) {
  auto session = PortalSession::open(options.requireInputPermission, options.requireCapturePermission);
  if (!session) return session.error();
  return std::unique_ptr<backend::IPlatformBackend>(std::make_unique<RemoteDesktopPlatformBackend>(
      std::move(session).value(), describe(kPortalBackendName, false), kPortalNoWindowList, false));
}

}  // namespace kestrow::remote_desktop

// createRemoteDesktopBackend: the GNOME session, its devices, their order,
// and what the session's end lets go of.
#include <cstdlib>

#include "remote_desktop/gnome_session.h"
#include "remote_desktop/keyboard.h"
#include "remote_desktop/mouse.h"
#include "remote_desktop/remote_desktop.h"
#include "remote_desktop/screen.h"
#include "remote_desktop/seat_keymap.h"
#include "remote_desktop/windows.h"

namespace kestrow::remote_desktop {
namespace {

// The seat gains its keyboard with the session's first key; its keymap
// follows within a few milliseconds.
constexpr int kKeymapWaitMs = 1000;

class RemoteDesktopPlatformBackend final : public backend::IPlatformBackend {
 public:
  RemoteDesktopPlatformBackend(std::unique_ptr<GnomeSession> session, std::unique_ptr<SeatKeymap> seat,
                               std::unique_ptr<LayoutKeysyms> fallbackLayout, bool unicodeEntry)
      : session_(std::move(session)),
        seat_(std::move(seat)),
        capabilities_(describe(unicodeEntry)),
        frames_(std::make_unique<FrameSources>(session_->streams())),
        keyboard_(std::make_unique<RemoteDesktopKeyboardBackend>(*session_, seat_.get(), std::move(fallbackLayout),
                                                                 unicodeEntry)),
        mouse_(std::make_unique<RemoteDesktopMouseBackend>(*session_, *frames_)),
        screen_(std::make_unique<RemoteDesktopScreenBackend>(*session_, *frames_)),
        windows_(std::make_unique<RemoteDesktopWindowBackend>(*frames_)) {}

  // Held keys and buttons are let go, then the session stopped; a process
  // that ends without this closes the connection, and the compositor drops
  // the session's devices with what they held.
  ~RemoteDesktopPlatformBackend() override {
    mouse_->releaseHeldButtons();
    keyboard_->releaseHeldKeys();
    windows_.reset();
    frames_.reset();
    session_->stop();
  }

  backend::IKeyboardBackend* keyboard() override { return keyboard_.get(); }
  backend::IMouseBackend* mouse() override { return mouse_.get(); }
  backend::IScreenBackend* screen() override { return screen_.get(); }
  backend::IEventTapBackend* eventTap() override { return nullptr; }
  backend::IWindowBackend* windows() override { return windows_.get(); }
  const Capabilities& capabilities() const override { return capabilities_; }

 private:
  static Capabilities describe(bool unicodeEntry) {
    Capabilities caps;
    caps.backendName = "GNOME remote desktop (Mutter)";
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

  std::unique_ptr<GnomeSession> session_;  // first made, last gone
  std::unique_ptr<SeatKeymap> seat_;
  Capabilities capabilities_;
  std::unique_ptr<FrameSources> frames_;
  std::unique_ptr<RemoteDesktopKeyboardBackend> keyboard_;
  std::unique_ptr<RemoteDesktopMouseBackend> mouse_;
  std::unique_ptr<RemoteDesktopScreenBackend> screen_;
  std::unique_ptr<RemoteDesktopWindowBackend> windows_;
};

}  // namespace

bool gnomeRemoteDesktopAvailable() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland != nullptr && *wayland != '\0' && gnomeRemoteDesktopOnBus();
}

Result<std::unique_ptr<backend::IPlatformBackend>> createRemoteDesktopBackend(const SessionOptions& options) {
  auto session = GnomeSession::open();
  if (!session) return session.error();
  std::unique_ptr<SeatKeymap> seat;
  std::unique_ptr<LayoutKeysyms> fallback;
  auto connected = SeatKeymap::connect(kKeymapWaitMs);
  if (connected) {
    seat = std::move(connected).value();
  } else if (connected.error().code == ErrorCode::BackendUnavailable) {
    return connected.error();
  } else {
    // A seat that sent no keymap: the compositor's own default layout.
    auto named = keymapFromNames("us", "");
    if (!named) return named.error();
    fallback = std::move(named).value();
  }
  return std::unique_ptr<backend::IPlatformBackend>(std::make_unique<RemoteDesktopPlatformBackend>(
      std::move(session).value(), std::move(seat), std::move(fallback),
      options.linuxBackend == kGnomeUnicodeEntryBackend));
}

}  // namespace kestrow::remote_desktop

// The Wayland backend: the connection, its devices and what they can do.
#include "wayland/platform_assembly.h"

#include <memory>
#include <string>

#include "core/options.h"
#include "wayland/clipboard.h"
#include "wayland/keyboard.h"
#include "wayland/mouse.h"
#include "wayland/screen.h"
#include "wayland/wayland_connection.h"
#include "wayland/windows.h"

namespace kestrow::wayland {
namespace {

// No Wayland protocol lets a client see the input of other clients: the
// input inhibitor takes it from everyone, an input method sees text fields only.
class RefusingEventTap final : public backend::IEventTapBackend {
 public:
  // Drops the callback and fails at once, so stop() has nothing to end and isRunning() stays
  // false.
  Result<void> start(backend::EventCallback) override {
    return Error::unsupported(
        "global event recording: Wayland lets no program see the input of other programs (no protocol offers it)");
  }
  void stop() override {}
  bool isRunning() const override { return false; }
};

// Owns the connection and the devices that work on it. The keyboard, mouse, screen and window
// backends are built on a reference to the same connection, while the clipboard backend receives
// just the display name.
class WaylandPlatformBackend final : public backend::IPlatformBackend {
 public:
  explicit WaylandPlatformBackend(std::unique_ptr<WaylandConnection> connection)
      : connection_(std::move(connection)),
        keyboard_(std::make_unique<WaylandKeyboardBackend>(*connection_)),
        mouse_(std::make_unique<WaylandMouseBackend>(*connection_)),
        screen_(std::make_unique<WaylandScreenBackend>(*connection_)),
        windows_(std::make_unique<WaylandWindowBackend>(*connection_)),
        clipboard_(std::make_unique<WaylandClipboardBackend>(connection_->displayName())),
        capabilities_(describe()) {}

  // Lets go of buttons and keys while all the devices and the connection still exist. The device
  // destructors release again, but find their held sets empty and send nothing more.
  ~WaylandPlatformBackend() override {
    mouse_->releaseHeldButtons();
    keyboard_->releaseHeldKeys();
  }

  // These accessors lend their pointers: ownership stays here, and the pointers are good for as
  // long as this object lives.
  backend::IKeyboardBackend* keyboard() override { return keyboard_.get(); }
  backend::IMouseBackend* mouse() override { return mouse_.get(); }
  backend::IScreenBackend* screen() override { return screen_.get(); }
  // Not null even though recording is unsupported, so callers get the explanation from start().
  backend::IEventTapBackend* eventTap() override { return &eventTap_; }
  backend::IWindowBackend* windows() override { return windows_.get(); }
  backend::IClipboardBackend* clipboard() override { return clipboard_.get(); }
  const Capabilities& capabilities() const override { return capabilities_; }

 private:
  // Taken once, during construction, from what the devices found when they were built. Typing text
  // and pressing keys share one answer because both go through the same virtual keyboard.
  Capabilities describe() const {
    Capabilities caps;
    caps.backendName = "Linux Wayland (wlroots)";
    caps.canInjectKeyboard = keyboard_->available();
    caps.canTypeUnicode = keyboard_->available();
    caps.canInjectMouse = mouse_->available();
    caps.canWarpCursor = mouse_->available();
    // Only the last position this process set is known.
    caps.canReadCursorPosition = false;
    caps.supportsExtraMouseButtons = mouse_->available();
    caps.supportsHighResolutionScroll = mouse_->available();
    caps.canCaptureScreen = screen_->canCapture();
    caps.canEnumerateMonitors = true;
    caps.canEnumerateWindows = windows_->available();
    caps.canCaptureWindows = false;
    caps.canRecordEvents = false;
    return caps;
  }

  // The keyboard's destructor still locks this connection's mutex, joins its restoring thread and
  // flushes, so the connection has to outlive it.
  std::unique_ptr<WaylandConnection> connection_;  // first in, last out
  std::unique_ptr<WaylandKeyboardBackend> keyboard_;
  std::unique_ptr<WaylandMouseBackend> mouse_;
  std::unique_ptr<WaylandScreenBackend> screen_;
  std::unique_ptr<WaylandWindowBackend> windows_;
  std::unique_ptr<WaylandClipboardBackend> clipboard_;
  RefusingEventTap eventTap_;
  // Has to stay below the devices: members are initialised in the order they are declared, and
  // describe() calls into the keyboard, mouse, screen and window backends.
  Capabilities capabilities_;
};

}  // namespace

// Opens the connection and decides whether the compositor offers enough to build a backend on. The
// checks run from general to specific: no useful protocol at all, then the input and the capture
// that the options insist on.
Result<std::unique_ptr<backend::IPlatformBackend>> createWaylandBackend(const SessionOptions& options) {
  auto connection = WaylandConnection::open();
  if (!connection.ok()) return std::move(connection).error();
  const Globals& g = connection.value()->globals();
  const bool input = g.keyboardManager != nullptr && g.pointerManager != nullptr && g.seat != nullptr;
  // One of the three is enough to go on. A compositor with screencopy alone still gets a backend,
  // whose keyboard and mouse calls then fail as unsupported, unless the options require input.
  if (g.keyboardManager == nullptr && g.pointerManager == nullptr && g.screencopy == nullptr) {
    return Error::backendUnavailable("the Wayland compositor \"" + connection.value()->displayName() +
                                     "\" offers none of the wlroots protocols (virtual keyboard, virtual pointer, "
                                     "screencopy) that kestrow's Wayland backend speaks");
  }
  // Input counts as complete only with both managers and a seat, so a virtual keyboard without a
  // virtual pointer is refused here too.
  if (options.requireInputPermission && !input) {
    return Error::permissionDenied("input injection needs a virtual keyboard and a virtual pointer, which the "
                                   "Wayland compositor \"" + connection.value()->displayName() + "\" does not offer");
  }
  if (options.requireCapturePermission && g.screencopy == nullptr) {
    return Error::permissionDenied("screen capture needs screencopy, which the Wayland compositor \"" +
                                   connection.value()->displayName() + "\" does not offer");
  }
  // The connection is moved out last because the checks above still read its globals and display
  // name.
  return std::unique_ptr<backend::IPlatformBackend>(
      std::make_unique<WaylandPlatformBackend>(std::move(connection).value()));
}

}  // namespace kestrow::wayland

// The X11 backend, its capabilities, and the clean-up at session end (held
// keys and buttons, the keymap). linux/ chooses it.
#include "x11/platform_assembly.h"

#include "core/backend/platform_backend.h"

#include <memory>
#include <string>

#include "core/options.h"
#include "x11/clipboard.h"
#include "x11/display_geometry.h"
#include "x11/event_tap.h"
#include "x11/injector.h"
#include "x11/keyboard.h"
#include "x11/mouse.h"
#include "x11/screen.h"
#include "x11/windows.h"
#include "x11/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include "x11/x11_library.h"

namespace kestrow::x11 {
namespace {

bool serverHasXtest(Display* display) {
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  return XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor) != 0;
}

class LinuxX11PlatformBackend final : public backend::IPlatformBackend {
 public:
  LinuxX11PlatformBackend(std::unique_ptr<X11Connection> connection, std::shared_ptr<X11Injector> injector)
      : connection_(std::move(connection)),
        capabilities_(describe(*connection_, injector != nullptr)),
        geometry_(std::make_unique<DisplayGeometry>(*connection_)),
        keyboard_(std::make_unique<X11KeyboardBackend>(injector)),
        mouse_(std::make_unique<X11MouseBackend>(*connection_, injector, *geometry_)),
        screen_(std::make_unique<X11ScreenBackend>(*connection_, *geometry_)),
        eventTap_(std::make_unique<X11EventTapBackend>(connection_->displayName())),
        windows_(std::make_unique<X11WindowBackend>(*connection_, *geometry_)),
        clipboard_(std::make_unique<X11ClipboardBackend>(connection_->displayName())) {}

  // Stuck modifiers outlive a script that forgot its keyUp; the session's
  // end lets go of them. Borrowed keycodes are the injector's: given back
  // when idle or when the last session on the display ends. The recording
  // thread has been joined by the owner before this runs.
  ~LinuxX11PlatformBackend() override {
    mouse_->releaseHeldButtons();
    keyboard_->releaseHeldKeys();
  }

  backend::IKeyboardBackend* keyboard() override { return keyboard_.get(); }
  backend::IMouseBackend* mouse() override { return mouse_.get(); }
  backend::IScreenBackend* screen() override { return screen_.get(); }
  backend::IEventTapBackend* eventTap() override { return eventTap_.get(); }
  backend::IWindowBackend* windows() override { return windows_.get(); }
  backend::IClipboardBackend* clipboard() override { return clipboard_.get(); }
  const Capabilities& capabilities() const override { return capabilities_; }

 private:
  static Capabilities describe(X11Connection& connection, bool xtest) {
    Capabilities caps;
    // Under XWayland injected input reaches X clients only and Wayland
    // windows capture black: the name says so, for whoever reads it.
    const bool xwayland = connection.isXWayland();
    caps.backendName = xwayland ? "Linux X11 (XWayland)" : "Linux X11";
    // Keys are found through XKB key names, so the keyboard needs XKEYBOARD too.
    const bool xkb = connection.hasExtension("XKEYBOARD");
    caps.canInjectKeyboard = xtest && xkb;
    caps.canInjectMouse = xtest;
    caps.canTypeUnicode = xtest && xkb;
    caps.canWarpCursor = xtest;
    caps.canReadCursorPosition = true;
    caps.supportsExtraMouseButtons = xtest;
    // Core X scrolling is whole wheel clicks; pixel amounts are gathered into clicks.
    caps.supportsHighResolutionScroll = false;
    caps.canCaptureScreen = !xwayland;  // refused there: Wayland windows would be black
    caps.canEnumerateMonitors = true;
    caps.canEnumerateWindows = true;
    caps.canCaptureWindows = true;
    caps.canRecordEvents = connection.hasExtension("XInputExtension");
    caps.requiresAccessibilityPermission = false;
    caps.requiresScreenRecordingPermission = false;
    return caps;
  }

  // Declared first, destroyed last: every device backend uses it.
  std::unique_ptr<X11Connection> connection_;
  Capabilities capabilities_;
  std::unique_ptr<DisplayGeometry> geometry_;  // before every device that converts
  std::unique_ptr<X11KeyboardBackend> keyboard_;
  std::unique_ptr<X11MouseBackend> mouse_;
  std::unique_ptr<X11ScreenBackend> screen_;
  std::unique_ptr<X11EventTapBackend> eventTap_;
  std::unique_ptr<X11WindowBackend> windows_;
  std::unique_ptr<X11ClipboardBackend> clipboard_;
};

}  // namespace

Result<std::unique_ptr<backend::IPlatformBackend>> createX11Backend(const SessionOptions& options) {
  auto connection = X11Connection::open("");
  if (!connection.ok()) return std::move(connection).error();
  const bool xtest = serverHasXtest(connection.value()->display());
  if (options.requireInputPermission && !xtest) {
    return Error::permissionDenied("input injection needs the XTEST extension, which the X server on \"" +
                                   connection.value()->displayName() + "\" does not offer");
  }
  std::shared_ptr<X11Injector> injector;
  if (xtest) {
    auto shared = X11Injector::forDisplay(connection.value()->displayName());
    if (!shared.ok()) return std::move(shared).error();
    injector = std::move(shared).value();
  }
  return std::unique_ptr<backend::IPlatformBackend>(
      std::make_unique<LinuxX11PlatformBackend>(std::move(connection).value(), std::move(injector)));
}

}  // namespace kestrow::x11

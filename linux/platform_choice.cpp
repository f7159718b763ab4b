// createPlatformBackend for Linux: which backend a session gets.
//   linuxBackend 0 (automatic): Wayland when WAYLAND_DISPLAY names a
//     compositor that speaks the wlroots protocols, otherwise X11 (the
//     X server of DISPLAY, Xwayland included);
//   1: X11; 2: Wayland on a wlroots compositor; 3: GNOME's remote-desktop
//   and screen-cast services (a GNOME Wayland session, chosen automatically
//   when they are on the session bus); 4: the same devices through the
//   desktop portal (consent dialog; chosen automatically on a Wayland
//   session with neither GNOME's services nor the wlroots protocols when the
//   portal offers RemoteDesktop: KDE, sandboxes); 5: GNOME's services,
//   typing characters the layout lacks by Unicode entry.
#include <cstdlib>
#include <memory>
#include <string>

#include "core/backend/platform_backend.h"
#include "core/options.h"
#include "x11/platform_assembly.h"
#ifdef KESTROW_HAVE_WAYLAND
#include "wayland/platform_assembly.h"
#endif
#if KESTROW_REMOTE_DESKTOP
#include "remote_desktop/remote_desktop.h"
#endif

namespace kestrow::backend {
namespace {

constexpr std::uint8_t kAutomatic = 0;
constexpr std::uint8_t kX11 = 1;
constexpr std::uint8_t kWaylandWlroots = 2;
constexpr std::uint8_t kGnome = 3;
constexpr std::uint8_t kPortal = 4;
constexpr std::uint8_t kGnomeUnicodeEntry = 5;

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

Result<std::unique_ptr<IPlatformBackend>> wayland(const SessionOptions& options) {
#ifdef KESTROW_HAVE_WAYLAND
  return kestrow::wayland::createWaylandBackend(options);
#else
  (void)options;
  return Error::backendUnavailable(
      "this build of kestrow has no Wayland backend (building it needs the Debian packages libwayland-dev, "
      "libxkbcommon-dev, wayland-protocols and librust-wayland-protocols-dev)");
#endif
}

Result<std::unique_ptr<IPlatformBackend>> gnome(const SessionOptions& options) {
#if KESTROW_REMOTE_DESKTOP
  return kestrow::remote_desktop::createRemoteDesktopBackend(options);
#else
  (void)options;
  return Error::backendUnavailable(
      "this build of kestrow has no GNOME remote-desktop backend (building it needs the Debian packages "
      "libsystemd-dev, libpipewire-0.3-dev, libwayland-dev and libxkbcommon-dev)");
#endif
}

Result<std::unique_ptr<IPlatformBackend>> portal(const SessionOptions& options) {
#if KESTROW_REMOTE_DESKTOP
  return kestrow::remote_desktop::createPortalBackend(options);
#else
  (void)options;
  return Error::backendUnavailable(
      "this build of kestrow has no desktop portal backend (building it needs the Debian packages "
      "libsystemd-dev, libpipewire-0.3-dev, libwayland-dev and libxkbcommon-dev)");
#endif
}

}  // namespace

Result<std::unique_ptr<IPlatformBackend>> createPlatformBackend(const SessionOptions& options) {
  switch (options.linuxBackend) {
    case kX11: return kestrow::x11::createX11Backend(options);
    case kWaylandWlroots: return wayland(options);
    case kGnome:
    case kGnomeUnicodeEntry: return gnome(options);
    case kPortal: return portal(options);
    case kAutomatic: {
#if KESTROW_REMOTE_DESKTOP
      if (set("WAYLAND_DISPLAY") && kestrow::remote_desktop::gnomeRemoteDesktopAvailable()) return gnome(options);
#endif
      if (set("WAYLAND_DISPLAY")) {
        auto native = wayland(options);
        if (native.ok() || native.error().code != ErrorCode::BackendUnavailable) return native;
#if KESTROW_REMOTE_DESKTOP
        // A compositor without the protocols (KDE, or any behind a sandbox's
        // portal) may offer the portal; its dialogs come on first input and
        // first capture, each announced on standard error.
        if (kestrow::remote_desktop::portalRemoteDesktopAvailable()) return portal(options);
#endif
        // Else Xwayland, when DISPLAY names one.
        if (!set("DISPLAY")) return native;
      }
      return kestrow::x11::createX11Backend(options);
    }
    default: break;
  }
  return Error::backendUnavailable("linuxBackend " + std::to_string(options.linuxBackend) +
                                   " is not available; accepted values: 0 (automatic), 1 (X11), 2 (Wayland, wlroots)" +
                                   ", 3 (GNOME remote desktop), 4 (desktop portal), 5 (GNOME remote desktop with Unicode entry)");
}

// Neither Linux backend has anything that only the main thread may do.
void preparePlatformOnMainThread() {}

}  // namespace kestrow::backend

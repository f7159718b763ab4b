// The GNOME backend: input through org.gnome.Mutter.RemoteDesktop, frames
// through its ScreenCast streams and PipeWire, monitors through
// DisplayConfig. What the Linux choice of backend calls.
#pragma once

#include <cstdint>
#include <memory>

#include "core/backend/platform_backend.h"
#include "core/error.h"
#include "core/options.h"

namespace kestrow::remote_desktop {

// linuxBackend values of this backend: the direct services, and the same
// with characters outside the keyboard layout typed by Unicode entry
// (Ctrl+Shift+U, hex digits, space) instead of refused.
constexpr std::uint8_t kGnomeBackend = 3;
constexpr std::uint8_t kGnomeUnicodeEntryBackend = 5;
// The same devices through the desktop portal (org.freedesktop.portal.Desktop:
// RemoteDesktop and ScreenCast), behind its consent dialog.
constexpr std::uint8_t kPortalBackend = 4;
constexpr const char* kPortalBackendName = "Desktop portal (RemoteDesktop, ScreenCast)";

// BackendUnavailable naming what is missing (a library and its Debian
// package, the services on the session bus, the Wayland display).
Result<std::unique_ptr<backend::IPlatformBackend>> createRemoteDesktopBackend(const SessionOptions& options);

// BackendUnavailable when the portal or its RemoteDesktop interface is not
// on the session bus. Opens nothing that shows a dialog unless the options
// require input or capture permission (then that dialog comes now).
Result<std::unique_ptr<backend::IPlatformBackend>> createPortalBackend(const SessionOptions& options);

// A probe for the automatic choice: the session bus has the desktop portal
// and it offers RemoteDesktop with keyboard and pointer (asking shows no
// dialog; it may start the portal, bounded to 3 s).
bool portalRemoteDesktopAvailable();

// A cheap probe for the automatic choice: a Wayland session (WAYLAND_DISPLAY
// set) whose session bus has org.gnome.Mutter.RemoteDesktop.
bool gnomeRemoteDesktopAvailable();

}  // namespace kestrow::remote_desktop

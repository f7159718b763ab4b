// Monitors from RandR and screen capture for the X11 backend.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/backend/screen_backend.h"
#include "core/error.h"
#include "core/image.h"
#include "core/types.h"
#include "x11/display_geometry.h"
#include "x11/screen_capture.h"
#include "x11/x11_connection.h"

namespace kestrow::x11 {


// Called from the session's owning thread only. Logical coordinates are the
// physical ones divided by the desktop scale (display_geometry.h).
class X11ScreenBackend final : public backend::IScreenBackend {
 public:
  X11ScreenBackend(X11Connection& connection, DisplayGeometry& geometry);
  ~X11ScreenBackend() override;

  Result<std::vector<Monitor>> enumerateMonitors() override;
  // Refused under XWayland: its root window holds no pixels of Wayland
  // windows (every capture would be black).
  Result<Image> captureRegion(PhysicalRect region) override;

 private:
  X11Connection& connection_;
  DisplayGeometry& geometry_;
  RootCapturer capturer_;
  bool xwayland_ = false;
};

// The monitors of the connection's default screen: RandR 1.5 monitors when
// the server has them, else the root window as one monitor, each at `scale`.
Result<std::vector<Monitor>> listMonitors(X11Connection& connection, double scale);

}  // namespace kestrow::x11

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
#include "linux/screen_capture.h"
#include "linux/x11_connection.h"

namespace kestrow::linux {


// Called from the session's owning thread only. Logical coordinates are the
// physical ones divided by the desktop's declared scale (Xft.dpi / 96).
class X11ScreenBackend final : public backend::IScreenBackend {
 public:
  explicit X11ScreenBackend(X11Connection& connection);
  ~X11ScreenBackend() override;

  Result<std::vector<Monitor>> enumerateMonitors() override;
  Result<Image> captureRegion(PhysicalRect region) override;

 private:
  X11Connection& connection_;
  RootCapturer capturer_;
};

// The monitors of the connection's default screen: RandR 1.5 monitors when
// the server has them, else the root window as one monitor.
Result<std::vector<Monitor>> listMonitors(X11Connection& connection);

// The desktop's declared scale (Xft.dpi in the resource database), 1.0 without one.
double desktopScale(Display* display);

}  // namespace kestrow::linux

// Monitors from wl_output and xdg-output; captures through screencopy.
// Physical bounds: an output's logical position times its scale, its
// current mode's size (turned with the output).
#pragma once

#include <memory>
#include <vector>

#include "core/backend/screen_backend.h"
#include "wayland/screencopy.h"
#include "wayland/wayland_connection.h"

namespace kestrow::wayland {

// The monitors, the first one at the layout's origin first (wlroots has no
// primary output: the one at 0,0 is where new windows and the pointer start).
std::vector<Monitor> describeMonitors(const WaylandConnection& connection);

class WaylandScreenBackend final : public backend::IScreenBackend {
 public:
  explicit WaylandScreenBackend(WaylandConnection& connection);
  bool canCapture() const { return connection_.globals().screencopy != nullptr && connection_.globals().shm != nullptr; }

  Result<std::vector<Monitor>> enumerateMonitors() override;
  Result<Image> captureRegion(PhysicalRect region) override;

 private:
  WaylandConnection& connection_;
  std::vector<std::unique_ptr<ShmBuffer>> buffers_;  // one per output captured, reused
};

// Converts 32-bit little-endian xRGB rows into RGBA (alpha 255).
void convertXrgbRows(const std::uint8_t* src, std::size_t srcStride, bool yInverted, std::int32_t srcHeight,
                     std::int32_t fromX, std::int32_t fromY, std::int32_t width, std::int32_t height, Rgba* dst,
                     std::size_t dstStride);

}  // namespace kestrow::wayland

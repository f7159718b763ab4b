#include "x11/screen.h"

#include <cmath>
#include <string>
#include <utility>

#include "x11/x11_connection.h"

// X headers after the core ones: their macros clash with core names.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include "x11/x11_library.h"

namespace kestrow::x11 {
namespace {

Monitor makeMonitor(std::uint32_t id, std::string name, bool primary, PhysicalRect physical, double scale) {
  Monitor monitor;
  monitor.id = id;
  monitor.name = std::move(name);
  monitor.isPrimary = primary;
  monitor.physicalBounds = physical;
  monitor.scaleFactor = scale;
  monitor.logicalBounds = toLogical(physical, scale);
  return monitor;
}

bool hasRandrMonitors(Display* display) {
  int eventBase = 0;
  int errorBase = 0;
  if (XRRQueryExtension(display, &eventBase, &errorBase) == 0) return false;
  int major = 0;
  int minor = 0;
  if (XRRQueryVersion(display, &major, &minor) == 0) return false;
  return major > 1 || (major == 1 && minor >= 5);
}

}  // namespace

Result<std::vector<Monitor>> listMonitors(X11Connection& connection, double scale) {
  if (auto alive = connection.ensureAlive(); !alive) return std::move(alive).error();
  Display* display = connection.display();
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  std::vector<Monitor> monitors;
  if (hasRandrMonitors(display)) {
    int count = 0;
    XRRMonitorInfo* infos = XRRGetMonitors(display, root, True, &count);
    if (infos != nullptr) {
      monitors.reserve(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& info = infos[i];
        char* atomName = XGetAtomName(display, info.name);
        std::string name = atomName != nullptr ? atomName : "";
        if (atomName != nullptr) XFree(atomName);
        // The monitor's name atom is its identity on the server: unique,
        // non-zero and stable for as long as the monitor exists.
        monitors.push_back(makeMonitor(static_cast<std::uint32_t>(info.name), std::move(name), info.primary != 0,
                                       PhysicalRect{{info.x, info.y}, {info.width, info.height}}, scale));
      }
      XRRFreeMonitors(infos);
    }
  }
  if (auto alive = connection.ensureAlive(); !alive) return std::move(alive).error();
  if (monitors.empty()) {
    // No RandR (or no monitor configured): the root window is the one monitor.
    const auto width = static_cast<std::int32_t>(DisplayWidth(display, screen));
    const auto height = static_cast<std::int32_t>(DisplayHeight(display, screen));
    monitors.push_back(makeMonitor(static_cast<std::uint32_t>(root), "screen " + std::to_string(screen), true,
                                   PhysicalRect{{0, 0}, {width, height}}, scale));
  }
  return monitors;
}

X11ScreenBackend::X11ScreenBackend(X11Connection& connection, DisplayGeometry& geometry)
    : connection_(connection), geometry_(geometry), capturer_(connection), xwayland_(connection.isXWayland()) {}

X11ScreenBackend::~X11ScreenBackend() = default;

Result<std::vector<Monitor>> X11ScreenBackend::enumerateMonitors() {
  return listMonitors(connection_, geometry_.scale());
}

Result<Image> X11ScreenBackend::captureRegion(PhysicalRect region) {
  if (xwayland_) {
    return Error::unsupported(
        "screen capture under XWayland: its root window holds no pixels of Wayland windows (they would capture black)");
  }
  return capturer_.capture(region);
}

}  // namespace kestrow::x11

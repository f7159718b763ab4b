// The seam between the devices of this backend and the way their calls reach
// the compositor. Two ways exist: GNOME's own services on the session bus
// (GnomeSession, no prompt) and the desktop portal (PortalSession: the same
// calls behind a consent dialog, for KDE and sandboxes). The keyboard,
// pointer, screen and window devices speak only this interface; every
// method is called on the session's thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/types.h"

namespace kestrow::remote_desktop {

class FrameSources;

// A monitor as the compositor describes it.
struct GnomeMonitor {
  std::string connector;  // "Meta-0", "DP-1"; the portal's stream id
  std::string displayName;
  bool isPrimary = false;
  LogicalRect logicalBounds;
  PhysicalRect physicalBounds;
  double scale = 1.0;
};

struct DisplayState {
  std::vector<GnomeMonitor> monitors;
};

// One screen-cast stream: its object path (the direct services' absolute
// pointer motion names it; empty on the portal, which names the node), its
// PipeWire node, and the monitor it shows.
struct MonitorStream {
  std::string path;
  std::uint32_t pipewireNode = 0;
  GnomeMonitor monitor;
};

class DesktopSession {
 public:
  virtual ~DesktopSession() = default;

  // Before keys and before pointer events: whatever input needs first (the
  // settle after the session's priming; on the portal, the remote-desktop
  // session and its dialog, on the first call). Input calls made without
  // them fail.
  virtual Result<void> prepareKeys() = 0;
  virtual Result<void> preparePointer() = 0;

  // Input, in the order given; each call returns once the compositor took it.
  virtual Result<void> keycode(std::uint32_t evdevCode, bool pressed) = 0;
  // A series of keysym presses and releases sent without waiting between
  // them; the first error comes back.
  virtual Result<void> keysyms(const std::vector<std::pair<std::uint32_t, bool>>& events) = 0;
  virtual Result<void> pointerButton(std::int32_t evdevButton, bool pressed) = 0;
  // x and y in the stream's pixels.
  virtual Result<void> pointerAbsolute(const MonitorStream& stream, double x, double y) = 0;
  virtual Result<void> pointerRelative(double dx, double dy) = 0;
  virtual Result<void> axisDiscrete(std::uint32_t axis, std::int32_t steps) = 0;
  virtual Result<void> axis(double dx, double dy, std::uint32_t flags) = 0;

  // The kept streams for captures and monitor streams, and those the
  // absolute pointer is placed against (the same on the direct services).
  // The portal opens what they need on first use.
  virtual Result<FrameSources*> captureFrames() = 0;
  virtual Result<FrameSources*> pointerFrames() = 0;
  // The monitors, read anew.
  virtual Result<DisplayState> readDisplayState() = 0;

  // Ends the streams, then the compositor's sessions; later input fails.
  virtual void stop() = 0;
};

}  // namespace kestrow::remote_desktop

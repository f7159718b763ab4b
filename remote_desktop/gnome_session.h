// The remote-desktop session of GNOME's compositor, over one D-Bus
// connection of its own: org.gnome.Mutter.RemoteDesktop for input, a
// ScreenCast session joined to it with one monitor stream per monitor (the
// absolute pointer is placed against them; their PipeWire nodes carry the
// frames), and DisplayConfig for the monitors.
//
// The connection owns the compositor's session: closing it (destruction, or
// the process ending by any path) ends the session, and the compositor drops
// its virtual devices with whatever they held.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/types.h"

struct sd_bus;

namespace kestrow::remote_desktop {

// A monitor as DisplayConfig describes it.
struct GnomeMonitor {
  std::string connector;  // "Meta-0", "DP-1"
  std::string displayName;
  bool isPrimary = false;
  LogicalRect logicalBounds;
  PhysicalRect physicalBounds;
  double scale = 1.0;
};

// Parsed from GetCurrentState: each logical monitor with the current mode of
// its first monitor, in DisplayConfig's order. Positions follow its
// "layout-mode" (1 logical pixels, 2 device pixels).
struct DisplayState {
  std::vector<GnomeMonitor> monitors;
};

// One screen-cast stream: its object path (NotifyPointerMotionAbsolute names
// it), its PipeWire node, and the monitor it shows.
struct MonitorStream {
  std::string path;
  std::uint32_t pipewireNode = 0;
  GnomeMonitor monitor;
};

// The message of every call after the compositor, the session bus or the
// compositor's session went away (BackendUnavailable).
extern const char* const kSessionEnded;

class GnomeSession {
 public:
  // Opens the session bus, reads the monitors, creates the remote-desktop
  // session with a monitor stream per monitor and starts it; then taps Shift
  // once (clients lose the first key of a session otherwise: see
  // waitUntilSettled).
  // BackendUnavailable when the services are not on the bus.
  static Result<std::unique_ptr<GnomeSession>> open();
  ~GnomeSession();
  GnomeSession(const GnomeSession&) = delete;
  GnomeSession& operator=(const GnomeSession&) = delete;

  const std::vector<MonitorStream>& streams() const { return streams_; }
  // Read anew from DisplayConfig.
  Result<DisplayState> readDisplayState();

  // Input, in the order given; each call returns once the compositor took it.
  Result<void> keycode(std::uint32_t evdevCode, bool pressed);
  Result<void> keysym(std::uint32_t keysym, bool pressed);
  Result<void> pointerButton(std::int32_t evdevButton, bool pressed);
  Result<void> pointerAbsolute(const std::string& streamPath, double x, double y);
  Result<void> pointerRelative(double dx, double dy);
  Result<void> axisDiscrete(std::uint32_t axis, std::int32_t steps);
  Result<void> axis(double dx, double dy, std::uint32_t flags);

  // Sends a series of keysym presses and releases without waiting between
  // them, then waits for every answer: the first error comes back.
  Result<void> keysyms(const std::vector<std::pair<std::uint32_t, bool>>& events);

  // Stops the session (the destructor does too); later input fails.
  void stop();

  // Waits out the settle after the priming tap (keys wait for it).
  void waitUntilSettled();
  // Before the first pointer event: a motion by nothing, then the same
  // settle, once; later calls return at once.
  Result<void> preparePointer();

 private:
  explicit GnomeSession(sd_bus* bus);
  Error failure(const char* member, int status, const void* busError);

  // The answers of the keysyms() in flight.
  struct Batch {
    std::size_t outstanding = 0;
    std::string errorName;
    std::string errorMessage;
  };

  sd_bus* bus_ = nullptr;
  Batch batch_;
  std::string remoteDesktopPath_;
  std::string screenCastPath_;
  std::vector<MonitorStream> streams_;
  bool stopped_ = false;
  bool lost_ = false;
  std::chrono::steady_clock::time_point settledAt_{};
  bool pointerPrimed_ = false;
  std::chrono::steady_clock::time_point pointerSettledAt_{};
};

// True when org.gnome.Mutter.RemoteDesktop is owned on the session bus (a
// quick question, for the automatic choice of backend); false without
// libsystemd or a session bus.
bool gnomeRemoteDesktopOnBus();

}  // namespace kestrow::remote_desktop

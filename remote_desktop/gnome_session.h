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
#include "remote_desktop/bus.h"
#include "remote_desktop/desktop_session.h"
#include "remote_desktop/screen.h"

struct sd_bus;

namespace kestrow::remote_desktop {

// The message of every call after the compositor, the session bus or the
// compositor's session went away (BackendUnavailable).
extern const char* const kSessionEnded;

class GnomeSession final : public DesktopSession {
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
  // Read anew from DisplayConfig (the layout-mode decides whether positions
  // are logical or device pixels).
  Result<DisplayState> readDisplayState() override;

  Result<void> prepareKeys() override;
  // Before the first pointer event: a motion by nothing, then the same
  // settle, once; later calls return at once.
  Result<void> preparePointer() override;
  Result<void> keycode(std::uint32_t evdevCode, bool pressed) override;
  Result<void> keysyms(const std::vector<std::pair<std::uint32_t, bool>>& events) override;
  Result<void> keysym(std::uint32_t keysym, bool pressed);
  Result<void> pointerButton(std::int32_t evdevButton, bool pressed) override;
  Result<void> pointerAbsolute(const MonitorStream& stream, double x, double y) override;
  Result<void> pointerRelative(double dx, double dy) override;
  Result<void> axisDiscrete(std::uint32_t axis, std::int32_t steps) override;
  Result<void> axis(double dx, double dy, std::uint32_t flags) override;
  // One set of kept streams serves captures and the pointer.
  Result<FrameSources*> captureFrames() override { return frames_.get(); }
  Result<FrameSources*> pointerFrames() override { return frames_.get(); }

  // Stops the session (the destructor does too); later input fails.
  void stop() override;

  // Waits out the settle after the priming tap (keys wait for it).
  void waitUntilSettled();

 private:
  explicit GnomeSession(sd_bus* bus);
  Error failure(const char* member, int status, const void* busError);

  sd_bus* bus_ = nullptr;
  ReplyBatch batch_;  // the answers of the keysyms() in flight
  std::string remoteDesktopPath_;
  std::string screenCastPath_;
  std::vector<MonitorStream> streams_;
  std::unique_ptr<FrameSources> frames_;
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

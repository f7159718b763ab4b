/*
 * Drives a GNOME desktop over one D-Bus connection: open() builds the session step by step, the
 * input methods turn one call into one message, and stop() ends it. The order in open() matters,
 * since the remote-desktop session's id joins the screen cast to it, and the stream signals must
 * be matched before Start. Input then goes out as blocking calls, except for keysyms(), which
 * queues a batch and collects the answers afterwards. Errors from calls on the session pass
 * through failure(), which sets lost_ once the session is gone; from then on input is refused
 * without touching the bus. stopped_ has the same effect after stop().
 */
#include "remote_desktop/gnome_session.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "remote_desktop/bus.h"

namespace kestrow::remote_desktop {
namespace {

constexpr const char* kMutterRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteDesktopPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kRemoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kMutterScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kScreenCastSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kScreenCastStream = "org.gnome.Mutter.ScreenCast.Stream";
constexpr const char* kDisplayConfig = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kDisplayConfigPath = "/org/gnome/Mutter/DisplayConfig";
constexpr const char* kWhat = "the GNOME remote-desktop backend";

// A Shift tapped by itself types no character, so it can serve as the priming key in open().
constexpr std::uint32_t kEvdevLeftShift = 42;
// Clients lose the first key and click of a session unless one came before
// it and they had this long to bind the seat's new device.
constexpr auto kPrimingSettle = std::chrono::milliseconds(200);
// One limit for the streams together, counted from the answer to Start, not a limit per stream.
constexpr auto kStreamNodeWait = std::chrono::seconds(5);

// The libsystemd calls here go through this. requireLibrary(Lib::systemd) has to succeed first, as
// it does at the top of open() and gnomeRemoteDesktopOnBus(); a new entry point needs the same
// check.
const Library& sd() { return lib(); }

// Width and height stay 0 when no mode is marked current; readDisplayState() leaves such a monitor
// out.
struct PhysicalMonitor {
  std::string connector;
  std::string displayName;
  std::int32_t width = 0;  // the current mode
  std::int32_t height = 0;
};

// A region of the desktop. Several connectors mean mirrored monitors, of which readDisplayState()
// takes the first.
struct LogicalMonitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  double scale = 1.0;
  std::uint32_t transform = 0;
  bool primary = false;
  std::vector<std::string> connectors;
};

// Reads the first array of the GetCurrentState reply and leaves the message just behind it, where
// readLogicalMonitors() goes on. A D-Bus message is read strictly in sequence, so fields of no
// interest still have to be read or skipped, and each container entered has to be left again.
// Returns a negative number on a reply of another shape.
int readPhysicalMonitors(sd_bus_message* m, std::vector<PhysicalMonitor>& out) {
  if (sd().sd_bus_message_enter_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})") < 0) return -1;
  while (sd().sd_bus_message_enter_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}") > 0) {
    PhysicalMonitor monitor;
    const char *connector = nullptr, *vendor = nullptr, *product = nullptr, *serial = nullptr;
    if (sd().sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial) < 0) return -1;
    // The strings read point into the message, so what outlives the reply is copied.
    monitor.connector = connector != nullptr ? connector : "";
    if (sd().sd_bus_message_enter_container(m, 'a', "(siiddada{sv})") < 0) return -1;
    while (sd().sd_bus_message_enter_container(m, 'r', "siiddada{sv}") > 0) {
      const char* id = nullptr;
      std::int32_t width = 0, height = 0;
      double refresh = 0, preferredScale = 0;
      if (sd().sd_bus_message_read(m, "siidd", &id, &width, &height, &refresh, &preferredScale) < 0) return -1;
      if (sd().sd_bus_message_skip(m, "ad") < 0) return -1;
      bool current = false;
      if (readBoolProperty(m, "is-current", current) < 0) return -1;
      // The mode list holds what the monitor could show; the size is taken from the one in use.
      if (current) {
        monitor.width = width;
        monitor.height = height;
      }
      if (sd().sd_bus_message_exit_container(m) < 0) return -1;
    }
    if (sd().sd_bus_message_exit_container(m) < 0) return -1;
    if (readStringProperty(m, "display-name", monitor.displayName) < 0) return -1;
    if (sd().sd_bus_message_exit_container(m) < 0) return -1;
    out.push_back(std::move(monitor));
  }
  // The loop above ends both at the end of the array and on an error. Leaving the array fails
  // while elements are unread, so an error in entering an element is reported here and not taken
  // for a short list.
  return sd().sd_bus_message_exit_container(m);
}

// Reads the second array of the reply, so it must run right after readPhysicalMonitors(). The same
// rule holds: what is not wanted is skipped, not left lying.
int readLogicalMonitors(sd_bus_message* m, std::vector<LogicalMonitor>& out) {
  if (sd().sd_bus_message_enter_container(m, 'a', "(iiduba(ssss)a{sv})") < 0) return -1;
  while (sd().sd_bus_message_enter_container(m, 'r', "iiduba(ssss)a{sv}") > 0) {
    LogicalMonitor logical;
    // D-Bus booleans are read into an int; passing the address of a bool would let the library
    // write past it.
    int primary = 0;
    if (sd().sd_bus_message_read(m, "iidub", &logical.x, &logical.y, &logical.scale, &logical.transform,
                                 &primary) < 0) {
      return -1;
    }
    logical.primary = primary != 0;
    if (sd().sd_bus_message_enter_container(m, 'a', "(ssss)") < 0) return -1;
    const char *connector = nullptr, *vendor = nullptr, *product = nullptr, *serial = nullptr;
    // The read gives 0 at the end of the array, which ends the loop.
    while (sd().sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial) > 0) {
      logical.connectors.emplace_back(connector != nullptr ? connector : "");
    }
    if (sd().sd_bus_message_exit_container(m) < 0) return -1;
    if (sd().sd_bus_message_skip(m, "a{sv}") < 0) return -1;
    if (sd().sd_bus_message_exit_container(m) < 0) return -1;
    out.push_back(std::move(logical));
  }
  return sd().sd_bus_message_exit_container(m);
}

}  // namespace

const char* const kSessionEnded =
    "the GNOME remote-desktop session ended: the session bus or the compositor went away";

// Takes over the connection: the destructor closes it.
GnomeSession::GnomeSession(sd_bus* bus) : bus_(bus) {}

// The stop comes first because its Stop call still needs the open connection.
GnomeSession::~GnomeSession() {
  stop();
  // Closing the connection ends whatever the compositor still keeps for it.
  sd().sd_bus_flush_close_unref(bus_);
}

// Turns a failed call into the error the caller sees and notes whether the session is lost. A bus
// error counts as the session's end only once remoteDesktopPath_ is set, since before that there
// is none to lose. lost_ is never cleared, so later failures give kSessionEnded whatever their own
// status was. busError may be null when only a status is known.
Error GnomeSession::failure(const char* member, int status, const void* busError) {
  if (connectionGone(status) || (!remoteDesktopPath_.empty() && sessionGone(static_cast<const sd_bus_error*>(busError)))) {
    lost_ = true;
  }
  if (lost_) {
    return Error::backendUnavailable(kSessionEnded);
  }
  return Error::platform(std::string(member) + ": " +
                         describeBusError(status, static_cast<const sd_bus_error*>(busError)));
}

// Each step needs the one before: monitors, remote-desktop session, its id, the screen cast joined
// by that id, a stream per monitor, Start, the nodes, the priming tap. A failure at any step
// returns that error, and the half-built session is taken down by its destructor.
Result<std::unique_ptr<GnomeSession>> GnomeSession::open() {
  if (auto library = requireLibrary(Lib::systemd, kWhat); !library) return library.error();
  sd_bus* bus = nullptr;
  if (int status = sd().sd_bus_open_user(&bus); status < 0) {
    return Error::backendUnavailable(std::string("GNOME remote desktop: no D-Bus session bus (") +
                                     std::strerror(-status) + ")");
  }
  // From here the connection belongs to the session object, so the early returns below close it
  // without further code.
  std::unique_ptr<GnomeSession> session(new GnomeSession(bus));

  // Read before anything is created: RecordMonitor needs the connectors, and with no monitor on
  // there is nothing to start.
  auto display = session->readDisplayState();
  if (!display) return display.error();

  {
    BusError error;
    Message reply;
    int status = sd().sd_bus_call_method(bus, kMutterRemoteDesktop, kRemoteDesktopPath, kMutterRemoteDesktop,
                                         "CreateSession", &error.error, &reply.message, "");
    if (status < 0) {
      if (serviceUnknown(error.error)) {
        return Error::backendUnavailable(
            "GNOME remote desktop: org.gnome.Mutter.RemoteDesktop is not on the session bus (not a GNOME session)");
      }
      return session->failure("RemoteDesktop.CreateSession", status, &error.error);
    }
    const char* path = nullptr;
    if (sd().sd_bus_message_read(reply.message, "o", &path) < 0 || path == nullptr) {
      return Error::platform("RemoteDesktop.CreateSession: unexpected reply");
    }
    // Copied, as the string lives in the reply. Setting it also arms stop(), which from now on
    // sends Stop, and lets failure() recognise the session's end.
    session->remoteDesktopPath_ = path;
  }

  std::string sessionId;
  {
    BusError error;
    char* id = nullptr;
    int status = sd().sd_bus_get_property_string(bus, kMutterRemoteDesktop, session->remoteDesktopPath_.c_str(),
                                                 kRemoteDesktopSession, "SessionId", &error.error, &id);
    if (status < 0) return session->failure("RemoteDesktop.Session.SessionId", status, &error.error);
    sessionId = id;
    // The property string is allocated for the caller, unlike the strings read from a message, so
    // it is freed here.
    std::free(id);
  }
  {
    BusError error;
    Message reply;
    // The id ties this screen cast to the input session. That is what lets absolute pointer motion
    // name one of its streams, and what makes one Start and one Stop serve both.
    int status = sd().sd_bus_call_method(bus, kMutterScreenCast, kScreenCastPath, kMutterScreenCast,
                                         "CreateSession", &error.error, &reply.message, "a{sv}", 1,
                                         "remote-desktop-session-id", "s", sessionId.c_str());
    if (status < 0) return session->failure("ScreenCast.CreateSession", status, &error.error);
    const char* path = nullptr;
    if (sd().sd_bus_message_read(reply.message, "o", &path) < 0 || path == nullptr) {
      return Error::platform("ScreenCast.CreateSession: unexpected reply");
    }
    session->screenCastPath_ = path;
  }

  // One stream per monitor, each waiting for its PipeWire node.
  std::vector<sd_bus_slot*> slots;
  struct NodeWait {
    MonitorStream* stream;
  };
  session->streams_.reserve(display->monitors.size());
  for (const GnomeMonitor& monitor : display->monitors) {
    BusError error;
    Message reply;
    int status = sd().sd_bus_call_method(bus, kMutterScreenCast, session->screenCastPath_.c_str(), kScreenCastSession,
                                         "RecordMonitor", &error.error, &reply.message, "sa{sv}",
                                         monitor.connector.c_str(), 1, "cursor-mode", "u", 1u);
    if (status < 0) return session->failure("ScreenCast.Session.RecordMonitor", status, &error.error);
    const char* path = nullptr;
    if (sd().sd_bus_message_read(reply.message, "o", &path) < 0 || path == nullptr) {
      return Error::platform("ScreenCast.Session.RecordMonitor: unexpected reply");
    }
    // Node 0 stands for not yet known; the wait after Start runs until no stream has it.
    session->streams_.push_back(MonitorStream{path, 0, monitor});
  }
  // A second loop, because each match keeps the address of its stream. streams_ must be complete
  // by now and must not grow or move while the slots live, or the callback would write to freed
  // memory.
  for (MonitorStream& stream : session->streams_) {
    sd_bus_slot* slot = nullptr;
    // Without captures, so that it converts to the C callback sd-bus takes; the stream comes in
    // through userData. If the node can't be read it stays 0 and the wait runs into its deadline.
    // Returning 0 lets other handlers see the message too.
    auto onAdded = [](sd_bus_message* m, void* userData, sd_bus_error*) -> int {
      std::uint32_t node = 0;
      if (sd().sd_bus_message_read(m, "u", &node) >= 0) static_cast<MonitorStream*>(userData)->pipewireNode = node;
      return 0;
    };
    // Matched before Start, since a signal sent before the match exists would never be delivered
    // and the wait would time out.
    int status = sd().sd_bus_match_signal(bus, &slot, kMutterScreenCast, stream.path.c_str(), kScreenCastStream,
                                          "PipeWireStreamAdded", onAdded, &stream);
    if (status < 0) {
      for (sd_bus_slot* s : slots) sd().sd_bus_slot_unref(s);
      return session->failure("ScreenCast.Stream.PipeWireStreamAdded", status, nullptr);
    }
    slots.push_back(slot);
  }

  // Wrapped in a lambda so that success and the several failures all come out at one place, where
  // the slots are released.
  Result<void> started = [&]() -> Result<void> {
    BusError error;
    int status = sd().sd_bus_call_method(bus, kMutterRemoteDesktop, session->remoteDesktopPath_.c_str(),
                                         kRemoteDesktopSession, "Start", &error.error, nullptr, "");
    if (status < 0) return session->failure("RemoteDesktop.Session.Start", status, &error.error);
    const auto deadline = std::chrono::steady_clock::now() + kStreamNodeWait;
    auto missingNode = [&] {
      for (const MonitorStream& s : session->streams_) {
        if (s.pipewireNode == 0) return true;
      }
      return false;
    };
    // sd_bus_process handles at most one message per call, so it is repeated until it reports
    // nothing to do, and only then does the loop sleep. Sleeping earlier could leave a signal that
    // already arrived during the Start call lying in the queue.
    while (missingNode()) {
      int processed = sd().sd_bus_process(bus, nullptr);
      if (processed < 0) return session->failure("ScreenCast.Stream.PipeWireStreamAdded", processed, nullptr);
      if (processed > 0) continue;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return Error::platform("ScreenCast: no PipeWire node within 5 s of Start");
      // Only what is left of the 5 s: after 2 s of other traffic the wait is at most 3 s. A wait
      // that runs out is no error; the next round finds the deadline passed.
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
      if (int waited = sd().sd_bus_wait(bus, static_cast<std::uint64_t>(left)); waited < 0) {
        return session->failure("ScreenCast.Stream.PipeWireStreamAdded", waited, nullptr);
      }
    }
    return {};
  }();
  // After this no callback holds the address of a stream any more.
  for (sd_bus_slot* s : slots) sd().sd_bus_slot_unref(s);
  if (!started) return started.error();

  // The seat gains its keyboard with its first key; clients bind it a moment
  // later, and what comes before that is lost to them. The pointer is primed
  // on first use instead (preparePointer): its first motion makes mutter
  // bring up the cursor, which holds up the keys sent meanwhile by ~170 ms.
  if (auto tap = session->keycode(kEvdevLeftShift, true); !tap) return tap.error();
  if (auto tap = session->keycode(kEvdevLeftShift, false); !tap) return tap.error();
  // A point in time, not a sleep: open() returns at once, and time the caller spends elsewhere
  // counts. A first key 150 ms later waits only the remaining 50 ms.
  session->settledAt_ = std::chrono::steady_clock::now() + kPrimingSettle;
  // Made last, when each stream has its node.
  session->frames_ = std::make_unique<FrameSources>(session->streams_, nullptr);
  return session;
}

// Must come before pointer events. The first call sends the empty motion and starts its settle;
// every call waits for whatever remains of both settles.
Result<void> GnomeSession::preparePointer() {
  if (!pointerPrimed_) {
    // Goes straight to pointerRelative(), which doesn't prepare by itself. If it fails,
    // pointerPrimed_ stays false and the next call tries again.
    if (auto nudge = pointerRelative(0, 0); !nudge) return nudge;
    pointerPrimed_ = true;
    const auto now = std::chrono::steady_clock::now();
    pointerSettledAt_ = now + kPrimingSettle;
  }
  waitUntilSettled();
  // The clock is read anew after the first wait, so the two settles overlap and don't add up. With
  // the pointer first used 50 ms after the tap, the keys settle at 200 ms and the pointer at 250
  // ms; the call takes 200 ms, not 350.
  const auto now = std::chrono::steady_clock::now();
  if (now < pointerSettledAt_) std::this_thread::sleep_for(pointerSettledAt_ - now);
  return {};
}

// Always succeeds: the key was already tapped in open(), so only the settle can remain.
Result<void> GnomeSession::prepareKeys() {
  waitUntilSettled();
  return {};
}

void GnomeSession::waitUntilSettled() {
  const auto now = std::chrono::steady_clock::now();
  if (now < settledAt_) std::this_thread::sleep_for(settledAt_ - now);
}

// May be called repeatedly. The frames go first, while the streams they read from still exist.
// Without a path no session was created, and with lost_ set nobody is there to answer, so neither
// case sends Stop. The result of Stop is ignored, as closing the connection ends the session
// anyway.
void GnomeSession::stop() {
  frames_.reset();
  if (stopped_ || remoteDesktopPath_.empty()) return;
  stopped_ = true;
  if (lost_) return;
  BusError error;
  // Stopping ends the screen cast joined to it.
  sd().sd_bus_call_method(bus_, kMutterRemoteDesktop, remoteDesktopPath_.c_str(), kRemoteDesktopSession, "Stop",
                          &error.error, nullptr, "");
}

// Asks the compositor on each call and keeps nothing. Also used by open() before the session
// exists, so it must not rely on the session paths.
Result<DisplayState> GnomeSession::readDisplayState() {
  BusError error;
  Message reply;
  int status = sd().sd_bus_call_method(bus_, kDisplayConfig, kDisplayConfigPath, kDisplayConfig, "GetCurrentState",
                                       &error.error, &reply.message, "");
  if (status < 0) {
    if (serviceUnknown(error.error)) {
      return Error::backendUnavailable(
          "GNOME remote desktop: org.gnome.Mutter.DisplayConfig is not on the session bus (not a GNOME session)");
    }
    return failure("DisplayConfig.GetCurrentState", status, &error.error);
  }
  sd_bus_message* m = reply.message;
  std::uint32_t serial = 0;
  std::vector<PhysicalMonitor> physical;
  std::vector<LogicalMonitor> logical;
  std::uint32_t layoutMode = 1;
  // The order of these reads is the order of the message, and the first failure ends the chain.
  // layoutMode starts at 1, the logical layout.
  if (sd().sd_bus_message_read_basic(m, 'u', &serial) < 0 || readPhysicalMonitors(m, physical) < 0 ||
      readLogicalMonitors(m, logical) < 0 || readUintProperty(m, "layout-mode", layoutMode) < 0) {
    return Error::platform("DisplayConfig.GetCurrentState: unexpected reply");
  }
  DisplayState state;
  // Goes by the logical monitors, so a connected monitor that shows no part of the desktop doesn't
  // appear.
  for (const LogicalMonitor& l : logical) {
    if (l.connectors.empty()) continue;
    const PhysicalMonitor* shown = nullptr;
    for (const PhysicalMonitor& p : physical) {
      if (p.connector == l.connectors.front()) shown = &p;
    }
    // Without a current mode there is no size to report.
    if (shown == nullptr || shown->width <= 0 || shown->height <= 0) continue;
    GnomeMonitor monitor;
    monitor.connector = shown->connector;
    monitor.displayName = shown->displayName.empty() ? shown->connector : shown->displayName;
    monitor.isPrimary = l.primary;
    monitor.scale = l.scale > 0 ? l.scale : 1.0;
    // Transforms 1, 3, 5 and 7 turn the monitor a quarter.
    const bool turned = (l.transform % 2) == 1;
    // The mode gives the size of the unturned panel: 3840x2160 with transform 1 becomes 2160 wide
    // and 3840 high.
    const std::int32_t width = turned ? shown->height : shown->width;
    const std::int32_t height = turned ? shown->width : shown->height;
    // In the logical layout positions are logical pixels; in the physical
    // one they are device pixels.
    const double unit = layoutMode == 2 ? 1.0 / monitor.scale : 1.0;
    // Example with scale 1.5 and a turned 3840x2160 panel: the size is 1440x2560 logical pixels.
    // At x = 1280 in the logical layout, or x = 1920 in the physical one, the logical origin comes
    // out as 1280 both times.
    monitor.logicalBounds = {{l.x * unit, l.y * unit}, {width / monitor.scale, height / monitor.scale}};
    // Worked back from the logical origin, so both layouts take one path: 1280 * 1.5 gives 1920.
    // Rounded, because the division and multiplication may land just beside a whole number.
    monitor.physicalBounds = {{static_cast<std::int32_t>(std::lround(monitor.logicalBounds.origin.x * monitor.scale)),
                               static_cast<std::int32_t>(std::lround(monitor.logicalBounds.origin.y * monitor.scale))},
                              {width, height}};
    state.monitors.push_back(std::move(monitor));
  }
  // An empty list is an error, so a caller that gets a state can count on at least one monitor.
  if (state.monitors.empty()) return Error::platform("DisplayConfig.GetCurrentState: no monitor is on");
  return state;
}

// The arguments end up in a C variadic call, where nothing checks them against the signature: a
// type that doesn't match its letter is undefined behaviour. Strings go as char pointers and
// booleans as int.
template <typename... Args>
static int callSession(sd_bus* bus, const std::string& path, const char* member, sd_bus_error* error,
                       const char* signature, Args... args) {
  return sd().sd_bus_call_method(bus, kMutterRemoteDesktop, path.c_str(), kRemoteDesktopSession, member, error,
                                 nullptr, signature, args...);
}

// The whole body of an input method: it returns from the method on each path. Refuses at once when
// the session is lost or stopped, otherwise waits for the compositor's answer, which keeps calls
// in order. The member must be a string literal, as it is joined to the prefix at compile time,
// and at least one argument has to follow the signature.
#define KESTROW_RD_NOTIFY(member, signature, ...)                                               \
  do {                                                                                          \
    if (lost_ || stopped_) return failure(member, -ENOTCONN, nullptr);                          \
    BusError error;                                                                             \
    int status = callSession(bus_, remoteDesktopPath_, member, &error.error, signature, __VA_ARGS__); \
    if (status < 0) return failure("RemoteDesktop.Session." member, status, &error.error);      \
    return {};                                                                                  \
  } while (false)

Result<void> GnomeSession::keycode(std::uint32_t evdevCode, bool pressed) {
  KESTROW_RD_NOTIFY("NotifyKeyboardKeycode", "ub", evdevCode, static_cast<int>(pressed));
}
Result<void> GnomeSession::keysym(std::uint32_t keysym, bool pressed) {
  KESTROW_RD_NOTIFY("NotifyKeyboardKeysym", "ub", keysym, static_cast<int>(pressed));
}
Result<void> GnomeSession::pointerButton(std::int32_t evdevButton, bool pressed) {
  KESTROW_RD_NOTIFY("NotifyPointerButton", "ib", evdevButton, static_cast<int>(pressed));
}
Result<void> GnomeSession::pointerAbsolute(const MonitorStream& stream, double x, double y) {
  KESTROW_RD_NOTIFY("NotifyPointerMotionAbsolute", "sdd", stream.path.c_str(), x, y);
}
Result<void> GnomeSession::pointerRelative(double dx, double dy) {
  KESTROW_RD_NOTIFY("NotifyPointerMotionRelative", "dd", dx, dy);
}
Result<void> GnomeSession::axisDiscrete(std::uint32_t axisId, std::int32_t steps) {
  KESTROW_RD_NOTIFY("NotifyPointerAxisDiscrete", "ui", axisId, steps);
}
Result<void> GnomeSession::axis(double dx, double dy, std::uint32_t flags) {
  KESTROW_RD_NOTIFY("NotifyPointerAxis", "ddu", dx, dy, flags);
}
#undef KESTROW_RD_NOTIFY

// Sends the whole series without a round trip per key.
Result<void> GnomeSession::keysyms(const std::vector<std::pair<std::uint32_t, bool>>& events) {
  constexpr const char* kMember = "RemoteDesktop.Session.NotifyKeyboardKeysym";
  if (lost_ || stopped_) return failure(kMember, -ENOTCONN, nullptr);
  // Every call is queued on the connection in order, then the answers are
  // collected; the compositor handles them in the order sent.
  batch_ = ReplyBatch{};
  // A failed send is kept and not returned on the spot: the calls already queued still have to be
  // answered, and those keys may have taken effect.
  int sendStatus = 0;
  for (const auto& [sym, pressed] : events) {
    // The callback gets the address of batch_, a member and not a local, because an answer may
    // still come in after the wait below gave up. It stays valid until the connection is closed in
    // the destructor.
    int status = sd().sd_bus_call_method_async(bus_, nullptr, kMutterRemoteDesktop, remoteDesktopPath_.c_str(),
                                               kRemoteDesktopSession, "NotifyKeyboardKeysym", ReplyBatch::onReply,
                                               &batch_, "ub", sym, static_cast<int>(pressed));
    if (status < 0) {
      sendStatus = status;
      break;
    }
    // Counted only once queued, so that the wait doesn't expect an answer to a call that was never
    // sent.
    ++batch_.outstanding;
  }
  if (int waited = batch_.wait(bus_, 5'000'000); waited < 0) {
    // A compositor that answers nothing for 5 s is taken as gone.
    if (waited == -ETIMEDOUT) lost_ = true;
    return failure(kMember, waited, nullptr);
  }
  if (sendStatus < 0) return failure(kMember, sendStatus, nullptr);
  if (!batch_.errorName.empty()) {
    // Borrows the strings of batch_; the 0 marks them as not to be freed. The error's name lets
    // failure() tell a closed session from a refused key, and -EIO merely supplies a negative
    // status.
    sd_bus_error error{batch_.errorName.c_str(), batch_.errorMessage.c_str(), 0};
    return failure(kMember, -EIO, &error);
  }
  return {};
}

// Uses a connection of its own, closed again before returning, and creates no session, so asking
// has no effect on the desktop.
bool gnomeRemoteDesktopOnBus() {
  if (!requireLibrary(Lib::systemd, kWhat).ok()) return false;
  sd_bus* bus = nullptr;
  if (sd().sd_bus_open_user(&bus) < 0) return false;
  const bool owned = nameHasOwner(bus, kMutterRemoteDesktop);
  sd().sd_bus_flush_close_unref(bus);
  return owned;
}

}  // namespace kestrow::remote_desktop

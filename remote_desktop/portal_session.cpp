/*
 * Drives the XDG desktop portal over the session bus, so that keyboard and pointer input can be
 * sent and monitors captured with the user's consent. open() probes the portal and learns the bus
 * names by which request() recognises answers; openInput() and openCapture() then go through
 * start(), which chains the portal's calls by way of request(). Each success yields a session
 * handle plus the frame sources of its monitors. Input events need the input session, while
 * captures use whichever session is already there. Two flags are shared: lost_ once the bus or the
 * portal's session has gone, and stopped_ once stop() has run; either one makes later input events
 * fail.
 */
#include "remote_desktop/portal_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "remote_desktop/token_store.h"

namespace kestrow::remote_desktop {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr const char* kWhat = "the desktop portal backend";

// Device types are bits. Both are required here, so a mask of 3 or 7 passes and a mask of 1,
// keyboard alone, does not.
constexpr std::uint32_t kDeviceKeyboard = 1;
constexpr std::uint32_t kDevicePointer = 2;
constexpr std::uint32_t kSourceMonitor = 1;
constexpr std::uint32_t kCursorHidden = 1;
constexpr std::uint32_t kCursorEmbedded = 2;
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr std::uint32_t kEvdevLeftShift = 42;
// As on GNOME's own services: clients lose the first key and click of a
// session unless one came before it and they had this long.
constexpr auto kPrimingSettle = std::chrono::milliseconds(200);
// CreateSession and Select* answer at once; only Start asks the user.
constexpr auto kQuickAnswer = std::chrono::seconds(10);
constexpr auto kDefaultDialogTimeout = std::chrono::seconds(120);
// A Start with a kept token answers within milliseconds (10-20 measured).
constexpr auto kTokenGrace = std::chrono::seconds(1);
// Microseconds, as sd-bus counts them: 3 s for each property read. open() makes up to four such
// reads in a row but gives up at the first that fails.
constexpr std::uint64_t kProbeTimeoutUs = 3'000'000;

// The systemd functions are reached through this table, so requireLibrary(Lib::systemd) has to
// succeed before the first use; open() and portalOffersRemoteDesktop() check it before anything
// else.
const Library& sd() { return lib(); }

const char* dialogOf(bool input) { return input ? "remote-desktop" : "screen-sharing"; }

// "Response" results: the keys this backend reads, the rest skipped.
int readResults(sd_bus_message* m, PortalResults& out) {
  // The message is read strictly in wire order: the response code, then the a{sv} dictionary.
  // sd-bus keeps a single read position, so a container that was entered has to be left again
  // before the next entry can be read. On a negative return `out` may be half filled; request()
  // then drops it.
  if (sd().sd_bus_message_read_basic(m, 'u', &out.response) < 0) return -1;
  if (sd().sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return -1;
  // Positive while there is another entry, 0 at the end of the array.
  while (sd().sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd().sd_bus_message_read_basic(m, 's', &key) < 0 || key == nullptr) return -1;
    char type = 0;
    const char* contents = nullptr;
    // Looks at the type inside the variant without moving on, so that a known key with an
    // unexpected type is skipped like an unknown key instead of failing the whole answer.
    if (sd().sd_bus_message_peek_type(m, &type, &contents) < 0 || contents == nullptr) return -1;
    const std::string name = key;
    const std::string inner = contents;
    // A string and an object path are both read into a `const char*`, so either is accepted, and
    // inner[0] passes the matching type letter.
    if ((name == "session_handle" || name == "restore_token") && (inner == "s" || inner == "o")) {
      const char* text = nullptr;
      if (sd().sd_bus_message_enter_container(m, 'v', contents) < 0 ||
          sd().sd_bus_message_read_basic(m, inner[0], &text) < 0 || sd().sd_bus_message_exit_container(m) < 0) {
        return -1;
      }
      (name == "session_handle" ? out.sessionHandle : out.restoreToken) = text != nullptr ? text : "";
    } else if (name == "devices" && inner == "u") {
      if (sd().sd_bus_message_enter_container(m, 'v', "u") < 0 ||
          sd().sd_bus_message_read_basic(m, 'u', &out.devices) < 0 || sd().sd_bus_message_exit_container(m) < 0) {
        return -1;
      }
    } else if (name == "streams" && inner == "a(ua{sv})") {
      // Two levels are entered, the variant and the array in it, and the two exits after the loop
      // match them.
      if (sd().sd_bus_message_enter_container(m, 'v', "a(ua{sv})") < 0 ||
          sd().sd_bus_message_enter_container(m, 'a', "(ua{sv})") < 0) {
        return -1;
      }
      while (sd().sd_bus_message_enter_container(m, 'r', "ua{sv}") > 0) {
        PortalStream stream;
        if (sd().sd_bus_message_read_basic(m, 'u', &stream.node) < 0) return -1;
        if (sd().sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return -1;
        while (sd().sd_bus_message_enter_container(m, 'e', "sv") > 0) {
          const char* property = nullptr;
          if (sd().sd_bus_message_read_basic(m, 's', &property) < 0 || property == nullptr) return -1;
          const std::string p = property;
          // Entering the variant is part of the condition: with another type inside, it fails and
          // the entry ends up at the skip in the last branch.
          if (p == "id" && sd().sd_bus_message_enter_container(m, 'v', "s") > 0) {
            const char* id = nullptr;
            if (sd().sd_bus_message_read_basic(m, 's', &id) < 0) return -1;
            stream.id = id != nullptr ? id : "";
            if (sd().sd_bus_message_exit_container(m) < 0) return -1;
          } else if ((p == "position" || p == "size") && sd().sd_bus_message_enter_container(m, 'v', "(ii)") > 0) {
            std::int32_t a = 0, b = 0;
            if (sd().sd_bus_message_read(m, "(ii)", &a, &b) < 0) return -1;
            if (p == "position") {
              stream.x = a;
              stream.y = b;
            } else {
              stream.width = a;
              stream.height = b;
            }
            if (sd().sd_bus_message_exit_container(m) < 0) return -1;
          } else if (sd().sd_bus_message_skip(m, "v") < 0) {
            return -1;
          }
          if (sd().sd_bus_message_exit_container(m) < 0) return -1;  // entry
        }
        if (sd().sd_bus_message_exit_container(m) < 0) return -1;  // a{sv}
        if (sd().sd_bus_message_exit_container(m) < 0) return -1;  // the stream
        out.streams.push_back(std::move(stream));
      }
      if (sd().sd_bus_message_exit_container(m) < 0 || sd().sd_bus_message_exit_container(m) < 0) return -1;
    } else if (sd().sd_bus_message_skip(m, "v") < 0) {
      return -1;
    }
    if (sd().sd_bus_message_exit_container(m) < 0) return -1;  // entry
  }
  return sd().sd_bus_message_exit_container(m);
}

// A property of the portal, within `timeoutUs` (asking may start it).
int portalUintProperty(sd_bus* bus, const char* interface, const char* property, std::uint32_t& value,
                       std::uint64_t timeoutUs) {
  // Properties.Get wraps the value in a variant, so a property that is not a `u` fails on entering
  // it. The result is negative at the first step that fails, and callers must not use `value`
  // then.
  Message call;
  Message reply;
  BusError error;
  int status = sd().sd_bus_message_new_method_call(bus, &call.message, kPortal, kPortalPath,
                                                   "org.freedesktop.DBus.Properties", "Get");
  if (status < 0) return status;
  if ((status = sd().sd_bus_message_append(call.message, "ss", interface, property)) < 0) return status;
  if ((status = sd().sd_bus_call(bus, call.message, timeoutUs, &error.error, &reply.message)) < 0) return status;
  if ((status = sd().sd_bus_message_enter_container(reply.message, 'v', "u")) < 0) return status;
  return sd().sd_bus_message_read_basic(reply.message, 'u', &value);
}

// Appends one a{sv} entry of a basic type.
template <typename T>
int appendEntry(sd_bus_message* m, const char* key, const char* type, T value) {
  // The value travels through C varargs, so T has to be exactly what `type` makes sd-bus fetch: a
  // 32-bit unsigned for "u", an int for "b", a `const char*` for "s".
  return sd().sd_bus_message_append(m, "{sv}", key, type, value);
}

}  // namespace

// The variable counts only if its whole text is a positive number: "30000" gives 30 s, while
// "30s", "0" and "-5" fall back to the default of 120 s.
std::chrono::milliseconds portalDialogTimeout() {
  const char* text = std::getenv("KESTROW_PORTAL_DIALOG_TIMEOUT_MS");
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    if (end != nullptr && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return kDefaultDialogTimeout;
}

// Streams without a usable size are left out, so an index in the result need not be the index in
// `streams`. With node 41 at 0x0 and node 42 at 1920x1080, both without an id, the result is a
// single primary monitor, "portal-42", shown as "Monitor 1".
std::vector<MonitorStream> monitorsOfStreams(const std::vector<PortalStream>& streams) {
  std::vector<MonitorStream> monitors;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const PortalStream& s = streams[i];
    if (s.width <= 0 || s.height <= 0) continue;
    MonitorStream m;
    m.pipewireNode = s.node;
    m.monitor.connector = "portal-" + (s.id.empty() ? std::to_string(s.node) : s.id);
    m.monitor.displayName = "Monitor " + std::to_string(monitors.size() + 1);
    // The portal names no primary monitor: the first stream is taken as it.
    m.monitor.isPrimary = monitors.empty();
    // The stream's position and size go into the logical and the physical bounds alike, which
    // agrees with a scale of 1.0.
    m.monitor.scale = 1.0;
    m.monitor.logicalBounds = {{static_cast<double>(s.x), static_cast<double>(s.y)},
                               {static_cast<double>(s.width), static_cast<double>(s.height)}};
    m.monitor.physicalBounds = {{s.x, s.y}, {s.width, s.height}};
    monitors.push_back(std::move(m));
  }
  return monitors;
}

// Takes over the connection; the destructor closes it.
PortalSession::PortalSession(sd_bus* bus) : bus_(bus) {}

// stop() has to come first, since it sends the Close calls over the connection that is released
// right after.
PortalSession::~PortalSession() {
  stop();
  // Closing the connection ends whatever the portal still keeps for it.
  sd().sd_bus_flush_close_unref(bus_);
}

// Turns a failed bus call into an Error and also records loss: once lost_ is set, later failures
// report the backend as unavailable, whatever their own status, and closeSession() sends nothing
// more. Call it for its side effect too when a status may mean that the connection has gone.
Error PortalSession::failure(const char* member, int status, const sd_bus_error* error) {
  if (connectionGone(status) || sessionGone(error)) lost_ = true;
  if (lost_) return Error::backendUnavailable("the desktop portal's session ended: the session bus or the portal went away");
  return Error::platform(std::string(member) + ": " + describeBusError(status, error));
}

// The probes run before anything that can show a dialog, so the user is not asked when the portal
// lacks a needed interface. If a later step fails, destroying the unique_ptr closes the sessions
// opened so far and the bus.
Result<std::unique_ptr<PortalSession>> PortalSession::open(bool openInputNow, bool openCaptureNow) {
  if (auto library = requireLibrary(Lib::systemd, kWhat); !library) return library.error();
  sd_bus* bus = nullptr;
  if (int status = sd().sd_bus_open_user(&bus); status < 0) {
    return Error::backendUnavailable(std::string("desktop portal: no D-Bus session bus (") + std::strerror(-status) +
                                     ")");
  }
  // From here on the session owns the bus, and each early return releases it.
  std::unique_ptr<PortalSession> session(new PortalSession(bus));
  std::uint32_t devices = 0;
  std::uint32_t remoteDesktopVersion = 0;
  if (portalUintProperty(bus, kRemoteDesktop, "version", remoteDesktopVersion, kProbeTimeoutUs) < 0 ||
      portalUintProperty(bus, kRemoteDesktop, "AvailableDeviceTypes", devices, kProbeTimeoutUs) < 0 ||
      (devices & (kDeviceKeyboard | kDevicePointer)) != (kDeviceKeyboard | kDevicePointer)) {
    return Error::backendUnavailable(
        "desktop portal: org.freedesktop.portal.Desktop on the session bus offers no RemoteDesktop with keyboard "
        "and pointer");
  }
  // Kept in the session because request() picks the SelectSources options by them.
  if (portalUintProperty(bus, kScreenCast, "version", session->screenCastVersion_, kProbeTimeoutUs) < 0 ||
      portalUintProperty(bus, kScreenCast, "AvailableCursorModes", session->cursorModes_, kProbeTimeoutUs) < 0) {
    return Error::backendUnavailable("desktop portal: org.freedesktop.portal.Desktop offers no ScreenCast");
  }
  {
    BusError error;
    Message reply;
    // Signals carry the sender's unique name, such as ":1.7", not the well-known one, so the owner
    // is looked up for onResponse to compare with. The probes above come first and may have
    // started the portal, so by now the name has an owner. A portal that restarts gets another
    // unique name, and its signals no longer match.
    int status = sd().sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         "GetNameOwner", &error.error, &reply.message, "s", kPortal);
    const char* owner = nullptr;
    if (status < 0 || sd().sd_bus_message_read_basic(reply.message, 's', &owner) < 0 || owner == nullptr) {
      return session->failure("GetNameOwner", status, &error.error);
    }
    session->portalOwner_ = owner;
  }
  // The portal builds the path of a request from the caller's unique name, which lets request()
  // know the path before it makes the call. The loop below starts after the leading colon.
  const char* unique = nullptr;
  if (int status = sd().sd_bus_get_unique_name(bus, &unique); status < 0 || unique == nullptr) {
    return session->failure("sd_bus_get_unique_name", status, nullptr);
  }
  // ":1.42" is written "1_42" in request paths.
  for (const char* c = unique + 1; *c != '\0'; ++c) session->senderPart_ += *c == '.' ? '_' : *c;

  // Capture comes first, so with both flags set each gets a session of its own, and an error in
  // either one fails open() as a whole.
  if (openCaptureNow) {
    if (auto opened = session->openCapture(); !opened) return opened.error();
  }
  if (openInputNow) {
    if (auto opened = session->openInput(); !opened) return opened.error();
  }
  return session;
}

// A portal method returns only the path of a request; the outcome follows as a Response signal.
// This subscribes, calls, then runs the bus until the signal, an error or the deadline. A refusal
// is not an error here: it comes back as a nonzero `response`, which the caller has to check. A
// null dialogWhat means that no user is involved, which silences the notice and changes the error
// on timeout.
Result<PortalResults> PortalSession::request(const char* interface, const char* member,
                                             const std::string& sessionHandle, Kind kind,
                                             const std::string& restoreToken, std::chrono::milliseconds timeout,
                                             const char* dialogWhat) {
  // The counter keeps tokens distinct within the connection. For the sender ":1.42" and the token
  // "kestrow7" the path ends in "/request/1_42/kestrow7".
  const std::string token = "kestrow" + std::to_string(++nextToken_);
  std::string expected = "/org/freedesktop/portal/desktop/request/" + senderPart_ + "/" + token;
  // Lives on this stack frame while sd-bus holds a raw pointer to it, so the subscriptions must be
  // gone before the function returns.
  struct Pending {
    const PortalSession* session;
    std::string path;
    sd_bus_message* response = nullptr;
  } pending{this, expected};
  // Captures nothing, so that it converts to the plain C callback sd-bus expects; its state comes
  // through `data`. Returning 0 lets other handlers see the message too.
  auto onResponse = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
    auto& p = *static_cast<Pending*>(data);
    const char* sender = sd().sd_bus_message_get_sender(m);
    const char* path = sd().sd_bus_message_get_path(m);
    // Only the portal answers a request, and only on the request's own path.
    if (sender == nullptr || p.session->portalOwner_ != sender || path == nullptr || p.path != path) return 0;
    // The first answer is kept, with a reference of its own, because the message would otherwise
    // not outlive the callback.
    if (p.response == nullptr) p.response = sd().sd_bus_message_ref(m);
    return 0;
  };
  // Subscribed before the call, so that an answer that comes at once is seen.
  std::vector<sd_bus_slot*> slots(1, nullptr);
  // Needed on each way out once the subscription stands, and once only: the slot pointers are not
  // cleared after they are released.
  auto unsubscribe = [&] {
    for (sd_bus_slot* slot : slots) {
      if (slot != nullptr) sd().sd_bus_slot_unref(slot);
    }
    if (pending.response != nullptr) sd().sd_bus_message_unref(pending.response);
    pending.response = nullptr;
  };
  int status = sd().sd_bus_match_signal(bus_, &slots[0], portalOwner_.c_str(), expected.c_str(), kRequest, "Response",
                                        onResponse, &pending);
  if (status < 0) return failure("Request.Response", status, nullptr);

  Message call;
  Message reply;
  BusError error;
  const std::string name = std::string(std::strcmp(interface, kRemoteDesktop) == 0 ? "RemoteDesktop." : "ScreenCast.") + member;
  status = sd().sd_bus_message_new_method_call(bus_, &call.message, kPortal, kPortalPath, interface, member);
  sd_bus_message* m = call.message;
  const bool create = std::strcmp(member, "CreateSession") == 0;
  const bool start = std::strcmp(member, "Start") == 0;
  // The arguments depend on the method: CreateSession takes only the options, the Select calls put
  // the session handle before them, and Start has handle, parent window, options. Each step runs
  // only while `status` is still good, so the first failure is the one reported below.
  if (status >= 0 && !create) status = sd().sd_bus_message_append(m, "o", sessionHandle.c_str());
  if (status >= 0 && start) status = sd().sd_bus_message_append(m, "s", "");  // no parent window
  if (status >= 0) status = sd().sd_bus_message_open_container(m, 'a', "{sv}");
  if (status >= 0) status = appendEntry(m, "handle_token", "s", token.c_str());
  // One token can name both objects, because requests and sessions live under different paths.
  if (status >= 0 && create) status = appendEntry(m, "session_handle_token", "s", token.c_str());
  if (status >= 0 && std::strcmp(member, "SelectDevices") == 0) {
    status = appendEntry(m, "types", "u", kDeviceKeyboard | kDevicePointer);
  }
  // Input sessions come through here as well, with the handle of their RemoteDesktop session.
  if (status >= 0 && std::strcmp(member, "SelectSources") == 0) {
    status = appendEntry(m, "types", "u", kSourceMonitor);
    if (status >= 0) status = appendEntry(m, "multiple", "b", 1);
    // An embedded cursor is preferred, then a hidden one, and the option is left out if neither is
    // offered: modes 7 give 2, modes 1 give 1, and modes 4 send nothing.
    const std::uint32_t cursor = (cursorModes_ & kCursorEmbedded) != 0 ? kCursorEmbedded : kCursorHidden;
    if (status >= 0 && (cursorModes_ & cursor) != 0) status = appendEntry(m, "cursor_mode", "u", cursor);
    // A remote-desktop session cannot persist ("Remote desktop sessions
    // cannot persist"); a screen cast can from version 4 on.
    if (status >= 0 && kind == Kind::Capture && screenCastVersion_ >= 4) {
      status = appendEntry(m, "persist_mode", "u", kPersistUntilRevoked);
      if (status >= 0 && !restoreToken.empty()) status = appendEntry(m, "restore_token", "s", restoreToken.c_str());
    }
  }
  if (status >= 0) status = sd().sd_bus_message_close_container(m);
  // A timeout of 0 means sd-bus's default. It covers only the reply with the request path; the
  // wait for the user is timed separately below.
  if (status >= 0) status = sd().sd_bus_call(bus_, m, 0, &error.error, &reply.message);
  const char* handle = nullptr;
  if (status >= 0) status = sd().sd_bus_message_read_basic(reply.message, 'o', &handle);
  if (status < 0) {
    Error failed = failure(name.c_str(), status, &error.error);
    unsubscribe();
    return failed;
  }
  // A portal older than the handle_token option names another request path.
  if (handle != nullptr && expected != handle) {
    // onResponse compares with pending.path, so from now on only the path the portal named is
    // accepted, whichever subscription delivers the signal. The handle points into `reply`, hence
    // the copy.
    pending.path = handle;
    slots.push_back(nullptr);
    sd().sd_bus_match_signal(bus_, &slots.back(), portalOwner_.c_str(), handle, kRequest, "Response", onResponse,
                             &pending);
  }
  const std::string requestPath = pending.path;
  // Nothing blocks on the user without saying so: at once where a dialog is
  // sure to come, after a second where a kept token should have spared it.
  const auto began = std::chrono::steady_clock::now();
  // Measured on the steady clock, so a change of the system time neither shortens nor extends the
  // wait.
  const auto deadline = began + timeout;
  auto noticeAt = began + (kind == Kind::Capture && !restoreToken.empty() ? kTokenGrace : std::chrono::seconds(0));
  // A call without a dialog counts as announced already: nothing is printed, and the wait below
  // runs straight to the deadline.
  bool noticed = dialogWhat == nullptr;
  while (pending.response == nullptr) {
    if (!noticed && std::chrono::steady_clock::now() >= noticeAt) {
      // Seconds are rounded up, so 1500 ms is shown as 2 s and 120000 ms as 120 s.
      std::fprintf(stderr, "kestrow: waiting for the user to answer the desktop's %s dialog (at most %lld s)\n",
                   dialogWhat, static_cast<long long>((timeout.count() + 999) / 1000));
      noticed = true;
    }
    // Handles at most one piece of work and may run onResponse. A positive result means that more
    // can be queued, so the loop goes round again without waiting; the deadline is looked at only
    // once the queue is empty.
    const int processed = sd().sd_bus_process(bus_, nullptr);
    if (processed < 0) {
      unsubscribe();
      return failure(name.c_str(), processed, nullptr);
    }
    if (processed > 0) continue;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      // The dialog goes away with its request.
      BusError ignored;
      sd().sd_bus_call_method(bus_, kPortal, requestPath.c_str(), kRequest, "Close", &ignored.error, nullptr, "");
      unsubscribe();
      // The kind of error matters to the callers: openInput() and openCapture() remember
      // PermissionDenied and do not ask again, so an unanswered dialog counts as a refusal, while
      // a silent portal does not.
      if (dialogWhat == nullptr) return Error::platform(name + ": the desktop portal did not answer");
      return Error::permissionDenied("the user did not answer the desktop portal's " + std::string(dialogWhat) +
                                     " dialog within " + std::to_string((timeout.count() + 999) / 1000) + " s");
    }
    // Wakes up for the pending notice if that is due before the deadline.
    const auto until = noticed ? deadline : std::min(deadline, noticeAt);
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
    // noticeAt may have passed since it was checked above, which makes `left` negative. Cast to
    // unsigned, that would be an enormous wait, so at least 1 us is passed.
    if (int waited = sd().sd_bus_wait(bus_, static_cast<std::uint64_t>(std::max<std::int64_t>(left, 1))); waited < 0) {
      unsubscribe();
      return failure(name.c_str(), waited, nullptr);
    }
  }
  PortalResults results;
  // Has to precede unsubscribe(), which gives up the reference to the message; the results hold
  // copies of its strings.
  const int read = readResults(pending.response, results);
  unsubscribe();
  if (read < 0) return Error::platform(name + ": unexpected Response");
  return results;
}

// Runs the portal's sequence for one session: CreateSession, SelectDevices for input only,
// SelectSources, then Start, which shows the dialog. `started` is filled only on success.
Result<std::unique_ptr<PortalSession::Portal>> PortalSession::start(Kind kind, const std::string& restoreToken,
                                                                    PortalResults& started) {
  const bool input = kind == Kind::Input;
  const char* interface = input ? kRemoteDesktop : kScreenCast;
  const char* what = dialogOf(input);
  auto created = request(interface, "CreateSession", "", kind, "", kQuickAnswer, nullptr);
  if (!created) return created.error();
  if (created->response != 0 || created->sessionHandle.empty()) {
    return Error::platform(std::string(input ? "RemoteDesktop" : "ScreenCast") + ".CreateSession: refused (" +
                           std::to_string(created->response) + ")");
  }
  auto portal = std::make_unique<Portal>();
  portal->handle = created->sessionHandle;
  // Once the portal has handed out a handle, every failure leaves through here; otherwise the
  // portal would keep the session until the connection closes.
  auto fail = [&](Error error) -> Result<std::unique_ptr<Portal>> {
    closeSession(portal->handle);
    return error;
  };
  // No user is involved in the Select calls, so a refusal is a platform error and not a denied
  // permission. openCapture() relies on that to tell a rejected token from a user's no.
  auto selected = [&](const char* selectInterface, const char* member) -> Result<void> {
    auto answer = request(selectInterface, member, portal->handle, kind, restoreToken, kQuickAnswer, nullptr);
    if (!answer) return answer.error();
    if (answer->response != 0) {
      return Error::platform(std::string(member) + ": refused (" + std::to_string(answer->response) + ")");
    }
    return {};
  };
  if (input) {
    if (auto done = selected(kRemoteDesktop, "SelectDevices"); !done) return fail(done.error());
  }
  // For input too: the screen streams are what pointerAbsolute() refers to, and captureFrames()
  // can serve captures from them.
  if (auto done = selected(kScreenCast, "SelectSources"); !done) return fail(done.error());
  auto answer = request(interface, "Start", portal->handle, kind, restoreToken, portalDialogTimeout(), what);
  if (!answer) return fail(answer.error());
  // Response 1 is the user's cancel, any other nonzero value some other end of the dialog. Both
  // become PermissionDenied, so neither is asked again in this session.
  if (answer->response == 1) {
    return fail(Error::permissionDenied(std::string("the user refused the desktop portal's ") + what + " dialog"));
  }
  if (answer->response != 0) {
    return fail(Error::permissionDenied(std::string("the desktop portal's ") + what +
                                        " dialog was closed without the user's consent"));
  }
  if (input && (answer->devices & (kDeviceKeyboard | kDevicePointer)) != (kDeviceKeyboard | kDevicePointer)) {
    return fail(Error::permissionDenied(
        "the user shared the screen but did not allow remote interaction in the desktop portal's dialog"));
  }
  const std::vector<MonitorStream> monitors = monitorsOfStreams(answer->streams);
  // Also reached when streams were started but none of them reported a size.
  if (monitors.empty()) return fail(Error::platform(std::string(what) + ": the portal started no monitor stream"));
  const std::string handle = portal->handle;
  // The callback holds `this` and a copy of the handle, so the frame sources must not outlive this
  // PortalSession.
  portal->frames = std::make_unique<FrameSources>(monitors, [this, handle] { return openPipeWireRemote(handle); });
  started = std::move(*answer);
  return portal;
}

// Opens the session on first need and returns at once afterwards. A refusal is remembered and
// handed back without another dialog; other errors are not, so a later call may try again.
Result<void> PortalSession::openInput() {
  if (input_) return {};
  if (inputRefused_) return *inputRefused_;
  if (stopped_ || lost_) return failure("RemoteDesktop", -ENOTCONN, nullptr);
  PortalResults results;
  auto portal = start(Kind::Input, "", results);
  if (!portal) {
    if (portal.error().code == ErrorCode::PermissionDenied) inputRefused_ = portal.error();
    return portal.error();
  }
  // Stored before the Shift tap, because notify() refuses to send while input_ is empty.
  input_ = std::move(portal).value();
  // The seat gains its keyboard with its first key, and clients bind it a
  // moment later: a Shift tap first, as on GNOME's own services.
  if (auto tap = keycode(kEvdevLeftShift, true); !tap) return tap;
  if (auto tap = keycode(kEvdevLeftShift, false); !tap) return tap;
  // Only the moment is noted here. prepareKeys() sleeps off what is left of it, so time spent
  // elsewhere counts towards the delay.
  settledAt_ = std::chrono::steady_clock::now() + kPrimingSettle;
  return {};
}

// Follows the pattern of openInput(), with a stored token added that can spare the user the
// dialog.
Result<void> PortalSession::openCapture() {
  if (capture_) return {};
  if (captureRefused_) return *captureRefused_;
  if (stopped_ || lost_) return failure("ScreenCast", -ENOTCONN, nullptr);
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  // The token is stored under a name made from the desktop's, with an unset variable treated as an
  // empty one. It is read only from ScreenCast version 4 on, since request() sends it only then.
  const std::string tokenName = screenCastTokenName(desktop != nullptr ? desktop : "");
  const std::string kept = screenCastVersion_ >= 4 ? readToken(tokenName).value_or("") : "";
  PortalResults results;
  auto portal = start(Kind::Capture, kept, results);
  // A denial is left out of the retry: it is the user's own answer, and asking again would put a
  // second dialog in front of them.
  if (!portal && !kept.empty() && portal.error().code != ErrorCode::PermissionDenied) {
    // The portal refused the token itself ("Restore token is not a valid
    // UUID string"): dropped, and asked for without it.
    dropToken(tokenName);
    // With no token passed, request() announces the dialog at once instead of after the grace
    // second.
    portal = start(Kind::Capture, "", results);
  }
  if (!portal) {
    // The kept token led to no screen cast (the portal forgot it, or the
    // user refused the dialog it came back with): the next session asks.
    if (!kept.empty()) dropToken(tokenName);
    if (portal.error().code == ErrorCode::PermissionDenied) captureRefused_ = portal.error();
    return portal.error();
  }
  capture_ = std::move(portal).value();
  // The portal hands out a new token each time; the old one is spent.
  if (!results.restoreToken.empty()) {
    (void)writeToken(tokenName, results.restoreToken);
  } else if (!kept.empty()) {
    // Reached when a token was used but no new one came back, so the next session asks the user
    // again.
    dropToken(tokenName);
  }
  return {};
}

// Called through the callback that start() gives to the frame sources. The caller owns the
// returned descriptor. Errors are reported as failed captures and leave lost_ untouched.
Result<int> PortalSession::openPipeWireRemote(const std::string& sessionHandle) {
  BusError error;
  Message reply;
  int status = sd().sd_bus_call_method(bus_, kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote", &error.error,
                                       &reply.message, "oa{sv}", sessionHandle.c_str(), 0);
  int fd = -1;
  if (status >= 0) status = sd().sd_bus_message_read_basic(reply.message, 'h', &fd);
  if (status < 0 || fd < 0) {
    return Error::captureFailed("ScreenCast.OpenPipeWireRemote: " + describeBusError(status, &error.error));
  }
  // The message owns its descriptor: PipeWire gets a copy of its own.
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return Error::captureFailed(std::string("ScreenCast.OpenPipeWireRemote: ") + std::strerror(errno));
  return copy;
}

// Used for cleaning up, so errors are ignored, and no call is made once the connection or the
// session is known to be lost.
void PortalSession::closeSession(const std::string& handle) {
  if (handle.empty() || lost_) return;
  BusError ignored;
  sd().sd_bus_call_method(bus_, kPortal, handle.c_str(), kSession, "Close", &ignored.error, nullptr, "");
}

// Can be called repeatedly; the destructor calls it as well. The connection itself stays open
// until then.
void PortalSession::stop() {
  if (stopped_) return;
  stopped_ = true;
  for (std::unique_ptr<Portal>* portal : {&input_, &capture_}) {
    if (!*portal) continue;
    (*portal)->frames.reset();
    // Comes after the frame sources are gone, so they are not left reading from a session that has
    // been closed.
    closeSession((*portal)->handle);
  }
}

// To be called before key events. It may block on the user's dialog, then for the rest of the
// settling time: 150 ms after the Shift tap it sleeps 50 ms, and after 200 ms not at all.
Result<void> PortalSession::prepareKeys() {
  if (auto opened = openInput(); !opened) return opened;
  const auto now = std::chrono::steady_clock::now();
  if (now < settledAt_) std::this_thread::sleep_for(settledAt_ - now);
  return {};
}

// A motion by zero does for the pointer what the Shift tap does for the keyboard, without moving
// it. Used first, this can wait out both delays, one after the other.
Result<void> PortalSession::preparePointer() {
  if (auto ready = prepareKeys(); !ready) return ready;
  if (!pointerPrimed_) {
    if (auto nudge = pointerRelative(0, 0); !nudge) return nudge;
    // Set only after the motion went through, so a failed one is tried again on the next call.
    pointerPrimed_ = true;
    pointerSettledAt_ = std::chrono::steady_clock::now() + kPrimingSettle;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < pointerSettledAt_) std::this_thread::sleep_for(pointerSettledAt_ - now);
  return {};
}

// Sends one input event and waits for the portal's reply. The session handle and an empty options
// dictionary are put in front, the 0 being its entry count, so `signature` has to start with
// "oa{sv}" and the rest has to match `args` in type and width, as they pass through C varargs.
template <typename... Args>
Result<void> PortalSession::notify(const char* member, const char* signature, Args... args) {
  const std::string name = std::string("RemoteDesktop.") + member;
  if (lost_ || stopped_) return failure(name.c_str(), -ENOTCONN, nullptr);
  if (!input_) return Error::platform(name + ": the remote-desktop session is not open");
  BusError error;
  const int status = sd().sd_bus_call_method(bus_, kPortal, kPortalPath, kRemoteDesktop, member, &error.error,
                                             nullptr, signature, input_->handle.c_str(), 0, args...);
  if (status < 0) return failure(name.c_str(), status, &error.error);
  return {};
}

// The casts follow the "iu" of the signature; the state is 1 for pressed and 0 for released.
Result<void> PortalSession::keycode(std::uint32_t evdevCode, bool pressed) {
  return notify("NotifyKeyboardKeycode", "oa{sv}iu", static_cast<std::int32_t>(evdevCode),
                static_cast<std::uint32_t>(pressed));
}

// Stops at the first event that fails; those before it have already taken effect.
Result<void> PortalSession::keysyms(const std::vector<std::pair<std::uint32_t, bool>>& events) {
  // One at a time: the portal handles its calls on threads of its own, and
  // calls sent without waiting reached the compositor out of order
  // ("Hello, protal!").
  for (const auto& [sym, pressed] : events) {
    if (auto sent = notify("NotifyKeyboardKeysym", "oa{sv}iu", static_cast<std::int32_t>(sym),
                           static_cast<std::uint32_t>(pressed));
        !sent) {
      return sent;
    }
  }
  return {};
}

Result<void> PortalSession::pointerButton(std::int32_t evdevButton, bool pressed) {
  return notify("NotifyPointerButton", "oa{sv}iu", evdevButton, static_cast<std::uint32_t>(pressed));
}
// The portal looks the node up among the streams of the input session, so `stream` has to come
// from pointerFrames() and not from a separate capture session.
Result<void> PortalSession::pointerAbsolute(const MonitorStream& stream, double x, double y) {
  return notify("NotifyPointerMotionAbsolute", "oa{sv}udd", stream.pipewireNode, x, y);
}
Result<void> PortalSession::pointerRelative(double dx, double dy) {
  return notify("NotifyPointerMotion", "oa{sv}dd", dx, dy);
}
// The portal's axis 0 scrolls vertically and axis 1 horizontally.
Result<void> PortalSession::axisDiscrete(std::uint32_t axisId, std::int32_t steps) {
  return notify("NotifyPointerAxisDiscrete", "oa{sv}ui", axisId, steps);
}
// Cannot go through notify(), which sends empty options, and so repeats its checks.
Result<void> PortalSession::axis(double dx, double dy, std::uint32_t) {
  // The portal's options carry only "finish"; a smooth amount is one event.
  const std::string name = "RemoteDesktop.NotifyPointerAxis";
  if (lost_ || stopped_) return failure(name.c_str(), -ENOTCONN, nullptr);
  if (!input_) return Error::platform(name + ": the remote-desktop session is not open");
  BusError error;
  // The options hold one entry here: the count 1, the key "finish", its type "b" and the value 1
  // for true.
  const int status = sd().sd_bus_call_method(bus_, kPortal, kPortalPath, kRemoteDesktop, "NotifyPointerAxis",
                                             &error.error, nullptr, "oa{sv}dd", input_->handle.c_str(), 1, "finish",
                                             "b", 1, dx, dy);
  if (status < 0) return failure(name.c_str(), status, &error.error);
  return {};
}

// A capture session wins if there is one. The pointer belongs to this object and is valid until
// stop() resets the frame sources.
Result<FrameSources*> PortalSession::captureFrames() {
  if (capture_) return capture_->frames.get();
  // Opened first, the input session's streams serve captures as well: no
  // second dialog.
  if (input_) return input_->frames.get();
  if (auto opened = openCapture(); !opened) return opened.error();
  return capture_->frames.get();
}

// Uses the input session even if a capture session exists, because absolute motion needs that
// session's own nodes.
Result<FrameSources*> PortalSession::pointerFrames() {
  if (auto opened = openInput(); !opened) return opened.error();
  return input_->frames.get();
}

// Built from the streams of the session in use, so the first call may bring up the screen-sharing
// dialog. The monitors keep the order and index of the frame sources.
Result<DisplayState> PortalSession::readDisplayState() {
  auto frames = captureFrames();
  if (!frames) return frames.error();
  DisplayState state;
  for (std::size_t i = 0; i < (*frames)->count(); ++i) state.monitors.push_back((*frames)->monitor(i).monitor);
  return state;
}

// A probe on a connection of its own that shows no dialog, as it only reads a property, for at
// most 3 s once connected. ScreenCast is not looked at, so open() can still fail after a true
// result.
bool portalOffersRemoteDesktop() {
  if (!requireLibrary(Lib::systemd, kWhat).ok()) return false;
  sd_bus* bus = nullptr;
  if (sd().sd_bus_open_user(&bus) < 0) return false;
  std::uint32_t devices = 0;
  const bool offered = portalUintProperty(bus, kRemoteDesktop, "AvailableDeviceTypes", devices, kProbeTimeoutUs) >= 0 &&
                       (devices & (kDeviceKeyboard | kDevicePointer)) == (kDeviceKeyboard | kDevicePointer);
  sd().sd_bus_flush_close_unref(bus);
  return offered;
}

}  // namespace kestrow::remote_desktop

/*
 * Lists and controls the compositor's windows through the foreign toplevel protocol, and uses
 * sway's IPC for what that protocol lacks: frames, process ids, moving and resizing. Listener
 * functions keep one Toplevel per window up to date whenever events are dispatched. The window
 * operations follow one path: lock the connection's mutex, call usable() to refresh the list and
 * drop closed windows, look the id up with find(), then act. Sway's windows carry other ids, so
 * matchSway() pairs the two lists by app id and title.
 */
#include "wayland/windows.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <cstring>

#include "wayland/monitor_stream.h"
#include "wayland/sway_ipc.h"

namespace kestrow::wayland {
namespace {

// Written straight into the Toplevel as it arrives; nothing is held back until the done event.
void onTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
  static_cast<Toplevel*>(data)->title = title;
}
void onAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
  static_cast<Toplevel*>(data)->appId = appId;
}
void onOutputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void onOutputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
// The event carries the full list of states that are set, so the flags are cleared first; a state
// missing from the list is thereby off. The array's size is in bytes: 8 bytes hold two states.
void onState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
  auto* t = static_cast<Toplevel*>(data);
  t->activated = false;
  t->minimized = false;
  t->maximized = false;
  const auto* values = static_cast<const std::uint32_t*>(states->data);
  for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
    if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) t->activated = true;
    if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED) t->minimized = true;
    if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MAXIMIZED) t->maximized = true;
  }
}
void onDone(void*, zwlr_foreign_toplevel_handle_v1*) {}
// Only marks the window. Freeing it here would pull the Toplevel from under change(), which holds
// a pointer while events are dispatched; usable() frees it later.
void onClosed(void* data, zwlr_foreign_toplevel_handle_v1*) { static_cast<Toplevel*>(data)->closed = true; }
void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
const zwlr_foreign_toplevel_handle_v1_listener kHandleListener = {onTitle, onAppId, onOutputEnter, onOutputLeave,
                                                                  onState, onDone,  onClosed,      onParent};

// data is the backend itself, passed when the constructor added the listener.
void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
  static_cast<WaylandWindowBackend*>(data)->added(handle);
}
void onFinished(void*, zwlr_foreign_toplevel_manager_v1*) {}
const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {onToplevel, onFinished};

// The one window of sway's tree with the toplevel's app id and title; none
// when several share them (nothing tells them apart then).
const SwayWindow* matchSway(const std::optional<std::vector<SwayWindow>>& sway, const Toplevel& t) {
  if (!sway) return nullptr;
  const SwayWindow* found = nullptr;
  for (const SwayWindow& w : *sway) {
    if (w.appId != t.appId || w.title != t.title) continue;
    // A second match makes the pairing ambiguous: two terminals with the same app id and title
    // both get no sway data, rather than one getting the other's frame.
    if (found != nullptr) return nullptr;
    found = &w;
  }
  return found;
}

}  // namespace

// Without the protocol the constructor stops before binding, and usable() then answers each
// operation with Unsupported. Otherwise the round trip brings in the windows that are already
// open.
WaylandWindowBackend::WaylandWindowBackend(WaylandConnection& connection) : connection_(connection) {
  const Globals& g = connection.globals();
  if (g.toplevelManagerName == 0) return;
  std::lock_guard lock(connection_.mutex());
  manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(
      wl_registry_bind(connection.registry(), g.toplevelManagerName, &zwlr_foreign_toplevel_manager_v1_interface,
                       std::min<std::uint32_t>(g.toplevelManagerVersion, 3)));
  // Added before events are next dispatched, so the announcements of existing windows are not
  // lost.
  zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &kManagerListener, this);
  (void)connection_.roundtrip();
}

// Takes the connection's mutex, so the connection must outlive this object. The handles go while
// the Toplevels their listeners point to still exist.
WaylandWindowBackend::~WaylandWindowBackend() {
  std::lock_guard lock(connection_.mutex());
  for (auto& t : toplevels_) zwlr_foreign_toplevel_handle_v1_destroy(t->handle);
  if (manager_ != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager_));
}

// Runs inside event dispatching, where the caller already holds the mutex; locking it here would
// deadlock. The id comes from a counter, so a closed window's id is not handed to the next one.
void WaylandWindowBackend::added(zwlr_foreign_toplevel_handle_v1* handle) {
  auto t = std::make_unique<Toplevel>();
  t->id = nextId_++;
  t->handle = handle;
  // Attached at once, because the title, app id and state follow as events on this handle and
  // would be dropped without a listener.
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, t.get());
  toplevels_.push_back(std::move(t));
}

// The caller must hold the mutex. Call this before find(): it frees the Toplevels of closed
// windows, so pointers from before it may dangle.
Result<void> WaylandWindowBackend::usable() {
  if (manager_ == nullptr) {
    return Error::unsupported("windows: the Wayland compositor \"" + connection_.displayName() +
                              "\" lists no windows (zwlr_foreign_toplevel_manager_v1)");
  }
  // What changed since the last call, closed windows gone.
  if (auto r = connection_.roundtrip(); !r) return r;
  // The predicate also destroys the handle of each window it removes; remove_if applies it exactly
  // once per element.
  auto gone = std::remove_if(toplevels_.begin(), toplevels_.end(), [](const std::unique_ptr<Toplevel>& t) {
    if (!t->closed) return false;
    zwlr_foreign_toplevel_handle_v1_destroy(t->handle);
    return true;
  });
  toplevels_.erase(gone, toplevels_.end());
  return {};
}

// Returns null for an unknown id. The pointer stays valid until usable() next runs.
Toplevel* WaylandWindowBackend::find(std::uint32_t id) {
  for (auto& t : toplevels_) {
    if (t->id == id) return t.get();
  }
  return nullptr;
}

// Windows come in the order the compositor announced them, which says nothing about stacking.
// Without a sway match the process id and frame keep their defaults.
Result<std::vector<backend::Window>> WaylandWindowBackend::enumerateWindows() {
  std::lock_guard lock(connection_.mutex());
  if (auto ok = usable(); !ok) return std::move(ok).error();
  // One snapshot serves the whole loop, and it is held in a local because matchSway() returns
  // pointers into it.
  const auto sway = swayWindows();
  std::vector<backend::Window> windows;
  for (const auto& t : toplevels_) {
    backend::Window w;
    w.id = t->id;
    w.title = t->title;
    w.applicationName = t->appId;
    if (const SwayWindow* known = matchSway(sway, *t)) {
      w.processId = known->processId;
      w.frame = known->frame;
    }
    windows.push_back(std::move(w));
  }
  return windows;
}

Result<LogicalRect> WaylandWindowBackend::windowFrame(std::uint32_t windowId) {
  std::lock_guard lock(connection_.mutex());
  if (auto ok = usable(); !ok) return std::move(ok).error();
  const Toplevel* t = find(windowId);
  if (t == nullptr) return Error::windowNotFound(windowId);
  if (const SwayWindow* known = matchSway(swayWindows(), *t)) return known->frame;
  return Error::unsupported(
      "window frames: the Wayland compositor tells other programs no window geometry (sway does, through its IPC "
      "socket SWAYSOCK, for windows that no other shares the title and app id with)");
}

// The protocol tells no stacking order, so the first window marked activated is taken as the
// topmost. With none activated the result is an empty optional, not an error.
Result<std::optional<std::uint32_t>> WaylandWindowBackend::topmostWindowId() {
  std::lock_guard lock(connection_.mutex());
  if (auto ok = usable(); !ok) return std::move(ok).error();
  for (const auto& t : toplevels_) {
    if (t->activated) return std::optional<std::uint32_t>(t->id);
  }
  return std::optional<std::uint32_t>();
}

Result<void> WaylandWindowBackend::activateApplicationForWindow(std::uint32_t windowId) {
  std::lock_guard lock(connection_.mutex());
  if (auto ok = usable(); !ok) return ok;
  Toplevel* t = find(windowId);
  // Also the answer for a window that has closed, since usable() has just removed it.
  if (t == nullptr) return Error::windowNotFound(windowId);
  // The activate request needs a seat as its argument, so there is nothing to send without one.
  if (connection_.globals().seat == nullptr) {
    return Error::unsupported("window activation: the Wayland compositor has no seat");
  }
  zwlr_foreign_toplevel_handle_v1_activate(t->handle, connection_.globals().seat);
  // Success means the compositor has handled the request, not that the window got the focus;
  // activeWindowId() tells that.
  return connection_.roundtrip();
}

// Takes no lock of its own: topmostWindowId() locks the mutex, which is not recursive.
Result<std::optional<std::uint32_t>> WaylandWindowBackend::activeWindowId() { return topmostWindowId(); }

// Sends a request, then waits for the window's state to show it: true once reached, false after
// about a second, an error if the connection fails or the window closes. The caller holds the
// mutex, so other users of the connection wait as long.
Result<bool> WaylandWindowBackend::change(std::uint32_t windowId, void (*request)(zwlr_foreign_toplevel_handle_v1*),
                                          bool (*reached)(const Toplevel&)) {
  if (auto ok = usable(); !ok) return std::move(ok).error();
  Toplevel* t = find(windowId);
  if (t == nullptr) return Error::windowNotFound(windowId);
  request(t->handle);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    // The first pass sends the request and dispatches its answers, so a quick compositor is done
    // without waiting. The Toplevel stays valid here because closing only sets its flag.
    if (auto r = connection_.roundtrip(); !r) return std::move(r).error();
    if (t->closed) return Error::windowNotFound(windowId);
    // Tested before the deadline, so a state reached in the last round still counts.
    if (reached(*t)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Sleeps until something arrives, 20 ms at most, so that the loop does not spin.
    if (auto r = connection_.dispatchFor(20); !r) return std::move(r).error();
  }
}

// A false from change() means the request went out but the state did not follow in time, so it
// becomes an error here; sending alone is not success.
Result<void> WaylandWindowBackend::minimizeWindow(std::uint32_t windowId) {
  std::lock_guard lock(connection_.mutex());
  auto done = change(windowId, zwlr_foreign_toplevel_handle_v1_set_minimized, [](const Toplevel& t) { return t.minimized; });
  if (!done.ok()) return std::move(done).error();
  if (!done.value()) return Error::platform("the Wayland compositor did not minimize the window (sway has no minimized windows)");
  return {};
}

Result<void> WaylandWindowBackend::maximizeWindow(std::uint32_t windowId) {
  std::lock_guard lock(connection_.mutex());
  auto done = change(windowId, zwlr_foreign_toplevel_handle_v1_set_maximized, [](const Toplevel& t) { return t.maximized; });
  if (!done.ok()) return std::move(done).error();
  if (!done.value()) return Error::platform("the Wayland compositor did not maximize the window (sway has no maximized windows)");
  return {};
}

// Clears both states and waits until both are gone. A window that was neither minimized nor
// maximized meets the condition on the first check.
Result<void> WaylandWindowBackend::restoreWindow(std::uint32_t windowId) {
  std::lock_guard lock(connection_.mutex());
  auto done = change(
      windowId,
      [](zwlr_foreign_toplevel_handle_v1* handle) {
        zwlr_foreign_toplevel_handle_v1_unset_minimized(handle);
        zwlr_foreign_toplevel_handle_v1_unset_maximized(handle);
      },
      [](const Toplevel& t) { return !t.minimized && !t.maximized; });
  if (!done.ok()) return std::move(done).error();
  if (!done.value()) return Error::platform("the Wayland compositor did not restore the window");
  return {};
}

// Shared by moving and resizing: finds sway's window for the id, sends one command built from its
// present frame, then polls sway until reached() accepts the new frame. what goes into the
// messages and must be "moved" for a move, as the timeout text is chosen by it.
Result<void> WaylandWindowBackend::swayPlace(std::uint32_t windowId, const char* what,
                                            const std::function<std::string(const LogicalRect& frame)>& command,
                                            bool (*reached)(const LogicalRect&, const LogicalRect&),
                                            const LogicalRect& wanted) {
  std::lock_guard lock(connection_.mutex());
  if (auto ok = usable(); !ok) return ok;
  const Toplevel* t = find(windowId);
  if (t == nullptr) return Error::windowNotFound(windowId);
  const auto sway = swayWindows();
  const SwayWindow* known = matchSway(sway, *t);
  if (known == nullptr) {
    return Error::unsupported(std::string(what) +
                              " windows: the Wayland protocols have no request for it (sway does it through its IPC "
                              "socket SWAYSOCK, for windows that no other shares the title and app id with)");
  }
  // Tiled windows get their place from sway's layout, so they are refused before a command is
  // sent.
  if (!known->floating) {
    return Error::platform(std::string("sway tiles this window; only floating windows can be ") + what +
                           " (make it floating first, e.g. swaymsg floating enable)");
  }
  // Copied because the loop below reads fresh snapshots. The container id still finds the window
  // if its title changes meanwhile, when matching by title would lose it.
  const std::int64_t container = known->containerId;
  const auto refused = swayCommand("[con_id=" + std::to_string(container) + "] " + command(known->frame));
  // Three outcomes: no value means no answer, a text is sway's reason for refusing, and an empty
  // text means accepted.
  if (!refused) return Error::platform("sway did not answer the command");
  if (!refused->empty()) return Error::platform("sway refused: " + *refused);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    // A snapshot that fails is not an error, just a try without a result. A window that closes
    // meanwhile is no longer found, so the wait runs into the deadline.
    if (const auto now = swayWindows()) {
      for (const SwayWindow& w : *now) {
        if (w.containerId == container && reached(w.frame, wanted)) return {};
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error::platform(std::string("sway did not ") + (std::string(what) == "moved" ? "move" : "resize") +
                             " the window as asked");
    }
    // The mutex stays locked during these pauses, so a slow sway holds up other users of the
    // connection for about a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Rounds to whole pixels first and waits for the rounded place: x = 10.6 sends 11 px and accepts a
// frame whose x is within one pixel of 11. The size in the wanted rectangle is a dummy, as only
// origins are compared.
Result<void> WaylandWindowBackend::moveWindow(std::uint32_t windowId, LogicalPoint topLeft) {
  const auto x = static_cast<long long>(std::lround(topLeft.x));
  const auto y = static_cast<long long>(std::lround(topLeft.y));
  return swayPlace(windowId, "moved",
                   [&](const LogicalRect&) {
                     return "move absolute position " + std::to_string(x) + " px " + std::to_string(y) + " px";
                   },
                   [](const LogicalRect& frame, const LogicalRect& want) {
                     return std::abs(frame.origin.x - want.origin.x) < 1 && std::abs(frame.origin.y - want.origin.y) < 1;
                   },
                   LogicalRect{{static_cast<double>(x), static_cast<double>(y)}, {0, 0}});
}

Result<void> WaylandWindowBackend::resizeWindow(std::uint32_t windowId, LogicalSize size) {
  // Checked before rounding, so a width of 0.6 is refused although it would round to 1.
  if (size.width < 1 || size.height < 1) return Error::invalidArgument("a window size must be at least one pixel");
  const auto w = static_cast<long long>(std::lround(size.width));
  const auto h = static_cast<long long>(std::lround(size.height));
  // sway keeps a resized window's centre; the top left stays where it was,
  // as on other window systems.
  return swayPlace(windowId, "resized",
                   [&](const LogicalRect& frame) {
                     // The comma chains both commands onto the same container. The position comes
                     // from the frame read before the resize, which is how the top left corner is
                     // kept.
                     return "resize set width " + std::to_string(w) + " px height " + std::to_string(h) +
                            " px, move absolute position " + std::to_string(std::lround(frame.origin.x)) + " px " +
                            std::to_string(std::lround(frame.origin.y)) + " px";
                   },
                   [](const LogicalRect& frame, const LogicalRect& want) {
                     // Compares the size alone; the wanted origin of 0,0 is a dummy.
                     return std::abs(frame.size.width - want.size.width) < 1 &&
                            std::abs(frame.size.height - want.size.height) < 1;
                   },
                   LogicalRect{{0, 0}, {static_cast<double>(w), static_cast<double>(h)}});
}

// Asks the window to close and returns once the compositor has handled the request. The program
// may still prompt or refuse, so the window stays listed until its closed event comes.
Result<void> WaylandWindowBackend::closeWindow(std::uint32_t windowId) {
  std::lock_guard lock(connection_.mutex());
  if (auto ok = usable(); !ok) return ok;
  Toplevel* t = find(windowId);
  if (t == nullptr) return Error::windowNotFound(windowId);
  zwlr_foreign_toplevel_handle_v1_close(t->handle);
  return connection_.roundtrip();
}

Result<std::unique_ptr<backend::IWindowStreamBackend>> WaylandWindowBackend::startStream(
    std::uint32_t, const backend::WindowStreamOptions& options, backend::FrameCallback onFrame,
    backend::StreamErrorCallback) {
  // Checked even though the call cannot succeed, so that bad options give their own error rather
  // than Unsupported.
  if (auto checked = backend::checkStreamOptions(options, onFrame); !checked) return std::move(checked).error();
  return Error::unsupported(
      "window streams: wlroots compositors copy whole outputs only (screencopy), no single window");
}

Result<std::unique_ptr<backend::IWindowStreamBackend>> WaylandWindowBackend::startMonitorStream(
    std::uint32_t displayId, const backend::WindowStreamOptions& options, backend::FrameCallback onFrame,
    backend::StreamErrorCallback onError) {
  // The check reads onFrame, so it has to come before the callback is moved into the stream.
  if (auto checked = backend::checkStreamOptions(options, onFrame); !checked) return std::move(checked).error();
  return startScreencopyStream(displayId, options, std::move(onFrame), std::move(onError));
}

}  // namespace kestrow::wayland

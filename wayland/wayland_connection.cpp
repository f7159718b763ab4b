/*
 * Opens the connection to the compositor, binds the globals the backend uses and keeps a record of
 * the outputs. Requests are queued by the library; answers come back through the listener tables,
 * whose functions write into Globals and Output through their data pointer. In this code they run
 * while roundtrip() or dispatchFor() dispatches events, so the recorded state is as fresh as the
 * last such call. The methods here do not lock the mutex themselves; that is left to the caller.
 */
#include "wayland/wayland_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

namespace kestrow::wayland {
namespace {

// Binds at the lower of the two versions: a seat offered at 9 and wanted at 5 is bound at 5, one
// offered at 3 at 3. Asking for more than was offered is a protocol error, and more than wanted
// could bring events the listener tables have no entry for.
template <typename T>
T* bind(wl_registry* registry, std::uint32_t name, const wl_interface& interface, std::uint32_t offered,
        std::uint32_t wanted) {
  return static_cast<T*>(wl_registry_bind(registry, name, &interface, std::min(offered, wanted)));
}

// data is the connection's Globals. An event carries the whole set of capabilities, so it replaces
// the old value and an unplugged device drops out.
void onSeatCapabilities(void* data, wl_seat*, std::uint32_t capabilities) {
  static_cast<Globals*>(data)->seatCapabilities = capabilities;
}
// Empty but needed: libwayland aborts when an event arrives whose listener entry is null.
void onSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {onSeatCapabilities, onSeatName};

void onGeometry(void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                const char*, const char*, std::int32_t transform) {
  static_cast<Output*>(data)->transform = transform;
}
// An output may announce several modes; those without the current flag are ignored so that they
// cannot overwrite the one in use.
void onMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* output = static_cast<Output*>(data);
  output->modeWidth = width;
  output->modeHeight = height;
}
void onOutputDone(void*, wl_output*) {}
void onScale(void* data, wl_output*, std::int32_t factor) { static_cast<Output*>(data)->scale = factor; }
// The assignment copies the text, which is needed because the event's arguments do not outlive the
// handler.
void onOutputName(void* data, wl_output*, const char* name) { static_cast<Output*>(data)->name = name; }
void onOutputDescription(void* data, wl_output*, const char* text) {
  static_cast<Output*>(data)->description = text;
}
const wl_output_listener kOutputListener = {onGeometry, onMode, onOutputDone, onScale, onOutputName,
                                            onOutputDescription};

void onLogicalPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto* output = static_cast<Output*>(data);
  output->x = x;
  output->y = y;
}
void onLogicalSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  auto* output = static_cast<Output*>(data);
  output->width = width;
  output->height = height;
  // From here on layoutBounds() uses the logical size instead of deriving one from mode and scale.
  output->logicalKnown = true;
}
void onXdgDone(void*, zxdg_output_v1*) {}
// Fills the name only when it is empty, while onOutputName overwrites it, so the wl_output name
// wins whichever event arrives first.
void onXdgName(void* data, zxdg_output_v1*, const char* name) {
  auto* output = static_cast<Output*>(data);
  if (output->name.empty()) output->name = name;
}
void onXdgDescription(void* data, zxdg_output_v1*, const char* text) {
  auto* output = static_cast<Output*>(data);
  if (output->description.empty()) output->description = text;
}
const zxdg_output_v1_listener kXdgOutputListener = {onLogicalPosition, onLogicalSize, onXdgDone, onXdgName,
                                                    onXdgDescription};

// Lambdas without captures convert to the plain function pointers the C table wants; they forward
// to static members, which can reach the connection's private state.
const wl_registry_listener kRegistryListener = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
      WaylandConnection::onGlobalThunk(data, registry, name, interface, version);
    },
    [](void* data, wl_registry* registry, std::uint32_t name) {
      WaylandConnection::onGlobalRemoveThunk(data, registry, name);
    },
};

}  // namespace

// The seconds are widened to 64 bits before the multiplication, then the sum is cut to 32 bits: 5
// s and 250000000 ns give 5250. The value wraps to 0 after about 49.7 days, so compare times by
// unsigned difference.
std::uint32_t eventTime() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

Result<std::unique_ptr<WaylandConnection>> WaylandConnection::open() {
  // This has to come first: the wl_ calls below go through the table it loads.
  auto library = processWaylandLibrary();
  if (!library.ok()) return std::move(library).error();
  const char* name = std::getenv("WAYLAND_DISPLAY");
  // wl_display_connect(nullptr) reads the variable itself and would fall back to "wayland-0" when
  // it is unset, so that case is refused here.
  if (name == nullptr || *name == '\0') {
    return Error::backendUnavailable("no Wayland compositor: WAYLAND_DISPLAY is not set");
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    return Error::backendUnavailable("cannot connect to Wayland compositor \"" + std::string(name) + "\"");
  }
  // The constructor is private, which rules out make_unique. Once the pointer owns the object, a
  // failed round trip below disconnects through the destructor.
  std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display, name));
  // Two round trips: the globals, then what the bound ones announce (the
  // outputs' modes and logical bounds, the seat's capabilities).
  if (auto first = connection->roundtrip(); !first) return std::move(first).error();
  if (auto second = connection->roundtrip(); !second) return std::move(second).error();
  return connection;
}

// Only queues the registry request; the globals arrive in open()'s first round trip. The listener
// keeps this, so the object must stay at its address.
WaylandConnection::WaylandConnection(wl_display* display, std::string name)
    : display_(display), displayName_(std::move(name)) {
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &kRegistryListener, this);
}

// Objects go before what they depend on: an output's xdg object before the output, and the display
// last because the other destroy calls still use it. The flush sends the destroy requests queued
// on the way.
WaylandConnection::~WaylandConnection() {
  // The proxies go with the display; the compositor frees its side when the
  // connection closes.
  for (auto& output : outputs_) {
    if (output->xdgOutput != nullptr) zxdg_output_v1_destroy(output->xdgOutput);
    wl_output_destroy(output->output);
  }
  if (globals_.xdgOutputs != nullptr) zxdg_output_manager_v1_destroy(globals_.xdgOutputs);
  if (globals_.screencopy != nullptr) zwlr_screencopy_manager_v1_destroy(globals_.screencopy);
  if (globals_.pointerManager != nullptr) zwlr_virtual_pointer_manager_v1_destroy(globals_.pointerManager);
  if (globals_.keyboardManager != nullptr) zwp_virtual_keyboard_manager_v1_destroy(globals_.keyboardManager);
  if (globals_.seat != nullptr) wl_seat_destroy(globals_.seat);
  if (globals_.shm != nullptr) wl_shm_destroy(globals_.shm);
  wl_registry_destroy(registry_);
  wl_display_flush(display_);
  wl_display_disconnect(display_);
}

// Runs once per announced global. For the single ones the null checks keep the first and ignore
// later duplicates, while each wl_output is added. Interfaces not named here are skipped.
void WaylandConnection::onGlobalThunk(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                                      std::uint32_t version) {
  auto* self = static_cast<WaylandConnection*>(data);
  const std::string_view which = interface;
  Globals& g = self->globals_;
  if (which == "wl_shm" && g.shm == nullptr) {
    g.shm = bind<wl_shm>(registry, name, wl_shm_interface, version, 1);
  } else if (which == "wl_seat" && g.seat == nullptr) {
    g.seat = bind<wl_seat>(registry, name, wl_seat_interface, version, 5);
    wl_seat_add_listener(g.seat, &kSeatListener, &g);
  } else if (which == "zwp_virtual_keyboard_manager_v1" && g.keyboardManager == nullptr) {
    g.keyboardManager =
        bind<zwp_virtual_keyboard_manager_v1>(registry, name, zwp_virtual_keyboard_manager_v1_interface, version, 1);
  } else if (which == "zwlr_virtual_pointer_manager_v1" && g.pointerManager == nullptr) {
    g.pointerManager =
        bind<zwlr_virtual_pointer_manager_v1>(registry, name, zwlr_virtual_pointer_manager_v1_interface, version, 2);
  } else if (which == "zwlr_screencopy_manager_v1" && g.screencopy == nullptr) {
    g.screencopy = bind<zwlr_screencopy_manager_v1>(registry, name, zwlr_screencopy_manager_v1_interface, version, 3);
  } else if (which == "zwlr_foreign_toplevel_manager_v1" && g.toplevelManagerName == 0) {
    // Recorded, not bound: binding starts the stream of window events, and WaylandWindowBackend
    // has its listener ready only later. Name 0 means none was seen.
    g.toplevelManagerName = name;
    g.toplevelManagerVersion = version;
  } else if (which == "zxdg_output_manager_v1" && g.xdgOutputs == nullptr) {
    g.xdgOutputs = bind<zxdg_output_manager_v1>(registry, name, zxdg_output_manager_v1_interface, version, 3);
    // Outputs announced before this manager could not get their xdg object in addOutput(), so they
    // catch up here; later ones get it there.
    for (auto& output : self->outputs_) self->watchOutput(*output);
  } else if (which == "wl_output") {
    self->addOutput(name, version);
  }
}

// Handles outputs only: the name of another global matches no entry and is ignored. Pointers to
// the removed Output are dangling after this, so do not keep them across a dispatch.
void WaylandConnection::onGlobalRemoveThunk(void* data, wl_registry*, std::uint32_t name) {
  auto* self = static_cast<WaylandConnection*>(data);
  auto& outputs = self->outputs_;
  auto it = std::find_if(outputs.begin(), outputs.end(), [&](const auto& o) { return o->globalName == name; });
  if (it == outputs.end()) return;
  // Both proxies carry the Output's address as listener data, so they are destroyed before erase()
  // frees it.
  if ((*it)->xdgOutput != nullptr) zxdg_output_v1_destroy((*it)->xdgOutput);
  wl_output_destroy((*it)->output);
  outputs.erase(it);
}

void WaylandConnection::addOutput(std::uint32_t name, std::uint32_t version) {
  auto output = std::make_unique<Output>();
  output->globalName = name;
  output->output = bind<wl_output>(registry_, name, wl_output_interface, version, 4);
  // The listener gets the heap address, which stays the same when the unique_ptr moves into the
  // vector and when the vector grows.
  wl_output_add_listener(output->output, &kOutputListener, output.get());
  watchOutput(*output);
  outputs_.push_back(std::move(output));
}

// Does nothing without the manager or when the xdg object exists, so both callers may call it in
// whatever order the globals come.
void WaylandConnection::watchOutput(Output& output) {
  if (globals_.xdgOutputs == nullptr || output.xdgOutput != nullptr) return;
  output.xdgOutput = zxdg_output_manager_v1_get_xdg_output(globals_.xdgOutputs, output.output);
  zxdg_output_v1_add_listener(output.xdgOutput, &kXdgOutputListener, &output);
}

// Outputs of 1920x1080 at (0,0) and 1280x1024 at (1920,0) give left 0, right 3200, top 0, bottom
// 1080: a box of 3200x1080 at the origin. The origin can be negative.
LogicalRect WaylandConnection::layoutBounds() const {
  if (outputs_.empty()) return {};
  // The starting values are the extremes, so the first output replaces them. lowest() is needed
  // for the maxima, since min() of a double is a tiny positive number.
  double left = std::numeric_limits<double>::max();
  double top = left;
  double right = std::numeric_limits<double>::lowest();
  double bottom = right;
  for (const auto& o : outputs_) {
    // Without xdg-output the mode over the scale is the best guess of the size.
    const double width = o->logicalKnown ? o->width : o->modeWidth / std::max(1, o->scale);
    const double height = o->logicalKnown ? o->height : o->modeHeight / std::max(1, o->scale);
    left = std::min(left, double(o->x));
    top = std::min(top, double(o->y));
    right = std::max(right, o->x + width);
    bottom = std::max(bottom, o->y + height);
  }
  return {{left, top}, {right - left, bottom - top}};
}

// libwayland keeps a fatal display error for good, so once this fails it keeps failing, and a new
// connection is needed.
Result<void> WaylandConnection::ensureAlive() const {
  if (wl_display_get_error(display_) != 0) {
    return Error::backendUnavailable("the connection to Wayland compositor \"" + displayName_ + "\" was lost");
  }
  return {};
}

Result<void> WaylandConnection::flush() {
  // A connection with an error fails every flush: no separate check.
  while (wl_display_flush(display_) < 0) {
    if (errno == EAGAIN) {
      // The socket is full: wait until the compositor has read some.
      pollfd fd{wl_display_get_fd(display_), POLLOUT, 0};
      if (poll(&fd, 1, 1000) < 0 && errno != EINTR) break;
      continue;
    }
    if (errno == EINTR) continue;
    return Error::backendUnavailable("the connection to Wayland compositor \"" + displayName_ + "\" was lost");
  }
  return {};
}

// Listeners run inside this call, so outputs may be added or freed by the time it returns.
Result<void> WaylandConnection::roundtrip() {
  if (auto alive = ensureAlive(); !alive) return alive;
  if (wl_display_roundtrip(display_) < 0) {
    return Error::backendUnavailable("the connection to Wayland compositor \"" + displayName_ + "\" was lost");
  }
  return {};
}

// Waits at most once, so it can return early or with nothing dispatched; callers check their own
// condition and call again.
Result<void> WaylandConnection::dispatchFor(int timeoutMs) {
  if (auto flushed = flush(); !flushed) return flushed;
  // prepare_read fails while events are still queued, so they are dispatched until it succeeds.
  // After that the read must be ended by read_events or cancel_read, or other reading threads
  // would block.
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) return ensureAlive();
  }
  pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
  const int ready = poll(&fd, 1, timeoutMs);
  if (ready > 0) {
    if (wl_display_read_events(display_) < 0) return ensureAlive();
  } else {
    wl_display_cancel_read(display_);
  }
  if (wl_display_dispatch_pending(display_) < 0) return ensureAlive();
  return ensureAlive();
}

}  // namespace kestrow::wayland

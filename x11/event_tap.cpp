#include "x11/event_tap.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <string>
#include <chrono>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "x11/event_tap_translate.h"
#include "x11/keymap.h"
#include "x11/display_geometry.h"
#include "x11/x11_connection.h"

// X headers after the core ones: their macros clash with core names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include "x11/x11_library.h"

namespace kestrow::x11 {
namespace {

// How long a raw motion waits for its slave device's motion event before it
// is reported with the last known position. The two are sent together, so
// this only runs out when another client grabbed the slave device.
constexpr int kPairingWaitMs = 10;

struct SlaveAxes {
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
};

// Everything one recording needs, alive only inside start().
class Recorder {
 public:
  Recorder(X11Connection& connection, int xiOpcode, backend::EventCallback& callback)
      : connection_(connection),
        display_(connection.display()),
        xiOpcode_(xiOpcode),
        callback_(callback),
        geometry_(connection) {
    const int screen = DefaultScreen(display_);
    root_ = RootWindow(display_, screen);
    rootWidth_ = DisplayWidth(display_, screen);
    rootHeight_ = DisplayHeight(display_, screen);
  }

  void prepare() {
    readKeymapNames();
    readSlaves();
    Window rootReturn = 0;
    Window child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    if (XQueryPointer(display_, root_, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask) != 0) {
      lastX_ = rootX;
      lastY_ = rootY;
    }
  }

  // Handles one event from the queue.
  void handle(XEvent& event) {
    geometry_.notice(event);
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      readKeymapNames();
      return;
    }
    if (event.type != GenericEvent || event.xcookie.extension != xiOpcode_) return;
    if (XGetEventData(display_, &event.xcookie) == 0) return;
    // Freed also when the callback throws (the recording then ends).
    struct FreeEventData {
      Display* display;
      XGenericEventCookie* cookie;
      ~FreeEventData() { XFreeEventData(display, cookie); }
    } freeEventData{display_, &event.xcookie};
    const int type = event.xcookie.evtype;
    switch (type) {
      case XI_RawMotion:
        onRawMotion(*static_cast<XIRawEvent*>(event.xcookie.data));
        break;
      case XI_Motion:
        onDeviceMotion(*static_cast<XIDeviceEvent*>(event.xcookie.data));
        break;
      case XI_RawKeyPress:
      case XI_RawKeyRelease: {
        flushPendingMotion();
        const auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
        const int code = raw->detail;
        Key key = keys_.keyFor(code);
        if (key != Key::Unknown) deliver(InputEvent{KeyEvent{key, type == XI_RawKeyPress}});
        break;
      }
      case XI_RawButtonPress:
      case XI_RawButtonRelease: {
        flushPendingMotion();
        const auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
        if (auto translated = translateButton(raw->detail, type == XI_RawButtonPress, position())) {
          deliver(*translated);
        }
        break;
      }
      case XI_HierarchyChanged:
        readSlaves();
        break;
      default:
        break;
    }
  }

  bool motionPending() const { return pendingSource_.has_value(); }

  // A raw motion whose partner never came: reported where the pointer was
  // last seen.
  void flushPendingMotion() {
    if (!pendingSource_) return;
    pendingSource_.reset();
    deliver(InputEvent{MouseMoveEvent{position()}});
  }

  // The pairing wait ran out. On a loaded machine the partner may only be
  // late: a round trip brings every event the server sent before it, which
  // pairs as usual. If it still does not come (another client grabbed the
  // device), the motion is reported where the server says the pointer is.
  void resolvePendingMotion() {
    if (!pendingSource_) return;
    Window rootReturn = 0;
    Window child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    const bool queried =
        XQueryPointer(display_, root_, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask) != 0;
    while (pendingSource_ && XEventsQueued(display_, QueuedAlready) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
    if (!pendingSource_) return;
    if (queried) {
      lastX_ = rootX;
      lastY_ = rootY;
    }
    flushPendingMotion();
  }

 private:
  void onRawMotion(const XIRawEvent& raw) {
    // Motion that moves only scroll axes is wheel input, which arrives again
    // as wheel buttons.
    if (!XIMaskIsSet(raw.valuators.mask, 0) && !XIMaskIsSet(raw.valuators.mask, 1)) return;
    flushPendingMotion();
    pendingSource_ = raw.sourceid;
  }

  void onDeviceMotion(const XIDeviceEvent& event) {
    auto slave = slaves_.find(event.deviceid);
    if (slave == slaves_.end() || event.sourceid != event.deviceid) return;  // master events are not complete
    // The valuators hold the position after this motion; the event's own
    // root fields still show the position before it.
    const double* value = event.valuators.values;
    for (int axis = 0; axis < event.valuators.mask_len * 8 && axis < 2; ++axis) {
      if (!XIMaskIsSet(event.valuators.mask, axis)) continue;
      if (axis == 0) {
        lastX_ = axisToRoot(*value, slave->second.minX, slave->second.maxX, rootWidth_);
      } else {
        lastY_ = axisToRoot(*value, slave->second.minY, slave->second.maxY, rootHeight_);
      }
      ++value;
    }
    if (pendingSource_ && *pendingSource_ == event.sourceid) {
      pendingSource_.reset();
      deliver(InputEvent{MouseMoveEvent{position()}});
    }
  }

  LogicalPoint position() { return geometry_.toLogical(lastX_, lastY_); }

  void deliver(const InputEvent& event) { callback_(event); }

  // The same table the keyboard presses keys by; a failed read keeps the last one.
  void readKeymapNames() {
    if (auto keys = Keymap::readKeyCodes(connection_); keys.ok()) keys_ = std::move(keys).value();
  }

  void readSlaves() {
    slaves_.clear();
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    if (devices == nullptr) return;
    for (int i = 0; i < count; ++i) {
      const XIDeviceInfo& device = devices[i];
      if (device.use != XISlavePointer) continue;
      SlaveAxes axes;
      for (int c = 0; c < device.num_classes; ++c) {
        if (device.classes[c]->type != XIValuatorClass) continue;
        const auto* valuator = reinterpret_cast<const XIValuatorClassInfo*>(device.classes[c]);
        if (valuator->mode != XIModeAbsolute) continue;  // relative axes count root pixels
        if (valuator->number == 0) {
          axes.minX = valuator->min;
          axes.maxX = valuator->max;
        } else if (valuator->number == 1) {
          axes.minY = valuator->min;
          axes.maxY = valuator->max;
        }
      }
      slaves_[device.deviceid] = axes;
    }
    XIFreeDeviceInfo(devices);
  }

  X11Connection& connection_;
  Display* display_;
  int xiOpcode_;
  backend::EventCallback& callback_;
  Window root_ = 0;
  std::int32_t rootWidth_ = 0;
  std::int32_t rootHeight_ = 0;
  DisplayGeometry geometry_;
  double lastX_ = 0;
  double lastY_ = 0;
  std::optional<int> pendingSource_;
  KeyCodeTable keys_;
  std::unordered_map<int, SlaveAxes> slaves_;
};

Result<void> selectInput(X11Connection& connection) {
  Display* display = connection.display();
  const Window root = DefaultRootWindow(display);
  unsigned char rawBits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(rawBits, XI_RawKeyPress);
  XISetMask(rawBits, XI_RawKeyRelease);
  XISetMask(rawBits, XI_RawButtonPress);
  XISetMask(rawBits, XI_RawButtonRelease);
  XISetMask(rawBits, XI_RawMotion);
  unsigned char deviceBits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(deviceBits, XI_Motion);
  XISetMask(deviceBits, XI_HierarchyChanged);
  // Raw events of the masters: each input once, whatever device made it.
  // Motion events of every device: the slaves' ones carry the position.
  XIEventMask masks[2] = {{XIAllMasterDevices, sizeof rawBits, rawBits}, {XIAllDevices, sizeof deviceBits, deviceBits}};
  return connection.checked("XISelectEvents", [&] { XISelectEvents(display, root, masks, 2); });
}

void drain(int fd) {
  std::uint64_t count = 0;
  while (read(fd, &count, sizeof count) > 0) {
  }
}

}  // namespace

X11EventTapBackend::X11EventTapBackend(std::string displayName) : displayName_(std::move(displayName)) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

X11EventTapBackend::~X11EventTapBackend() {
  if (wakeFd_ >= 0) close(wakeFd_);
}

Result<void> X11EventTapBackend::start(backend::EventCallback callback) {
  const std::uint64_t generation = generations_.fetch_add(1) + 1;
  activeGeneration_.store(generation);
  // A wake left behind by a stop aimed at an earlier recording goes; one
  // aimed at this recording has stored its generation before waking.
  if (wakeFd_ >= 0) drain(wakeFd_);
  struct EndGeneration {
    X11EventTapBackend& tap;
    ~EndGeneration() {
      tap.running_.store(false);
      tap.activeGeneration_.store(0);
    }
  } endGeneration{*this};
  if (wakeFd_ < 0) return Error::platform("eventfd failed; event recording cannot be woken");
  // The recording thread is not the caller's to crash: an allocation failure
  // (the callback copies every event) ends this recording with an error.
  try {
    return record(std::move(callback), generation);
  } catch (const std::exception& failure) {
    return Error::platform(std::string("event recording ended: ") + failure.what());
  }
}

Result<void> X11EventTapBackend::record(backend::EventCallback callback, std::uint64_t generation) {
  const auto stopped = [&] { return stoppedGeneration_.load() == generation; };
  auto opened = X11Connection::open(displayName_);
  if (!opened) return std::move(opened).error();
  X11Connection& connection = **opened;
  Display* display = connection.display();

  if (!x11().hasXInput2) {
    return Error::unsupported("event recording needs libXi.so.6 (Debian package libxi6), which cannot be loaded");
  }
  int xiOpcode = 0, firstEvent = 0, firstError = 0;
  if (XQueryExtension(display, "XInputExtension", &xiOpcode, &firstEvent, &firstError) == 0) {
    return Error::unsupported("event recording needs the X Input extension, which the server lacks");
  }
  int major = 2, minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
    return Error::unsupported("event recording needs X Input 2.1 or later on the server");
  }
  if (auto selected = selectInput(connection); !selected) return selected;

  Recorder recorder(connection, xiOpcode, callback);
  recorder.prepare();
  if (auto alive = connection.ensureAlive(); !alive) return alive;

  running_.store(true);
  const int xFd = ConnectionNumber(display);
  while (!stopped()) {
    // Events already read (by a round trip above or the last read) first:
    // poll only sees what is still in the socket.
    while (XEventsQueued(display, QueuedAfterReading) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      recorder.handle(event);
      if (stopped()) break;
    }
    if (connection.lost()) break;
    if (stopped()) break;
    pollfd fds[2] = {{xFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = poll(fds, 2, recorder.motionPending() ? kPairingWaitMs : -1);
    if (ready < 0 && errno != EINTR) return Error::platform("poll failed while recording");
    if (ready == 0) recorder.resolvePendingMotion();
    // Read before the generation is checked again: stop() stores it first.
    if ((fds[1].revents & POLLIN) != 0) drain(wakeFd_);
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0 && (fds[0].revents & POLLIN) == 0) {
      // Let Xlib notice the closed socket, which marks the connection lost.
      XEventsQueued(display, QueuedAfterReading);
      if (connection.lost()) break;
    }
  }
  recorder.flushPendingMotion();
  if (auto alive = connection.ensureAlive(); !alive) return alive;
  return {};
}

void X11EventTapBackend::stop() {
  const std::uint64_t active = activeGeneration_.load();
  if (active == 0) return;  // nothing records: nothing to end
  stoppedGeneration_.store(active);
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    ssize_t written = write(wakeFd_, &one, sizeof one);
    (void)written;  // a full counter still wakes the poll
  }
}

bool X11EventTapBackend::isRunning() const { return running_.load(); }

}  // namespace kestrow::x11

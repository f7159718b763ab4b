#include "x11/display_geometry.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

// X headers after the core ones: their macros clash with core names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include "x11/x11_library.h"

namespace kestrow::x11 {
namespace {

// Notifications are looked for at most this often while calls follow each
// other closely: a look costs a system call, a scale change is rare.
constexpr auto kLookInterval = std::chrono::milliseconds(20);
constexpr std::string_view kWindowScaleName = "Gdk/WindowScalingFactor";
constexpr std::int32_t kMaxWindowScale = 16;

// Reads the XSETTINGS wire format: a byte-order byte, the serial, the count,
// then each setting as type, name and value, everything padded to 4 bytes.
class SettingsReader {
 public:
  explicit SettingsReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool skip(std::size_t count) {
    if (bytes_.size() - at_ < count) return false;
    at_ += count;
    return true;
  }
  std::optional<std::uint32_t> card(std::size_t width) {
    if (bytes_.size() - at_ < width) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const std::uint32_t byte = bytes_[at_ + (msbFirst_ ? i : width - 1 - i)];
      value = (value << 8) | byte;
    }
    at_ += width;
    return value;
  }
  std::optional<std::string_view> text(std::size_t length) {
    if (bytes_.size() - at_ < length) return std::nullopt;
    std::string_view value(reinterpret_cast<const char*>(bytes_.data() + at_), length);
    at_ += length;
    if (!skip((4 - length % 4) % 4)) return std::nullopt;
    return value;
  }
  void setMsbFirst(bool msb) { msbFirst_ = msb; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool msbFirst_ = false;
};

std::vector<std::uint8_t> propertyBytes(Display* display, Window window, Atom property) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<std::uint8_t> bytes;
  if (XGetWindowProperty(display, window, property, 0, 1 << 16, False, AnyPropertyType, &actualType, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 8) bytes.assign(data, data + count);
    XFree(data);
  }
  return bytes;
}

}  // namespace

std::optional<double> windowScaleFromXsettings(std::span<const std::uint8_t> settings) {
  SettingsReader reader(settings);
  auto order = reader.card(1);
  if (!order || *order > 1) return std::nullopt;
  reader.setMsbFirst(*order == 1);
  if (!reader.skip(3)) return std::nullopt;
  auto serial = reader.card(4);
  auto count = reader.card(4);
  if (!serial || !count) return std::nullopt;
  std::optional<double> scale;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto type = reader.card(1);
    if (!type || !reader.skip(1)) return std::nullopt;
    auto nameLength = reader.card(2);
    if (!nameLength) return std::nullopt;
    auto name = reader.text(*nameLength);
    if (!name || !reader.card(4)) return std::nullopt;  // the setting's last-change serial
    switch (*type) {
      case 0: {  // integer
        auto value = reader.card(4);
        if (!value) return std::nullopt;
        if (*name == kWindowScaleName) {
          const auto signedValue = static_cast<std::int32_t>(*value);
          scale = signedValue >= 1 && signedValue <= kMaxWindowScale ? std::optional<double>(signedValue)
                                                                     : std::nullopt;
        }
        break;
      }
      case 1: {  // string
        auto length = reader.card(4);
        if (!length || !reader.text(*length)) return std::nullopt;
        break;
      }
      case 2:  // colour: four 16-bit channels
        if (!reader.skip(8)) return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
  }
  return scale;
}

LogicalPoint toLogical(double physicalX, double physicalY, double scale) noexcept {
  return LogicalPoint{physicalX / scale, physicalY / scale};
}

LogicalRect toLogical(const PhysicalRect& rect, double scale) noexcept {
  return LogicalRect{{rect.origin.x / scale, rect.origin.y / scale},
                     {rect.size.width / scale, rect.size.height / scale}};
}

std::int32_t toRootPixel(double logical, double scale) noexcept {
  const double value = logical * scale;
  if (!std::isfinite(value)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::round(value), -32768.0, 32767.0));
}

std::optional<WindowRect> readWindowRect(Display* display, unsigned long window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = 0;
  if (XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child) == 0) return std::nullopt;
  return WindowRect{PhysicalRect{{x, y}, {attributes.width, attributes.height}},
                    attributes.map_state == IsViewable};
}

Result<PhysicalSize> readRootSize(X11Connection& connection, unsigned long root) {
  Window rootReturn = 0;
  int x = 0;
  int y = 0;
  unsigned int width = 0;
  unsigned int height = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  if (XGetGeometry(connection.display(), root, &rootReturn, &x, &y, &width, &height, &border, &depth) == 0) {
    if (auto alive = connection.ensureAlive(); !alive) return std::move(alive).error();
    return Error::captureFailed("cannot read the size of the root window");
  }
  return PhysicalSize{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

DisplayGeometry::DisplayGeometry(X11Connection& connection) : connection_(connection) {
  if (connection_.lost()) return;
  Display* display = connection_.display();
  const int screen = DefaultScreen(display);
  root_ = RootWindow(display, screen);
  const std::string selection = "_XSETTINGS_S" + std::to_string(screen);
  selection_ = XInternAtom(display, selection.c_str(), False);
  settingsAtom_ = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  managerAtom_ = XInternAtom(display, "MANAGER", False);
  // A new settings manager announces itself with a MANAGER message to the
  // root's StructureNotify listeners. Our mask on the root is our own: other
  // clients' selections stay as they are.
  XWindowAttributes attributes;
  long mask = StructureNotifyMask;
  if (XGetWindowAttributes(display, root_, &attributes) != 0) mask |= attributes.your_event_mask;
  XSelectInput(display, root_, mask);
}

void DisplayGeometry::findManager() {
  Display* display = connection_.display();
  manager_ = XGetSelectionOwner(display, selection_);
  // The manager may go away at any moment: a BadWindow here is dropped by
  // the connection's handler, the property read after it comes back empty
  // (scale 1), and a manager that starts later announces itself.
  if (manager_ != 0) XSelectInput(display, manager_, PropertyChangeMask | StructureNotifyMask);
}

void DisplayGeometry::reread() {
  stale_ = false;
  scale_ = 1.0;
  if (connection_.lost()) return;
  findManager();
  if (manager_ == 0) return;
  std::vector<std::uint8_t> bytes = propertyBytes(connection_.display(), manager_, settingsAtom_);
  if (auto scale = windowScaleFromXsettings(bytes)) scale_ = *scale;
}

bool DisplayGeometry::concerns(const XEvent& event) const {
  // Core events only: extension events have no window where core ones do.
  if (event.type >= LASTEvent || event.type == MappingNotify || event.type == GenericEvent) return false;
  if (event.xany.window == root_ && event.type == ClientMessage) {
    return event.xclient.message_type == managerAtom_ && static_cast<Atom>(event.xclient.data.l[1]) == selection_;
  }
  if (manager_ == 0 || event.xany.window != manager_) return false;
  if (event.type == PropertyNotify) return event.xproperty.atom == settingsAtom_;
  return event.type == DestroyNotify;
}

void DisplayGeometry::notice(const XEvent& event) {
  if (concerns(event)) stale_ = true;
}

double DisplayGeometry::scale() {
  if (connection_.lost()) return scale_;
  const auto now = std::chrono::steady_clock::now();
  if (!stale_ && now - lastLook_ >= kLookInterval) {
    lastLook_ = now;
    Display* display = connection_.display();
    // Takes every event about the root or the manager window: the ones that
    // announce a change, and the others of those masks (a resized root, a
    // moved manager window) that nobody else on this connection reads.
    struct Filter {
      unsigned long root;
      unsigned long manager;
    } filter{root_, manager_};
    auto aboutOurWindows = [](Display*, XEvent* event, XPointer arg) -> Bool {
      const auto* f = reinterpret_cast<const Filter*>(arg);
      if (event->type >= LASTEvent || event->type == MappingNotify || event->type == GenericEvent) return False;
      return (event->xany.window == f->root || (f->manager != 0 && event->xany.window == f->manager)) ? True
                                                                                                     : False;
    };
    XEvent event;
    while (XCheckIfEvent(display, &event, aboutOurWindows, reinterpret_cast<XPointer>(&filter))) notice(event);
  }
  if (stale_) reread();
  return scale_;
}

}  // namespace kestrow::x11

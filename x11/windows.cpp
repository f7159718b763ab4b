#include "x11/windows.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "x11/display_geometry.h"
#include "x11/screen.h"
#include "x11/window_properties.h"
#include "x11/window_stream.h"
#include "x11/x11_connection.h"

// X headers after the core ones: their macros clash with core names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "x11/x11_library.h"

namespace kestrow::x11 {
namespace {

using namespace std::chrono_literals;

// How long activation waits for the window manager to confirm it.
constexpr auto kActivationWait = 1000ms;

std::string textProperty(Display* display, Window window, Atom property, Atom type) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(display, window, property, 0, 1 << 16, False, type, &actualType, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (format == 8 && actualType == type) text.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  // Texts end at the first NUL, as the platform's strings do.
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

struct Atoms {
  Atom supportingCheck, clientList, clientListStacking, activeWindow, wmName, utf8String, wmPid, windowType,
      typeDock, typeDesktop, state, stateHidden;
  explicit Atoms(Display* d)
      : supportingCheck(XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False)),
        clientList(XInternAtom(d, "_NET_CLIENT_LIST", False)),
        clientListStacking(XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False)),
        activeWindow(XInternAtom(d, "_NET_ACTIVE_WINDOW", False)),
        wmName(XInternAtom(d, "_NET_WM_NAME", False)),
        utf8String(XInternAtom(d, "UTF8_STRING", False)),
        wmPid(XInternAtom(d, "_NET_WM_PID", False)),
        windowType(XInternAtom(d, "_NET_WM_WINDOW_TYPE", False)),
        typeDock(XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False)),
        typeDesktop(XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False)),
        state(XInternAtom(d, "_NET_WM_STATE", False)),
        stateHidden(XInternAtom(d, "_NET_WM_STATE_HIDDEN", False)) {}
};

std::string titleOf(Display* display, Window window, const Atoms& atoms) {
  std::string title = textProperty(display, window, atoms.wmName, atoms.utf8String);
  if (title.empty()) title = textProperty(display, window, XA_WM_NAME, XA_STRING);
  return title;
}

// The candidate windows from the bottom of the stack to the top: the window
// manager's client list, or without one the root's children.
std::vector<Window> stackBottomToTop(Display* display, Window root, const Atoms& atoms, bool& managed) {
  std::vector<Window> windows;
  managed = windowManagerRuns(display, atoms.supportingCheck);
  if (managed) {
    std::vector<unsigned long> list = cardinals(display, root, atoms.clientListStacking, XA_WINDOW);
    if (list.empty()) list = cardinals(display, root, atoms.clientList, XA_WINDOW);
    windows.assign(list.begin(), list.end());
    return windows;
  }
  Window rootReturn = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) != 0 && children != nullptr) {
    windows.assign(children, children + count);
    XFree(children);
  }
  return windows;
}

// Whether a window counts as a normal application window, shown or minimised.
enum class Standing { Ignored, Shown, Minimized };
Standing standingOf(Display* display, Window window, const Atoms& atoms, bool managed) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0) return Standing::Ignored;
  if (attributes.map_state != IsViewable && !managed) return Standing::Ignored;
  if (!managed && attributes.override_redirect) return Standing::Ignored;  // menus, tooltips
  std::vector<unsigned long> types = cardinals(display, window, atoms.windowType, XA_ATOM);
  if (hasValue(types, atoms.typeDock) || hasValue(types, atoms.typeDesktop)) return Standing::Ignored;
  if (titleOf(display, window, atoms).empty()) return Standing::Ignored;
  // Managed windows are reparented, so their own map state says little;
  // minimised ones carry the hidden state (and are unmapped).
  if (managed && (attributes.map_state != IsViewable ||
                  hasValue(cardinals(display, window, atoms.state, XA_ATOM), atoms.stateHidden))) {
    return Standing::Minimized;
  }
  return Standing::Shown;
}

}  // namespace

X11WindowBackend::X11WindowBackend(X11Connection& connection, DisplayGeometry& geometry)
    : connection_(connection), geometry_(geometry) {}
X11WindowBackend::~X11WindowBackend() = default;

Result<std::vector<backend::Window>> X11WindowBackend::enumerateWindows() {
  if (auto alive = connection_.ensureAlive(); !alive) return std::move(alive).error();
  Display* display = connection_.display();
  const Window root = DefaultRootWindow(display);
  const Atoms atoms(display);
  const double scale = geometry_.scale();
  bool managed = false;
  std::vector<Window> stack = stackBottomToTop(display, root, atoms, managed);
  std::vector<backend::Window> windows;
  // Front to back, as the listing of other platforms goes.
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    const Window window = *it;
    const Standing standing = standingOf(display, window, atoms, managed);
    if (standing == Standing::Ignored) continue;
    std::optional<WindowRect> rect = readWindowRect(display, window);
    if (!rect) continue;
    backend::Window entry;
    entry.id = static_cast<std::uint32_t>(window);
    std::vector<unsigned long> pid = cardinals(display, window, atoms.wmPid, XA_CARDINAL);
    entry.processId = pid.empty() ? 0 : static_cast<std::int32_t>(pid[0]);
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) != 0) {
      if (hint.res_class != nullptr) entry.applicationName = hint.res_class;
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
    }
    entry.title = titleOf(display, window, atoms);
    entry.frame = toLogical(rect->rect, scale);
    entry.minimized = standing == Standing::Minimized;
    windows.push_back(std::move(entry));
  }
  if (auto alive = connection_.ensureAlive(); !alive) return std::move(alive).error();
  return windows;
}

Result<LogicalRect> X11WindowBackend::windowFrame(std::uint32_t windowId) {
  if (auto alive = connection_.ensureAlive(); !alive) return std::move(alive).error();
  Display* display = connection_.display();
  std::optional<WindowRect> rect;
  Result<void> read = connection_.checked("XGetWindowAttributes", [&] { rect = readWindowRect(display, windowId); });
  if (!read.ok() && !connection_.lost()) return Error::windowNotFound(windowId);
  if (!read.ok()) return std::move(read).error();
  if (!rect || windowId == 0) return Error::windowNotFound(windowId);
  return geometry_.toLogical(rect->rect);
}

Result<std::optional<std::uint32_t>> X11WindowBackend::topmostWindowId() {
  if (auto alive = connection_.ensureAlive(); !alive) return std::move(alive).error();
  Display* display = connection_.display();
  const Window root = DefaultRootWindow(display);
  const Atoms atoms(display);
  bool managed = false;
  std::vector<Window> stack = stackBottomToTop(display, root, atoms, managed);
  std::optional<std::uint32_t> topmost;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (standingOf(display, *it, atoms, managed) == Standing::Shown) {
      topmost = static_cast<std::uint32_t>(*it);
      break;
    }
  }
  if (auto alive = connection_.ensureAlive(); !alive) return std::move(alive).error();
  return topmost;
}

Result<void> X11WindowBackend::activateApplicationForWindow(std::uint32_t windowId) {
  if (auto alive = connection_.ensureAlive(); !alive) return alive;
  Display* display = connection_.display();
  const Window root = DefaultRootWindow(display);
  const Atoms atoms(display);
  std::optional<WindowRect> rect;
  Result<void> read = connection_.checked("XGetWindowAttributes", [&] { rect = readWindowRect(display, windowId); });
  if (!read.ok() && connection_.lost()) return read;
  if (!read.ok() || !rect || windowId == 0) return Error::windowNotFound(windowId);

  if (windowManagerRuns(display, atoms.supportingCheck)) {
    // A pager's request (source 2): window managers honour it without their
    // focus-stealing prevention, which is what an automation tool needs.
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = windowId;
    message.xclient.message_type = atoms.activeWindow;
    message.xclient.format = 32;
    message.xclient.data.l[0] = 2;
    message.xclient.data.l[1] = CurrentTime;
    message.xclient.data.l[2] = 0;
    Result<void> sent = connection_.checked("_NET_ACTIVE_WINDOW", [&] {
      XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    });
    if (!sent) return sent;
    const auto deadline = std::chrono::steady_clock::now() + kActivationWait;
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<unsigned long> active = cardinals(display, root, atoms.activeWindow, XA_WINDOW);
      if (!active.empty() && active[0] == windowId) return {};
      if (auto alive = connection_.ensureAlive(); !alive) return alive;
      std::this_thread::sleep_for(5ms);
    }
    return Error::platform("the window manager did not activate the window");
  }
  if (!rect->viewable) return Error::platform("the window is not mapped and no window manager runs to map it");
  // Without a window manager, raising and focusing is all activation is.
  return connection_.checked("XRaiseWindow", [&] {
    XRaiseWindow(display, windowId);
    XSetInputFocus(display, windowId, RevertToParent, CurrentTime);
  });
}

Result<std::unique_ptr<backend::IWindowStreamBackend>> X11WindowBackend::startStream(
    std::uint32_t windowId, const backend::WindowStreamOptions& options, backend::FrameCallback onFrame,
    backend::StreamErrorCallback onError) {
  Result<LogicalRect> frame = windowFrame(windowId);
  if (!frame) return std::move(frame).error();
  return startX11Stream(connection_.displayName(), StreamTarget{windowId, {}, std::nullopt}, options, std::move(onFrame),
                        std::move(onError));
}

Result<std::unique_ptr<backend::IWindowStreamBackend>> X11WindowBackend::startMonitorStream(
    std::uint32_t displayId, const backend::WindowStreamOptions& options, backend::FrameCallback onFrame,
    backend::StreamErrorCallback onError) {
  Result<std::vector<Monitor>> monitors = listMonitors(connection_, geometry_.scale());
  if (!monitors) return std::move(monitors).error();
  for (const Monitor& monitor : *monitors) {
    if (monitor.id == displayId) {
      return startX11Stream(connection_.displayName(), StreamTarget{0, monitor.physicalBounds, displayId}, options,
                            std::move(onFrame), std::move(onError));
    }
  }
  return Error::invalidArgument("no monitor with id " + std::to_string(displayId));
}

}  // namespace kestrow::x11

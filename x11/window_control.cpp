// Window control on X11: the requests of EWMH (_NET_MOVERESIZE_WINDOW,
// _NET_WM_STATE, _NET_ACTIVE_WINDOW, _NET_CLOSE_WINDOW) and ICCCM
// (WM_CHANGE_STATE, WM_DELETE_WINDOW) sent as a pager would, then the
// window's properties and geometry read until they show the change. Without
// a window manager only what the window tree itself offers: moving,
// resizing, the focus, and a close request the client takes itself.
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "x11/display_geometry.h"
#include "x11/screen_capture.h"
#include "x11/window_properties.h"
#include "x11/windows.h"
#include "x11/x11_connection.h"

// X headers after the core ones: their macros clash with core names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "x11/x11_library.h"

namespace kestrow::x11 {
namespace {

using namespace std::chrono_literals;

// How long a request waits for the window manager to carry it out.
constexpr auto kControlWait = 1500ms;

// The source indication of a pager or similar tool: window managers carry
// out its requests without their focus-stealing and placement policies.
constexpr long kSourcePager = 2;

// Atom numbers belong to one server, so they are looked up on the display in use, not kept as
// constants. With False as the last argument the server creates a name it does not know yet, so a
// later comparison has a real atom to look for even where nobody has used it.
struct ControlAtoms {
  Atom supportingCheck, activeWindow, moveResize, state, maximizedVert, maximizedHorz, hidden, closeWindow, wmState,
      wmChangeState, wmProtocols, wmDeleteWindow;
  explicit ControlAtoms(Display* d)
      : supportingCheck(XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False)),
        activeWindow(XInternAtom(d, "_NET_ACTIVE_WINDOW", False)),
        moveResize(XInternAtom(d, "_NET_MOVERESIZE_WINDOW", False)),
        state(XInternAtom(d, "_NET_WM_STATE", False)),
        maximizedVert(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
        maximizedHorz(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False)),
        hidden(XInternAtom(d, "_NET_WM_STATE_HIDDEN", False)),
        closeWindow(XInternAtom(d, "_NET_CLOSE_WINDOW", False)),
        wmState(XInternAtom(d, "WM_STATE", False)),
        wmChangeState(XInternAtom(d, "WM_CHANGE_STATE", False)),
        wmProtocols(XInternAtom(d, "WM_PROTOCOLS", False)),
        wmDeleteWindow(XInternAtom(d, "WM_DELETE_WINDOW", False)) {}
};

// Either sign is enough: the EWMH hidden state or the ICCCM state. A property that cannot be read
// counts as not minimized, so a vanished window has to be noticed through the X error, as
// waitUntil does.
bool isMinimized(Display* display, Window window, const ControlAtoms& atoms) {
  if (hasValue(cardinals(display, window, atoms.state, XA_ATOM), atoms.hidden)) return true;
  // The type of WM_STATE is the atom WM_STATE itself, hence the same atom twice. Its first value
  // is the state.
  std::vector<unsigned long> icccm = cardinals(display, window, atoms.wmState, atoms.wmState);
  return !icccm.empty() && icccm[0] == IconicState;
}

// Both directions must be set. A window maximized only vertically counts as not maximized here, so
// restoreWindow leaves it as it is and maximizeWindow still waits for the other direction.
bool isMaximized(Display* display, Window window, const ControlAtoms& atoms) {
  std::vector<unsigned long> state = cardinals(display, window, atoms.state, XA_ATOM);
  return hasValue(state, atoms.maximizedVert) && hasValue(state, atoms.maximizedHorz);
}

}  // namespace

// The entry check of the methods that act on one window. It separates a lost connection from a
// missing window, so callers can go on with a live display and a rectangle just read.
Result<WindowRect> X11WindowBackend::existingWindow(std::uint32_t windowId) {
  if (auto alive = connection_.ensureAlive(); !alive) return std::move(alive).error();
  std::optional<WindowRect> rect;
  Result<void> read =
      connection_.checked("XGetWindowAttributes", [&] { rect = readWindowRect(connection_.display(), windowId); });
  // The lost connection must be tested first: the read fails in that case too and would otherwise
  // be reported as a window that does not exist.
  if (!read.ok() && connection_.lost()) return std::move(read).error();
  if (!read.ok() || !rect || windowId == 0) return Error::windowNotFound(windowId);
  return *rect;
}

// Success means only that the message went out without an X error, not that the window manager
// acted on it. Callers that promise a result follow up with waitUntil. `data` may hold at most
// five values, the size of data.l; _NET_MOVERESIZE_WINDOW uses all five, and those left out stay
// zero.
Result<void> X11WindowBackend::sendManagerRequest(std::uint32_t windowId, const char* what, unsigned long messageType,
                                                  std::initializer_list<long> data) {
  Display* display = connection_.display();
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = windowId;
  message.xclient.message_type = messageType;
  // Format 32 makes Xlib take the payload from data.l, as longs, even where a long has 64 bits.
  message.xclient.format = 32;
  int i = 0;
  for (long value : data) message.xclient.data.l[i++] = value;
  return connection_.checked(what, [&] {
    // The event goes to the root window with the substructure masks because that is where a window
    // manager listens; the window meant is named inside the message.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XFlush(display);
  });
}

// Polls `done` about every 5 ms until it holds or kControlWait has passed. There are three
// outcomes: true, false for a timeout, and an error when the server or the window is gone. Callers
// must therefore test the Result before the bool in it. `done` runs inside checked(), so an X
// error raised by its reads ends the wait.
Result<bool> X11WindowBackend::waitUntil(std::uint32_t windowId, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kControlWait;
  while (true) {
    bool reached = false;
    Result<void> read = connection_.checked("reading the window", [&] { reached = done(); });
    if (!read.ok()) {
      if (connection_.lost()) return std::move(read).error();
      return Error::windowNotFound(windowId);  // destroyed meanwhile
    }
    if (reached) return true;
    // The deadline is looked at only after a read, so a state that already holds succeeds at once
    // and a change made during the last sleep still counts.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

// An empty optional is a normal answer, meaning that no window is active; an error is returned
// only for a lost connection.
Result<std::optional<std::uint32_t>> X11WindowBackend::activeWindowId() {
  if (auto alive = connection_.ensureAlive(); !alive) return std::move(alive).error();
  Display* display = connection_.display();
  const ControlAtoms atoms(display);
  const Window root = DefaultRootWindow(display);
  if (windowManagerRuns(display, atoms.supportingCheck)) {
    std::vector<unsigned long> active = cardinals(display, root, atoms.activeWindow, XA_WINDOW);
    if (active.empty() || active[0] == 0) return std::optional<std::uint32_t>{};
    return std::optional<std::uint32_t>{static_cast<std::uint32_t>(active[0])};
  }
  // Without a window manager: the top-level window that holds the focus
  // (or one of whose children does).
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // None and PointerRoot are special focus values, not windows, and the root itself has no
  // top-level window above it, so none of them may enter the climb below.
  if (focus == None || focus == PointerRoot || focus == root) return std::optional<std::uint32_t>{};
  Window current = focus;
  // Climbs until the parent is the root. With the focus in C, inside B, inside top-level A,
  // `current` goes C, B, A and stops there.
  Result<void> walked = connection_.checked("XQueryTree", [&] {
    while (true) {
      Window rootReturn = 0, parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(display, current, &rootReturn, &parent, &children, &count) == 0) break;
      // Xlib allocates the child list on each step although only the parent is wanted; it is null
      // for a window without children.
      if (children != nullptr) XFree(children);
      if (parent == root || parent == 0) break;
      current = parent;
    }
  });
  // A window destroyed during the climb gives no active window instead of an error, since the
  // focus is moving on anyway.
  if (!walked.ok()) return connection_.lost() ? Result<std::optional<std::uint32_t>>(std::move(walked).error())
                                              : Result<std::optional<std::uint32_t>>(std::optional<std::uint32_t>{});
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(current)};
}

Result<void> X11WindowBackend::moveWindow(std::uint32_t windowId, LogicalPoint topLeft) {
  Result<WindowRect> rect = existingWindow(windowId);
  if (!rect) return std::move(rect).error();
  Display* display = connection_.display();
  const ControlAtoms atoms(display);
  // Converted once, so that the request and the comparison in the wait use the same root pixels.
  const PhysicalPoint target{geometry_.toRootPixel(topLeft.x), geometry_.toRootPixel(topLeft.y)};
  if (windowManagerRuns(display, atoms.supportingCheck)) {
    // Static gravity: the coordinates are those of the window itself, not
    // of the frame the window manager puts around it.
    constexpr long kStaticGravity = 10, kX = 1 << 8, kY = 1 << 9;
    // The first value packs gravity in the low byte, the flags of the fields in use from bit 8 and
    // the source from bit 12: 10 + 256 + 512 + 8192 = 8970. The width and height flags are clear,
    // so the two zeros at the end do not resize anything.
    Result<void> sent = sendManagerRequest(windowId, "_NET_MOVERESIZE_WINDOW", atoms.moveResize,
                                           {kStaticGravity | kX | kY | kSourcePager << 12, target.x, target.y, 0, 0});
    if (!sent) return sent;
  } else {
    Result<void> moved = connection_.checked("XMoveWindow", [&] { XMoveWindow(display, windowId, target.x, target.y); });
    if (!moved) return connection_.lost() ? moved : Result<void>(Error::windowNotFound(windowId));
  }
  // The origin must match exactly. A window manager that places the window elsewhere, even one
  // pixel off, leads to the error below after the full wait.
  Result<bool> reached = waitUntil(windowId, [&] {
    std::optional<WindowRect> now = readWindowRect(display, windowId);
    return now && now->rect.origin == target;
  });
  if (!reached) return std::move(reached).error();
  if (!*reached) return Error::platform("the window manager did not move the window");
  return {};
}

Result<void> X11WindowBackend::resizeWindow(std::uint32_t windowId, LogicalSize size) {
  const PhysicalSize target{geometry_.toRootPixel(size.width), geometry_.toRootPixel(size.height)};
  // Tested in pixels, after the conversion, because X refuses a zero width or height. The casts to
  // unsigned below also rely on it: a negative value would become a huge size.
  if (target.width < 1 || target.height < 1) return Error::invalidArgument("a window size must be at least one pixel");
  Result<WindowRect> rect = existingWindow(windowId);
  if (!rect) return std::move(rect).error();
  Display* display = connection_.display();
  const ControlAtoms atoms(display);
  if (windowManagerRuns(display, atoms.supportingCheck)) {
    constexpr long kStaticGravity = 10, kWidth = 1 << 10, kHeight = 1 << 11;
    // Here only the width and height flags are set, 10 + 1024 + 2048 + 8192 = 11274, so the zeros
    // for x and y are not taken as a position.
    Result<void> sent = sendManagerRequest(windowId, "_NET_MOVERESIZE_WINDOW", atoms.moveResize,
                                           {kStaticGravity | kWidth | kHeight | kSourcePager << 12, 0, 0, target.width, target.height});
    if (!sent) return sent;
  } else {
    Result<void> resized = connection_.checked("XResizeWindow", [&] {
      XResizeWindow(display, windowId, static_cast<unsigned>(target.width), static_cast<unsigned>(target.height));
    });
    if (!resized) return connection_.lost() ? resized : Result<void>(Error::windowNotFound(windowId));
  }
  Result<bool> reached = waitUntil(windowId, [&] {
    std::optional<WindowRect> now = readWindowRect(display, windowId);
    return now && now->rect.size == target;
  });
  if (!reached) return std::move(reached).error();
  // Size hints (a minimum, steps of a character cell) may keep the window
  // from taking exactly the size asked for.
  if (!*reached) return Error::platform("the window manager did not give the window the size asked for");
  return {};
}

Result<void> X11WindowBackend::minimizeWindow(std::uint32_t windowId) {
  Result<WindowRect> rect = existingWindow(windowId);
  if (!rect) return std::move(rect).error();
  Display* display = connection_.display();
  const ControlAtoms atoms(display);
  if (!windowManagerRuns(display, atoms.supportingCheck)) return unsupported("minimizing windows without a window manager");
  // This ICCCM message carries just the wanted state; unlike the EWMH requests it has no field for
  // a source indication.
  Result<void> sent = sendManagerRequest(windowId, "WM_CHANGE_STATE", atoms.wmChangeState, {IconicState});
  if (!sent) return sent;
  Result<bool> reached = waitUntil(windowId, [&] { return isMinimized(display, windowId, atoms); });
  if (!reached) return std::move(reached).error();
  if (!*reached) return Error::platform("the window manager did not minimize the window");
  return {};
}

Result<void> X11WindowBackend::maximizeWindow(std::uint32_t windowId) {
  Result<WindowRect> rect = existingWindow(windowId);
  if (!rect) return std::move(rect).error();
  Display* display = connection_.display();
  const ControlAtoms atoms(display);
  if (!windowManagerRuns(display, atoms.supportingCheck)) return unsupported("maximizing windows without a window manager");
  // The action is add, not toggle, so asking for a window that is already maximized does not undo
  // it.
  constexpr long kAdd = 1;
  // Both directions travel in one message, which has room for two state atoms, so the window
  // manager can apply them as one change.
  Result<void> sent = sendManagerRequest(windowId, "_NET_WM_STATE", atoms.state,
                                         {kAdd, static_cast<long>(atoms.maximizedVert),
                                          static_cast<long>(atoms.maximizedHorz), kSourcePager});
  if (!sent) return sent;
  Result<bool> reached = waitUntil(windowId, [&] { return isMaximized(display, windowId, atoms); });
  if (!reached) return std::move(reached).error();
  if (!*reached) return Error::platform("the window manager did not maximize the window");
  return {};
}

// Minimized and maximized are independent, so a window may need both requests. They are sent one
// after the other and a single wait covers both. A window in neither state gets no message and
// passes on the first read if it is viewable.
Result<void> X11WindowBackend::restoreWindow(std::uint32_t windowId) {
  Result<WindowRect> rect = existingWindow(windowId);
  if (!rect) return std::move(rect).error();
  Display* display = connection_.display();
  const ControlAtoms atoms(display);
  if (!windowManagerRuns(display, atoms.supportingCheck)) return unsupported("restoring windows without a window manager");
  if (isMinimized(display, windowId, atoms)) {
    // Activation is how pagers bring a minimized window back.
    Result<void> sent = sendManagerRequest(windowId, "_NET_ACTIVE_WINDOW", atoms.activeWindow, {kSourcePager, CurrentTime, 0});
    if (!sent) return sent;
  }
  if (isMaximized(display, windowId, atoms)) {
    constexpr long kRemove = 0;
    Result<void> sent = sendManagerRequest(windowId, "_NET_WM_STATE", atoms.state,
                                           {kRemove, static_cast<long>(atoms.maximizedVert),
                                            static_cast<long>(atoms.maximizedHorz), kSourcePager});
    if (!sent) return sent;
  }
  Result<bool> reached = waitUntil(windowId, [&] {
    std::optional<WindowRect> now = readWindowRect(display, windowId);
    // Viewable is required as well as the cleared states, because the properties may change before
    // the window is mapped again.
    return now && now->viewable && !isMinimized(display, windowId, atoms) && !isMaximized(display, windowId, atoms);
  });
  if (!reached) return std::move(reached).error();
  if (!*reached) return Error::platform("the window manager did not restore the window");
  return {};
}

// Returns once the request is sent, without waiting for the window to go: the client may first ask
// its user about unsaved work, or decline.
Result<void> X11WindowBackend::closeWindow(std::uint32_t windowId) {
  Result<WindowRect> rect = existingWindow(windowId);
  if (!rect) return std::move(rect).error();
  Display* display = connection_.display();
  const ControlAtoms atoms(display);
  if (windowManagerRuns(display, atoms.supportingCheck)) {
    // The time comes first and the source second, the reverse of _NET_ACTIVE_WINDOW.
    return sendManagerRequest(windowId, "_NET_CLOSE_WINDOW", atoms.closeWindow, {CurrentTime, kSourcePager});
  }
  // Without a window manager the client is asked itself, if it takes the
  // request; destroying its window instead would not be polite.
  std::vector<unsigned long> protocols;
  // Read inside checked() so that a vanished window is reported as not found. Its empty list would
  // otherwise look like a client that takes no close request.
  Result<void> read = connection_.checked("WM_PROTOCOLS", [&] {
    protocols = cardinals(display, windowId, atoms.wmProtocols, XA_ATOM);
  });
  if (!read.ok()) return connection_.lost() ? read : Result<void>(Error::windowNotFound(windowId));
  if (!hasValue(protocols, atoms.wmDeleteWindow)) return unsupported("closing a window that takes no close request");
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = windowId;
  // The message type is WM_PROTOCOLS; which protocol is meant stands in the first data value,
  // followed by the time.
  message.xclient.message_type = atoms.wmProtocols;
  message.xclient.format = 32;
  message.xclient.data.l[0] = static_cast<long>(atoms.wmDeleteWindow);
  message.xclient.data.l[1] = CurrentTime;
  return connection_.checked("WM_DELETE_WINDOW", [&] {
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected.
    XSendEvent(display, windowId, False, NoEventMask, &message);
    XFlush(display);
  });
}

Result<Image> X11WindowBackend::captureWindow(std::uint32_t windowId) {
  Result<WindowRect> rect = existingWindow(windowId);
  if (!rect) return std::move(rect).error();
  // An unmapped window still has a rectangle, but the screen shows other content there, so it is
  // refused before the capture.
  if (!rect->viewable) return Error::captureFailed("the window is not on screen (minimized or unmapped)");
  // What is on the screen where the window is, as its stream's frames are:
  // without a compositor X keeps no content of covered windows.
  RootCapturer capturer(connection_);
  return capturer.capture(rect->rect);
}

}  // namespace kestrow::x11

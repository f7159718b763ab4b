// Window control and window capture under a real X server, without a
// window manager and under openbox, observed by xwininfo and xprop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "x11/display_geometry.h"
#include "x11/windows.h"
#include "x11/x11_connection.h"
#include "openbox_fixture.h"
#include "xvfb_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kestrow::x11 {
namespace {

using kestrow::testing::eventually;
using kestrow::testing::runWithDisplay;

// An application of the tests' own: titled windows of one colour, which
// take close requests (WM_DELETE_WINDOW) when asked to.
class App {
 public:
  // A failed open leaves display_ null. The destructor allows for that, while open() and
  // askedToClose() need a display that did open.
  explicit App(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~App() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Display* display() { return display_; }
  // Creates, names and maps a borderless window straight under the root. With takesClose false the
  // window never lists WM_DELETE_WINDOW among its protocols, which is the case closeWindow has to
  // refuse with Unsupported.
  Window open(const std::string& title, int x, int y, int w, int h, unsigned long background, bool takesClose = true) {
    Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(w),
                                        static_cast<unsigned>(h), 0, 0, background);
    XStoreName(display_, window, title.c_str());
    XSizeHints hints{};
    // The US flags mark position and size as chosen by the user, so that a window manager has
    // reason to honour x and y instead of placing the window itself.
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(display_, window, &hints);
    if (takesClose) {
      Atom deleteWindow = XInternAtom(display_, "WM_DELETE_WINDOW", False);
      XSetWMProtocols(display_, window, &deleteWindow, 1);
    }
    XMapWindow(display_, window);
    // The id is used at once from other connections, so the server must have processed the
    // creation first. Under a window manager the map is redirected to it, and the window may
    // become viewable only later.
    XSync(display_, False);
    return window;
  }
  // Whether a close request for the window has arrived.
  bool askedToClose(Window window) {
    const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    // XNextEvent blocks on an empty queue, so XPending guards each read and the method can be
    // polled. Events that do not match are dropped, including close requests for other windows.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ClientMessage && event.xclient.window == window && event.xclient.message_type == protocols &&
          static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow)
        closeAsked_ = true;
    }
    // The answer is remembered because the message is consumed by the call that finds it. There is
    // one flag per App, not per window, so an App should be asked about a single window.
    return closeAsked_;
  }

 private:
  Display* display_;
  bool closeAsked_ = false;
};

// xwininfo's view of a window: absolute position and size.
struct Seen {
  // A field whose line is missing from the output keeps its -1, which no parsed width or height
  // can equal.
  int x = -1, y = -1, width = -1, height = -1;
  bool viewable = false;
};
// Asks a separate client process, so the result is what the server holds and not what the backend
// under test believes.
Seen xwininfo(const std::string& display, Window window) {
  const std::string out = runWithDisplay(display, "xwininfo -id " + std::to_string(window));
  Seen seen;
  std::smatch m;
  // The absolute position is relative to the root even when a window manager has put the window
  // inside a frame. The sign is optional since a window may start left of or above the root.
  if (std::regex_search(out, m, std::regex("Absolute upper-left X: +(-?\\d+)"))) seen.x = std::stoi(m[1]);
  if (std::regex_search(out, m, std::regex("Absolute upper-left Y: +(-?\\d+)"))) seen.y = std::stoi(m[1]);
  if (std::regex_search(out, m, std::regex("Width: +(\\d+)"))) seen.width = std::stoi(m[1]);
  if (std::regex_search(out, m, std::regex("Height: +(\\d+)"))) seen.height = std::stoi(m[1]);
  seen.viewable = out.find("IsViewable") != std::string::npos;
  return seen;
}
std::string xprop(const std::string& display, Window window, const char* property) {
  return runWithDisplay(display, "xprop -id " + std::to_string(window) + " " + property);
}

// Members are destroyed in reverse order: the backend first, then the geometry and the connection
// it was built on, and the server last. connect() is a separate step so that a test can start a
// window manager before the backend connects.
struct Fixture {
  kestrow::testing::PrivateXvfb server{{}, "1024x768x24"};
  std::unique_ptr<X11Connection> connection;
  std::unique_ptr<DisplayGeometry> geometry;
  std::unique_ptr<X11WindowBackend> windows;
  void connect() {
    auto opened = X11Connection::open(server.displayName());
    ASSERT_TRUE(opened.ok());
    connection = std::move(opened).value();
    geometry = std::make_unique<DisplayGeometry>(*connection);
    windows = std::make_unique<X11WindowBackend>(*connection, *geometry);
  }
};

TEST(WindowControlUnderOpenbox, EachRequestIsCarriedOutAsOthersSeeIt) {
  Fixture f;
  ASSERT_TRUE(f.server.running());
  App app(f.server.displayName());
  kestrow::testing::Openbox openbox(f.server.displayName());
  ASSERT_TRUE(kestrow::testing::Openbox::ready(app.display())) << "openbox did not start";
  f.connect();
  const std::string& display = f.server.displayName();
  const Window editor = app.open("editor", 100, 100, 300, 200, 0x3366CC);
  const Window other = app.open("other", 500, 300, 200, 150, 0xCC6633);
  // Openbox maps the windows in its own time, so both must be seen viewable before any request is
  // made.
  ASSERT_TRUE(eventually([&] { return xwininfo(display, other).viewable && xwininfo(display, editor).viewable; }));
  // X resource ids fit in 32 bits although Window is an unsigned long, so the cast loses nothing.
  const auto id = static_cast<std::uint32_t>(editor);

  ASSERT_TRUE(f.windows->activateApplicationForWindow(id).ok());
  Result<std::optional<std::uint32_t>> active = f.windows->activeWindowId();
  ASSERT_TRUE(active.ok());
  EXPECT_EQ(active->value_or(0), id);
  // xprop prints window ids in hexadecimal, so the id is written the same way to be searched for.
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx", editor);
  EXPECT_NE(runWithDisplay(display, "xprop -root _NET_ACTIVE_WINDOW").find(hex), std::string::npos);

  // The checks after this and the later requests do not poll. A call may therefore return ok only
  // once the change is visible to other clients.
  Result<void> done = f.windows->moveWindow(id, {321, 234});
  ASSERT_TRUE(done.ok()) << done.error().message;
  Seen seen = xwininfo(display, editor);
  EXPECT_EQ(seen.x, 321);
  EXPECT_EQ(seen.y, 234);
  done = f.windows->resizeWindow(id, {410, 260});
  ASSERT_TRUE(done.ok()) << done.error().message;
  seen = xwininfo(display, editor);
  EXPECT_EQ(seen.width, 410);
  EXPECT_EQ(seen.height, 260);
  EXPECT_EQ(seen.x, 321);  // resizing keeps the window where it is

  done = f.windows->maximizeWindow(id);
  ASSERT_TRUE(done.ok()) << done.error().message;
  std::string state = xprop(display, editor, "_NET_WM_STATE");
  EXPECT_NE(state.find("_NET_WM_STATE_MAXIMIZED_VERT"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos) << state;
  // The screen is 1024 wide and the frame may take some of it, so the bound is loose, yet far
  // above the 410 set before.
  EXPECT_GT(xwininfo(display, editor).width, 900);
  done = f.windows->restoreWindow(id);
  ASSERT_TRUE(done.ok()) << done.error().message;
  // Searching for the common part of both names catches a window left maximized in one direction
  // only.
  EXPECT_EQ(xprop(display, editor, "_NET_WM_STATE").find("MAXIMIZED"), std::string::npos);
  EXPECT_EQ(xwininfo(display, editor).width, 410);

  done = f.windows->minimizeWindow(id);
  ASSERT_TRUE(done.ok()) << done.error().message;
  EXPECT_NE(xprop(display, editor, "WM_STATE").find("Iconic"), std::string::npos);
  EXPECT_FALSE(xwininfo(display, editor).viewable);
  // A minimized window is unmapped and has no pixels on the screen, so the capture must fail and
  // not return whatever lies in that place.
  Result<Image> hidden = f.windows->captureWindow(id);
  ASSERT_FALSE(hidden.ok());
  EXPECT_EQ(hidden.error().code, ErrorCode::CaptureFailed);
  // The same call that undid the maximizing must also bring a minimized window back.
  done = f.windows->restoreWindow(id);
  ASSERT_TRUE(done.ok()) << done.error().message;
  EXPECT_TRUE(xwininfo(display, editor).viewable);
  EXPECT_NE(xprop(display, editor, "WM_STATE").find("Normal"), std::string::npos);

  // The window's own pixels, at its own size.
  ASSERT_TRUE(f.windows->activateApplicationForWindow(id).ok());
  // Starts as an error and lives outside the lambda, so that the failure message below can
  // describe the last attempt.
  Result<Image> picture = Error::platform("not captured");
  // Where nothing covers it; the server paints the background soon after the map.
  EXPECT_TRUE(eventually([&] {
    // Each attempt replaces the last. The pixel compared is column 10 of row 10, at index 10 * 410
    // + 10 = 4110, and the background 0x3366CC splits into red 33, green 66 and blue CC.
    picture = f.windows->captureWindow(id);
    return picture.ok() && picture->width == 410 && picture->height == 260 &&
           picture->pixels[static_cast<std::size_t>(10) * 410 + 10] == Rgba{0x33, 0x66, 0xCC, 255};
  })) << (picture.ok() ? std::to_string(picture->width) : picture.error().message);

  // A polite close: the application is asked, and its window stays until it agrees.
  done = f.windows->closeWindow(static_cast<std::uint32_t>(other));
  // Success here means the request was sent, not that the window has gone.
  ASSERT_TRUE(done.ok()) << done.error().message;
  EXPECT_TRUE(eventually([&] { return app.askedToClose(other); }));
  EXPECT_TRUE(xwininfo(display, other).viewable);
}

TEST(WindowControlWithoutWindowManager, MovesAndResizesThemselvesAndRefusesTheRest) {
  Fixture f;
  ASSERT_TRUE(f.server.running());
  App app(f.server.displayName());
  f.connect();
  const std::string& display = f.server.displayName();
  const Window polite = app.open("polite", 10, 10, 100, 80, 0x00FF00);
  const Window rude = app.open("rude", 200, 10, 100, 80, 0xFF0000, false);
  const auto id = static_cast<std::uint32_t>(polite);

  // With no window manager there is no frame, and the window is a direct child of the root, so the
  // numbers asked for are exactly those xwininfo reports.
  ASSERT_TRUE(f.windows->moveWindow(id, {40, 50}).ok());
  ASSERT_TRUE(f.windows->resizeWindow(id, {120, 90}).ok());
  const Seen seen = xwininfo(display, polite);
  EXPECT_EQ(seen.x, 40);
  EXPECT_EQ(seen.y, 50);
  EXPECT_EQ(seen.width, 120);
  EXPECT_EQ(seen.height, 90);

  // No window manager keeps _NET_ACTIVE_WINDOW here, so the active window has to be found from the
  // input focus. Focus can only go to a viewable window, which rude already is, as nothing
  // redirects its map.
  XSetInputFocus(app.display(), rude, RevertToParent, CurrentTime);
  XSync(app.display(), False);
  Result<std::optional<std::uint32_t>> active = f.windows->activeWindowId();
  ASSERT_TRUE(active.ok());
  EXPECT_EQ(active->value_or(0), static_cast<std::uint32_t>(rude));

  // The three methods share one signature, so a member pointer can run the same check on each.
  // They depend on a window manager, and must say so with an error instead of reporting a success
  // nobody carried out.
  for (auto call : {&X11WindowBackend::minimizeWindow, &X11WindowBackend::maximizeWindow, &X11WindowBackend::restoreWindow}) {
    Result<void> refused = (f.windows.get()->*call)(id);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::Unsupported);
  }
  ASSERT_TRUE(f.windows->closeWindow(id).ok());
  EXPECT_TRUE(eventually([&] { return app.askedToClose(polite); }));
  // This window never offered WM_DELETE_WINDOW, so there is no polite way to ask it and the call
  // must refuse.
  Result<void> rudeClose = f.windows->closeWindow(static_cast<std::uint32_t>(rude));
  ASSERT_FALSE(rudeClose.ok());
  EXPECT_EQ(rudeClose.error().code, ErrorCode::Unsupported);

  // A window that does not exist, for every call.
  const std::uint32_t gone = 0x7FFFFF;
  EXPECT_EQ(f.windows->moveWindow(gone, {0, 0}).error().code, ErrorCode::WindowNotFound);
  EXPECT_EQ(f.windows->resizeWindow(gone, {10, 10}).error().code, ErrorCode::WindowNotFound);
  // Minimizing is unsupported here for a live window too, so this also fixes the order of checks:
  // a missing window is reported before a missing window manager.
  EXPECT_EQ(f.windows->minimizeWindow(gone).error().code, ErrorCode::WindowNotFound);
  EXPECT_EQ(f.windows->closeWindow(gone).error().code, ErrorCode::WindowNotFound);
  EXPECT_EQ(f.windows->captureWindow(gone).error().code, ErrorCode::WindowNotFound);
  // The window exists, so it is the zero width that is refused.
  EXPECT_EQ(f.windows->resizeWindow(id, {0, 10}).error().code, ErrorCode::InvalidArgument);
}

}  // namespace
}  // namespace kestrow::x11

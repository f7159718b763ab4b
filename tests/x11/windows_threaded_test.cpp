// Windows and frame streams under real X servers: without a window manager
// (the window tree), and under openbox (EWMH), each on a private Xvfb.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "x11/display_geometry.h"
#include "x11/screen.h"
#include "x11/windows.h"
#include "x11/x11_connection.h"
#include "openbox_fixture.h"
#include "xvfb_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kestrow::x11 {
namespace {

using namespace std::chrono_literals;

template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// An application of the tests' own: titled windows with a class and a pid.
class App {
 public:
  explicit App(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~App() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Display* display() { return display_; }
  Window open(const std::string& title, int x, int y, int w, int h, unsigned long background) {
    Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(w),
                                        static_cast<unsigned>(h), 0, 0, background);
    XStoreName(display_, window, title.c_str());
    XClassHint hint{const_cast<char*>("kestrowtest"), const_cast<char*>("KestrowTest")};
    XSetClassHint(display_, window, &hint);
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(display_, window, &hints);
    XMapWindow(display_, window);
    XSync(display_, False);
    return window;
  }

 private:
  Display* display_;
};

const backend::Window* find(const std::vector<backend::Window>& windows, std::uint32_t id) {
  for (const auto& w : windows) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

TEST(WindowsWithoutWindowManager, ListFrameTopmostAndActivateFollowTheWindowTree) {
  testing::PrivateXvfb server({}, "800x600x24");
  ASSERT_TRUE(server.running());
  auto connection = X11Connection::open(server.displayName());
  ASSERT_TRUE(connection.ok());
  DisplayGeometry geometry(**connection);
  X11WindowBackend windows(**connection, geometry);
  App app(server.displayName());
  const Window back = app.open("first window", 10, 20, 200, 100, 0xFF0000);
  const Window front = app.open("second window é", 50, 60, 300, 150, 0x00FF00);
  app.open("", 0, 0, 50, 50, 0);  // untitled: not an application window

  Result<std::vector<backend::Window>> listed = windows.enumerateWindows();
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, front);  // front to back
  EXPECT_EQ((*listed)[1].id, back);
  const backend::Window* second = find(*listed, static_cast<std::uint32_t>(front));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->title, "second window é");
  EXPECT_EQ(second->applicationName, "KestrowTest");
  EXPECT_EQ(second->processId, getpid());
  EXPECT_EQ(second->frame.origin.x, 50);
  EXPECT_EQ(second->frame.size.height, 150);

  Result<LogicalRect> frame = windows.windowFrame(static_cast<std::uint32_t>(back));
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(frame->origin.x, 10);
  EXPECT_EQ(frame->origin.y, 20);
  EXPECT_EQ(frame->size.width, 200);

  Result<std::optional<std::uint32_t>> topmost = windows.topmostWindowId();
  ASSERT_TRUE(topmost.ok());
  EXPECT_EQ(topmost->value_or(0), front);
  ASSERT_TRUE(windows.activateApplicationForWindow(static_cast<std::uint32_t>(back)).ok());
  topmost = windows.topmostWindowId();
  ASSERT_TRUE(topmost.ok());
  EXPECT_EQ(topmost->value_or(0), back);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(app.display(), &focus, &revert);
  EXPECT_EQ(focus, back);

  const std::uint32_t gone = 0x7FFFFF;
  Result<LogicalRect> missingFrame = windows.windowFrame(gone);
  ASSERT_FALSE(missingFrame.ok());
  EXPECT_EQ(missingFrame.error().code, ErrorCode::WindowNotFound);
  EXPECT_EQ(missingFrame.error().message, "Window 8388607 no longer exists on screen");
  Result<void> missingActivation = windows.activateApplicationForWindow(gone);
  ASSERT_FALSE(missingActivation.ok());
  EXPECT_EQ(missingActivation.error().code, ErrorCode::WindowNotFound);
}

using testing::Openbox;

std::vector<unsigned long> rootWindows(Display* display, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), 0, 1024, False,
                     XA_WINDOW, &type, &format, &count, &after, &data);
  if (data != nullptr) {
    if (format == 32) values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    XFree(data);
  }
  return values;
}

TEST(WindowsUnderOpenbox, ListingAndActivationGoThroughTheWindowManager) {
  testing::PrivateXvfb server({}, "1024x768x24");
  ASSERT_TRUE(server.running());
  App app(server.displayName());
  Openbox openbox(server.displayName());
  ASSERT_TRUE(eventually([&] { return !rootWindows(app.display(), "_NET_SUPPORTING_WM_CHECK").empty(); }))
      << "openbox did not start";
  // The check window comes early in openbox's start; windows mapped before
  // it manages the screen would wait for a later adoption.
  std::this_thread::sleep_for(500ms);
  auto connection = X11Connection::open(server.displayName());
  ASSERT_TRUE(connection.ok());
  DisplayGeometry geometry(**connection);
  X11WindowBackend windows(**connection, geometry);
  const Window editor = app.open("editor", 100, 100, 300, 200, 0x0000FF);
  const Window terminal = app.open("terminal", 200, 150, 300, 200, 0xFFFF00);
  ASSERT_TRUE(eventually([&] { return rootWindows(app.display(), "_NET_CLIENT_LIST").size() == 2; }))
      << rootWindows(app.display(), "_NET_CLIENT_LIST").size() << " managed";

  // Reparented into frames, the client windows are what is listed.
  Result<std::vector<backend::Window>> listed = Error::platform("not listed yet");
  ASSERT_TRUE(eventually([&] {
    listed = windows.enumerateWindows();
    return listed.ok() && listed->size() == 2;
  }));
  EXPECT_NE(find(*listed, static_cast<std::uint32_t>(editor)), nullptr);
  EXPECT_NE(find(*listed, static_cast<std::uint32_t>(terminal)), nullptr);
  EXPECT_EQ(find(*listed, static_cast<std::uint32_t>(editor))->title, "editor");

  for (Window target : {editor, terminal, editor}) {
    Result<void> activated = windows.activateApplicationForWindow(static_cast<std::uint32_t>(target));
    ASSERT_TRUE(activated.ok()) << activated.error().message;
    EXPECT_EQ(rootWindows(app.display(), "_NET_ACTIVE_WINDOW").at(0), target);
    ASSERT_TRUE(eventually([&] {
      auto topmost = windows.topmostWindowId();
      return topmost.ok() && topmost->value_or(0) == target;
    }));
  }
}

// Minimised through the window manager (the client window is unmapped): the
// stream pauses without an error and resumes when the window is restored.
TEST(WindowsUnderOpenbox, AStreamOfAMinimisedWindowPausesUntilItIsRestored) {
  testing::PrivateXvfb server({}, "640x480x24");
  ASSERT_TRUE(server.running());
  App app(server.displayName());
  Openbox openbox(server.displayName());
  ASSERT_TRUE(eventually([&] { return !rootWindows(app.display(), "_NET_SUPPORTING_WM_CHECK").empty(); }))
      << "openbox did not start";
  std::this_thread::sleep_for(500ms);
  auto connection = X11Connection::open(server.displayName());
  ASSERT_TRUE(connection.ok());
  DisplayGeometry geometry(**connection);
  X11WindowBackend windows(**connection, geometry);
  const Window window = app.open("minimised", 50, 50, 120, 90, 0x00FFFF);
  ASSERT_TRUE(eventually([&] { return rootWindows(app.display(), "_NET_CLIENT_LIST").size() == 1; }));
  const auto viewable = [&] {
    XWindowAttributes attributes;
    return XGetWindowAttributes(app.display(), window, &attributes) != 0 && attributes.map_state == IsViewable;
  };
  ASSERT_TRUE(eventually(viewable));

  std::atomic<int> frames{0};
  std::atomic<int> errors{0};
  auto stream = windows.startStream(
      static_cast<std::uint32_t>(window), {100, false, false}, [&](const backend::VideoFrame&) { ++frames; },
      [&](const Error&) { ++errors; });
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  ASSERT_TRUE(eventually([&] { return frames.load() >= 2; }));

  XIconifyWindow(app.display(), window, DefaultScreen(app.display()));
  XSync(app.display(), False);
  ASSERT_TRUE(eventually([&] { return !viewable(); })) << "openbox did not minimise the window";
  std::this_thread::sleep_for(50ms);
  const int paused = frames.load();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(frames.load(), paused) << "frames of a minimised window";
  EXPECT_TRUE((*stream)->isRunning());

  XMapWindow(app.display(), window);  // restore, as a taskbar asks for it
  XSync(app.display(), False);
  EXPECT_TRUE(eventually([&] { return frames.load() >= paused + 2; })) << "frames did not resume";
  (*stream)->stop();
  EXPECT_EQ(errors.load(), 0);
}

struct StreamLog {
  std::mutex mutex;
  std::vector<backend::VideoFrame> frames;
  std::vector<std::string> errors;
  std::atomic<int> frameCount{0};
  std::atomic<int> errorCount{0};
};

TEST(FrameStreams, MonitorFramesShareTheirPixelsAndStopEndsThemForGood) {
  testing::PrivateXvfb server({}, "320x240x24");
  ASSERT_TRUE(server.running());
  App app(server.displayName());
  app.open("paint", 0, 0, 320, 240, 0x336699);
  auto connection = X11Connection::open(server.displayName());
  ASSERT_TRUE(connection.ok());
  DisplayGeometry geometry(**connection);
  X11ScreenBackend screen(**connection, geometry);
  auto monitors = screen.enumerateMonitors();
  ASSERT_TRUE(monitors.ok());
  X11WindowBackend windows(**connection, geometry);

  EXPECT_EQ(windows.startMonitorStream(7, {30, true, false}, [](const backend::VideoFrame&) {}, {}).error().message,
            "Invalid argument: no monitor with id 7");
  EXPECT_EQ(windows.startMonitorStream((*monitors)[0].id, {0.5, true, false}, [](const backend::VideoFrame&) {}, {})
                .error()
                .code,
            ErrorCode::InvalidArgument);

  auto log = std::make_shared<StreamLog>();
  auto stream = windows.startMonitorStream(
      (*monitors)[0].id, {60, false, false},
      [log](const backend::VideoFrame& frame) {
        std::lock_guard lock(log->mutex);
        if (log->frames.size() < 3) log->frames.push_back(frame);  // copies share the buffer
        ++log->frameCount;
      },
      [log](const Error&) { ++log->errorCount; });
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  ASSERT_TRUE(eventually([&] { return log->frameCount.load() >= 3; }));
  EXPECT_TRUE((*stream)->isRunning());
  (*stream)->stop();
  EXPECT_FALSE((*stream)->isRunning());
  const int after = log->frameCount.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log->frameCount.load(), after) << "frames after stop";
  EXPECT_EQ(log->errorCount.load(), 0) << "a stopped stream reports no death";
  (*stream)->stop();  // a second stop returns at once

  std::lock_guard lock(log->mutex);
  const backend::VideoFrame& kept = log->frames[0];
  EXPECT_EQ(kept.windowId, 0u);
  EXPECT_EQ(kept.width, 320u);
  EXPECT_EQ(kept.height, 240u);
  ASSERT_NE(kept.pixelBuffer, nullptr);
  // The kept copy outlives the stream and still holds the painted pixels (BGRA).
  const std::uint8_t* p = kept.pixelBuffer->bgra() + 10 * kept.pixelBuffer->bytesPerRow() + 10 * 4;
  EXPECT_EQ(p[0], 0x99);
  EXPECT_EQ(p[1], 0x66);
  EXPECT_EQ(p[2], 0x33);
  EXPECT_EQ(p[3], 0xFF);
  EXPECT_LT(log->frames[0].captureTime, log->frames[1].captureTime);
}

TEST(FrameStreams, AClosedWindowIsReportedExactlyOnceAndNotAtAllAfterStop) {
  testing::PrivateXvfb server({}, "320x240x24");
  ASSERT_TRUE(server.running());
  App app(server.displayName());
  auto connection = X11Connection::open(server.displayName());
  ASSERT_TRUE(connection.ok());
  DisplayGeometry geometry(**connection);
  X11WindowBackend windows(**connection, geometry);
  EXPECT_EQ(windows.startStream(0x7FFFFF, {30, true, false}, [](const backend::VideoFrame&) {}, {}).error().code,
            ErrorCode::WindowNotFound);

  const Window doomed = app.open("doomed", 20, 30, 64, 48, 0xFF0000);
  const Window kept = app.open("kept", 100, 30, 64, 48, 0x00FF00);
  auto log = std::make_shared<StreamLog>();
  auto record = [log](const Error& error) {
    std::lock_guard lock(log->mutex);
    log->errors.push_back(error.message);
    ++log->errorCount;
  };
  auto frames = [log](const backend::VideoFrame& frame) {
    if (frame.width == 64 && frame.height == 48) ++log->frameCount;
  };
  auto dying = windows.startStream(static_cast<std::uint32_t>(doomed), {60, true, false}, frames, record);
  ASSERT_TRUE(dying.ok()) << dying.error().message;
  auto stopped = windows.startStream(static_cast<std::uint32_t>(kept), {60, true, false}, frames, record);
  ASSERT_TRUE(stopped.ok());
  ASSERT_TRUE(eventually([&] { return log->frameCount.load() >= 4; }));
  (*stopped)->stop();
  XDestroyWindow(app.display(), kept);
  XDestroyWindow(app.display(), doomed);
  XSync(app.display(), False);
  ASSERT_TRUE(eventually([&] { return !(*dying)->isRunning(); }));
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(log->mutex);
  ASSERT_EQ(log->errors.size(), 1u);
  EXPECT_EQ(log->errors[0],
            "Screen capture failed: stream became inactive (the captured window closed or capture ended)");
}

}  // namespace
}  // namespace kestrow::x11

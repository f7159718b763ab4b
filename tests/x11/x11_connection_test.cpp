// X errors as values: protocol errors inside checked(), a lost server, and
// the handlers other code in the process installed before us.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/session.h"
#include "x11/screen_capture.h"
#include "x11/x11_connection.h"
#include "xvfb_fixture.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kestrow::testing {
namespace {

using x11::X11Connection;

TEST(X11Connection, UnreachableDisplayIsBackendUnavailableNamingIt) {
  auto connection = X11Connection::open(":4711");
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error().code, ErrorCode::BackendUnavailable);
  EXPECT_NE(connection.error().message.find(":4711"), std::string::npos) << connection.error().message;
}

TEST(X11Connection, ProtocolErrorsBecomeResultsAndDoNotStick) {
  PrivateXvfb server;
  ASSERT_TRUE(server.running());
  auto connection = X11Connection::open(server.displayName());
  ASSERT_TRUE(connection.ok()) << connection.error().message;
  X11Connection& x = *connection.value();
  EXPECT_EQ(x.displayName(), server.displayName());

  // 0x7 is no window of ours: BadWindow, which Xlib's default handler would exit on.
  auto failed = x.checked("XMapWindow", [&] { XMapWindow(x.display(), 0x7); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, ErrorCode::PlatformError);
  EXPECT_EQ(failed.error().message.rfind("XMapWindow: BadWindow", 0), 0u) << failed.error().message;

  EXPECT_TRUE(x.checked("XNoOp", [&] { XNoOp(x.display()); }).ok());
  // An error nobody waits for is dropped, not fatal, and not blamed on the next call.
  XMapWindow(x.display(), 0x7);
  XSync(x.display(), False);
  EXPECT_TRUE(x.checked("XNoOp", [&] { XNoOp(x.display()); }).ok());
}

// Input events written through the connection's XCB side share the wire
// with Xlib's requests: they go out in call order whichever side wrote
// first, their errors reach checked(), and Xlib still receives the events
// the server sends meanwhile.
TEST(X11Connection, FakeInputKeepsOrderWithXlibRequestsAndItsErrorsAndEventsReachXlib) {
  PrivateXvfb server({}, "320x240x24");
  ASSERT_TRUE(server.running());
  auto connection = X11Connection::open(server.displayName());
  ASSERT_TRUE(connection.ok()) << connection.error().message;
  X11Connection& x = *connection.value();
  Display* display = x.display();
  using Kind = X11Connection::FakeInput::Kind;
  const auto pointer = [&] {
    ::Window root = 0;
    ::Window child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
    return std::pair{rootX, rootY};
  };
  // A motion Xlib still buffers goes out before ours.
  XTestFakeMotionEvent(display, -1, 10, 11, CurrentTime);
  ASSERT_TRUE(x.sendFakeInput({Kind::Motion, 0, 20, 21}).ok());
  EXPECT_EQ(pointer(), std::pair(20, 21));
  ASSERT_TRUE(x.sendFakeInput({Kind::Motion, 0, 30, 31}).ok());
  XTestFakeMotionEvent(display, -1, 40, 41, CurrentTime);
  EXPECT_EQ(pointer(), std::pair(40, 41));

  // Keycode 3 is below every keymap's first: BadValue.
  auto failed = x.checked("fake key", [&] { (void)x.sendFakeInput({Kind::KeyDown, 3}); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message.rfind("fake key: BadValue", 0), 0u) << failed.error().message;
  // One nobody waits for is dropped when it comes back, not fatal.
  (void)x.sendFakeInput({Kind::KeyDown, 3});
  XSync(display, False);
  EXPECT_TRUE(x.checked("XNoOp", [&] { XNoOp(display); }).ok());

  XSelectInput(display, DefaultRootWindow(display), PointerMotionMask);
  XSync(display, False);
  const std::pair<int, int> path[] = {{50, 51}, {60, 61}, {70, 71}};
  for (auto [toX, toY] : path) {
    ASSERT_TRUE(x.sendFakeInput({Kind::Motion, 0, static_cast<std::int16_t>(toX), static_cast<std::int16_t>(toY)})
                    .ok());
  }
  XSync(display, False);
  std::vector<std::pair<int, int>> seen;
  XEvent event;
  while (XCheckMaskEvent(display, PointerMotionMask, &event)) seen.emplace_back(event.xmotion.x_root, event.xmotion.y_root);
  const std::vector<std::pair<int, int>> expected(std::begin(path), std::end(path));
  EXPECT_EQ(seen, expected);
}

int foreignErrors = 0;
int foreignHandler(Display*, XErrorEvent*) {
  ++foreignErrors;
  return 0;
}

TEST(X11Connection, ErrorsOfOtherConnectionsReachTheHandlerInstalledBefore) {
  PrivateXvfb server;
  ASSERT_TRUE(server.running());
  XSetErrorHandler(foreignHandler);
  auto connection = X11Connection::open(server.displayName());
  ASSERT_TRUE(connection.ok());
  Display* foreign = XOpenDisplay(server.displayName().c_str());
  ASSERT_NE(foreign, nullptr);
  XMapWindow(foreign, 0x7);
  XSync(foreign, False);
  EXPECT_EQ(foreignErrors, 1);
  // Ours still become results rather than reaching that handler.
  auto failed = connection.value()->checked("XMapWindow", [&] { XMapWindow(connection.value()->display(), 0x7); });
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(foreignErrors, 1);
  XCloseDisplay(foreign);
}

// A connection closing on one thread while another opens one that gets the
// freed Display's address: the closing one must not remove the new entry,
// or the new connection's errors would reach the previous handler (Xlib's
// default one exits).
TEST(X11Connection, AClosingConnectionRemovesOnlyItsOwnRegistryEntry) {
  auto* reusedAddress = reinterpret_cast<Display*>(std::uintptr_t{0x1000});
  auto* closing = reinterpret_cast<X11Connection*>(std::uintptr_t{0x2000});
  auto* opened = reinterpret_cast<X11Connection*>(std::uintptr_t{0x3000});
  x11::connection_registry::add(reusedAddress, closing);
  x11::connection_registry::add(reusedAddress, opened);
  x11::connection_registry::remove(reusedAddress, closing);
  EXPECT_EQ(x11::connection_registry::find(reusedAddress), opened);
  x11::connection_registry::remove(reusedAddress, opened);
  EXPECT_EQ(x11::connection_registry::find(reusedAddress), nullptr);
}

// Debian's sway on its headless backend with XWayland for its X clients, as
// a desktop user runs it (sway refuses to run as root: as root it runs as
// nobody, and lets this process's user in through xhost).
class HeadlessSway {
 public:
  HeadlessSway() {
    if (!onPath("sway") || !onPath("Xwayland")) {
      why_ = "sway or Xwayland is not installed (Debian packages sway, xwayland)";
      return;
    }
    char pattern[] = "/tmp/kestrow-sway-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    const bool asRoot = geteuid() == 0;
    const passwd* self = getpwuid(geteuid());
    const std::string letIn =
        asRoot && self != nullptr ? std::string("xhost +si:localuser:") + self->pw_name + " >/dev/null 2>&1; " : "";
    std::ofstream(dir_ + "/config") << "xwayland force\nexec sh -c '" << letIn << "echo \"$DISPLAY\" > " << dir_
                                    << "/display.tmp && mv " << dir_ << "/display.tmp " << dir_ << "/display'\n";
    const passwd* nobody = asRoot ? getpwnam("nobody") : nullptr;
    if (asRoot && nobody == nullptr) return;
    if (nobody != nullptr) {
      if (chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return;
      chown((dir_ + "/config").c_str(), nobody->pw_uid, nobody->pw_gid);
    }
    chmod(dir_.c_str(), 0700);
    pid_ = fork();
    if (pid_ == 0) {
      const int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      if (nobody != nullptr && (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) _exit(126);
      setenv("HOME", dir_.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
      setenv("WLR_BACKENDS", "headless", 1);
      setenv("WLR_RENDERER", "pixman", 1);
      setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      execlp("sway", "sway", "-c", (dir_ + "/config").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream file(dir_ + "/display");
      if (std::getline(file, display_) && !display_.empty()) break;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (display_.empty()) why_ = "sway did not come up with XWayland on its headless backend here";
  }
  ~HeadlessSway() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  const std::string& display() const { return display_; }
  const std::string& whyNot() const { return why_; }

 private:
  static bool onPath(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
  }
  pid_t pid_ = -1;
  std::string dir_;
  std::string display_;
  std::string why_ = "sway could not be started";
};

TEST(X11Connection, XWaylandIsToldApartFromAPlainServerAndNamedInTheCapabilities) {
  {
    PrivateXvfb plain({}, "320x240x24");
    ASSERT_TRUE(plain.running());
    auto connection = X11Connection::open(plain.displayName());
    ASSERT_TRUE(connection.ok());
    EXPECT_FALSE(connection.value()->isXWayland());
  }
  HeadlessSway sway;
  if (sway.display().empty()) GTEST_SKIP() << sway.whyNot();
  auto connection = X11Connection::open(sway.display());
  ASSERT_TRUE(connection.ok()) << connection.error().message;
  EXPECT_TRUE(connection.value()->isXWayland());
  // Its root holds X windows only, but it is read like any other server's.
  x11::RootCapturer capturer(**connection);
  Result<Image> image = capturer.capture({{0, 0}, {16, 16}});
  ASSERT_TRUE(image.ok()) << image.error().message;
  EXPECT_EQ(image->pixels.size(), 256u);
  EXPECT_EQ(capturer.sharedMemory(), x11::SharedMemory::PassedFd);
  const char* before = std::getenv("DISPLAY");
  const std::string saved = before != nullptr ? before : "";
  setenv("DISPLAY", sway.display().c_str(), 1);
  auto session = Session::create(SessionOptions{});
  if (saved.empty()) {
    unsetenv("DISPLAY");
  } else {
    setenv("DISPLAY", saved.c_str(), 1);
  }
  ASSERT_TRUE(session.ok()) << session.error().message;
  EXPECT_EQ(session.value()->capabilities().backendName, "Linux X11 (XWayland)");
}

TEST(X11Connection, LostServerTurnsEveryCallIntoACodedErrorAndTheProcessLives) {
  PrivateXvfb server;
  ASSERT_TRUE(server.running());
  server.exportDisplay();
  auto session = Session::create(SessionOptions{});
  ASSERT_TRUE(session.ok()) << session.error().message;
  ASSERT_TRUE(session.value()->keyboard().typeText("a").ok());

  server.kill();
  // The first calls may still be buffered; after the connection's loss is
  // seen, every call fails with a code, and keeps failing.
  for (int round = 0; round < 3; ++round) {
    auto position = session.value()->mouse().position();
    ASSERT_FALSE(position.ok());
    EXPECT_EQ(position.error().code, ErrorCode::BackendUnavailable);
    EXPECT_NE(position.error().message.find(server.displayName()), std::string::npos);
    auto typed = session.value()->keyboard().typeText("b");
    ASSERT_FALSE(typed.ok());
    EXPECT_EQ(typed.error().code, ErrorCode::BackendUnavailable);
    auto moved = session.value()->mouse().move({1, 1});
    ASSERT_FALSE(moved.ok());
    auto pressed = session.value()->keyboard().press(Key::LeftShift);
    ASSERT_FALSE(pressed.ok());
  }
  session.value().reset();  // the teardown of a dead connection must not crash either
}

// Input alone never reads from the server, so the loss must be seen from
// the write: the calls fail with a code instead of succeeding into the void
// (or the process dying of SIGPIPE).
TEST(X11Connection, ALostServerFailsInputCallsThatNeverReadWithACode) {
  PrivateXvfb server({}, "320x240x24");
  ASSERT_TRUE(server.running());
  server.exportDisplay();
  auto session = Session::create(SessionOptions{});
  ASSERT_TRUE(session.ok()) << session.error().message;
  ASSERT_TRUE(session.value()->mouse().move({5, 5}).ok());
  ASSERT_TRUE(session.value()->keyboard().press(Key::A).ok());
  ASSERT_TRUE(session.value()->keyboard().release(Key::A).ok());

  server.kill();
  Result<void> moved;
  for (int i = 0; i < 100 && moved.ok(); ++i) moved = session.value()->mouse().move({i % 50 + 1.0, 5});
  ASSERT_FALSE(moved.ok()) << "a hundred moves to a killed server all succeeded";
  EXPECT_EQ(moved.error().code, ErrorCode::BackendUnavailable);
  EXPECT_NE(moved.error().message.find(server.displayName()), std::string::npos) << moved.error().message;
  auto pressed = session.value()->keyboard().press(Key::A);
  ASSERT_FALSE(pressed.ok());
  EXPECT_EQ(pressed.error().code, ErrorCode::BackendUnavailable);
  EXPECT_FALSE(session.value()->mouse().position().ok());
  session.value().reset();
}

}  // namespace
}  // namespace kestrow::testing

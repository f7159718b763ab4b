// Knowing that a window has read our keystrokes: the answer of a real GTK or
// Qt window (tests/toolkit/receiver.py) to the ping must be heard, whatever
// event mask its toolkit answers with; a window that never reads its events
// must not count as answered, and one destroyed meanwhile must not hold the
// wait.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "x11/receiver_sync.h"
#include "xvfb_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kestrow::x11 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPython = "/usr/bin/python3";

bool toolkitInstalled(const std::string& toolkit) {
  const char* probe = toolkit == "qt5"    ? "import PyQt5.QtWidgets"
                      : toolkit == "gtk4" ? "import gi; gi.require_version('Gtk', '4.0'); from gi.repository import Gtk"
                                          : "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk";
  char command[256];
  std::snprintf(command, sizeof command, "%s -c \"%s\" >/dev/null 2>&1", kPython, probe);
  return std::system(command) == 0;
}

// The toolkit receiver on a display, until destroyed; it quits when its
// standard input closes.
class ToolkitWindow {
 public:
  ToolkitWindow(const std::string& display, const std::string& toolkit) {
    int in[2];
    int out[2];
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      setenv("DISPLAY", display.c_str(), 1);
      setenv("NO_AT_BRIDGE", "1", 1);
      execl(kPython, kPython, "-u", KESTROW_TOOLKIT_RECEIVER_PATH, toolkit.c_str(), "entry", nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~ToolkitWindow() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      for (int i = 0; i < 40 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
      if (kill(pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) close(stdout_);
  }
  ToolkitWindow(const ToolkitWindow&) = delete;
  ToolkitWindow& operator=(const ToolkitWindow&) = delete;

  // True once the window has the input focus (it prints "ready").
  bool ready() {
    std::string line;
    pollfd readable{stdout_, POLLIN, 0};
    while (stdout_ >= 0 && poll(&readable, 1, 20000) > 0) {
      char c = 0;
      if (read(stdout_, &c, 1) != 1) return false;
      if (c == '\n') return line == "ready";
      line += c;
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

class ReceiverSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.running()) GTEST_SKIP() << "Xvfb could not be started";
    display_ = XOpenDisplay(server_.displayName().c_str());
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  ::Window focus() {
    ::Window window = None;
    int revert = 0;
    XGetInputFocus(display_, &window, &revert);
    return window;
  }

  // A mapped top-level window that lists _NET_WM_PING (or not) but whose
  // connection never reads an event.
  ::Window silentWindow(bool listsPing) {
    ::Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
    if (listsPing) {
      Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
      XSetWMProtocols(display_, window, &ping, 1);
    }
    XMapWindow(display_, window);
    XSync(display_, False);
    return window;
  }

  testing::PrivateXvfb server_;
  Display* display_ = nullptr;
};

class ToolkitPingTest : public ReceiverSyncTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ToolkitPingTest, TheToolkitsWindowAnswersThePing) {
  if (!toolkitInstalled(GetParam())) GTEST_SKIP() << GetParam() << " is not installed (scripts/setup-deps.sh)";
  ToolkitWindow window(server_.displayName(), GetParam());
  ASSERT_TRUE(window.ready());
  ReceiverSync sync(server_.displayName());
  const unsigned long client = sync.pingableClientOf(focus());
  ASSERT_NE(client, 0UL);
  const unsigned long clients[] = {client};
  // Answered long before the bound; unanswered, confirm waits it out.
  const auto deadline = Clock::now() + 15s;
  EXPECT_TRUE(sync.confirm(clients, deadline));
  EXPECT_LT(Clock::now(), deadline);
}

INSTANTIATE_TEST_SUITE_P(Toolkits, ToolkitPingTest, ::testing::Values("gtk3", "gtk4", "qt5"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(ReceiverSyncTest, AWindowThatReadsNothingIsNotTakenForAnswered) {
  ReceiverSync sync(server_.displayName());
  EXPECT_EQ(sync.pingableClientOf(silentWindow(false)), 0UL);
  const unsigned long client = silentWindow(true);
  EXPECT_EQ(sync.pingableClientOf(client), client);
  const unsigned long clients[] = {client};
  EXPECT_FALSE(sync.confirm(clients, Clock::now() + 300ms));
}

TEST_F(ReceiverSyncTest, AWindowDestroyedMeanwhileEndsTheWait) {
  ReceiverSync sync(server_.displayName());
  const ::Window window = silentWindow(true);
  const unsigned long clients[] = {window};
  std::thread destroyer([&] {
    std::this_thread::sleep_for(200ms);
    XDestroyWindow(display_, window);
    XSync(display_, False);
  });
  const auto deadline = Clock::now() + 15s;
  EXPECT_TRUE(sync.confirm(clients, deadline));
  EXPECT_LT(Clock::now(), deadline);
  destroyer.join();
}

}  // namespace
}  // namespace kestrow::x11

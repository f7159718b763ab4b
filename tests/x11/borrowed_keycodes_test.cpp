// The list of borrowers on a real server: who counts as borrowing, what is
// dropped, and that an entry lost to a crossing rewrite comes back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "x11/borrowed_keycodes.h"
#include "xvfb_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kestrow::x11 {
namespace {

// A gone borrower's window answers BadWindow, which the product's connection
// drops; so does this.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

class BorrowersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.running()) GTEST_SKIP() << "Xvfb could not be started";
    XSetErrorHandler(ignoreErrors);
    for (Display*& display : displays_) {
      display = XOpenDisplay(server_.displayName().c_str());
      ASSERT_NE(display, nullptr);
    }
  }
  void TearDown() override {
    for (Display* display : displays_) {
      if (display != nullptr) XCloseDisplay(display);
    }
  }
  std::vector<unsigned long> listed() {
    Display* display = displays_[2];
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_KESTROW_BORROWERS", False), 0,
                       1024, False, XA_CARDINAL, &type, &format, &count, &after, &data);
    if (data != nullptr) {
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      values.assign(longs, longs + count);
      XFree(data);
    }
    return values;
  }

  testing::PrivateXvfb server_;
  Display* displays_[3] = {};
};

TEST_F(BorrowersTest, MarkedBorrowersCountUntilTheyStopOrGoAndTheListIsLeftEmpty) {
  KeycodeClaims first(displays_[0], createBorrower(displays_[0]));
  KeycodeClaims second(displays_[1], createBorrower(displays_[1]));
  first.markBorrowing(true);
  second.markBorrowing(true);
  XSync(displays_[0], False);
  XSync(displays_[1], False);
  EXPECT_EQ(first.borrowers(), std::vector<Borrower>{second.self()});
  EXPECT_EQ(second.borrowers(), std::vector<Borrower>{first.self()});

  // An entry lost to a crossing rewrite: its borrower puts it back when it
  // next reads the list, and is counted again.
  XDeleteProperty(displays_[2], DefaultRootWindow(displays_[2]), XInternAtom(displays_[2], "_KESTROW_BORROWERS", False));
  XSync(displays_[2], False);
  EXPECT_TRUE(first.borrowers().empty());
  XSync(displays_[0], False);
  EXPECT_EQ(second.borrowers(), std::vector<Borrower>{first.self()});
  XSync(displays_[1], False);
  EXPECT_EQ(first.borrowers(), std::vector<Borrower>{second.self()});

  // One that stops borrowing takes its entry off; one whose process ended
  // (its connection closed) is dropped by the next reader.
  second.markBorrowing(false);
  XSync(displays_[1], False);
  EXPECT_TRUE(first.borrowers().empty());
  second.markBorrowing(true);
  XSync(displays_[1], False);
  EXPECT_EQ(first.borrowers(), std::vector<Borrower>{second.self()});
  XCloseDisplay(displays_[1]);
  displays_[1] = nullptr;
  // The server destroys the window once it has read the connection's end.
  bool dropped = false;
  for (int i = 0; i < 200 && !dropped; ++i) {
    dropped = first.borrowers().empty();
    if (!dropped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(dropped);
  first.markBorrowing(false);
  XSync(displays_[0], False);
  EXPECT_TRUE(listed().empty());
}

}  // namespace
}  // namespace kestrow::x11

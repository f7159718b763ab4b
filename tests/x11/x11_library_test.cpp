// The table of X entry points as a machine without one of the libraries, or
// with an older one, gets it: the system's libraries, with some taken away.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/session.h"
#include "xvfb_fixture.h"
// The table's entries are called by name here, not through the redirection.
#define KESTROW_X11_NO_REDIRECT
#include "x11/x11_library.h"

#include <X11/keysym.h>

namespace kestrow::x11 {
namespace {

using kestrow::testing::PrivateXvfb;

struct Absent {
  std::set<std::string> libraries;  // sonames
  std::set<std::string> symbols;
};

X11SymbolSource systemWithout(const Absent& absent) {
  return {
      [absent](const char* soname) -> void* {
        if (absent.libraries.count(soname) != 0) return nullptr;
        return dlopen(soname, RTLD_NOW | RTLD_LOCAL);
      },
      [absent](void* handle, const char* symbol) -> void* {
        if (absent.symbols.count(symbol) != 0) return nullptr;
        return dlsym(handle, symbol);
      },
      [] { return std::string("cannot open shared object file: No such file or directory"); },
  };
}

// Runs `body(session, server)` with a session on a private Xvfb and `table`
// as the process's table of X entry points, which stays installed: for the
// process of a death test. Gives the body's status, or 10 when the server
// does not start and 11 when the session cannot be made; the server is
// stopped first (a server left running would hold the test's pipe open).
template <typename Body>
int inSessionWith(const X11Library& table, Body body) {
  x11_library_testing::install(table);
  PrivateXvfb server({}, "320x240x24");
  const int status = [&] {
    if (!server.running()) return 10;
    server.exportDisplay();
    auto session = Session::create(SessionOptions{});
    if (!session.ok()) return 11;
    return body(*session.value(), server);
  }();
  server.kill();
  return status;
}

TEST(X11Library, WithoutLibX11OrOneOfItsEntryPointsTheBackendIsUnavailableNamingWhatIsMissing) {
  struct Case {
    Absent absent;
    std::string named;
  };
  for (const Case& c : {Case{{{"libX11.so.6"}, {}}, "libX11.so.6 (Debian package libx11-6), which cannot be loaded"},
                        Case{{{}, {"XkbGetMap"}}, "libX11.so.6 (Debian package libx11-6) with XkbGetMap"}}) {
    auto table = loadX11Library(systemWithout(c.absent));
    ASSERT_FALSE(table.ok()) << c.named;
    EXPECT_EQ(table.error().code, ErrorCode::BackendUnavailable);
    EXPECT_NE(table.error().message.find(c.named), std::string::npos) << table.error().message;
  }
}

TEST(X11Library, AMissingOptionalLibraryTurnsOffWhatNeedsItAndItsQueriesSayAbsent) {
  struct Case {
    Absent absent;
    bool xtest, xinput2, randr, shm, fdPassing, xcbRequests;
  };
  const Case cases[] = {
      {{}, true, true, true, true, true, true},
      {{{"libXtst.so.6"}, {}}, false, true, true, true, true, true},
      {{{"libXi.so.6"}, {}}, true, false, true, true, true, true},
      {{{"libXrandr.so.2"}, {}}, true, true, false, true, true, true},
      {{{}, {"XRRGetMonitors"}}, true, true, false, true, true, true},  // a libXrandr before RandR 1.5
      {{{"libXext.so.6"}, {}}, true, true, true, false, false, true},
      {{{"libxcb-shm.so.0"}, {}}, true, true, true, true, false, true},
      {{{"libX11-xcb.so.1"}, {}}, true, true, true, true, false, false},
      {{{"libxcb.so.1"}, {}}, true, true, true, true, false, false},
  };
  for (const Case& c : cases) {
    const std::string label = c.absent.libraries.empty() ? "symbols" : *c.absent.libraries.begin();
    auto loaded = loadX11Library(systemWithout(c.absent));
    ASSERT_TRUE(loaded.ok()) << label << ": " << loaded.error().message;
    const X11Library& table = loaded.value();
    EXPECT_EQ(table.hasXTest, c.xtest) << label;
    EXPECT_EQ(table.hasXInput2, c.xinput2) << label;
    EXPECT_EQ(table.hasRandr, c.randr) << label;
    EXPECT_EQ(table.hasShm, c.shm) << label;
    EXPECT_EQ(table.hasShmFdPassing, c.fdPassing) << label;
    EXPECT_EQ(table.hasXcbRequests, c.xcbRequests) << label;
    EXPECT_EQ(table.offersExtension("XTEST"), c.xtest) << label;
    EXPECT_EQ(table.offersExtension("XInputExtension"), c.xinput2) << label;
    EXPECT_EQ(table.offersExtension("RANDR"), c.randr) << label;
    EXPECT_EQ(table.offersExtension("MIT-SHM"), c.shm) << label;
    EXPECT_TRUE(table.offersExtension("XKEYBOARD")) << label;
    // The queries the backend asks first answer "absent" without a server.
    int a = 0, b = 0, d = 0, e = 0;
    Bool pixmaps = False;
    if (!c.xtest) {
      EXPECT_EQ(table.XTestQueryExtension(nullptr, &a, &b, &d, &e), False) << label;
    }
    if (!c.xinput2) {
      EXPECT_NE(table.XIQueryVersion(nullptr, &a, &b), Success) << label;
    }
    if (!c.randr) {
      EXPECT_EQ(table.XRRQueryExtension(nullptr, &a, &b), False) << label;
    }
    if (!c.shm) {
      EXPECT_EQ(table.XShmQueryExtension(nullptr), False) << label;
      EXPECT_EQ(table.XShmQueryVersion(nullptr, &a, &b, &pixmaps), False) << label;
    }
  }
}

TEST(X11Library, WithoutTheXcbLibrariesMitShmIsReportedWithoutDescriptorPassing) {
  PrivateXvfb server({}, "320x240x24");
  ASSERT_TRUE(server.running());
  auto full = loadX11Library(systemWithout({}));
  auto reduced = loadX11Library(systemWithout({{"libxcb-shm.so.0"}, {}}));
  ASSERT_TRUE(full.ok() && reduced.ok());
  Display* display = full.value().XOpenDisplay(server.displayName().c_str());
  ASSERT_NE(display, nullptr);
  int major = 0, minor = 0;
  Bool pixmaps = False;
  ASSERT_TRUE(full.value().XShmQueryVersion(display, &major, &minor, &pixmaps));
  ASSERT_EQ(major, 1);
  ASSERT_GE(minor, 2) << "the server passes descriptors, so the reduced table has something to hide";
  ASSERT_TRUE(reduced.value().XShmQueryVersion(display, &major, &minor, &pixmaps));
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 1);
  full.value().XCloseDisplay(display);
}

TEST(X11Library, WithoutTheIOErrorExitHandlerASessionWorksAndALostServerEndsTheProcess) {
  // libX11 before 1.7: the table loads with the entry null.
  auto old = loadX11Library(systemWithout({{}, {"XSetIOErrorExitHandler"}}));
  ASSERT_TRUE(old.ok()) << old.error().message;
  EXPECT_EQ(old.value().XSetIOErrorExitHandler, nullptr);
  EXPECT_TRUE(old.value().hasXInput2);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a process of its own, which Xlib is expected to end with status 1;
  // other outcomes exit with a status of their own.
  EXPECT_EXIT(std::_Exit(inSessionWith(old.value(),
                                       [](Session& session, PrivateXvfb& server) {
                                         if (!session.keyboard().typeText("a").ok()) return 12;
                                         if (!session.mouse().position().ok()) return 13;
                                         server.kill();
                                         // Xlib ends the process once it sees the connection gone.
                                         for (int i = 0; i < 1000; ++i) (void)session.mouse().position();
                                         return 14;
                                       })),
      ::testing::ExitedWithCode(1), "");
}

TEST(X11Library, WithoutLibXiASessionRecordsNothingAndSaysWhichLibraryIsMissing) {
  auto reduced = loadX11Library(systemWithout({{"libXi.so.6"}, {}}));
  ASSERT_TRUE(reduced.ok()) << reduced.error().message;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a process of its own: the reduced table stays the process's table.
  EXPECT_EXIT(std::_Exit(inSessionWith(reduced.value(),
                                       [](Session& session, PrivateXvfb&) {
                                         if (session.capabilities().canRecordEvents) return 12;
                                         if (!session.capabilities().canInjectKeyboard) return 13;
                                         auto started = session.eventTap().start([](const InputEvent&) {});
                                         if (started.ok() || started.error().code != ErrorCode::Unsupported) return 14;
                                         if (started.error().message.find("libXi.so.6 (Debian package libxi6)") ==
                                             std::string::npos) {
                                           return 15;
                                         }
                                         if (!session.keyboard().typeText("a").ok()) return 16;
                                         return 0;
                                       })),
              ::testing::ExitedWithCode(0), "");
}

TEST(X11Library, WithoutLibX11XcbInputIsSentByXlibAndStillArrivesAtOnce) {
  auto reduced = loadX11Library(systemWithout({{"libX11-xcb.so.1"}, {}}));
  ASSERT_TRUE(reduced.ok()) << reduced.error().message;
  ASSERT_FALSE(reduced.value().hasXcbRequests);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const X11Library& table = reduced.value();
  EXPECT_EXIT(std::_Exit(inSessionWith(table,
                                       [&table](Session& session, PrivateXvfb& server) {
                                         if (!session.mouse().move({123, 45}).ok()) return 12;
                                         if (!session.keyboard().press(Key::A).ok()) return 13;
                                         // Another client sees both without any round trip of ours after them.
                                         Display* other = table.XOpenDisplay(server.displayName().c_str());
                                         if (other == nullptr) return 14;
                                         ::Window root = 0;
                                         ::Window child = 0;
                                         int x = 0;
                                         int y = 0;
                                         int windowX = 0;
                                         int windowY = 0;
                                         unsigned mask = 0;
                                         table.XQueryPointer(other, DefaultRootWindow(other), &root, &child, &x, &y,
                                                             &windowX, &windowY, &mask);
                                         if (x != 123 || y != 45) return 15;
                                         char keys[32] = {};
                                         XQueryKeymap(other, keys);
                                         const unsigned a = XKeysymToKeycode(other, XK_a);
                                         if (((keys[a / 8] >> (a % 8)) & 1) == 0) return 16;
                                         if (!session.keyboard().release(Key::A).ok()) return 17;
                                         table.XCloseDisplay(other);
                                         return 0;
                                       })),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrow::x11

// Monitors and capture under real X servers of 16, 24 and 30 bits: pixels
// drawn by another client must come back, at odd origins and off the root.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/screen.h"
#include "core/types.h"
#include "x11/display_geometry.h"
#include "x11/screen.h"
#include "x11/screen_capture.h"
#include "x11/x11_connection.h"
#include "xvfb_fixture.h"

#include <X11/Xlib.h>

namespace kestrow::x11 {
namespace {

// A client of its own that paints solid rectangles on a window at the
// root's origin, the way any application's pixels reach the screen.
class Painter {
 public:
  explicit Painter(const std::string& display, int width, int height) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window_);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XSync(display_, False);
  }
  ~Painter() {
    if (display_ == nullptr) return;
    XFreeGC(display_, gc_);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  void fill(int x, int y, int w, int h, Rgba colour) {
    XColor c{};
    c.red = static_cast<unsigned short>(colour.r * 257);
    c.green = static_cast<unsigned short>(colour.g * 257);
    c.blue = static_cast<unsigned short>(colour.b * 257);
    XAllocColor(display_, DefaultColormap(display_, DefaultScreen(display_)), &c);
    XSetForeground(display_, gc_, c.pixel);
    XFillRectangle(display_, window_, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(display_, False);
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  GC gc_{};
};

::testing::AssertionResult near(Rgba got, Rgba want, int tolerance) {
  auto off = [&](std::uint8_t a, std::uint8_t b) { return std::abs(int(a) - int(b)) > tolerance; };
  if (off(got.r, want.r) || off(got.g, want.g) || off(got.b, want.b) || got.a != 255) {
    return ::testing::AssertionFailure() << "got " << int(got.r) << "," << int(got.g) << "," << int(got.b) << ","
                                         << int(got.a) << " want " << int(want.r) << "," << int(want.g) << ","
                                         << int(want.b);
  }
  return ::testing::AssertionSuccess();
}

const Rgba kBlack{0, 0, 0, 255};

struct DepthCase {
  int depth;
  int tolerance;  // channels narrower than 8 bits cannot hold every value
};

class CaptureAtDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(CaptureAtDepth, DrawnPixelsComeBackThroughEveryCapturePathAtOddOriginsAndOffTheRoot) {
  const DepthCase param = GetParam();
  testing::PrivateXvfb server({}, "320x240x" + std::to_string(param.depth));
  ASSERT_TRUE(server.running());
  auto connection = X11Connection::open(server.displayName());
  ASSERT_TRUE(connection.ok());
  Painter painter(server.displayName(), 320, 240);
  ASSERT_TRUE(painter.ok());
  const Rgba colours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}, {128, 64, 192, 255}};
  // A column of one-pixel-wide stripes from x = 101, each 3 rows high from y = 57.
  for (int i = 0; i < 5; ++i) painter.fill(101 + i, 57, 1, 3, colours[i]);
  // The top-left corner and the bottom-right one, for the off-root cases.
  painter.fill(0, 0, 2, 2, colours[3]);
  painter.fill(318, 238, 2, 2, colours[1]);

  // Automatic passes a memfd; without one the SysV segment must first pass
  // the server's read-back of its pattern, at every depth.
  for (CapturePath path : {CapturePath::Automatic, CapturePath::WithoutPassedFd, CapturePath::GetImage}) {
    SCOPED_TRACE(path == CapturePath::Automatic         ? "automatic"
                 : path == CapturePath::WithoutPassedFd ? "SysV segment"
                                                        : "XGetImage");
    RootCapturer capturer(**connection, path);
    Result<Image> region = capturer.capture({{100, 56}, {7, 5}});
    ASSERT_TRUE(region.ok()) << region.error().message;
    ASSERT_EQ(region->width, 7);
    ASSERT_EQ(region->height, 5);
    // A local Xvfb shares memory: the shared-memory paths must really use it.
    EXPECT_EQ(capturer.usesSharedMemory(), path != CapturePath::GetImage);
    EXPECT_EQ(capturer.sharedMemory(), path == CapturePath::Automatic         ? SharedMemory::PassedFd
                                       : path == CapturePath::WithoutPassedFd ? SharedMemory::SysV
                                                                              : SharedMemory::Off);
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(near(*region->at(1 + i, 1), colours[i], param.tolerance)) << "stripe " << i;
      EXPECT_TRUE(near(*region->at(1 + i, 3), colours[i], param.tolerance)) << "stripe " << i;
    }
    EXPECT_TRUE(near(*region->at(0, 0), kBlack, 0));
    EXPECT_TRUE(near(*region->at(6, 4), kBlack, 0));

    // Partly above and left of the root: the missing part is opaque black.
    Result<Image> corner = capturer.capture({{-3, -2}, {5, 4}});
    ASSERT_TRUE(corner.ok());
    ASSERT_EQ(corner->width, 5);
    ASSERT_EQ(corner->height, 4);
    EXPECT_TRUE(near(*corner->at(0, 0), kBlack, 0));
    EXPECT_TRUE(near(*corner->at(2, 1), kBlack, 0));
    EXPECT_TRUE(near(*corner->at(3, 2), colours[3], 0));
    EXPECT_TRUE(near(*corner->at(4, 3), colours[3], 0));

    // Partly past the right and bottom edges.
    Result<Image> far = capturer.capture({{318, 238}, {4, 4}});
    ASSERT_TRUE(far.ok());
    EXPECT_TRUE(near(*far->at(1, 1), colours[1], 0));
    EXPECT_TRUE(near(*far->at(2, 1), kBlack, 0));
    EXPECT_TRUE(near(*far->at(1, 2), kBlack, 0));

    // Wholly off the root: the requested size, all black.
    Result<Image> off = capturer.capture({{5000, -700}, {3, 2}});
    ASSERT_TRUE(off.ok());
    ASSERT_EQ(off->pixels.size(), 6u);
    for (const Rgba& p : off->pixels) EXPECT_TRUE(near(p, kBlack, 0));

    // After a large capture a smaller one still reads the right place
    // (the shared segment is reused, the image must not be).
    ASSERT_TRUE(capturer.capture({{0, 0}, {320, 240}}).ok());
    Result<Image> pixel = capturer.capture({{103, 58}, {1, 1}});
    ASSERT_TRUE(pixel.ok());
    EXPECT_TRUE(near(pixel->pixels[0], colours[2], param.tolerance));
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, CaptureAtDepth,
                         ::testing::Values(DepthCase{24, 0}, DepthCase{16, 8}, DepthCase{30, 1}),
                         [](const auto& testInfo) { return "depth" + std::to_string(testInfo.param.depth); });

// Screens large enough to be read in several bands: one-pixel lines every
// 97 rows (a prime, so that lines fall on, before and after band edges
// whatever the band height) must come back on their own rows, through the
// banded shared-memory path exactly as through XGetImage.
TEST_P(CaptureAtDepth, LargeRegionsComeBackWholeAcrossBandEdges) {
  const DepthCase param = GetParam();
  testing::PrivateXvfb server({}, "1280x1024x" + std::to_string(param.depth));
  ASSERT_TRUE(server.running());
  auto connection = X11Connection::open(server.displayName());
  ASSERT_TRUE(connection.ok());
  Painter painter(server.displayName(), 1280, 1024);
  ASSERT_TRUE(painter.ok());
  const Rgba colours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  for (int y = 0, i = 0; y < 1024; y += 97, ++i) painter.fill(0, y, 1280, 1, colours[i % 4]);

  RootCapturer shared(**connection);
  RootCapturer plain(**connection, CapturePath::GetImage);
  // The whole screen, a region hanging over every edge of it, and one of an
  // odd width inside it (its rows start at every alignment in the image).
  const PhysicalRect regions[] = {{{0, 0}, {1280, 1024}}, {{-3, -2}, {1287, 1029}}, {{1, 1}, {1277, 1021}}};
  for (const PhysicalRect& region : regions) {
    SCOPED_TRACE(::testing::Message() << "region at " << region.origin.x << "," << region.origin.y);
    Result<Image> banded = shared.capture(region);
    Result<Image> reference = plain.capture(region);
    ASSERT_TRUE(banded.ok()) << banded.error().message;
    ASSERT_TRUE(reference.ok()) << reference.error().message;
    ASSERT_TRUE(shared.usesSharedMemory());
    ASSERT_EQ(banded->pixels.size(), static_cast<std::size_t>(region.size.width) * region.size.height);
    EXPECT_TRUE(banded->pixels == reference->pixels);
    for (int y = 0, i = 0; y < 1024; y += 97, ++i) {
      const int row = y - region.origin.y;
      if (row < 0 || row + 1 >= region.size.height) continue;
      for (int x : {0, 640, 1279}) {
        const int column = x - region.origin.x;
        if (column < 0 || column >= region.size.width) continue;
        EXPECT_TRUE(near(*banded->at(column, row), colours[i % 4], param.tolerance)) << "line at y " << y;
        EXPECT_TRUE(near(*banded->at(column, row + 1), kBlack, 0)) << "below the line at y " << y;
      }
    }
  }
}

TEST(ScreenBackend, RefusesRegionsItCannotHoldInsteadOfAllocatingThem) {
  testing::PrivateXvfb server({}, "64x64x24");
  ASSERT_TRUE(server.running());
  auto connection = X11Connection::open(server.displayName());
  ASSERT_TRUE(connection.ok());
  DisplayGeometry geometry(**connection);
  X11ScreenBackend screen(**connection, geometry);
  Screen facade(&screen);
  Result<Image> huge = facade.capture({{0, 0}, {100000, 100000}});
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().code, ErrorCode::CaptureFailed);
}

// One monitor line of `xrandr --listmonitors`: " 0: *NAME W/mmxH/mm+X+Y  outputs".
struct ListedMonitor {
  std::string name;
  bool primary = false;
  int x = 0, y = 0, width = 0, height = 0;
};

std::vector<ListedMonitor> parseListMonitors(const std::string& text) {
  std::vector<ListedMonitor> monitors;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string index, name, geometry;
    if (!(words >> index >> name >> geometry) || index.back() != ':') continue;
    ListedMonitor m;
    while (!name.empty() && (name[0] == '*' || name[0] == '+')) {
      if (name[0] == '*') m.primary = true;
      name.erase(0, 1);
    }
    m.name = name;
    int wmm = 0, hmm = 0;
    if (std::sscanf(geometry.c_str(), "%d/%dx%d/%d+%d+%d", &m.width, &wmm, &m.height, &hmm, &m.x, &m.y) == 6) {
      monitors.push_back(m);
    }
  }
  return monitors;
}

TEST(ScreenBackend, TwoMonitorsSideBySideMatchXrandr) {
  testing::PrivateXvfb server({"+extension", "RANDR"}, "1600x600x24");
  ASSERT_TRUE(server.running());
  server.run("xrandr --setmonitor LEFT 800/211x600/158+0+0 screen");
  server.run("xrandr --setmonitor '*RIGHT' 800/211x600/158+800+0 none");
  const std::vector<ListedMonitor> listed = parseListMonitors(server.run("xrandr --listmonitors"));
  ASSERT_EQ(listed.size(), 2u) << server.run("xrandr --listmonitors");

  auto connection = X11Connection::open(server.displayName());
  ASSERT_TRUE(connection.ok());
  DisplayGeometry geometry(**connection);
  X11ScreenBackend screen(**connection, geometry);
  Result<std::vector<Monitor>> monitors = screen.enumerateMonitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error().message;
  ASSERT_EQ(monitors->size(), listed.size());
  for (const ListedMonitor& want : listed) {
    SCOPED_TRACE(want.name);
    const Monitor* got = nullptr;
    for (const Monitor& m : *monitors) {
      if (m.name == want.name) got = &m;
    }
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->isPrimary, want.primary);
    EXPECT_TRUE((got->physicalBounds == PhysicalRect{{want.x, want.y}, {want.width, want.height}}));
    EXPECT_EQ(got->scaleFactor, 1.0);
    EXPECT_EQ(got->logicalBounds.origin.x, want.x);
    EXPECT_EQ(got->logicalBounds.size.width, want.width);
    EXPECT_NE(got->id, 0u);
  }
  EXPECT_NE((*monitors)[0].id, (*monitors)[1].id);
}

TEST(ScreenBackend, WithoutRandrTheRootIsTheOnePrimaryMonitor) {
  testing::PrivateXvfb server({"-extension", "RANDR"}, "640x480x24");
  ASSERT_TRUE(server.running());
  auto connection = X11Connection::open(server.displayName());
  ASSERT_TRUE(connection.ok());
  DisplayGeometry geometry(**connection);
  X11ScreenBackend screen(**connection, geometry);
  Result<std::vector<Monitor>> monitors = screen.enumerateMonitors();
  ASSERT_TRUE(monitors.ok());
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_TRUE((*monitors)[0].isPrimary);
  EXPECT_TRUE(((*monitors)[0].physicalBounds == PhysicalRect{{0, 0}, {640, 480}}));
}

TEST(ScreenBackend, ALostServerTurnsEveryCallIntoACodedError) {
  testing::PrivateXvfb server({}, "64x64x24");
  ASSERT_TRUE(server.running());
  auto connection = X11Connection::open(server.displayName());
  ASSERT_TRUE(connection.ok());
  DisplayGeometry geometry(**connection);
  X11ScreenBackend screen(**connection, geometry);
  ASSERT_TRUE(screen.captureRegion({{0, 0}, {8, 8}}).ok());
  server.kill();
  for (int attempt = 0; attempt < 2; ++attempt) {
    Result<Image> capture = screen.captureRegion({{0, 0}, {8, 8}});
    ASSERT_FALSE(capture.ok());
    EXPECT_EQ(capture.error().code, ErrorCode::BackendUnavailable) << capture.error().message;
    Result<std::vector<Monitor>> monitors = screen.enumerateMonitors();
    ASSERT_FALSE(monitors.ok());
    EXPECT_EQ(monitors.error().code, ErrorCode::BackendUnavailable);
  }
}

}  // namespace
}  // namespace kestrow::x11

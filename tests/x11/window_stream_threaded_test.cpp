// Window streams: a frame is the part of the window on the screen, never
// more; an unmapped window pauses the stream, a destroyed one ends it once;
// nothing thrown on the stream thread ends the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/limits.h"
#include "x11/display_geometry.h"
#include "x11/window_stream.h"
#include "x11/windows.h"
#include "x11/x11_connection.h"
#include "xvfb_fixture.h"

#include <X11/Xlib.h>

namespace kestrow::x11 {
namespace {

using namespace std::chrono_literals;

// planFrame gets the window's rectangle and the root's size as plain values, so every case runs
// without a server.
TEST(FramePlan, FramesAreTheOnScreenPartAndOnlyADestroyedWindowEnds) {
  const PhysicalSize root{320, 240};
  struct Case {
    const char* name;
    std::optional<WindowRect> target;
    FrameStep step;
    PhysicalRect rect;  // when captured
  };
  // The expected rectangle is the window cut to the 320x240 root. From (100, 50) there remain 320
  // - 100 = 220 by 240 - 50 = 190. From (-40, -20) a 200x100 window keeps 160x80 at the origin.
  // From -30000 a side of 32767 reaches 2767, past both edges, so the whole root is left.
  const Case cases[] = {
      {"inside", WindowRect{{{10, 20}, {64, 48}}, true}, FrameStep::Capture, {{10, 20}, {64, 48}}},
      {"larger than the screen", WindowRect{{{100, 50}, {32767, 32767}}, true}, FrameStep::Capture,
       {{100, 50}, {220, 190}}},
      {"above and left of the screen", WindowRect{{{-40, -20}, {200, 100}}, true}, FrameStep::Capture,
       {{0, 0}, {160, 80}}},
      {"covering the screen from far off", WindowRect{{{-30000, -30000}, {32767, 32767}}, true}, FrameStep::Capture,
       {{0, 0}, {320, 240}}},
      {"wholly off the screen", WindowRect{{{400, 10}, {50, 50}}, true}, FrameStep::Pause, {}},
      {"unmapped", WindowRect{{{10, 20}, {64, 48}}, false}, FrameStep::Pause, {}},
      {"destroyed", std::nullopt, FrameStep::End, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FramePlan plan = planFrame(c.target, root);
    EXPECT_EQ(plan.step, c.step);
    // The rectangle has a meaning only for a captured frame, so the other steps leave it
    // unchecked.
    if (c.step == FrameStep::Capture) {
      EXPECT_EQ(plan.rect, c.rect);
    }
    if (c.step == FrameStep::End) {
      ASSERT_TRUE(plan.ending.has_value());
      EXPECT_EQ(plan.ending->message,
                "Screen capture failed: stream became inactive (the captured window closed or capture ended)");
    }
  }
  // A screen above the capture ceiling: the frame cannot be made, and the
  // stream ends with the ceiling's error instead of allocating it.
  const FramePlan huge = planFrame(WindowRect{{{0, 0}, {32767, 32767}}, true}, PhysicalSize{32767, 32767});
  // Here the root is as large as the window, so cutting does not make the region smaller. At four
  // bytes a pixel it would take about 4 GiB.
  EXPECT_EQ(huge.step, FrameStep::End);
  ASSERT_TRUE(huge.ending.has_value());
  EXPECT_EQ(huge.ending->code, ErrorCode::CaptureFailed);
  EXPECT_EQ(huge.ending->message, "Screen capture failed: region of 32767x32767 pixels is too large");
}

// Collects what a stream reports. The callbacks run on the stream's thread while the test reads,
// so the vectors are guarded by the mutex, and the count is atomic so that it can be polled
// without the lock. Both callbacks hold this, so a log must outlive its stream; the tests declare
// it first.
struct StreamLog {
  std::mutex mutex;
  std::vector<backend::VideoFrame> frames;
  std::vector<Error> errors;
  std::atomic<int> frameCount{0};

  backend::FrameCallback onFrame() {
    return [this](const backend::VideoFrame& frame) {
      std::lock_guard lock(mutex);
      // Only the first four frames are kept, which bounds memory however long the stream runs,
      // while the count goes on. It rises after the push, so a count of 2 means that two frames
      // are stored.
      if (frames.size() < 4) frames.push_back(frame);
      ++frameCount;
    };
  }
  backend::StreamErrorCallback onError() {
    return [this](const Error& error) {
      std::lock_guard lock(mutex);
      errors.push_back(error);
    };
  }
  std::size_t errorCount() {
    std::lock_guard lock(mutex);
    return errors.size();
  }
};

// Tries the predicate before looking at the clock, so it runs at least once and a condition that
// already holds costs no wait. After the limit it gives false and leaves the failure to the
// caller.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class WindowStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    app_ = XOpenDisplay(server_.displayName().c_str());
    ASSERT_NE(app_, nullptr);
    auto opened = X11Connection::open(server_.displayName());
    ASSERT_TRUE(opened.ok());
    connection_ = std::move(opened).value();
    geometry_ = std::make_unique<DisplayGeometry>(*connection_);
    windows_ = std::make_unique<X11WindowBackend>(*connection_, *geometry_);
  }
  // Runs even when SetUp stopped halfway, hence the null check; resetting an empty pointer does
  // nothing. The backend goes before the geometry and connection it was built on.
  void TearDown() override {
    windows_.reset();
    geometry_.reset();
    connection_.reset();
    if (app_ != nullptr) XCloseDisplay(app_);
  }
  // No window manager runs on this server, so the window is mapped where asked by the time XSync
  // returns.
  Window open(int x, int y, unsigned w, unsigned h, unsigned long background) {
    Window window = XCreateSimpleWindow(app_, DefaultRootWindow(app_), x, y, w, h, 0, 0, background);
    XStoreName(app_, window, "streamed");
    XMapWindow(app_, window);
    XSync(app_, False);
    return window;
  }

  // Declared first and so destroyed last, after the connections to it are closed. Its 320x240 size
  // is what the expected frame sizes are worked out from.
  testing::PrivateXvfb server_{{}, "320x240x24"};
  Display* app_ = nullptr;
  std::unique_ptr<X11Connection> connection_;
  std::unique_ptr<DisplayGeometry> geometry_;
  std::unique_ptr<X11WindowBackend> windows_;
};

// Such a window used to ask for 4 GiB per frame.
TEST_F(WindowStreams, AWindowLargerThanTheScreenStreamsItsOnScreenPart) {
  const Window big = open(100, 50, 32767, 32767, 0x336699);
  StreamLog log;
  auto stream = windows_->startStream(static_cast<std::uint32_t>(big), {60, false, false}, log.onFrame(),
                                      log.onError());
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  ASSERT_TRUE(eventually([&] { return log.frameCount.load() >= 2; }));
  (*stream)->stop();
  // The stream has been stopped, but the log is still read under its lock, as everywhere else.
  std::lock_guard lock(log.mutex);
  EXPECT_TRUE(log.errors.empty());
  const backend::VideoFrame& frame = log.frames[0];
  EXPECT_EQ(frame.width, 220u);
  EXPECT_EQ(frame.height, 190u);
  ASSERT_NE(frame.pixelBuffer, nullptr);
  // The last pixel of a 220x190 frame is at row 189, column 219. Rows are stepped by bytesPerRow,
  // which need not be 220 * 4. The bytes run blue, green, red, alpha, so 0x336699 reads 99, 66,
  // 33, FF.
  const std::uint8_t* last = frame.pixelBuffer->bgra() + 189 * frame.pixelBuffer->bytesPerRow() + 219 * 4;
  EXPECT_EQ(std::vector<int>(last, last + 4), (std::vector<int>{0x99, 0x66, 0x33, 0xFF}));
}

TEST_F(WindowStreams, AnUnmappedWindowPausesFramesAndOnlyItsDestructionEndsTheStream) {
  const Window window = open(20, 30, 64, 48, 0xFF0000);
  StreamLog log;
  auto stream = windows_->startStream(static_cast<std::uint32_t>(window), {100, false, false}, log.onFrame(),
                                      log.onError());
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  ASSERT_TRUE(eventually([&] { return log.frameCount.load() >= 2; }));

  XUnmapWindow(app_, window);
  XSync(app_, False);
  std::this_thread::sleep_for(50ms);  // a frame read before the unmap may still arrive
  const int paused = log.frameCount.load();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(log.frameCount.load(), paused) << "frames of an unmapped window";
  // A pause must be silent: the stream still counts as running and has reported no error.
  EXPECT_TRUE((*stream)->isRunning());
  EXPECT_EQ(log.errorCount(), 0u);

  XMapWindow(app_, window);
  XSync(app_, False);
  // Counting from the paused total makes sure that the two frames came after the window was mapped
  // again.
  EXPECT_TRUE(eventually([&] { return log.frameCount.load() >= paused + 2; })) << "frames did not resume";

  XDestroyWindow(app_, window);
  XSync(app_, False);
  ASSERT_TRUE(eventually([&] { return !(*stream)->isRunning(); }));
  // Leaves time for a second error to arrive, so that the count of one below also rules out a
  // repeat.
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(log.mutex);
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(log.errors[0].message,
            "Screen capture failed: stream became inactive (the captured window closed or capture ended)");
}

// The frame callback is the caller's code on our thread; what it throws
// (an allocation failure keeping a frame, say) ends the stream, once, with
// a coded error, and the process lives on.
TEST_F(WindowStreams, AnExceptionOnTheStreamThreadEndsTheStreamOnceWithACodedError) {
  const Window window = open(20, 30, 64, 48, 0x00FF00);
  StreamLog log;
  std::atomic<int> calls{0};
  auto stream = windows_->startStream(
      static_cast<std::uint32_t>(window), {100, false, false},
      [&](const backend::VideoFrame&) {
        ++calls;
        throw std::bad_alloc();
      },
      log.onError());
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  ASSERT_TRUE(eventually([&] { return !(*stream)->isRunning(); }));
  std::this_thread::sleep_for(50ms);
  // One call shows that the stream did not go on to deliver another frame after the throw.
  EXPECT_EQ(calls.load(), 1);
  std::lock_guard lock(log.mutex);
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(log.errors[0].code, ErrorCode::CaptureFailed);
  // rfind with position 0 tests for a prefix. The rest is left open, since the text of a standard
  // exception differs between libraries.
  EXPECT_EQ(log.errors[0].message.rfind("Screen capture failed: frame stream ended: ", 0), 0u)
      << log.errors[0].message;
}

}  // namespace
}  // namespace kestrow::x11

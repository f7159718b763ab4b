// Rules that hold for every backend and therefore live in the core: each is
// checked before a backend sees the call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/backend/window_stream_backend.h"
#include "core/limits.h"
#include "core/mouse.h"
#include "core/screen.h"
#include "tests/fake/fake_backend.h"

namespace kestrow {
namespace {

using ::testing::IsEmpty;

// Puts one bad value into one coordinate of each pointer operation and expects an error with an
// empty log. For the drags this matters most: a check made after the press would leave a button
// down.
TEST(SharedRules, NonFinitePointerCoordinatesAreRefusedBeforeTheBackend) {
  CallLog log;
  // Sends pauses to the same log, so a pause made before the refusal would break the empty-log
  // check.
  RecordPauses recordPauses{log};
  FakeMouse fake{log};
  Mouse mouse{&fake};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* label;
    // A plain function pointer is enough because the lambdas capture nothing. The bad value goes
    // into x in some rows and y in others, with 1 in the other coordinate.
    Result<void> (*call)(Mouse&, double);
  } calls[] = {
      {"move", [](Mouse& m, double v) { return m.move({v, 1}); }},
      {"moveBy", [](Mouse& m, double v) { return m.moveBy(1, v); }},
      {"drag", [](Mouse& m, double v) { return m.drag({1, v}, MouseButton::Left); }},
      {"moveSmooth", [](Mouse& m, double v) { return m.moveSmooth({v, 1}, MouseMoveOptions{}); }},
      {"dragSmooth", [](Mouse& m, double v) { return m.dragSmooth({1, v}, MouseButton::Left, MouseMoveOptions{}); }},
  };
  for (const auto& c : calls) {
    for (double value : {nan, inf, -inf}) {
      log.clear();
      Result<void> result = c.call(mouse, value);
      ASSERT_FALSE(result.ok()) << c.label;
      EXPECT_EQ(result.error().code, ErrorCode::InvalidArgument) << c.label;
      EXPECT_EQ(result.error().message, "Invalid argument: pointer coordinates must be finite numbers") << c.label;
      // Nothing pressed, nothing moved, no pause.
      EXPECT_THAT(log.calls(), IsEmpty()) << c.label;
    }
  }
  // The limit is finiteness, not size: the largest double and negative zero both pass.
  EXPECT_TRUE(mouse.move({std::numeric_limits<double>::max(), -0.0}).ok());
}

// The ceiling counts pixels, not sides. 16384 x 16384 is 268,435,456 and passes, while one more
// row adds 16,384 pixels and is refused. The last row needs a wide product: in 32 bits the square
// of 2,147,483,647 would wrap to 1 and look tiny.
TEST(SharedRules, CapturesAboveTheCeilingAreRefusedBeforeTheBackend) {
  CallLog log;
  FakeScreen fake{log};
  Screen screen{&fake};
  const struct {
    PhysicalSize size;
    bool refused;
  } cases[] = {
      {{16384, 16384}, false},                  // exactly 2^28
      {{16384, 16385}, true},
      {{1, std::numeric_limits<std::int32_t>::max()}, true},
      {{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()}, true},
  };
  for (const auto& c : cases) {
    Result<void> checked = checkCaptureSize(c.size);
    EXPECT_EQ(checked.ok(), !c.refused) << c.size.width << "x" << c.size.height;
    // Accepted sizes stop here, so the test does not make the fake paint 2^28 pixels.
    if (!c.refused) continue;
    log.clear();
    Result<Image> image = screen.capture({{0, 0}, c.size});
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().code, ErrorCode::CaptureFailed);
    EXPECT_EQ(image.error().message, "Screen capture failed: region of " + std::to_string(c.size.width) + "x" +
                                         std::to_string(c.size.height) + " pixels is too large");
    EXPECT_THAT(log.calls(), IsEmpty());
  }

  // A whole monitor above the ceiling is refused the same way.
  Monitor huge;
  huge.id = 3;
  // 400,000,000 pixels, above the 268,435,456 allowed.
  huge.physicalBounds = {{0, 0}, {20000, 20000}};
  fake.monitors = {huge};
  Result<Image> whole = screen.captureMonitor(3);
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().message, "Screen capture failed: region of 20000x20000 pixels is too large");
}

// Checks the options without starting a stream. NaN has its own row because each ordered
// comparison with it is false, so a plain "less than 1" test would let it through.
TEST(SharedRules, StreamOptionsAreCheckedTheSameWayForEveryStream) {
  const backend::FrameCallback onFrame = [](const backend::VideoFrame&) {};
  const struct {
    double frameRate;
    bool withCallback;
    const char* message;  // empty when accepted
  } cases[] = {
      {30, true, ""},
      {1, true, ""},
      {1e9, true, ""},  // faster than any platform: frames come as fast as they can be made
      {std::numeric_limits<double>::infinity(), true, ""},
      {0.999, true, "Invalid argument: frame rate must be at least 1 frame per second"},
      {-5, true, "Invalid argument: frame rate must be at least 1 frame per second"},
      {std::nan(""), true, "Invalid argument: frame rate must be at least 1 frame per second"},
      {30, false, "Invalid argument: a frame callback is required"},
      {0, false, "Invalid argument: frame rate must be at least 1 frame per second"},  // the rate first
  };
  for (const auto& c : cases) {
    backend::WindowStreamOptions options;
    options.frameRate = c.frameRate;
    // An empty callback stands for a caller that passed none. The last row has both faults and
    // expects the message about the rate, which fixes the order of the checks.
    Result<void> checked = backend::checkStreamOptions(options, c.withCallback ? onFrame : backend::FrameCallback{});
    if (*c.message == '\0') {
      EXPECT_TRUE(checked.ok()) << c.frameRate;
    } else {
      ASSERT_FALSE(checked.ok()) << c.frameRate;
      EXPECT_EQ(checked.error().code, ErrorCode::InvalidArgument);
      EXPECT_EQ(checked.error().message, c.message);
    }
  }
}

}  // namespace
}  // namespace kestrow

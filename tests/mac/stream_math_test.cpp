/*
 * Checks the arithmetic that turns frame rates, rectangles in points and frame ages into stream
 * settings and timestamps; the tests share no state and pin truncation, clamping and the refusal
 * of bad rates.
 */
#include "mac/stream_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrow::mac {
namespace {

TEST(StreamMath, FrameIntervalTruncatesTheRateAndRefusesRatesBelowOne) {
  EXPECT_EQ(frameIntervalTimescale(30.0).value(), 30);
  EXPECT_EQ(frameIntervalTimescale(29.97).value(), 29);
  EXPECT_EQ(frameIntervalTimescale(1.0).value(), 1);
  // A rate beyond the 32-bit range is held at the maximum, where a plain cast would be undefined.
  EXPECT_EQ(frameIntervalTimescale(1e12).value(), std::numeric_limits<std::int32_t>::max());
  // NaN is in the list because comparisons with it are false, so a check written as rate < 1 would
  // let it through.
  for (double rate : {0.999, 0.0, -5.0, std::nan("")}) {
    auto refused = frameIntervalTimescale(rate);
    ASSERT_FALSE(refused.ok()) << rate;
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(refused.error().message, "Invalid argument: frame rate must be at least 1 frame per second");
  }
}

TEST(StreamMath, PixelSizeTruncatesTowardZero) {
  const StreamPixelSize retina = streamPixelSize({{0, 0}, {800.6, 600.4}}, 2.0);
  EXPECT_EQ(retina.width, 1601u);
  EXPECT_EQ(retina.height, 1200u);
  const StreamPixelSize odd = streamPixelSize({{10, 10}, {333.0, 100.0}}, 1.5);
  EXPECT_EQ(odd.width, 499u);  // 499.5
  EXPECT_EQ(odd.height, 150u);
  // Negative and NaN extents come out as 0; converting -8 or NaN straight to an unsigned integer
  // is undefined.
  const StreamPixelSize degenerate = streamPixelSize({{0, 0}, {-4, std::nan("")}}, 2.0);
  EXPECT_EQ(degenerate.width, 0u);
  EXPECT_EQ(degenerate.height, 0u);
}

TEST(StreamMath, CaptureTimeSubtractsTheAgeOfTheFrame) {
  // 24 ticks of 125/3 ns are exactly 1000 ns.
  EXPECT_EQ(captureTimeFromDisplayTime(1'000'000, 5000, 4976, 125.0 / 3.0), 999'000);
  // A display time in the future of the host clock moves the capture time ahead.
  EXPECT_EQ(captureTimeFromDisplayTime(1'000'000, 100, 124, 125.0 / 3.0), 1'001'000);
  // Truncated, not rounded: 0.9999 us of age is 999 ns.
  EXPECT_EQ(captureTimeFromAge(1'000'000, 0.0000009999), 999'001);
  // The age exceeds the base time, so the result is negative and is not held at zero.
  EXPECT_EQ(captureTimeFromAge(1'000'000, 0.25), 1'000'000 - 250'000'000);
}

}  // namespace
}  // namespace kestrow::mac

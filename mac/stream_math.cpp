/*
 * Turns floating-point rates, sizes and ages into the integers that configure a stream and stamp
 * its frames. A double outside the target range must not be cast, as C++ leaves the result
 * undefined, so the helpers clamp before they cast. Both capture times take the same path: an age
 * in nanoseconds is truncated, then subtracted from the steady clock with saturation. Nothing here
 * keeps state.
 */
#include "mac/stream_math.h"

#include "core/backend/window_stream_backend.h"

#include <cmath>
#include <limits>

namespace kestrow::mac {
namespace {

std::int64_t truncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLimit = 9.2e18;  // inside the 64-bit range with room to spare
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::uint64_t truncateToUnsigned(double value) {
  if (!(value > 0)) return 0;  // also NaN
  // Just below 2^64 (about 1.845e19), so whatever passes the next test fits the cast.
  constexpr double kLimit = 1.8e19;
  if (value >= kLimit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  if (__builtin_sub_overflow(a, b, &result)) {
    // Overflow with b above zero can only run off the low end, as in -2 minus the maximum; with b
    // negative it runs off the high end.
    return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return result;
}

}  // namespace

Result<std::int32_t> frameIntervalTimescale(double frameRate) {
  // Must come first: NaN fails the comparison below and would reach the cast.
  if (Result<void> rate = backend::checkFrameRate(frameRate); !rate.ok()) return std::move(rate).error();
  if (frameRate >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(frameRate);
}

StreamPixelSize streamPixelSize(const LogicalRect& contentRect, double pointPixelScale) {
  return StreamPixelSize{truncateToUnsigned(contentRect.size.width * pointPixelScale),
                         truncateToUnsigned(contentRect.size.height * pointPixelScale)};
}

std::int64_t captureTimeFromDisplayTime(std::int64_t steadyNowNs, std::uint64_t hostNowTicks,
                                        std::int64_t displayTimeTicks, double nanosecondsPerTick) {
  // Both operands become doubles first, since mixing the unsigned and signed counts would wrap for
  // a display time still ahead. Now 1000, display 1240 and 1.5 ns per tick give an age of -240
  // ticks, so the capture time lies 360 ns after steady now.
  const double ageTicks = static_cast<double>(hostNowTicks) - static_cast<double>(displayTimeTicks);
  return saturatingSubtract(steadyNowNs, truncateToInt64(ageTicks * nanosecondsPerTick));
}

std::int64_t captureTimeFromAge(std::int64_t steadyNowNs, double ageSeconds) {
  return saturatingSubtract(steadyNowNs, truncateToInt64(ageSeconds * 1'000'000'000.0));
}

}  // namespace kestrow::mac

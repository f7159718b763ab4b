// Plain arithmetic of frame streams: the configuration derived from a
// filter and the options, and the capture time of a frame.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/types.h"

namespace kestrow::mac {

// Time scale of the minimum frame interval 1/r: the rate truncated toward
// zero (29.97 gives 1/29 s). Below 1 (and NaN) there is no interval to
// configure, so it is refused rather than handed on as a zero time scale.
Result<std::int32_t> frameIntervalTimescale(double frameRate);

struct StreamPixelSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The content rectangle's size in points times the filter's scale, each
// truncated toward zero; negative or NaN products give 0.
StreamPixelSize streamPixelSize(const LogicalRect& contentRect, double pointPixelScale);

// Capture time when the frame carries a display time in host ticks:
// steady now minus the tick age of the display time converted to ns.
std::int64_t captureTimeFromDisplayTime(std::int64_t steadyNowNs, std::uint64_t hostNowTicks,
                                        std::int64_t displayTimeTicks, double nanosecondsPerTick);

// Capture time from the age of the presentation time in seconds.
std::int64_t captureTimeFromAge(std::int64_t steadyNowNs, double ageSeconds);

}  // namespace kestrow::mac

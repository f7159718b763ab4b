// Plain arithmetic of display enumeration and capture, kept apart from the
// display services so that it can be checked from tables.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/types.h"

namespace kestrow::mac {

// One active display: its identifier and the monitor built for it.
struct DisplayEntry {
  std::uint32_t displayId = 0;
  Monitor monitor;
};

// Nearest integer, halves away from zero (-4.5 -> -5, 2.5 -> 3), saturated
// to the 32-bit range; NaN gives 0.
std::int32_t roundHalfAwayFromZero(double value);

// Pixels per point from a display mode's widths; 1.0 when the point width is 0.
double scaleFromModeWidths(std::uint64_t pixelWidth, std::uint64_t pointWidth);

// Each component scaled and rounded on its own, so the width is
// width x scale rounded, not the difference of two rounded edges.
PhysicalRect physicalFromLogical(const LogicalRect& bounds, double scale);

// The first display whose physical bounds equal the region exactly; such a
// region is captured whole, any other one from the composited screen.
std::optional<std::uint32_t> displayCoveredExactly(const std::vector<DisplayEntry>& displays,
                                                   const PhysicalRect& region);

// The scale a region's pixels have: that of the first display whose
// physical rectangle contains the region's origin, or `fallback` (the main
// display's) when none does. Displays of different scales do not share one.
double regionScale(const std::vector<DisplayEntry>& displays, const PhysicalRect& region, double fallback);

// The region in points for the composited capture: every component divided
// by the region's scale, fractions kept.
LogicalRect regionInPoints(const PhysicalRect& region, double scale);

}  // namespace kestrow::mac

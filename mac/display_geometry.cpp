/*
 * Converts between logical points and physical pixels, and looks up displays by their physical
 * bounds. Multiplying by a scale gives pixels, rounded to 32-bit integers; dividing by it gives
 * points, left fractional. The functions share no state.
 */
#include "mac/display_geometry.h"

#include <cmath>
#include <limits>

namespace kestrow::mac {

std::int32_t roundHalfAwayFromZero(double value) {
  // NaN would pass both range checks below and reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // std::round rounds halves away from zero
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(rounded);
}

double scaleFromModeWidths(std::uint64_t pixelWidth, std::uint64_t pointWidth) {
  if (pointWidth == 0) return 1.0;
  return static_cast<double>(pixelWidth) / static_cast<double>(pointWidth);
}

PhysicalRect physicalFromLogical(const LogicalRect& bounds, double scale) {
  return PhysicalRect{{roundHalfAwayFromZero(bounds.origin.x * scale), roundHalfAwayFromZero(bounds.origin.y * scale)},
                      {roundHalfAwayFromZero(bounds.size.width * scale),
                       roundHalfAwayFromZero(bounds.size.height * scale)}};
}

std::optional<std::uint32_t> displayCoveredExactly(const std::vector<DisplayEntry>& displays,
                                                   const PhysicalRect& region) {
  for (const DisplayEntry& entry : displays) {
    if (entry.monitor.physicalBounds == region) return entry.displayId;
  }
  return std::nullopt;
}

// Only the region's top-left corner picks the display, and the first match wins.
double regionScale(const std::vector<DisplayEntry>& displays, const PhysicalRect& region, double fallback) {
  const std::int64_t x = region.origin.x;
  const std::int64_t y = region.origin.y;
  for (const DisplayEntry& entry : displays) {
    const PhysicalRect& b = entry.monitor.physicalBounds;
    // Far edges are exclusive: x 1920 misses a display spanning 0 to 1920. The 64-bit sums cannot
    // overflow.
    if (x >= b.origin.x && x < std::int64_t{b.origin.x} + b.size.width && y >= b.origin.y &&
        y < std::int64_t{b.origin.y} + b.size.height) {
      return entry.monitor.scaleFactor;
    }
  }
  return fallback;
}

LogicalRect regionInPoints(const PhysicalRect& region, double scale) {
  return LogicalRect{{static_cast<double>(region.origin.x) / scale, static_cast<double>(region.origin.y) / scale},
                     {static_cast<double>(region.size.width) / scale, static_cast<double>(region.size.height) / scale}};
}

}  // namespace kestrow::mac

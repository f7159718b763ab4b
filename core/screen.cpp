/*
 * Each call asks the backend afresh for its monitors or pixels and shapes the answer; nothing is
 * kept from one call to the next. Backend errors are passed on, and an empty monitor list is an
 * error only where one monitor or a bounding box must be returned. Requests for a region or a
 * whole monitor go through checkCaptureSize before the backend is asked to capture.
 */
#include "core/screen.h"

#include "core/limits.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kestrow {
namespace {

// Out-of-range values become the nearest limit instead of wrapping: 3000000000 gives 2147483647.
std::int32_t saturateToInt32(std::int64_t value) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(value, kMin, kMax));
}

}  // namespace

Result<std::vector<Monitor>> Screen::monitors() {
  auto listed = backend_->enumerateMonitors();
  if (!listed.ok()) return listed;
  // Within the primary and the other monitors the backend's order is kept.
  std::stable_partition(listed->begin(), listed->end(), [](const Monitor& m) { return m.isPrimary; });
  return listed;
}

Result<Monitor> Screen::primaryMonitor() {
  auto listed = backend_->enumerateMonitors();
  if (!listed.ok()) return std::move(listed).error();
  if (listed->empty()) return Error::platform("no monitors reported");
  const auto primary = std::find_if(listed->begin(), listed->end(), [](const Monitor& m) { return m.isPrimary; });
  // With no monitor marked primary, the first one listed stands in.
  return primary != listed->end() ? *primary : listed->front();
}

Result<PhysicalRect> Screen::virtualBounds() {
  auto listed = backend_->enumerateMonitors();
  if (!listed.ok()) return std::move(listed).error();
  if (listed->empty()) return Error::platform("no monitors reported");

  // Edges are summed in 64 bits: origin + size of a monitor near the end of
  // the 32-bit range would overflow. A result that does not fit saturates.
  std::int64_t minX = std::numeric_limits<std::int32_t>::max();
  std::int64_t minY = std::numeric_limits<std::int32_t>::max();
  std::int64_t maxX = std::numeric_limits<std::int32_t>::min();
  std::int64_t maxY = std::numeric_limits<std::int32_t>::min();
  for (const Monitor& monitor : *listed) {
    const PhysicalRect& b = monitor.physicalBounds;
    minX = std::min<std::int64_t>(minX, b.origin.x);
    minY = std::min<std::int64_t>(minY, b.origin.y);
    maxX = std::max<std::int64_t>(maxX, std::int64_t{b.origin.x} + b.size.width);
    maxY = std::max<std::int64_t>(maxY, std::int64_t{b.origin.y} + b.size.height);
  }
  PhysicalRect bounds;
  bounds.origin = {saturateToInt32(minX), saturateToInt32(minY)};
  // Monitors 1920 wide at x 0 and 1280 wide at x -1280 give minX -1280 and maxX 1920, so the width
  // is 3200.
  bounds.size = {saturateToInt32(maxX - minX), saturateToInt32(maxY - minY)};
  return bounds;
}

Result<Image> Screen::capture(PhysicalRect region) {
  if (region.size.width < 1 || region.size.height < 1) {
    return Error::invalidArgument("capture region must have positive size");
  }
  if (Result<void> fits = checkCaptureSize(region.size); !fits.ok()) return std::move(fits).error();
  return backend_->captureRegion(region);
}

Result<Image> Screen::captureMonitor(std::uint32_t id) {
  auto listed = backend_->enumerateMonitors();
  if (!listed.ok()) return std::move(listed).error();
  for (const Monitor& monitor : *listed) {
    if (monitor.id != id) continue;
    // Same limit as in capture, applied to the bounds just listed for this id.
    if (Result<void> fits = checkCaptureSize(monitor.physicalBounds.size); !fits.ok()) return std::move(fits).error();
    return backend_->captureRegion(monitor.physicalBounds);
  }
  return Error::monitorNotFound(id);
}

Result<Rgba> Screen::pixel(PhysicalPoint point) {
  // The region is a constant 1 x 1, so the size checks of capture are not needed.
  auto image = backend_->captureRegion(PhysicalRect{point, PhysicalSize{1, 1}});
  if (!image.ok()) return std::move(image).error();
  return image->at(0, 0);
}

}  // namespace kestrow

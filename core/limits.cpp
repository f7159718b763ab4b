/*
 * Refuses oversized captures and non-finite coordinates before a backend sees them.
 */
#include "core/limits.h"

#include <cmath>
#include <string>

namespace kestrow {

Result<void> checkCaptureSize(PhysicalSize size) {
  // Widened before multiplying, since a 32-bit product could overflow; 16384x16384 is exactly the
  // ceiling and passes.
  if (std::int64_t{size.width} * size.height > kMaxCapturePixels) {
    return Error::captureFailed("region of " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                                " pixels is too large");
  }
  return {};
}

Result<void> checkFinitePointer(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    return Error::invalidArgument("pointer coordinates must be finite numbers");
  }
  return {};
}

}  // namespace kestrow

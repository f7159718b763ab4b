/*
 * Validates stream settings before a backend starts, returning the first failure as a value.
 */
#include "core/backend/window_stream_backend.h"

namespace kestrow::backend {

Result<void> checkFrameRate(double frameRate) {
  // The negated test also catches NaN, which a plain frameRate < 1.0 would let through.
  if (!(frameRate >= 1.0)) return Error::invalidArgument("frame rate must be at least 1 frame per second");
  return {};
}

Result<void> checkStreamOptions(const WindowStreamOptions& options, const FrameCallback& onFrame) {
  if (Result<void> rate = checkFrameRate(options.frameRate); !rate.ok()) return rate;
  if (!onFrame) return Error::invalidArgument("a frame callback is required");
  return {};
}

}  // namespace kestrow::backend

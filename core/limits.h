// Limits that hold for every backend, checked in one place.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/types.h"

namespace kestrow {

// The most pixels one capture or frame may hold (1 GiB of RGBA). Larger
// requests are refused before anything is allocated for them.
inline constexpr std::int64_t kMaxCapturePixels = std::int64_t{1} << 28;

// CaptureFailed "region of {w}x{h} pixels is too large" above the ceiling;
// sizes below 1 are the caller's to refuse.
Result<void> checkCaptureSize(PhysicalSize size);

// InvalidArgument "pointer coordinates must be finite numbers" for a NaN or
// infinite coordinate (what JavaScript makes of a missing number), which
// would otherwise land the pointer in a corner.
Result<void> checkFinitePointer(double x, double y);

}  // namespace kestrow

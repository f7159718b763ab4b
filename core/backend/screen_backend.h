#pragma once

#include <vector>

#include "core/error.h"
#include "core/image.h"
#include "core/types.h"

namespace kestrow::backend {

// Called from the session's owning thread only.
class IScreenBackend {
 public:
  virtual ~IScreenBackend() = default;
  // In the backend's own order; the Screen facade puts primaries first.
  virtual Result<std::vector<Monitor>> enumerateMonitors() = 0;
  // region is physical (pixels); may lie partly or wholly off every monitor.
  virtual Result<Image> captureRegion(PhysicalRect region) = 0;
};

}  // namespace kestrow::backend

// Monitors and screen capture through the display services and the two
// capture functions of the graphics framework.
#pragma once

#include <cstdint>
#include <vector>

#include "core/backend/screen_backend.h"
#include "mac/display_geometry.h"
#include "mac/platform.h"

namespace kestrow::mac {

// Stateless; may be used from any thread.
class MacScreenBackend final : public backend::IScreenBackend {
 public:
  // In the order of the active display list. Fails only when no display is active.
  Result<std::vector<Monitor>> enumerateMonitors() override;
  // A region equal to one display's physical bounds is captured whole;
  // any other is converted to points with the main display's scale and
  // captured from the composited screen.
  Result<Image> captureRegion(PhysicalRect region) override;

 private:
  // Never fails: no active display gives an empty list.
  static std::vector<DisplayEntry> enumerate();
};

// Pixels per point of a display's current mode; 1.0 when it cannot be read.
double displayScaleFactor(CGDirectDisplayID display);

// Draws a platform image into a new RGBA image (opaque black beneath
// transparent parts). Does not take ownership of image.
Result<Image> cgImageToImage(CGImageRef image);

}  // namespace kestrow::mac

// Test controls of the two capture functions, which the stand-in publishes
// only through MacstubLookupSymbol under "CGDisplayCreateImage" and
// "CGWindowListCreateImage" (see symbol_lookup.h to make them absent).
// Without screen capture access neither fails: the display capture is all
// black, the composited one transparent black, in the size asked for.
#pragma once

#include <cstdint>
#include <vector>

#include "macstub/cg_display.h"
#include "macstub/cg_window_list.h"

namespace macstub::control {

struct CompositedCaptureRequest {
  CGRect rect;
  CGWindowListOption listOption;
  CGWindowID windowId;
  CGWindowImageOption imageOption;
};

// Calls since reset, in order.
std::vector<CGDirectDisplayID> displayCaptureRequests();
std::vector<CompositedCaptureRequest> compositedCaptureRequests();

// The next `count` captures (either function) return null although access
// is granted.
void failNextCaptures(int count);
// The next capture returns an image of 0 x 0 pixels.
void nextCaptureReturnsEmptyImage();

}  // namespace macstub::control

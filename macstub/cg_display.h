// Stand-in for the display services of the graphics framework: the active
// display list, display bounds in points, display modes (pixel and point
// widths) and the main display. Controls: display_control.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "macstub/cg_geometry.h"

typedef std::uint32_t CGDirectDisplayID;
typedef std::int32_t CGError;
typedef std::uint32_t boolean_t;
typedef struct MacstubCGDisplayMode* CGDisplayModeRef;

enum : CGError {
  kCGErrorSuccess = 0,
  kCGErrorFailure = 1000,
  kCGErrorIllegalArgument = 1001,
};

extern "C" {

// With a null list, count receives the number of active displays; with a
// list, up to maxDisplays identifiers are written and count receives how
// many. A failing query leaves count at 0.
CGError CGGetActiveDisplayList(std::uint32_t maxDisplays, CGDirectDisplayID* activeDisplays,
                               std::uint32_t* displayCount);
// The display's rectangle in points of the global display space;
// CGRectZero for an unknown display.
CGRect CGDisplayBounds(CGDirectDisplayID display);
boolean_t CGDisplayIsMain(CGDirectDisplayID display);
CGDirectDisplayID CGMainDisplayID(void);

// The current mode, owned by the caller (CGDisplayModeRelease), or null.
CGDisplayModeRef CGDisplayCopyDisplayMode(CGDirectDisplayID display);
std::size_t CGDisplayModeGetWidth(CGDisplayModeRef mode);        // points
std::size_t CGDisplayModeGetHeight(CGDisplayModeRef mode);       // points
std::size_t CGDisplayModeGetPixelWidth(CGDisplayModeRef mode);   // pixels
std::size_t CGDisplayModeGetPixelHeight(CGDisplayModeRef mode);  // pixels
// Null is accepted and ignored.
void CGDisplayModeRelease(CGDisplayModeRef mode);

}  // extern "C"

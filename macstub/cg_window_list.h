// Stand-in for the window list service of the graphics framework. Each
// window is described by a dictionary; the windows are the simulated ones
// of window_server_control.h, listed front to back.
#pragma once

#include <cstdint>

#include "macstub/CoreFoundation.h"

typedef std::uint32_t CGWindowID;
typedef std::uint32_t CGWindowListOption;
typedef std::uint32_t CGWindowImageOption;

inline constexpr CGWindowID kCGNullWindowID = 0;

enum : CGWindowListOption {
  kCGWindowListOptionAll = 0,
  kCGWindowListOptionOnScreenOnly = 1,
  kCGWindowListOptionOnScreenAboveWindow = 2,
  kCGWindowListOptionOnScreenBelowWindow = 4,
  kCGWindowListOptionIncludingWindow = 8,
  kCGWindowListExcludeDesktopElements = 16,
};

enum : CGWindowImageOption {
  kCGWindowImageDefault = 0,
  kCGWindowImageBoundsIgnoreFraming = 1,
  kCGWindowImageShouldBeOpaque = 2,
  kCGWindowImageOnlyShadows = 4,
  kCGWindowImageBestResolution = 8,
  kCGWindowImageNominalResolution = 16,
};

extern "C" {

// Keys of the window dictionaries: number (SInt32), layer (SInt32), bounds
// (a rectangle dictionary in points), owner process id (SInt32), owner
// name, window name, on-screen flag.
extern const CFStringRef kCGWindowNumber;
extern const CFStringRef kCGWindowLayer;
extern const CFStringRef kCGWindowBounds;
extern const CFStringRef kCGWindowOwnerPID;
extern const CFStringRef kCGWindowOwnerName;
extern const CFStringRef kCGWindowName;
extern const CFStringRef kCGWindowIsOnscreen;

// A new array of dictionaries owned by the caller, or null when the window
// server cannot be asked. kCGWindowListOptionIncludingWindow alone lists
// only relativeToWindow (an empty array when it does not exist); the
// on-screen option lists the windows on screen front to back, without
// desktop elements when kCGWindowListExcludeDesktopElements is added.
CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relativeToWindow);

}  // extern "C"

// The one header through which mac/ reaches the platform: the real
// frameworks on an Apple host, the stand-in in macstub/ everywhere else.
#pragma once

#if defined(__APPLE__)
#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreMedia/CoreMedia.h>
#include <CoreVideo/CoreVideo.h>
#include <dispatch/dispatch.h>
#include <dlfcn.h>
#include <mach/mach_time.h>
#include <pthread.h>
// ScreenCaptureKit, Foundation and AppKit are Objective-C: they are reached
// only through objc_seam.h.
#else
#include "macstub/CoreFoundation.h"
#include "macstub/ApplicationServices.h"
#include "macstub/Carbon.h"
#include "macstub/CoreMedia.h"
#include "macstub/CoreVideo.h"
#include "macstub/dispatch.h"
#include "macstub/main_thread.h"
#include "macstub/symbol_lookup.h"
#endif

namespace kestrow::mac {
// Looks a platform function up by name at run time: null when the running
// system does not provide it.
inline void* lookupPlatformFunction(const char* name) {
#if defined(__APPLE__)
  return dlsym(RTLD_DEFAULT, name);
#else
  return MacstubLookupSymbol(name);
#endif
}
}  // namespace kestrow::mac

// The one header through which mac/ reaches the platform: the real
// frameworks on an Apple host, the stand-in in macstub/ everywhere else.
#pragma once

#if defined(__APPLE__)
#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>
#else
#include "macstub/CoreFoundation.h"
#include "macstub/ApplicationServices.h"
#include "macstub/Carbon.h"
#endif

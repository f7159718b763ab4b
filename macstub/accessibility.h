// Stand-in for the permission queries: accessibility trust, screen capture
// access, and listening to and posting input events. They only answer;
// none ever prompts.
#pragma once

#include "macstub/mac_types.h"

extern "C" {
Boolean AXIsProcessTrusted(void);
bool CGPreflightScreenCaptureAccess(void);
bool CGPreflightListenEventAccess(void);
bool CGPreflightPostEventAccess(void);
}

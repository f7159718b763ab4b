// Stand-in for the permission queries: accessibility trust and screen
// capture access. Both only answer; neither ever prompts.
#pragma once

#include "macstub/mac_types.h"

extern "C" {
Boolean AXIsProcessTrusted(void);
bool CGPreflightScreenCaptureAccess(void);
}

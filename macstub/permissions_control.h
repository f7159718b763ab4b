// Test controls for the two permissions (both granted after reset()).
#pragma once

namespace macstub::control {

void setAccessibilityTrusted(bool trusted);
void setScreenCaptureAccess(bool granted);
// How often each query was made since reset().
int accessibilityQueryCount();
int screenCaptureQueryCount();

}  // namespace macstub::control

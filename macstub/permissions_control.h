// Test controls for the permissions (all granted after reset()). Listen
// access decides whether listen-only taps can be created; without post
// access CGEventPost drops the event (events_control.h counts them).
#pragma once

namespace macstub::control {

void setAccessibilityTrusted(bool trusted);
void setScreenCaptureAccess(bool granted);
// While set, CGPreflightScreenCaptureAccess answers false even with access
// granted, as it does for some command-line processes; the screen-capture
// framework and the captures still see the grant.
void setScreenCapturePreflightUnderReports(bool underReports);
// How often each query was made since reset().
int accessibilityQueryCount();
int screenCaptureQueryCount();
void setListenEventAccess(bool granted);
void setPostEventAccess(bool granted);
int listenEventQueryCount();
int postEventQueryCount();

}  // namespace macstub::control

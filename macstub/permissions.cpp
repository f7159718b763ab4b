// Accessibility trust and screen capture access. Trust also decides whether
// event taps can be created.
#include <atomic>

#include "macstub/accessibility.h"
#include "macstub/control.h"
#include "macstub/permissions_control.h"
#include "macstub/permissions_internal.h"

namespace macstub::permissions {
namespace {
std::atomic<bool> trusted{true};
std::atomic<bool> captureAccess{true};
std::atomic<int> trustQueries{0};
std::atomic<int> captureQueries{0};

void resetPermissions() {
  trusted = true;
  captureAccess = true;
  trustQueries = 0;
  captureQueries = 0;
}
const control::ResetRegistration registration{&resetPermissions};
}  // namespace

bool accessibilityTrusted() { return trusted.load(); }
bool screenCaptureGranted() { return captureAccess.load(); }
}  // namespace macstub::permissions

namespace macstub::control {
void setAccessibilityTrusted(bool value) { permissions::trusted = value; }
void setScreenCaptureAccess(bool value) { permissions::captureAccess = value; }
int accessibilityQueryCount() { return permissions::trustQueries.load(); }
int screenCaptureQueryCount() { return permissions::captureQueries.load(); }
}  // namespace macstub::control

extern "C" {
Boolean AXIsProcessTrusted(void) {
  ++macstub::permissions::trustQueries;
  return macstub::permissions::trusted.load();
}
bool CGPreflightScreenCaptureAccess(void) {
  ++macstub::permissions::captureQueries;
  return macstub::permissions::captureAccess.load();
}
}

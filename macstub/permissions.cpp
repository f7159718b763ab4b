// Accessibility trust, screen capture access, and the separate permissions
// to listen to input and to post it. Listening decides whether listen-only
// event taps can be created, trust whether filtering ones can; posting
// without post access is dropped.
#include <atomic>

#include "macstub/accessibility.h"
#include "macstub/control.h"
#include "macstub/permissions_control.h"
#include "macstub/permissions_internal.h"

namespace macstub::permissions {
namespace {
// The flags and counters are atomic so that queries on any thread can run while a test changes
// them. There is no common lock, so a query made during resetPermissions can see some values
// already reset and others not yet.
std::atomic<bool> trusted{true};
std::atomic<bool> captureAccess{true};
std::atomic<bool> listenAccess{true};
std::atomic<bool> postAccess{true};
std::atomic<bool> preflightUnderReports{false};
std::atomic<int> trustQueries{0};
std::atomic<int> captureQueries{0};
std::atomic<int> listenQueries{0};
std::atomic<int> postQueries{0};

void resetPermissions() {
  trusted = true;
  captureAccess = true;
  listenAccess = true;
  postAccess = true;
  preflightUnderReports = false;
  trustQueries = 0;
  captureQueries = 0;
  listenQueries = 0;
  postQueries = 0;
}
// Constructed during static initialisation, which hands resetPermissions over for reset() without
// a set-up call.
const control::ResetRegistration registration{&resetPermissions};
}  // namespace

bool accessibilityTrusted() { return trusted.load(); }
bool screenCaptureGranted() { return captureAccess.load(); }
bool listenGranted() { return listenAccess.load(); }
bool postGranted() { return postAccess.load(); }
}  // namespace macstub::permissions

namespace macstub::control {
// The setters change the next answer and leave the query counters alone; those go back to zero in
// resetPermissions.
void setAccessibilityTrusted(bool value) { permissions::trusted = value; }
void setScreenCaptureAccess(bool value) { permissions::captureAccess = value; }
void setScreenCapturePreflightUnderReports(bool value) { permissions::preflightUnderReports = value; }
int accessibilityQueryCount() { return permissions::trustQueries.load(); }
int screenCaptureQueryCount() { return permissions::captureQueries.load(); }
void setListenEventAccess(bool value) { permissions::listenAccess = value; }
void setPostEventAccess(bool value) { permissions::postAccess = value; }
int listenEventQueryCount() { return permissions::listenQueries.load(); }
int postEventQueryCount() { return permissions::postQueries.load(); }
}  // namespace macstub::control

extern "C" {
Boolean AXIsProcessTrusted(void) {
  // Counted before the answer is read, so a refused query counts like a granted one.
  ++macstub::permissions::trustQueries;
  return macstub::permissions::trusted.load();
}
bool CGPreflightScreenCaptureAccess(void) {
  ++macstub::permissions::captureQueries;
  // With access granted and under-reporting on, this is false while screenCaptureGranted() stays
  // true. Without access the second flag makes no difference.
  return macstub::permissions::captureAccess.load() && !macstub::permissions::preflightUnderReports.load();
}
bool CGPreflightListenEventAccess(void) {
  ++macstub::permissions::listenQueries;
  return macstub::permissions::listenAccess.load();
}
bool CGPreflightPostEventAccess(void) {
  ++macstub::permissions::postQueries;
  return macstub::permissions::postAccess.load();
}
}

// Internal to the stand-in: permission state read by other pieces without
// counting as a query.
#pragma once

namespace macstub::permissions {
bool accessibilityTrusted();
bool screenCaptureGranted();
bool listenGranted();
bool postGranted();
}

#include "mac/platform_assembly.h"

#include "mac/keystroke_mapping.h"
#include "mac/shareable_content.h"

namespace kestrow::mac {

Capabilities macCapabilities(bool trusted, bool captureAccess) {
  Capabilities capabilities;
  capabilities.backendName = "macOS Quartz";
  capabilities.canInjectKeyboard = trusted;
  capabilities.canInjectMouse = trusted;
  capabilities.canTypeUnicode = trusted;
  capabilities.canWarpCursor = trusted;
  capabilities.canReadCursorPosition = true;
  capabilities.supportsExtraMouseButtons = true;
  capabilities.supportsHighResolutionScroll = true;
  capabilities.canCaptureScreen = captureAccess;
  capabilities.canEnumerateMonitors = true;
  capabilities.canEnumerateWindows = captureAccess;
  capabilities.canCaptureWindows = captureAccess;
  capabilities.canRecordEvents = trusted;
  capabilities.requiresAccessibilityPermission = true;
  capabilities.requiresScreenRecordingPermission = true;
  return capabilities;
}

MacPlatformBackend::MacPlatformBackend(Capabilities capabilities)
    : capabilities_(std::move(capabilities)),
      keyboard_(std::make_unique<MacKeyboardBackend>()),
      mouse_(std::make_unique<MacMouseBackend>(*keyboard_)),
      screen_(std::make_unique<MacScreenBackend>()),
      eventTap_(std::make_unique<MacEventTapBackend>()),
      windows_(std::make_unique<MacWindowBackend>()) {}

}  // namespace kestrow::mac

namespace kestrow::backend {

void preparePlatformOnMainThread() {
  if (pthread_main_np() == 0) return;
  (void)CGMainDisplayID();
  (void)mac::prepareKeyboardEvents();
  mac::prepareKeystrokeTable();
}

Result<std::unique_ptr<IPlatformBackend>> createPlatformBackend(const SessionOptions& options) {
  // Both are asked on every call, before either option is looked at; the
  // backend only asks, it never prompts.
  const bool trusted = AXIsProcessTrusted();
  const bool captureAccess = mac::screenCaptureAccess();
  if (options.requireInputPermission && !trusted) {
    return Error::permissionDenied(
        "Accessibility is required for input injection; grant it in System Settings > Privacy & Security > "
        "Accessibility");
  }
  if (options.requireCapturePermission && !captureAccess) {
    return Error::permissionDenied(
        "Screen Recording is required for capture; grant it in System Settings > Privacy & Security > Screen "
        "Recording");
  }
  return std::unique_ptr<IPlatformBackend>(
      std::make_unique<mac::MacPlatformBackend>(mac::macCapabilities(trusted, captureAccess)));
}

}  // namespace kestrow::backend

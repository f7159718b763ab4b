// Settings records: the session's options, what a backend can do, and the
// option records of the core-only operations.
#pragma once

#include <cstdint>
#include <string>

namespace kestrow {

struct SessionOptions {
  bool requireInputPermission = false;
  bool requireCapturePermission = false;
  std::uint8_t linuxBackend = 0;  // Linux builds: 0 automatic, 1 X11, 2 Wayland (wlroots)
};

// Describes the backend at the moment it was created; never updated.
struct Capabilities {
  std::string backendName;
  bool canInjectKeyboard = false;
  bool canInjectMouse = false;
  bool canTypeUnicode = false;
  bool canWarpCursor = false;
  bool canReadCursorPosition = false;
  bool supportsExtraMouseButtons = false;
  bool supportsHighResolutionScroll = false;
  bool canCaptureScreen = false;
  bool canEnumerateMonitors = false;
  bool canEnumerateWindows = false;
  bool canCaptureWindows = false;
  bool canRecordEvents = false;
  bool requiresAccessibilityPermission = false;
  bool requiresScreenRecordingPermission = false;
};

// Pauses after each typed character, drawn from a normal distribution.
struct HumanTypingOptions {
  std::int64_t meanDelayMs = 80;
  std::int64_t delayStdDevMs = 25;
  std::int64_t minDelayMs = 30;
  std::int64_t maxDelayMs = 200;
  std::uint64_t seed = 0;  // 0: a fresh seed from the operating system
};

struct MouseMoveOptions {
  std::int64_t durationMs = 300;
  std::int32_t steps = 0;  // 0 or less: one step per 4 points, 1..200
};

}  // namespace kestrow

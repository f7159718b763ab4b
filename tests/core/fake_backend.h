// A platform backend for the core's tests: every call, and every pause taken
// through the pause hook, lands in one ordered log, and any call can be told
// to fail with a given Error.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/backend/platform_backend.h"
#include "core/error.h"
#include "core/image.h"

namespace kestrow {

class CallLog {
 public:
  // Records the call and returns the failure registered for its text, if any.
  Result<void> record(const std::string& call);
  void failOn(const std::string& call, Error error);
  void stopFailing(const std::string& call);
  std::vector<std::string> calls() const;
  void clear();  // forgets the calls, keeps the failures

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, Error> failures_;
};

// Routes kestrow::pause into the log ("pause 10ms") instead of sleeping,
// for as long as it lives.
class RecordPauses {
 public:
  explicit RecordPauses(CallLog& log);
  ~RecordPauses();
  RecordPauses(const RecordPauses&) = delete;
  RecordPauses& operator=(const RecordPauses&) = delete;
};

std::string describe(LogicalPoint p);
std::string describe(const PhysicalRect& r);
Error someError(const std::string& text);  // a PlatformError with that text

class FakeKeyboard : public backend::IKeyboardBackend {
 public:
  explicit FakeKeyboard(CallLog& log) : log_(log) {}
  Result<void> keyDown(Key key) override;  // "keyDown LeftShift"
  Result<void> keyUp(Key key) override;    // "keyUp LeftShift"
  Result<void> typeUnicode(std::uint32_t codePoint) override;  // "type U+00E9"

 private:
  CallLog& log_;
};

class FakeMouse : public backend::IMouseBackend {
 public:
  explicit FakeMouse(CallLog& log) : log_(log) {}
  Result<void> warpCursor(LogicalPoint to) override;  // "warp (25,0)"; moves the cursor on success
  Result<void> moveRelative(double dx, double dy) override;  // "moveBy (1.5,-2)"
  Result<LogicalPoint> cursorPosition() override;             // "position"
  Result<void> button(MouseButton button, ButtonAction action, std::int32_t clickCount) override;
  Result<void> scroll(ScrollDelta delta) override;  // "scroll (0.5,-3) unit 1"

  LogicalPoint cursor;
  std::vector<LogicalPoint> warps;  // every warp attempted, exact values

 private:
  CallLog& log_;
};

class FakeScreen : public backend::IScreenBackend {
 public:
  explicit FakeScreen(CallLog& log) : log_(log) {}
  Result<std::vector<Monitor>> enumerateMonitors() override;  // "enumerateMonitors"
  // "capture (x,y wxh)"; hands out `nextImage` when set, otherwise an image
  // of the region's size whose pixel (x, y) is patternAt(x, y).
  Result<Image> captureRegion(PhysicalRect region) override;

  static Rgba patternAt(std::int32_t x, std::int32_t y);

  std::vector<Monitor> monitors;
  std::optional<Image> nextImage;

 private:
  CallLog& log_;
};

class FakeEventTap : public backend::IEventTapBackend {
 public:
  explicit FakeEventTap(CallLog& log) : log_(log) {}
  // "tapStart": delivers `events`, then, unless `startResult` is an error,
  // blocks until stop().
  Result<void> start(backend::EventCallback callback) override;
  void stop() override;  // "tapStop"
  bool isRunning() const override;

  std::vector<InputEvent> events;
  std::optional<Error> startResult;

 private:
  CallLog& log_;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool running_ = false;
  bool stopRequested_ = false;
};

class FakeWindows : public backend::IWindowBackend {
 public:
  Result<std::vector<backend::Window>> enumerateWindows() override;
  Result<LogicalRect> windowFrame(std::uint32_t windowId) override;
  Result<std::optional<std::uint32_t>> topmostWindowId() override;
  Result<void> activateApplicationForWindow(std::uint32_t windowId) override;
  Result<std::unique_ptr<backend::IWindowStreamBackend>> startStream(std::uint32_t, const backend::WindowStreamOptions&,
                                                                     backend::FrameCallback,
                                                                     backend::StreamErrorCallback) override;
  Result<std::unique_ptr<backend::IWindowStreamBackend>> startMonitorStream(std::uint32_t,
                                                                            const backend::WindowStreamOptions&,
                                                                            backend::FrameCallback,
                                                                            backend::StreamErrorCallback) override;
};

// Accessors log "capabilities", "keyboard", ... and the destructor logs
// "backend destroyed", so the session's use of its backend is visible.
class FakePlatform : public backend::IPlatformBackend {
 public:
  FakePlatform(CallLog& log, bool withEventTap);
  ~FakePlatform() override;

  backend::IKeyboardBackend* keyboard() override;
  backend::IMouseBackend* mouse() override;
  backend::IScreenBackend* screen() override;
  backend::IEventTapBackend* eventTap() override;
  backend::IWindowBackend* windows() override;
  const Capabilities& capabilities() const override;

  CallLog& log;
  FakeKeyboard keyboardFake;
  FakeMouse mouseFake;
  FakeScreen screenFake;
  std::unique_ptr<FakeEventTap> eventTapFake;
  FakeWindows windowsFake;
  Capabilities capabilitiesValue;
};

// What the test build's createPlatformBackend hands out next: the backend,
// or else the error. It also keeps the options it was called with.
struct PlatformFactoryScript {
  std::unique_ptr<FakePlatform> nextBackend;
  std::optional<Error> nextError;
  std::optional<SessionOptions> lastOptions;
};
PlatformFactoryScript& platformFactory();

}  // namespace kestrow

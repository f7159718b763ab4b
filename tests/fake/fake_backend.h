// The fake platform backend of the tests: every device of the backend
// interfaces, each call recorded in one ordered log, any call made to fail or
// to throw on request, the core's pauses recorded (and held) instead of slept.
//
// The core's tests build the devices they need over a log of their own. The
// fake flavour of the Node modules gets its backends from
// createPlatformBackend below: each one it builds answers from one shared set
// of devices, which JavaScript tests script through the fake control module.
//
// The log holds one line per call, with the values as the backend got them:
//   keyDown 4, keyUp 225, typeUnicode 233
//   warp 10,-2.5, moveBy 1.5,-2, position, button 0 press 2, scroll 0,-3 unit 1
//   monitors, capture 10,-5 1x1
//   tapStart, tapStop
//   windows, frame 7, topmost, activate 7, streamStart window 7 rate 60,
//   streamStart monitor 1 rate 30, streamStop
//   create                                  (createPlatformBackend)
//   pause 10ms, pause 1500000ns             (whole milliseconds, else nanoseconds)
//   backend keyboard, ..., backend capabilities, backend destroyed
//                                           (the platform's accessors and its end,
//                                            for a platform that logs them)
// Numbers print as a stream prints them (1.5, -0, inf), NaN as "NaN"; keys,
// buttons and units as their numbers, so a value outside its enum shows as is.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/backend/platform_backend.h"
#include "core/backend/window_backend.h"
#include "core/error.h"
#include "core/image.h"
#include "core/options.h"
#include "core/types.h"

namespace kestrow {

// What a call armed with throwNext throws, as a backend would whose
// allocation or library call throws (the interfaces promise errors as values).
enum class ThrownKind { BadAlloc, Runtime };

class CallLog {
 public:
  // Logs the call; throws what throwNext armed for it, else returns the
  // failure failOn or failNext registered for it, if any.
  Result<void> record(const std::string& call);
  // Logs without looking for a failure (for calls that cannot fail).
  void note(const std::string& call);

  // Every call with exactly this text fails, until stopFailing.
  void failOn(const std::string& call, Error error);
  void stopFailing(const std::string& call);
  // The next call whose text starts with `prefix` fails (or throws), once.
  void failNext(const std::string& prefix, Error error);
  void throwNext(const std::string& prefix, ThrownKind kind);

  std::vector<std::string> calls() const;
  void clear();  // forgets the calls, keeps the failures
  void reset();  // forgets the calls and the failures, lets held pauses go

  // A pause of the core: logged ("pause 10ms"), and while pauses are held,
  // waits until they are let go.
  void pause(std::chrono::nanoseconds duration);
  // With `held`, the first `passFirst` pauses from now pass, the next waits.
  void holdPauses(bool held, int passFirst);
  bool waitForHeldPause(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::map<std::string, Error> failures_;
  std::vector<std::pair<std::string, Error>> nextFailures_;
  std::vector<std::pair<std::string, ThrownKind>> nextThrows_;
  bool pausesHeld_ = false;
  int pausesToPass_ = 0;
  int pausesWaiting_ = 0;
};

// Routes kestrow::pause into `log` instead of sleeping (nullptr: sleep again).
void recordPausesIn(CallLog* log);

// Routes kestrow::pause into the log for as long as it lives.
class RecordPauses {
 public:
  explicit RecordPauses(CallLog& log) { recordPausesIn(&log); }
  ~RecordPauses() { recordPausesIn(nullptr); }
  RecordPauses(const RecordPauses&) = delete;
  RecordPauses& operator=(const RecordPauses&) = delete;
};

std::string describe(LogicalPoint p);         // "(1.5,-2)"
std::string describe(const PhysicalRect& r);  // "(x,y wxh)"
Error someError(const std::string& text);     // a PlatformError with that text

class FakeKeyboard : public backend::IKeyboardBackend {
 public:
  explicit FakeKeyboard(CallLog& log) : log_(log) {}
  Result<void> keyDown(Key key) override;
  Result<void> keyUp(Key key) override;
  Result<void> typeUnicode(std::uint32_t codePoint) override;

 private:
  CallLog& log_;
};

class FakeMouse : public backend::IMouseBackend {
 public:
  explicit FakeMouse(CallLog& log) : log_(log) {}
  Result<void> warpCursor(LogicalPoint to) override;  // moves the cursor on success
  Result<void> moveRelative(double dx, double dy) override;
  Result<LogicalPoint> cursorPosition() override;
  Result<void> button(MouseButton button, ButtonAction action, std::int32_t clickCount) override;
  Result<void> scroll(ScrollDelta delta) override;

  // Set directly while no other thread uses the mouse, else through these.
  void setCursor(LogicalPoint position);
  void reset();

  LogicalPoint cursor;
  std::vector<LogicalPoint> warps;  // every warp attempted, exact values

 private:
  CallLog& log_;
  mutable std::mutex mutex_;
};

// Which pixels captureRegion makes up when no image is set.
enum class CapturePattern {
  // Pixel (x, y) of the image is patternAt(x, y): the image's own coordinates.
  ImageCoordinates,
  // Pixel (x, y) of the desktop is (x mod 256, y mod 256, (x + y) mod 256, 255),
  // so a test can tell exactly which region was captured.
  DesktopCoordinates,
};

class FakeScreen : public backend::IScreenBackend {
 public:
  explicit FakeScreen(CallLog& log) : log_(log) {}
  Result<std::vector<Monitor>> enumerateMonitors() override;
  // Hands out `nextImage` when set, otherwise an image of the region's size
  // painted with `pattern`.
  Result<Image> captureRegion(PhysicalRect region) override;

  static Rgba patternAt(std::int32_t x, std::int32_t y);
  void setMonitors(std::vector<Monitor> list);

  std::vector<Monitor> monitors;
  std::optional<Image> nextImage;
  CapturePattern pattern = CapturePattern::ImageCoordinates;

 private:
  CallLog& log_;
  mutable std::mutex mutex_;
};

// The recording loop runs inside start(), on the caller's thread: it delivers
// `events`, then whatever emit() and emitTimed() queue, in order, until stop().
class FakeEventTap : public backend::IEventTapBackend {
 public:
  explicit FakeEventTap(CallLog& log) : log_(log) {}
  Result<void> start(backend::EventCallback callback) override;
  void stop() override;
  bool isRunning() const override;

  // Queues events while the loop may run.
  void emit(std::vector<InputEvent> list);
  // Queues `count` scroll events carrying their sequence number (horizontal)
  // and the monotonic time in ns at which the loop delivers each (vertical).
  void emitTimed(std::uint32_t count);
  // Blocks until the loop has delivered everything queued (or is not running).
  void drain();
  void failStart(Error error);
  void reset();

  // start and stop for a backend that shares this tap, with a flag of its
  // own for a stop that comes before its start, so that a stray stop through
  // one backend does not end the next recording of another.
  Result<void> start(backend::EventCallback callback, bool& stopAhead);
  void stop(bool& stopAhead);

  // Set before start: delivered first, even when a stop comes at once.
  std::vector<InputEvent> events;
  // The next start returns this (once) instead of recording.
  std::optional<Error> startResult;

 private:
  CallLog& log_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<InputEvent> pending_;
  std::uint32_t timedPending_ = 0;
  std::uint32_t timedSequence_ = 0;
  bool running_ = false;
  bool stopRequested_ = false;
  bool stopBeforeStart_ = false;
};

// One backend's handle on a shared tap (see FakeEventTap::start).
class FakeEventTapPort : public backend::IEventTapBackend {
 public:
  explicit FakeEventTapPort(FakeEventTap& tap) : tap_(tap) {}
  Result<void> start(backend::EventCallback callback) override { return tap_.start(std::move(callback), stopAhead_); }
  void stop() override { tap_.stop(stopAhead_); }
  bool isRunning() const override { return tap_.isRunning(); }

 private:
  FakeEventTap& tap_;
  bool stopAhead_ = false;  // guarded by the tap's mutex
};

// Windows front to back; each stream runs a thread of its own that hands the
// binding the frames emitFrames asks for (4x2 BGRA, every byte of frame n
// equal to n mod 256, captureTime n) and the end error endStream gives.
class FakeWindows : public backend::IWindowBackend {
 public:
  explicit FakeWindows(CallLog& log) : log_(log) {}
  Result<std::vector<backend::Window>> enumerateWindows() override;
  Result<LogicalRect> windowFrame(std::uint32_t windowId) override;
  Result<std::optional<std::uint32_t>> topmostWindowId() override;
  Result<void> activateApplicationForWindow(std::uint32_t windowId) override;
  Result<std::unique_ptr<backend::IWindowStreamBackend>> startStream(std::uint32_t windowId,
                                                                     const backend::WindowStreamOptions& options,
                                                                     backend::FrameCallback onFrame,
                                                                     backend::StreamErrorCallback onError) override;
  Result<std::unique_ptr<backend::IWindowStreamBackend>> startMonitorStream(
      std::uint32_t displayId, const backend::WindowStreamOptions& options, backend::FrameCallback onFrame,
      backend::StreamErrorCallback onError) override;

  void setWindows(std::vector<backend::Window> list, std::optional<std::uint32_t> topmost);
  // Blocks until the frames are handed over (false after `limit`).
  bool emitFrames(std::uint32_t count, std::chrono::milliseconds limit);
  void endStream(Error error);
  int liveStreams() const;
  void reset();

 private:
  friend class FakeStream;
  CallLog& log_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<backend::Window> windows_;
  std::optional<std::uint32_t> topmost_;
  int liveStreams_ = 0;
  std::uint32_t framesToEmit_ = 0;
  std::uint32_t frameSequence_ = 0;
  std::optional<Error> streamEnd_;
};

struct FakeDevices {
  explicit FakeDevices(CallLog& log) : keyboard(log), mouse(log), screen(log), eventTap(log), windows(log) {}
  void reset();

  FakeKeyboard keyboard;
  FakeMouse mouse;
  FakeScreen screen;
  FakeEventTap eventTap;
  FakeWindows windows;
};

class FakePlatform : public backend::IPlatformBackend {
 public:
  struct Options {
    bool withEventTap = true;
    // Accessors log "backend capabilities", "backend keyboard", ... and the
    // destructor "backend destroyed", so that a session's use of its
    // backend is visible.
    bool logAccessors = true;
  };

  // Over devices of its own, logging its accessors; capabilities name "fake".
  FakePlatform(CallLog& log, bool withEventTap);
  // Over devices it shares with other platforms.
  FakePlatform(CallLog& log, std::shared_ptr<FakeDevices> devices, Capabilities capabilities, Options options);
  ~FakePlatform() override;
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  backend::IKeyboardBackend* keyboard() override;
  backend::IMouseBackend* mouse() override;
  backend::IScreenBackend* screen() override;
  backend::IEventTapBackend* eventTap() override;
  backend::IWindowBackend* windows() override;
  const Capabilities& capabilities() const override;

  static int live();  // platforms alive in this process

  CallLog& log;

 private:
  std::shared_ptr<FakeDevices> devices_;
  Options options_;
  FakeEventTapPort eventTapPort_;

 public:
  FakeKeyboard& keyboardFake;
  FakeMouse& mouseFake;
  FakeScreen& screenFake;
  FakeEventTap* eventTapFake;  // nullptr without an event tap; eventTap() hands out its port
  FakeWindows& windowsFake;
  Capabilities capabilitiesValue;
};

// What the test build's createPlatformBackend does. It logs "create" in its
// log and keeps the options it was called with; it then hands out, once,
// `nextError` or else `nextBackend`; with neither scripted it builds a
// platform over `devices` and that log, with `capabilities`.
class PlatformFactoryScript {
 public:
  PlatformFactoryScript();

  CallLog log;
  const std::shared_ptr<FakeDevices> devices;

  std::unique_ptr<FakePlatform> nextBackend;
  std::optional<Error> nextError;
  std::optional<SessionOptions> lastOptions;
  Capabilities capabilities;
  bool eventTapAvailable = true;

  // The fields above, when another thread may create a platform meanwhile.
  std::mutex mutex;

  // Back to the start: no calls, nothing armed, one 1920x1080 monitor, no
  // windows, pauses slept again.
  void reset();
};
// Never destroyed: a tap thread may still be inside it while the process exits.
PlatformFactoryScript& platformFactory();

}  // namespace kestrow

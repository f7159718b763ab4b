/*
 * Stands in for a whole platform in tests by turning calls into text lines in a shared CallLog. A
 * keyboard, mouse or screen call builds its line and hands it to CallLog::record, which stores it
 * and answers with the failure registered for exactly that text, or success. FakePlatform owns the
 * fakes and passes the same log to those that record, and createPlatformBackend hands out whatever
 * the test left in platformFactory(). The log is held by reference, so it must outlive the fakes.
 */
#include "tests/core/fake_backend.h"

#include <cstdio>
#include <sstream>

#include "core/pause.h"

namespace kestrow {
namespace {

// A global, because the pause hook is a plain function and cannot carry a log of its own. It is
// set while a RecordPauses lives.
CallLog* pauseLog = nullptr;

void recordPause(std::chrono::nanoseconds duration) {
  const auto ns = duration.count();
  // Whole milliseconds are written as such: 10,000,000 ns gives "10ms", while 1,500,000 ns gives
  // "1500000ns", so nothing is rounded away.
  std::string text = ns % 1'000'000 == 0 ? std::to_string(ns / 1'000'000) + "ms" : std::to_string(ns) + "ns";
  (void)pauseLog->record("pause " + text);
}

// Uses the stream's default format of six significant digits: 25.0 gives "25" and 1234.5678 gives
// "1234.57". Log lines are thus short but not exact, which is why FakeMouse also keeps its warps
// as values.
std::string describe(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

const char* describe(MouseButton button) {
  switch (button) {
    case MouseButton::Left: return "Left";
    case MouseButton::Right: return "Right";
    case MouseButton::Middle: return "Middle";
    case MouseButton::Extra1: return "Extra1";
    case MouseButton::Extra2: return "Extra2";
  }
  return "other";
}

}  // namespace

Result<void> CallLog::record(const std::string& call) {
  std::lock_guard lock(mutex_);
  // Stored before the failure is looked up, so a call that fails is in the log too. The failure is
  // not used up: the same text fails again until stopFailing.
  calls_.push_back(call);
  const auto failure = failures_.find(call);
  if (failure != failures_.end()) return failure->second;
  return {};
}

void CallLog::failOn(const std::string& call, Error error) {
  std::lock_guard lock(mutex_);
  // A second failure for the same text replaces the first, where a plain insert would keep the old
  // one.
  failures_.insert_or_assign(call, std::move(error));
}

void CallLog::stopFailing(const std::string& call) {
  std::lock_guard lock(mutex_);
  failures_.erase(call);
}

// Returns a copy made under the lock, so a test can go through it while other threads go on
// recording.
std::vector<std::string> CallLog::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void CallLog::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

RecordPauses::RecordPauses(CallLog& log) {
  // Set before the hook is installed, as recordPause uses the pointer without a null check; the
  // destructor undoes the two in reverse order. It sets both to null and restores nothing, so two
  // of these must not overlap.
  pauseLog = &log;
  setPauseHookForTesting(&recordPause);
}

RecordPauses::~RecordPauses() {
  setPauseHookForTesting(nullptr);
  pauseLog = nullptr;
}

std::string describe(LogicalPoint p) { return "(" + describe(p.x) + "," + describe(p.y) + ")"; }

std::string describe(const PhysicalRect& r) {
  return "(" + std::to_string(r.origin.x) + "," + std::to_string(r.origin.y) + " " + std::to_string(r.size.width) +
         "x" + std::to_string(r.size.height) + ")";
}

Error someError(const std::string& text) { return Error::platform(text); }

Result<void> FakeKeyboard::keyDown(Key key) { return log_.record("keyDown " + std::string(toString(key))); }

Result<void> FakeKeyboard::keyUp(Key key) { return log_.record("keyUp " + std::string(toString(key))); }

Result<void> FakeKeyboard::typeUnicode(std::uint32_t codePoint) {
  char text[32];
  // Pads to at least four hex digits: 0xE9 gives "type U+00E9" and 0x1F600 gives "type U+1F600".
  std::snprintf(text, sizeof text, "type U+%04X", static_cast<unsigned>(codePoint));
  return log_.record(text);
}

Result<void> FakeMouse::warpCursor(LogicalPoint to) {
  // Noted before the outcome is known, so refused warps count as well; the cursor moves only on
  // success.
  warps.push_back(to);
  Result<void> result = log_.record("warp " + describe(to));
  if (result.ok()) cursor = to;
  return result;
}

Result<void> FakeMouse::moveRelative(double dx, double dy) {
  return log_.record("moveBy (" + describe(dx) + "," + describe(dy) + ")");
}

Result<LogicalPoint> FakeMouse::cursorPosition() {
  Result<void> result = log_.record("position");
  if (!result.ok()) return result.error();
  return cursor;
}

Result<void> FakeMouse::button(MouseButton button, ButtonAction action, std::int32_t clickCount) {
  // A double click's press on the left button reads "button Left Press 2".
  return log_.record(std::string("button ") + describe(button) + (action == ButtonAction::Press ? " Press " : " Release ") +
                     std::to_string(clickCount));
}

Result<void> FakeMouse::scroll(ScrollDelta delta) {
  return log_.record("scroll (" + describe(delta.horizontal) + "," + describe(delta.vertical) + ") unit " +
                     std::to_string(static_cast<int>(delta.unit)));
}

Result<std::vector<Monitor>> FakeScreen::enumerateMonitors() {
  Result<void> result = log_.record("enumerateMonitors");
  if (!result.ok()) return result.error();
  return monitors;
}

Rgba FakeScreen::patternAt(std::int32_t x, std::int32_t y) {
  // Each channel keeps the low eight bits, so the pattern repeats every 256 pixels: (300, 5) gives
  // red 44, green 5 and blue 41.
  return Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y), 255};
}

Result<Image> FakeScreen::captureRegion(PhysicalRect region) {
  Result<void> result = log_.record("capture " + describe(region));
  if (!result.ok()) return result.error();
  // The image is copied and stays set, so later captures get it too, whatever region they ask for.
  if (nextImage) return *nextImage;
  Image image;
  image.width = region.size.width;
  image.height = region.size.height;
  image.pixels.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  for (std::int32_t y = 0; y < image.height; ++y) {
    // x and y count from the region's own corner, not the screen's, so two regions of one size
    // give equal images.
    for (std::int32_t x = 0; x < image.width; ++x) image.pixels.push_back(patternAt(x, y));
  }
  return image;
}

Result<void> FakeEventTap::start(backend::EventCallback callback) {
  (void)log_.record("tapStart");
  // A scripted error returns before any event is delivered and before running_ is set.
  if (startResult) return *startResult;
  std::unique_lock lock(mutex_);
  running_ = true;
  // Released while events are delivered, so a callback can call stop or isRunning, which take the
  // same mutex, without a deadlock.
  lock.unlock();
  for (const InputEvent& event : events) callback(event);
  lock.lock();
  // Tests the flag before sleeping, so a stop made during the callbacks, or before start, is not
  // missed.
  stopped_.wait(lock, [this] { return stopRequested_; });
  running_ = false;
  // Cleared so that this stop does not also end the next start.
  stopRequested_ = false;
  return {};
}

void FakeEventTap::stop() {
  (void)log_.record("tapStop");
  // Kept even when nothing runs yet: a stop that races ahead of start must
  // still end that start, as real backends promise.
  std::lock_guard lock(mutex_);
  stopRequested_ = true;
  stopped_.notify_all();
}

bool FakeEventTap::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

// The window calls all refuse and leave no line in the log, as FakeWindows holds none.
Result<std::vector<backend::Window>> FakeWindows::enumerateWindows() { return unsupported("fake"); }
Result<LogicalRect> FakeWindows::windowFrame(std::uint32_t) { return unsupported("fake"); }
Result<std::optional<std::uint32_t>> FakeWindows::topmostWindowId() { return unsupported("fake"); }
Result<void> FakeWindows::activateApplicationForWindow(std::uint32_t) { return unsupported("fake"); }
Result<std::unique_ptr<backend::IWindowStreamBackend>> FakeWindows::startStream(std::uint32_t,
                                                                                const backend::WindowStreamOptions&,
                                                                                backend::FrameCallback,
                                                                                backend::StreamErrorCallback) {
  return unsupported("fake");
}
Result<std::unique_ptr<backend::IWindowStreamBackend>> FakeWindows::startMonitorStream(
    std::uint32_t, const backend::WindowStreamOptions&, backend::FrameCallback, backend::StreamErrorCallback) {
  return unsupported("fake");
}

FakePlatform::FakePlatform(CallLog& callLog, bool withEventTap)
    : log(callLog),
      keyboardFake(callLog),
      mouseFake(callLog),
      screenFake(callLog),
      eventTapFake(withEventTap ? std::make_unique<FakeEventTap>(callLog) : nullptr) {
  capabilitiesValue.backendName = "fake";
}

FakePlatform::~FakePlatform() { (void)log.record("backend destroyed"); }

backend::IKeyboardBackend* FakePlatform::keyboard() {
  (void)log.record("keyboard");
  return &keyboardFake;
}
backend::IMouseBackend* FakePlatform::mouse() {
  (void)log.record("mouse");
  return &mouseFake;
}
backend::IScreenBackend* FakePlatform::screen() {
  (void)log.record("screen");
  return &screenFake;
}
backend::IEventTapBackend* FakePlatform::eventTap() {
  (void)log.record("eventTap");
  return eventTapFake.get();
}
backend::IWindowBackend* FakePlatform::windows() {
  (void)log.record("windows");
  return &windowsFake;
}
const Capabilities& FakePlatform::capabilities() const {
  (void)log.record("capabilities");
  return capabilitiesValue;
}

PlatformFactoryScript& platformFactory() {
  // Lives until the program ends, so what one test leaves scripted is still there for the next.
  static PlatformFactoryScript script;
  return script;
}

namespace backend {

// The test build's platform: whatever the test scripted.
Result<std::unique_ptr<IPlatformBackend>> createPlatformBackend(const SessionOptions& options) {
  PlatformFactoryScript& script = platformFactory();
  // Kept before anything can fail, so a test can check the options of a refused call too.
  script.lastOptions = options;
  // The error wins over a scripted backend and is used up: with both set, the first call fails and
  // the second gets the backend.
  if (script.nextError) {
    Error error = std::move(*script.nextError);
    script.nextError.reset();
    return error;
  }
  if (!script.nextBackend) return Error::backendUnavailable("test factory has no backend scripted");
  // Ownership moves to the caller and leaves nextBackend null, so another call without new
  // scripting ends in BackendUnavailable.
  return std::unique_ptr<IPlatformBackend>(std::move(script.nextBackend));
}

}  // namespace backend
}  // namespace kestrow

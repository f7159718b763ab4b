/*
 * Implements the platform backend with scripted devices: a device call becomes a line of text in a
 * log, and its answer comes from values that the control functions set beforehand. The log, armed
 * failures, event queues and frame counters sit in one process-wide State, so platforms alive
 * together share them. One mutex guards that data and one condition variable wakes its waiters.
 * The mutex is not recursive, so device methods call record, which locks by itself, before they
 * lock for their own work. Event and stream callbacks run with the mutex released, which lets them
 * call back into these functions.
 */
#include "tests/fake/fake_platform.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <sstream>
#include <utility>

#include <thread>

#include "core/backend/platform_backend.h"
#include "core/pause.h"

namespace kestrow_fake {
namespace {

using kestrow::Error;
using kestrow::Result;

struct State {
  std::mutex mutex;
  // Shared by waiters with different conditions (tap loop, stream threads, held pauses, waiting
  // tests), so a change must be announced with notify_all; notify_one could wake a waiter that has
  // no use for it.
  std::condition_variable changed;
  std::vector<std::string> calls;
  // Pairs of call prefix and outcome, searched in the order they were armed. An entry is removed
  // when it fires and otherwise stays until reset.
  std::vector<std::pair<std::string, Error>> armed;
  std::vector<std::pair<std::string, ThrownKind>> armedThrows;
  std::optional<kestrow::SessionOptions> lastOptions;
  std::optional<Error> createFailure;
  kestrow::Capabilities capabilities;
  bool eventTapAvailable = true;
  // Counts objects that exist, as liveStreams does; constructors and destructors keep it, so reset
  // leaves both counts alone.
  int liveBackends = 0;
  std::vector<kestrow::Monitor> monitors;
  kestrow::LogicalPoint cursor;
  std::optional<Error> tapStartFailure;
  std::deque<kestrow::InputEvent> pending;
  std::uint32_t timedPending = 0;
  std::uint32_t timedSequence = 0;
  // This flag and the next belong to the loop in EventTap::start: the loop sets tapRunning, stop()
  // sets the request, and the loop clears both as it ends.
  bool tapRunning = false;
  bool tapStopRequested = false;
  bool pausesHeld = false;
  int pausesToPass = 0;  // before the held one
  int pausesWaiting = 0;
  std::vector<kestrow::backend::Window> windows;
  std::optional<std::uint32_t> topmost;
  int liveStreams = 0;
  // Shared by the live streams: a requested frame goes to the one stream thread that takes it
  // first, not to each of them.
  std::uint32_t framesToEmit = 0;
  std::uint32_t frameSequence = 0;
  std::optional<Error> streamEnd;
};

// Declared ahead because state() fills in its first values with them; reset uses the same two, so
// a fresh state and a reset one agree.
kestrow::Capabilities defaultCapabilities();
kestrow::Monitor defaultMonitor();

// Never destroyed: a tap thread may still be inside it while the process exits.
State& state() {
  // Initialisation of a function-local static runs once even when several threads arrive together,
  // so the first caller needs no lock.
  static State* s = [] {
    auto* initial = new State;
    initial->capabilities = defaultCapabilities();
    initial->monitors = {defaultMonitor()};
    return initial;
  }();
  return *s;
}

kestrow::Capabilities defaultCapabilities() {
  kestrow::Capabilities c;
  c.backendName = "kestrow fake";
  c.canInjectKeyboard = c.canInjectMouse = c.canTypeUnicode = c.canWarpCursor = true;
  c.canReadCursorPosition = c.canCaptureScreen = c.canEnumerateMonitors = c.canRecordEvents = true;
  return c;
}

kestrow::Monitor defaultMonitor() {
  kestrow::Monitor m;
  m.id = 1;
  m.name = "Fake Display";
  m.isPrimary = true;
  m.logicalBounds = {{0, 0}, {1920, 1080}};
  m.physicalBounds = {{0, 0}, {1920, 1080}};
  m.scaleFactor = 1.0;
  return m;
}

// Uses the default stream format with its six significant digits: 60.0 gives "60", 1234567.0 gives
// "1.23457e+06". Tests that compare log lines depend on this text.
std::string number(double v) {
  // Streams may print NaN as "nan" or "-nan" depending on the library and the sign bit, so the
  // text is fixed here.
  if (std::isnan(v)) return "NaN";
  std::ostringstream out;
  out << v;
  return out.str();
}

[[noreturn]] void throwAs(ThrownKind kind) {
  if (kind == ThrownKind::BadAlloc) throw std::bad_alloc();
  throw std::runtime_error("fake backend fault");
}

// Logs the call and hands back the failure armed for it, if any; throws
// what was armed to be thrown.
Result<void> record(const std::string& call) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  // Logged before looking for a failure, so a call that fails or throws still shows in the log.
  s.calls.push_back(call);
  // Throws are looked up before failures. If both are armed for the same call, the throw fires and
  // the failure stays armed for the next match.
  for (auto it = s.armedThrows.begin(); it != s.armedThrows.end(); ++it) {
    // Matches when the call begins with the armed text: "key" catches both "keyDown 4" and "keyUp
    // 225", and "frame 7" also catches "frame 70". An empty prefix matches whatever call comes
    // next.
    if (call.rfind(it->first, 0) == 0) {
      // The kind is copied out first because erase invalidates the iterator.
      const ThrownKind kind = it->second;
      s.armedThrows.erase(it);
      lock.unlock();
      throwAs(kind);
    }
  }
  for (auto it = s.armed.begin(); it != s.armed.end(); ++it) {
    if (call.rfind(it->first, 0) == 0) {
      Error error = std::move(it->second);
      s.armed.erase(it);
      return error;
    }
  }
  return {};
}

class Keyboard final : public kestrow::backend::IKeyboardBackend {
 public:
  Result<void> keyDown(kestrow::Key key) override {
    return record("keyDown " + std::to_string(static_cast<unsigned>(key)));
  }
  Result<void> keyUp(kestrow::Key key) override { return record("keyUp " + std::to_string(static_cast<unsigned>(key))); }
  Result<void> typeUnicode(std::uint32_t codePoint) override { return record("typeUnicode " + std::to_string(codePoint)); }
};

class Mouse final : public kestrow::backend::IMouseBackend {
 public:
  Result<void> warpCursor(kestrow::LogicalPoint to) override {
    Result<void> r = record("warp " + number(to.x) + "," + number(to.y));
    // The cursor moves only if the warp succeeded, so after an armed failure cursorPosition still
    // reports the old place. record has released the mutex by now, so it can be taken here.
    if (r) {
      std::lock_guard<std::mutex> lock(state().mutex);
      state().cursor = to;
    }
    return r;
  }
  // Only logged: the stored cursor does not change, so a test that expects a new position after a
  // relative move has to call setCursor.
  Result<void> moveRelative(double dx, double dy) override { return record("moveBy " + number(dx) + "," + number(dy)); }
  Result<kestrow::LogicalPoint> cursorPosition() override {
    Result<void> r = record("position");
    if (!r) return r.error();
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().cursor;
  }
  Result<void> button(kestrow::MouseButton button, kestrow::ButtonAction action, std::int32_t clickCount) override {
    // An action other than Press is logged as "release".
    return record("button " + std::to_string(static_cast<unsigned>(button)) +
                  (action == kestrow::ButtonAction::Press ? " press " : " release ") + std::to_string(clickCount));
  }
  Result<void> scroll(kestrow::ScrollDelta delta) override {
    return record("scroll " + number(delta.horizontal) + "," + number(delta.vertical) + " unit " +
                  std::to_string(static_cast<unsigned>(delta.unit)));
  }
};

class Screen final : public kestrow::backend::IScreenBackend {
 public:
  Result<std::vector<kestrow::Monitor>> enumerateMonitors() override {
    Result<void> r = record("monitors");
    if (!r) return r.error();
    std::lock_guard<std::mutex> lock(state().mutex);
    // The list is copied while the lock is held, so a later setMonitors does not affect what the
    // caller received.
    return state().monitors;
  }
  // Pixel (x, y) of the desktop is (x mod 256, y mod 256, (x + y) mod 256, 255),
  // so a test can tell exactly which region was captured.
  Result<kestrow::Image> captureRegion(kestrow::PhysicalRect region) override {
    Result<void> r = record("capture " + std::to_string(region.origin.x) + "," + std::to_string(region.origin.y) + " " +
                            std::to_string(region.size.width) + "x" + std::to_string(region.size.height));
    if (!r) return r.error();
    kestrow::Image image;
    image.width = region.size.width;
    image.height = region.size.height;
    // Both sides are widened before multiplying, so the pixel count of a large region does not
    // overflow 32 bits.
    image.pixels.reserve(static_cast<std::size_t>(region.size.width) * static_cast<std::size_t>(region.size.height));
    // Pixels are stored row by row from the top left. The region is not checked against the
    // monitors, and a zero width or height gives an image without pixels.
    for (std::int32_t row = 0; row < region.size.height; ++row) {
      for (std::int32_t col = 0; col < region.size.width; ++col) {
        const std::int32_t x = region.origin.x + col;
        const std::int32_t y = region.origin.y + row;
        // The mask also wraps negative coordinates into 0 to 255: x = -1 gives 255. For a region
        // at (300, 10) the first pixel is (44, 10, 54, 255), since 300 - 256 = 44 and 310 - 256 =
        // 54.
        image.pixels.push_back({static_cast<std::uint8_t>(x & 0xFF), static_cast<std::uint8_t>(y & 0xFF),
                                static_cast<std::uint8_t>((x + y) & 0xFF), 255});
      }
    }
    return image;
  }
};

std::int64_t monotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class EventTap final : public kestrow::backend::IEventTapBackend {
 public:
  // Runs the recording loop on the calling thread and returns only after a stop, or at once on an
  // armed failure or an earlier stop. Queued events go out before timed ones.
  Result<void> start(kestrow::backend::EventCallback callback) override {
    if (Result<void> r = record("tapStart"); !r) return r;
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    // Separate from the failures that record looks up: this one comes from failTapStart and is
    // used up by one start.
    if (s.tapStartFailure) {
      Error error = std::move(*s.tapStartFailure);
      s.tapStartFailure.reset();
      return error;
    }
    // A stop that came before this point still ends the recording.
    if (stopBeforeStart_) {
      stopBeforeStart_ = false;
      return {};
    }
    // Set under the same lock that checked stopBeforeStart_, so a stop() from another thread is
    // either seen by that check or finds the loop running; it cannot fall between the two.
    s.tapRunning = true;
    s.changed.notify_all();
    // Checked again after each event, so a stop takes effect once the callback in progress
    // returns. Events still queued then stay in the queue for a later start, unless reset clears
    // them.
    while (!s.tapStopRequested) {
      if (!s.pending.empty()) {
        kestrow::InputEvent event = std::move(s.pending.front());
        s.pending.pop_front();
        // The event is already off the queue, so the lock can be dropped while the callback runs;
        // a callback that calls stop() or emit() would otherwise deadlock.
        lock.unlock();
        callback(event);
        lock.lock();
      } else if (s.timedPending > 0) {
        --s.timedPending;
        const double sequence = s.timedSequence++;
        lock.unlock();
        kestrow::ScrollEvent scroll;
        // The clock is read after unlocking and right before the callback, so the time carried by
        // the event leaves out the wait for the mutex.
        scroll.delta = {sequence, static_cast<double>(monotonicNanoseconds()), kestrow::ScrollUnit::Line};
        callback(kestrow::InputEvent{scroll});
        lock.lock();
      } else {
        // Wakes drainTap, which waits for the queues to run empty. The wait below needs no
        // predicate, because the loop tests its conditions again after any wake-up, spurious ones
        // included.
        s.changed.notify_all();
        s.changed.wait(lock);
      }
    }
    s.tapStopRequested = false;
    s.tapRunning = false;
    s.changed.notify_all();
    return {};
  }
  void stop() override {
    (void)record("tapStop");
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A running loop is told through the shared state. Without one, the stop is remembered in this
    // object and ends its next start before any event is delivered.
    if (s.tapRunning) {
      s.tapStopRequested = true;
    } else {
      stopBeforeStart_ = true;
    }
    s.changed.notify_all();
  }
  bool isRunning() const override {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().tapRunning;
  }

 private:
  bool stopBeforeStart_ = false;  // guarded by the state's mutex
};

// The pixels of a fake frame: width x height BGRA, every byte of frame n
// equal to n mod 256.
class FramePixels final : public kestrow::backend::FramePixels {
 public:
  // Four bytes per pixel without padding: a 4x2 frame takes 32 bytes in rows of 16.
  FramePixels(std::uint32_t width, std::uint32_t height, std::uint8_t value)
      : bytes_(static_cast<std::size_t>(width) * height * 4, value), bytesPerRow_(static_cast<std::size_t>(width) * 4) {}
  const std::uint8_t* bgra() const override { return bytes_.data(); }
  std::size_t bytesPerRow() const override { return bytesPerRow_; }
  const void* platformBuffer() const override { return nullptr; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t bytesPerRow_;
};

// Emits what emitFrames() and endStream() ask for, on a thread of its own.
class Stream final : public kestrow::backend::IWindowStreamBackend {
 public:
  Stream(std::uint32_t windowId, kestrow::backend::FrameCallback onFrame, kestrow::backend::StreamErrorCallback onError)
      : windowId_(windowId), onFrame_(std::move(onFrame)), onError_(std::move(onError)) {
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      // Counted before the thread starts, so emitFrames sees the stream as live as soon as the
      // constructor returns.
      ++state().liveStreams;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Stream() override {
    // Joins the thread before the members go away, since run() uses the callbacks and stopping_.
    // Only then does the stream stop counting as live.
    stop();
    std::lock_guard<std::mutex> lock(state().mutex);
    --state().liveStreams;
  }
  void stop() override {
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      // Makes a second stop harmless: after an explicit stop() the destructor returns here, so
      // "streamStop" is logged once and the thread is joined once.
      if (stopping_) return;
      stopping_ = true;
      // Written straight to the log because the mutex is already held; record would lock it again.
      // Failures armed for "streamStop" are therefore not looked up.
      state().calls.push_back("streamStop");
      state().changed.notify_all();
    }
    // Joined outside the lock, because run() needs the mutex to see stopping_ and leave. For the
    // same reason stop() must not be called from the stream's own callbacks: a thread cannot join
    // itself.
    thread_.join();
  }
  bool isRunning() const override {
    // Stays true after an end error was delivered; only stop() changes it.
    std::lock_guard<std::mutex> lock(state().mutex);
    return !stopping_;
  }

 private:
  // Takes one piece of work per round, in a fixed order: stop, then end error, then frame. An end
  // error therefore overtakes frames that are still requested, and the thread lives on after it
  // until stop().
  void run() {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
      s.changed.wait(lock, [&] { return stopping_ || s.framesToEmit > 0 || s.streamEnd; });
      if (stopping_) return;
      if (s.streamEnd) {
        Error error = std::move(*s.streamEnd);
        // Cleared before unlocking, so with several live streams only one of them reports the
        // error.
        s.streamEnd.reset();
        lock.unlock();
        onError_(error);
        lock.lock();
        s.changed.notify_all();
        continue;
      }
      --s.framesToEmit;
      // After a reset, emitFrames(3) yields frames 0, 1 and 2. Numbering continues across streams
      // and calls until the next reset.
      const std::uint32_t sequence = s.frameSequence++;
      lock.unlock();
      kestrow::backend::VideoFrame frame;
      frame.windowId = windowId_;
      frame.width = 4;
      frame.height = 2;
      frame.scaleFactor = 1;
      frame.contentScale = 1;
      frame.contentRect = {{0, 0}, {4, 2}};
      frame.captureTime = sequence;
      // Keeps the low byte only: frame 300 is filled with 44.
      frame.pixelBuffer = std::make_shared<FramePixels>(4, 2, static_cast<std::uint8_t>(sequence & 0xFF));
      onFrame_(frame);
      lock.lock();
      s.changed.notify_all();
    }
  }

  std::uint32_t windowId_;
  kestrow::backend::FrameCallback onFrame_;
  kestrow::backend::StreamErrorCallback onError_;
  bool stopping_ = false;  // guarded by the state's mutex
  std::thread thread_;
};

class Windows final : public kestrow::backend::IWindowBackend {
 public:
  Result<std::vector<kestrow::backend::Window>> enumerateWindows() override {
    if (Result<void> r = record("windows"); !r) return r.error();
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().windows;
  }
  Result<kestrow::LogicalRect> windowFrame(std::uint32_t windowId) override {
    if (Result<void> r = record("frame " + std::to_string(windowId)); !r) return r.error();
    std::lock_guard<std::mutex> lock(state().mutex);
    for (const auto& w : state().windows) {
      if (w.id == windowId) return w.frame;
    }
    // Reached when no window in the scripted list has this id; an armed failure for the call has
    // already been returned above.
    return Error::windowNotFound(windowId);
  }
  Result<std::optional<std::uint32_t>> topmostWindowId() override {
    if (Result<void> r = record("topmost"); !r) return r.error();
    std::lock_guard<std::mutex> lock(state().mutex);
    // The value given to setWindows, not worked out from the list. An empty one is still a success
    // and means that there is no topmost window.
    return state().topmost;
  }
  Result<void> activateApplicationForWindow(std::uint32_t windowId) override {
    // The id is not checked against the window list, so an unknown window succeeds unless a
    // failure is armed.
    return record("activate " + std::to_string(windowId));
  }
  Result<std::unique_ptr<kestrow::backend::IWindowStreamBackend>> startStream(
      std::uint32_t windowId, const kestrow::backend::WindowStreamOptions& options,
      kestrow::backend::FrameCallback onFrame, kestrow::backend::StreamErrorCallback onError) override {
    // The rate appears in the log only; frames come when emitFrames asks for them, not at this
    // pace.
    if (Result<void> r = record("streamStart window " + std::to_string(windowId) + " rate " + number(options.frameRate));
        !r) {
      return r.error();
    }
    return std::unique_ptr<kestrow::backend::IWindowStreamBackend>(
        std::make_unique<Stream>(windowId, std::move(onFrame), std::move(onError)));
  }
  Result<std::unique_ptr<kestrow::backend::IWindowStreamBackend>> startMonitorStream(
      std::uint32_t displayId, const kestrow::backend::WindowStreamOptions& options,
      kestrow::backend::FrameCallback onFrame, kestrow::backend::StreamErrorCallback onError) override {
    if (Result<void> r = record("streamStart monitor " + std::to_string(displayId) + " rate " + number(options.frameRate));
        !r) {
      return r.error();
    }
    // A monitor stream has no window, so its frames carry window id 0.
    return std::unique_ptr<kestrow::backend::IWindowStreamBackend>(
        std::make_unique<Stream>(0, std::move(onFrame), std::move(onError)));
  }
};

// Logs each pause ("pause 25ms") instead of sleeping; while pauses are held,
// waits until they are let go.
void fakePause(std::chrono::nanoseconds duration) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  // Cut to whole milliseconds: 25.9 ms is logged as "pause 25ms".
  s.calls.push_back("pause " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) +
                    "ms");
  // After holdPauses(true, 2) two pauses return here and the third goes on to wait.
  if (s.pausesToPass > 0) {
    --s.pausesToPass;
    return;
  }
  ++s.pausesWaiting;
  s.changed.notify_all();
  // Returns at once when pauses are not held. The mutex is then not released between the two
  // counter changes, so waitForHeldPause cannot mistake such a pause for a held one.
  s.changed.wait(lock, [&] { return !s.pausesHeld; });
  --s.pausesWaiting;
}

class Platform final : public kestrow::backend::IPlatformBackend {
 public:
  // Capabilities and event tap availability are fixed here, so changing the script later affects
  // only platforms created afterwards.
  explicit Platform(kestrow::Capabilities capabilities, bool withEventTap)
      : capabilities_(std::move(capabilities)), withEventTap_(withEventTap) {
    std::lock_guard<std::mutex> lock(state().mutex);
    ++state().liveBackends;
  }
  ~Platform() override {
    std::lock_guard<std::mutex> lock(state().mutex);
    --state().liveBackends;
  }
  kestrow::backend::IKeyboardBackend* keyboard() override { return &keyboard_; }
  kestrow::backend::IMouseBackend* mouse() override { return &mouse_; }
  kestrow::backend::IScreenBackend* screen() override { return &screen_; }
  // Null stands for a platform without an event tap, so callers have to check the pointer. The
  // device pointers refer to members and are valid only while the platform lives.
  kestrow::backend::IEventTapBackend* eventTap() override { return withEventTap_ ? &eventTap_ : nullptr; }
  kestrow::backend::IWindowBackend* windows() override { return &windows_; }
  const kestrow::Capabilities& capabilities() const override { return capabilities_; }

 private:
  kestrow::Capabilities capabilities_;
  bool withEventTap_;
  Keyboard keyboard_;
  Mouse mouse_;
  Screen screen_;
  EventTap eventTap_;
  Windows windows_;
};

}  // namespace

// Leaves the live counts and the running flag and stop request of the tap as they are, since these
// describe objects and a loop that may still be active. It does not end a recording or a stream.
void reset() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.calls.clear();
  s.armed.clear();
  s.armedThrows.clear();
  s.lastOptions.reset();
  s.createFailure.reset();
  s.capabilities = defaultCapabilities();
  s.eventTapAvailable = true;
  s.monitors = {defaultMonitor()};
  s.cursor = {};
  s.tapStartFailure.reset();
  s.pending.clear();
  s.timedPending = 0;
  s.timedSequence = 0;
  // Together with the notify below, this lets go of threads still blocked in fakePause.
  s.pausesHeld = false;
  s.pausesToPass = 0;
  s.windows.clear();
  s.topmost.reset();
  s.framesToEmit = 0;
  s.frameSequence = 0;
  s.streamEnd.reset();
  s.changed.notify_all();
  kestrow::setPauseHookForTesting(nullptr);
}

void recordPauses(bool on) { kestrow::setPauseHookForTesting(on ? &fakePause : nullptr); }

void holdPauses(bool held, int passFirst) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().pausesHeld = held;
  // Letting go also drops the remaining passes, so they cannot carry over into a later hold.
  state().pausesToPass = held ? passFirst : 0;
  state().changed.notify_all();
}

bool waitForHeldPause(std::chrono::milliseconds limit) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.changed.wait_for(lock, limit, [&] { return s.pausesWaiting > 0; });
}

void setWindows(std::vector<kestrow::backend::Window> windows, std::optional<std::uint32_t> topmost) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().windows = std::move(windows);
  state().topmost = topmost;
}

bool emitFrames(std::uint32_t count, std::chrono::milliseconds limit) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.framesToEmit += count;
  s.changed.notify_all();
  // With no live stream this returns true at once. Frames not taken by then, or by the time limit,
  // stay requested and go to a later stream unless reset drops them.
  return s.changed.wait_for(lock, limit, [&] { return s.framesToEmit == 0 || s.liveStreams == 0; });
}

void endStream(Error error) {
  std::lock_guard<std::mutex> lock(state().mutex);
  // Kept until a stream takes it, even one started later; a second call before that replaces the
  // error.
  state().streamEnd = std::move(error);
  state().changed.notify_all();
}

int liveStreams() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().liveStreams;
}

std::vector<std::string> calls() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().calls;
}

void failNext(const std::string& prefix, Error error) {
  std::lock_guard<std::mutex> lock(state().mutex);
  // Entries add up: arming the same prefix twice makes the next two matching calls fail, in the
  // order they were armed.
  state().armed.emplace_back(prefix, std::move(error));
}

void throwNext(const std::string& prefix, ThrownKind kind) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().armedThrows.emplace_back(prefix, kind);
}

std::optional<kestrow::SessionOptions> lastOptions() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().lastOptions;
}

void failCreate(Error error) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().createFailure = std::move(error);
}

void setCapabilities(kestrow::Capabilities capabilities) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().capabilities = std::move(capabilities);
}

void setEventTapAvailable(bool available) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().eventTapAvailable = available;
}

int liveBackends() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().liveBackends;
}

void setMonitors(std::vector<kestrow::Monitor> monitors) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().monitors = std::move(monitors);
}

void setCursor(kestrow::LogicalPoint position) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().cursor = position;
}

void failTapStart(Error error) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().tapStartFailure = std::move(error);
}

void emit(std::vector<kestrow::InputEvent> events) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Works without a running loop too; the events then wait for the next start.
  for (auto& e : events) s.pending.push_back(std::move(e));
  s.changed.notify_all();
}

void emitTimed(std::uint32_t count) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.timedPending += count;
  s.changed.notify_all();
}

bool tapRunning() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().tapRunning;
}

void drainTap() {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  // Has no time limit, so a loop blocked in a callback with events still queued blocks the caller
  // as well. Without a running loop it returns at once, even if events are queued.
  s.changed.wait(lock, [&] { return !s.tapRunning || (s.pending.empty() && s.timedPending == 0); });
}

}  // namespace kestrow_fake

namespace kestrow::backend {

Result<std::unique_ptr<IPlatformBackend>> createPlatformBackend(const SessionOptions& options) {
  using namespace kestrow_fake;
  kestrow::Capabilities capabilities;
  bool withEventTap = true;
  {
    auto& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.calls.push_back("create");
    // Stored before any failure is looked at, so lastOptions also shows the options of a creation
    // that failed.
    s.lastOptions = options;
    for (auto it = s.armedThrows.begin(); it != s.armedThrows.end(); ++it) {
      // Needs the exact text "create", unlike the prefix match in record. Failures returned as
      // values come from failCreate here, not from failNext.
      if (it->first == "create") {
        const ThrownKind kind = it->second;
        s.armedThrows.erase(it);
        lock.unlock();
        throwAs(kind);
      }
    }
    if (s.createFailure) {
      Error error = std::move(*s.createFailure);
      s.createFailure.reset();
      return error;
    }
    capabilities = s.capabilities;
    withEventTap = s.eventTapAvailable;
  }
  // Built after the block above has released the mutex, because the Platform constructor locks it
  // to count itself.
  return std::unique_ptr<IPlatformBackend>(std::make_unique<Platform>(std::move(capabilities), withEventTap));
}

}  // namespace kestrow::backend

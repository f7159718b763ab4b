/*
 * Plays the platform in memory: keyboard, mouse, screen, event tap and windows log their calls as
 * text in a CallLog and answer with scripted values or failures. Creating a session reaches
 * createPlatformBackend, which consults one process-wide script and returns its error, its backend
 * or a new FakePlatform over shared devices. State is kept under mutexes, and condition variables
 * let a test hold pauses or feed events and frames to a waiting thread. Event and frame callbacks
 * run with the device's mutex released.
 */
#include "tests/fake/fake_backend.h"

#include <atomic>
#include <cmath>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/pause.h"

namespace kestrow {
namespace {

// Uses the stream's default of six significant digits: 25.0 becomes "25", while 1234567 becomes
// "1.23457e+06". NaN gets a fixed spelling because its sign and form can vary between libraries.
std::string number(double value) {
  if (std::isnan(value)) return "NaN";
  std::ostringstream out;
  out << value;
  return out.str();
}

[[noreturn]] void throwAs(ThrownKind kind) {
  if (kind == ThrownKind::BadAlloc) throw std::bad_alloc();
  throw std::runtime_error("fake backend fault");
}

// An empty prefix matches all calls, so a one-shot fault can be set for whatever comes next.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Atomic because the hook may run on a different thread from the one that sets the log.
std::atomic<CallLog*> pauseLog{nullptr};

void recordPause(std::chrono::nanoseconds duration) {
  // Loaded once, so the null check and the use see the same pointer.
  CallLog* log = pauseLog.load();
  if (log != nullptr) log->pause(duration);
}

std::atomic<int> livePlatforms{0};

}  // namespace

// Logs the call first, so a failing or throwing call shows up too. Then a one-shot throw is tried
// by prefix, a lasting failure by exact text, and a one-shot failure by prefix. With both
// failOn("position") and failNext("pos") set, the lasting one answers and the other stays queued.
Result<void> CallLog::record(const std::string& call) {
  std::unique_lock lock(mutex_);
  calls_.push_back(call);
  for (auto it = nextThrows_.begin(); it != nextThrows_.end(); ++it) {
    if (startsWith(call, it->first)) {
      // Copied out because erase invalidates the iterator.
      const ThrownKind kind = it->second;
      nextThrows_.erase(it);
      lock.unlock();
      throwAs(kind);
    }
  }
  const auto failure = failures_.find(call);
  if (failure != failures_.end()) return failure->second;
  for (auto it = nextFailures_.begin(); it != nextFailures_.end(); ++it) {
    if (startsWith(call, it->first)) {
      Error error = std::move(it->second);
      nextFailures_.erase(it);
      return error;
    }
  }
  return {};
}

// Logs without looking at scripted faults, for callers that cannot report one, such as a
// destructor.
void CallLog::note(const std::string& call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
}

// Lasts until stopFailing or reset. A second error for the same text replaces the first.
void CallLog::failOn(const std::string& call, Error error) {
  std::lock_guard lock(mutex_);
  failures_.insert_or_assign(call, std::move(error));
}

void CallLog::stopFailing(const std::string& call) {
  std::lock_guard lock(mutex_);
  failures_.erase(call);
}

// Each entry serves one call, and the oldest matching entry goes first. Adding the same prefix
// twice fails two calls.
void CallLog::failNext(const std::string& prefix, Error error) {
  std::lock_guard lock(mutex_);
  nextFailures_.emplace_back(prefix, std::move(error));
}

void CallLog::throwNext(const std::string& prefix, ThrownKind kind) {
  std::lock_guard lock(mutex_);
  nextThrows_.emplace_back(prefix, kind);
}

// Returns a copy made under the lock, so a test can walk it while other threads go on logging.
std::vector<std::string> CallLog::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Scripted failures and throws stay; reset removes those as well.
void CallLog::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void CallLog::reset() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  failures_.clear();
  nextFailures_.clear();
  nextThrows_.clear();
  // Lets held threads go. pausesWaiting_ is not zeroed here, because each of them lowers it itself
  // on waking.
  pausesHeld_ = false;
  pausesToPass_ = 0;
  changed_.notify_all();
}

// Logs the pause and returns without sleeping, unless pauses are held. Whole milliseconds are
// written as such, so 25,000,000 gives "25ms"; 1,500,000 gives "1500000ns".
void CallLog::pause(std::chrono::nanoseconds duration) {
  const auto ns = duration.count();
  std::string text = ns % 1'000'000 == 0 ? std::to_string(ns / 1'000'000) + "ms" : std::to_string(ns) + "ns";
  std::unique_lock lock(mutex_);
  calls_.push_back("pause " + text);
  // Checked before the hold, so the pauses let through do not block.
  if (pausesToPass_ > 0) {
    --pausesToPass_;
    return;
  }
  if (!pausesHeld_) return;
  // Raised and announced before waiting, which is what waitForHeldPause looks for. The wait gives
  // up the mutex, so the test can go on to release the hold.
  ++pausesWaiting_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !pausesHeld_; });
  --pausesWaiting_;
}

// With held true and passFirst 2, two pauses return at once and the third blocks. Passing false
// frees the waiting threads and drops what is left of the allowance.
void CallLog::holdPauses(bool held, int passFirst) {
  std::lock_guard lock(mutex_);
  pausesHeld_ = held;
  pausesToPass_ = held ? passFirst : 0;
  changed_.notify_all();
}

// Returns true once some thread sits in a held pause, false if the limit runs out first.
bool CallLog::waitForHeldPause(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return pausesWaiting_ > 0; });
}

void recordPausesIn(CallLog* log) {
  // The log is stored before the hook goes in. On removal, a hook call that comes after this store
  // finds null and does nothing.
  pauseLog.store(log);
  setPauseHookForTesting(log != nullptr ? &recordPause : nullptr);
}

std::string describe(LogicalPoint p) { return "(" + number(p.x) + "," + number(p.y) + ")"; }

std::string describe(const PhysicalRect& r) {
  return "(" + std::to_string(r.origin.x) + "," + std::to_string(r.origin.y) + " " + std::to_string(r.size.width) +
         "x" + std::to_string(r.size.height) + ")";
}

Error someError(const std::string& text) { return Error::platform(text); }

// --- keyboard, mouse, screen ---

Result<void> FakeKeyboard::keyDown(Key key) {
  // Keys are logged by enum value, so tests compare numbers: Key::Q gives "keyDown 20".
  return log_.record("keyDown " + std::to_string(static_cast<unsigned>(key)));
}

Result<void> FakeKeyboard::keyUp(Key key) { return log_.record("keyUp " + std::to_string(static_cast<unsigned>(key))); }

Result<void> FakeKeyboard::typeUnicode(std::uint32_t codePoint) {
  // The code point is written in decimal: the letter a gives "typeUnicode 97".
  return log_.record("typeUnicode " + std::to_string(codePoint));
}

// An attempt is kept in warps even if it then fails, but the cursor moves only on success. That
// lets a test tell where a broken motion stopped.
Result<void> FakeMouse::warpCursor(LogicalPoint to) {
  {
    // Released before setCursor, which takes the same mutex.
    std::lock_guard lock(mutex_);
    warps.push_back(to);
  }
  Result<void> result = log_.record("warp " + number(to.x) + "," + number(to.y));
  if (result.ok()) setCursor(to);
  return result;
}

// Logs the request only; the fake cursor stays where it is.
Result<void> FakeMouse::moveRelative(double dx, double dy) {
  return log_.record("moveBy " + number(dx) + "," + number(dy));
}

Result<LogicalPoint> FakeMouse::cursorPosition() {
  Result<void> result = log_.record("position");
  if (!result.ok()) return result.error();
  std::lock_guard lock(mutex_);
  return cursor;
}

// A left press with one click reads "button 0 press 1".
Result<void> FakeMouse::button(MouseButton button, ButtonAction action, std::int32_t clickCount) {
  return log_.record("button " + std::to_string(static_cast<unsigned>(button)) +
                     (action == ButtonAction::Press ? " press " : " release ") + std::to_string(clickCount));
}

Result<void> FakeMouse::scroll(ScrollDelta delta) {
  return log_.record("scroll " + number(delta.horizontal) + "," + number(delta.vertical) + " unit " +
                     std::to_string(static_cast<unsigned>(delta.unit)));
}

void FakeMouse::setCursor(LogicalPoint position) {
  std::lock_guard lock(mutex_);
  cursor = position;
}

void FakeMouse::reset() {
  std::lock_guard lock(mutex_);
  cursor = {};
  warps.clear();
}

Result<std::vector<Monitor>> FakeScreen::enumerateMonitors() {
  Result<void> result = log_.record("monitors");
  if (!result.ok()) return result.error();
  std::lock_guard lock(mutex_);
  return monitors;
}

// The casts keep the low eight bits, so the pattern repeats every 256 pixels. For x = 300 and y =
// 5 the colour is 44, 5, 41.
Rgba FakeScreen::patternAt(std::int32_t x, std::int32_t y) {
  return Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y), 255};
}

// Returns the scripted image if there is one, otherwise paints a picture from coordinates so that
// a test can tell which pixel it got.
Result<Image> FakeScreen::captureRegion(PhysicalRect region) {
  Result<void> result = log_.record("capture " + std::to_string(region.origin.x) + "," +
                                    std::to_string(region.origin.y) + " " + std::to_string(region.size.width) + "x" +
                                    std::to_string(region.size.height));
  if (!result.ok()) return result.error();
  std::unique_lock lock(mutex_);
  // Handed out as a copy whatever size was asked for, and kept for later captures.
  if (nextImage) return *nextImage;
  // Copied under the lock so that the painting can run without it.
  const CapturePattern painted = pattern;
  lock.unlock();
  Image image;
  image.width = region.size.width;
  image.height = region.size.height;
  image.pixels.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  for (std::int32_t row = 0; row < image.height; ++row) {
    for (std::int32_t col = 0; col < image.width; ++col) {
      // Image coordinates give the same picture wherever the region lies; the other pattern
      // depends on the place on the desktop.
      if (painted == CapturePattern::ImageCoordinates) {
        image.pixels.push_back(patternAt(col, row));
      } else {
        // A region at 1919,10 starts with the colour 127, 10, 137. The mask also gives a byte for
        // negative coordinates: -1 becomes 255.
        const std::int32_t x = region.origin.x + col;
        const std::int32_t y = region.origin.y + row;
        image.pixels.push_back({static_cast<std::uint8_t>(x & 0xFF), static_cast<std::uint8_t>(y & 0xFF),
                                static_cast<std::uint8_t>((x + y) & 0xFF), 255});
      }
    }
  }
  return image;
}

void FakeScreen::setMonitors(std::vector<Monitor> list) {
  std::lock_guard lock(mutex_);
  monitors = std::move(list);
}

// --- event tap ---

namespace {

// A steady clock, so differences between two readings are not disturbed by changes to the system
// time.
std::int64_t monotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Uses the device's own flag for an early stop. The overload takes the flag by reference, so a
// caller can keep one of its own.
Result<void> FakeEventTap::start(backend::EventCallback callback) { return start(std::move(callback), stopBeforeStart_); }

void FakeEventTap::stop() { stop(stopBeforeStart_); }

// Blocks the calling thread until a stop arrives and runs the callbacks on it. The prepared events
// go first, then those from emit, then the timed ones. The mutex is dropped around each callback
// so that stop and emit can get in meanwhile.
Result<void> FakeEventTap::start(backend::EventCallback callback, bool& stopAhead) {
  if (Result<void> logged = log_.record("tapStart"); !logged.ok()) return logged;
  std::unique_lock lock(mutex_);
  if (startResult) {
    // Used up by this start, so the next one is not refused for it.
    Error error = std::move(*startResult);
    startResult.reset();
    return error;
  }
  std::vector<InputEvent> first = std::move(events);
  // A moved-from vector has no promised content, so it is emptied explicitly.
  events.clear();
  // A stop that came before this point still ends the recording.
  if (stopAhead) {
    // The early stop is spent here. The prepared events are still delivered, but the tap never
    // counts as running.
    stopAhead = false;
    lock.unlock();
    for (const InputEvent& event : first) callback(event);
    return {};
  }
  // Set before the first callback, so a stop made during it takes the normal path instead of being
  // kept for a later start.
  running_ = true;
  changed_.notify_all();
  lock.unlock();
  for (const InputEvent& event : first) callback(event);
  lock.lock();
  while (!stopRequested_) {
    if (!pending_.empty()) {
      // Taken out before unlocking, because emit may change the queue during the callback.
      InputEvent event = std::move(pending_.front());
      pending_.pop_front();
      lock.unlock();
      callback(event);
      lock.lock();
    } else if (timedPending_ > 0) {
      --timedPending_;
      // The number counts on across emitTimed calls until reset, so a gap or a change of order can
      // be seen.
      const double sequence = timedSequence_++;
      lock.unlock();
      ScrollEvent scroll;
      // The event carries its number and its send time, from which a receiver can work out the
      // delay.
      scroll.delta = {sequence, static_cast<double>(monotonicNanoseconds()), ScrollUnit::Line};
      callback(InputEvent{scroll});
      lock.lock();
    } else {
      // Both queues are empty: wakes a waiting drain before going to sleep.
      changed_.notify_all();
      changed_.wait(lock);
    }
  }
  // Cleared so that the next start does not end at once. Events still queued stay for that start.
  stopRequested_ = false;
  running_ = false;
  changed_.notify_all();
  return {};
}

void FakeEventTap::stop(bool& stopAhead) {
  (void)log_.record("tapStop");
  std::lock_guard lock(mutex_);
  // Kept when nothing runs yet: a stop that races ahead of start must still
  // end that start, as real backends promise.
  if (running_) {
    stopRequested_ = true;
  } else {
    stopAhead = true;
  }
  changed_.notify_all();
}

bool FakeEventTap::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

// Appends to the queue of a running tap; with none running, the events wait for the next start.
void FakeEventTap::emit(std::vector<InputEvent> list) {
  std::lock_guard lock(mutex_);
  for (InputEvent& event : list) pending_.push_back(std::move(event));
  changed_.notify_all();
}

void FakeEventTap::emitTimed(std::uint32_t count) {
  std::lock_guard lock(mutex_);
  timedPending_ += count;
  changed_.notify_all();
}

// Also returns when the tap is not running, since nobody would then empty the queues.
void FakeEventTap::drain() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !running_ || (pending_.empty() && timedPending_ == 0); });
}

void FakeEventTap::failStart(Error error) {
  std::lock_guard lock(mutex_);
  startResult = std::move(error);
}

// Leaves running_ as it is: a start in progress ends through stop, not through this.
void FakeEventTap::reset() {
  std::lock_guard lock(mutex_);
  events.clear();
  startResult.reset();
  pending_.clear();
  timedPending_ = 0;
  timedSequence_ = 0;
  changed_.notify_all();
}

// --- windows and their streams ---

namespace {

// The pixels of a fake frame: width x height BGRA, every byte equal to `value`.
class FakeFramePixels final : public backend::FramePixels {
 public:
  // Rows have no padding: 4 x 2 pixels give 32 bytes at 16 per row. The width is widened first so
  // the product is not computed in 32 bits.
  FakeFramePixels(std::uint32_t width, std::uint32_t height, std::uint8_t value)
      : bytes_(static_cast<std::size_t>(width) * height * 4, value), bytesPerRow_(static_cast<std::size_t>(width) * 4) {}
  const std::uint8_t* bgra() const override { return bytes_.data(); }
  std::size_t bytesPerRow() const override { return bytesPerRow_; }
  const void* platformBuffer() const override { return nullptr; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t bytesPerRow_;
};

}  // namespace

// A stream with its own thread, driven by counters in FakeWindows under the owner's mutex and
// condition variable. Streams of one owner share those counters, so a frame asked for once goes to
// one of them. The owner must outlive its streams.
class FakeStream final : public backend::IWindowStreamBackend {
 public:
  FakeStream(FakeWindows& owner, std::uint32_t windowId, backend::FrameCallback onFrame,
             backend::StreamErrorCallback onError)
      : owner_(owner), windowId_(windowId), onFrame_(std::move(onFrame)), onError_(std::move(onError)) {
    {
      // Counted before the thread starts, so emitFrames does not take the owner for one without
      // streams.
      std::lock_guard lock(owner_.mutex_);
      ++owner_.liveStreams_;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~FakeStream() override {
    // The thread must have ended before the members it uses go away. The count drops afterwards,
    // and the notify wakes an emitFrames that waits for it.
    stop();
    std::lock_guard lock(owner_.mutex_);
    --owner_.liveStreams_;
    owner_.changed_.notify_all();
  }
  FakeStream(const FakeStream&) = delete;
  FakeStream& operator=(const FakeStream&) = delete;

  void stop() override {
    {
      std::lock_guard lock(owner_.mutex_);
      // A second stop returns here, so the destructor can follow an explicit stop without joining
      // twice.
      if (stopping_) return;
      stopping_ = true;
      owner_.log_.note("streamStop");
      owner_.changed_.notify_all();
    }
    // Joined without the lock, because run needs the mutex to see stopping_. For the same reason
    // stop must not be called from this stream's own callbacks: the thread would join itself.
    thread_.join();
  }
  // Turns false through stop alone; a reported stream error leaves it true.
  bool isRunning() const override {
    std::lock_guard lock(owner_.mutex_);
    return !stopping_;
  }

 private:
  void run() {
    std::unique_lock lock(owner_.mutex_);
    for (;;) {
      owner_.changed_.wait(lock, [&] { return stopping_ || owner_.framesToEmit_ > 0 || owner_.streamEnd_; });
      // Stopping comes before pending errors and frames, which stay with the owner.
      if (stopping_) return;
      if (owner_.streamEnd_) {
        // Moved out and reset under the lock, so one error reaches one stream once. The loop then
        // goes on until stop.
        Error error = std::move(*owner_.streamEnd_);
        owner_.streamEnd_.reset();
        lock.unlock();
        onError_(error);
        lock.lock();
        owner_.changed_.notify_all();
        continue;
      }
      --owner_.framesToEmit_;
      // Numbered per owner, not per stream, and restarted by FakeWindows::reset.
      const std::uint32_t sequence = owner_.frameSequence_++;
      lock.unlock();
      backend::VideoFrame frame;
      frame.windowId = windowId_;
      frame.width = 4;
      frame.height = 2;
      frame.scaleFactor = 1;
      frame.contentScale = 1;
      frame.contentRect = {{0, 0}, {4, 2}};
      // The sequence number serves as the time and, in its low byte, as the value of the pixels:
      // frame 257 is filled with 1.
      frame.captureTime = sequence;
      frame.pixelBuffer = std::make_shared<FakeFramePixels>(4, 2, static_cast<std::uint8_t>(sequence & 0xFF));
      onFrame_(frame);
      lock.lock();
      owner_.changed_.notify_all();
    }
  }

  FakeWindows& owner_;
  std::uint32_t windowId_;
  backend::FrameCallback onFrame_;
  backend::StreamErrorCallback onError_;
  bool stopping_ = false;  // guarded by the owner's mutex
  std::thread thread_;
};

Result<std::vector<backend::Window>> FakeWindows::enumerateWindows() {
  if (Result<void> r = log_.record("windows"); !r.ok()) return r.error();
  std::lock_guard lock(mutex_);
  return windows_;
}

// A scripted failure comes first, then a search by id. An unknown id gives a window-not-found
// error.
Result<LogicalRect> FakeWindows::windowFrame(std::uint32_t windowId) {
  if (Result<void> r = log_.record("frame " + std::to_string(windowId)); !r.ok()) return r.error();
  std::lock_guard lock(mutex_);
  for (const backend::Window& w : windows_) {
    if (w.id == windowId) return w.frame;
  }
  return Error::windowNotFound(windowId);
}

// Having no topmost window is a success with an empty optional, not an error.
Result<std::optional<std::uint32_t>> FakeWindows::topmostWindowId() {
  if (Result<void> r = log_.record("topmost"); !r.ok()) return r.error();
  std::lock_guard lock(mutex_);
  return topmost_;
}

Result<void> FakeWindows::activateApplicationForWindow(std::uint32_t windowId) {
  return log_.record("activate " + std::to_string(windowId));
}

// The id and frame rate go into the log, as in "streamStart window 5 rate 30". If that call is
// scripted to fail, no stream and no thread is made.
Result<std::unique_ptr<backend::IWindowStreamBackend>> FakeWindows::startStream(
    std::uint32_t windowId, const backend::WindowStreamOptions& options, backend::FrameCallback onFrame,
    backend::StreamErrorCallback onError) {
  if (Result<void> r = log_.record("streamStart window " + std::to_string(windowId) + " rate " + number(options.frameRate));
      !r.ok()) {
    return r.error();
  }
  return std::unique_ptr<backend::IWindowStreamBackend>(
      std::make_unique<FakeStream>(*this, windowId, std::move(onFrame), std::move(onError)));
}

Result<std::unique_ptr<backend::IWindowStreamBackend>> FakeWindows::startMonitorStream(
    std::uint32_t displayId, const backend::WindowStreamOptions& options, backend::FrameCallback onFrame,
    backend::StreamErrorCallback onError) {
  if (Result<void> r =
          log_.record("streamStart monitor " + std::to_string(displayId) + " rate " + number(options.frameRate));
      !r.ok()) {
    return r.error();
  }
  // A monitor stream has no window, so its frames carry window id 0.
  return std::unique_ptr<backend::IWindowStreamBackend>(
      std::make_unique<FakeStream>(*this, 0, std::move(onFrame), std::move(onError)));
}

void FakeWindows::setWindows(std::vector<backend::Window> list, std::optional<std::uint32_t> topmost) {
  std::lock_guard lock(mutex_);
  windows_ = std::move(list);
  topmost_ = topmost;
}

// Adds to the frames still due and waits until streams have taken them or none is alive. False
// means the limit ran out. Without a stream it returns true at once and the frames stay due for
// the next one.
bool FakeWindows::emitFrames(std::uint32_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  framesToEmit_ += count;
  changed_.notify_all();
  return changed_.wait_for(lock, limit, [this] { return framesToEmit_ == 0 || liveStreams_ == 0; });
}

void FakeWindows::endStream(Error error) {
  std::lock_guard lock(mutex_);
  streamEnd_ = std::move(error);
  changed_.notify_all();
}

int FakeWindows::liveStreams() const {
  std::lock_guard lock(mutex_);
  return liveStreams_;
}

// liveStreams_ is left alone, because each stream lowers it in its own destructor.
void FakeWindows::reset() {
  std::lock_guard lock(mutex_);
  windows_.clear();
  topmost_.reset();
  framesToEmit_ = 0;
  frameSequence_ = 0;
  streamEnd_.reset();
  changed_.notify_all();
}

// --- the platform and its factory ---

namespace {

// Logical and physical bounds are equal at scale 1, so a point has the same numbers in both.
Monitor defaultMonitor() {
  Monitor m;
  m.id = 1;
  m.name = "Fake Display";
  m.isPrimary = true;
  m.logicalBounds = {{0, 0}, {1920, 1080}};
  m.physicalBounds = {{0, 0}, {1920, 1080}};
  m.scaleFactor = 1.0;
  return m;
}

Capabilities defaultCapabilities() {
  Capabilities c;
  c.backendName = "kestrow fake";
  c.canInjectKeyboard = c.canInjectMouse = c.canTypeUnicode = c.canWarpCursor = true;
  c.canReadCursorPosition = c.canCaptureScreen = c.canEnumerateMonitors = c.canRecordEvents = true;
  return c;
}

// For platforms a test builds itself. The name differs from the factory's default, and a test sets
// the flags it needs.
Capabilities namedFake() {
  Capabilities c;
  c.backendName = "fake";
  return c;
}

}  // namespace

// The screen's pattern is not touched, so the factory's choice survives a reset.
void FakeDevices::reset() {
  mouse.reset();
  screen.setMonitors({defaultMonitor()});
  eventTap.reset();
  windows.reset();
}

// Gives this platform devices of its own and logs accessor calls, so a test can check how a
// session queries them.
FakePlatform::FakePlatform(CallLog& callLog, bool withEventTap)
    : FakePlatform(callLog, std::make_shared<FakeDevices>(callLog), namedFake(), Options{withEventTap, true}) {}

// The event tap port and the fakes are reached through devices_, not the parameter, which is empty
// after the move. Platforms given the same devices share their state.
FakePlatform::FakePlatform(CallLog& callLog, std::shared_ptr<FakeDevices> devices, Capabilities capabilities,
                           Options options)
    : log(callLog),
      devices_(std::move(devices)),
      options_(options),
      eventTapPort_(devices_->eventTap),
      keyboardFake(devices_->keyboard),
      mouseFake(devices_->mouse),
      screenFake(devices_->screen),
      eventTapFake(options.withEventTap ? &devices_->eventTap : nullptr),
      windowsFake(devices_->windows),
      capabilitiesValue(std::move(capabilities)) {
  ++livePlatforms;
}

FakePlatform::~FakePlatform() {
  if (options_.logAccessors) log.note("backend destroyed");
  --livePlatforms;
}

backend::IKeyboardBackend* FakePlatform::keyboard() {
  if (options_.logAccessors) log.note("backend keyboard");
  return &keyboardFake;
}
backend::IMouseBackend* FakePlatform::mouse() {
  if (options_.logAccessors) log.note("backend mouse");
  return &mouseFake;
}
backend::IScreenBackend* FakePlatform::screen() {
  if (options_.logAccessors) log.note("backend screen");
  return &screenFake;
}
// Null stands for a platform without event recording. Otherwise the caller gets this platform's
// own port, not the shared device.
backend::IEventTapBackend* FakePlatform::eventTap() {
  if (options_.logAccessors) log.note("backend eventTap");
  if (eventTapFake == nullptr) return nullptr;
  return &eventTapPort_;
}
backend::IWindowBackend* FakePlatform::windows() {
  if (options_.logAccessors) log.note("backend windows");
  return &windowsFake;
}
// A reference to the live value: a test may change it later, so a caller that wants a snapshot has
// to copy.
const Capabilities& FakePlatform::capabilities() const {
  if (options_.logAccessors) log.note("backend capabilities");
  return capabilitiesValue;
}

int FakePlatform::live() { return livePlatforms.load(); }

// The devices keep using this log, so it has to be built before them and outlive them.
PlatformFactoryScript::PlatformFactoryScript()
    : devices(std::make_shared<FakeDevices>(log)), capabilities(defaultCapabilities()) {
  devices->screen.pattern = CapturePattern::DesktopCoordinates;
  devices->reset();
}

void PlatformFactoryScript::reset() {
  {
    // Guards the script's own fields; the log and the devices take their own locks below.
    std::lock_guard lock(mutex);
    nextBackend.reset();
    nextError.reset();
    lastOptions.reset();
    capabilities = defaultCapabilities();
    eventTapAvailable = true;
  }
  // After nextBackend is dropped, so a line written by its destructor is wiped as well.
  log.reset();
  devices->reset();
  recordPausesIn(nullptr);
}

PlatformFactoryScript& platformFactory() {
  // Never deleted, so it stays valid for threads and static destructors that run late in the
  // process.
  static PlatformFactoryScript* script = new PlatformFactoryScript;
  return *script;
}

namespace backend {

// The test build's platform: whatever the test scripted.
Result<std::unique_ptr<IPlatformBackend>> createPlatformBackend(const SessionOptions& options) {
  PlatformFactoryScript& script = platformFactory();
  {
    std::lock_guard lock(script.mutex);
    // Stored before anything can fail, so a test sees the options of a refused create too.
    script.lastOptions = options;
  }
  if (Result<void> logged = script.log.record("create"); !logged.ok()) return logged.error();
  std::lock_guard lock(script.mutex);
  // The error goes before the backend and is used once; a scripted backend then stays for the next
  // create.
  if (script.nextError) {
    Error error = std::move(*script.nextError);
    script.nextError.reset();
    return error;
  }
  // Moved out, so later calls build the default platform over the shared devices.
  if (script.nextBackend) return std::unique_ptr<IPlatformBackend>(std::move(script.nextBackend));
  return std::unique_ptr<IPlatformBackend>(std::make_unique<FakePlatform>(
      script.log, script.devices, script.capabilities, FakePlatform::Options{script.eventTapAvailable, false}));
}

// The fake has nothing to prepare.
void preparePlatformOnMainThread() {}

}  // namespace backend
}  // namespace kestrow

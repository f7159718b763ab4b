#include "x11/window_stream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/limits.h"
#include "x11/display_geometry.h"
#include "x11/screen.h"
#include "x11/screen_capture.h"
#include "x11/screen_pixels.h"
#include "x11/x11_connection.h"

// X headers after the core ones: their macros clash with core names.
#include <X11/Xlib.h>
#include "x11/x11_library.h"

namespace kestrow::x11 {
namespace {

constexpr const char* kInactiveText = "stream became inactive (the captured window closed or capture ended)";

// One frame's pixels, shared by every copy of the frame.
class OwnedFramePixels final : public backend::FramePixels {
 public:
  OwnedFramePixels(std::uint32_t width, std::uint32_t height)
      : bytes_(static_cast<std::size_t>(width) * height * 4), bytesPerRow_(static_cast<std::size_t>(width) * 4) {}
  const std::uint8_t* bgra() const override { return bytes_.data(); }
  std::size_t bytesPerRow() const override { return bytesPerRow_; }
  const void* platformBuffer() const override { return nullptr; }
  std::uint8_t* data() { return bytes_.data(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t bytesPerRow_;
};

// Shared by the handle and the stream thread, so that a handle destroyed
// from inside a callback leaves the thread something to finish on.
struct StreamState {
  backend::FrameCallback onFrame;
  backend::StreamErrorCallback onError;
  std::unique_ptr<X11Connection> connection;
  StreamTarget target;
  std::chrono::nanoseconds interval{};
  std::atomic<bool> active{true};
  std::mutex mutex;  // guards stopRequested with the condition below
  std::condition_variable wake;
  bool stopRequested = false;

  // The one death report: claimed with the flag, so never after stop().
  void die(const Error& why = Error::captureFailed(kInactiveText)) {
    if (!active.exchange(false) || !onError) return;
    try {
      onError(why);
    } catch (...) {
      // The report was the last thing this stream had to say.
    }
  }
};

// Where the target is now: nothing once the window is destroyed; the lost
// server's error when the connection went.
Result<std::optional<WindowRect>> readTarget(X11Connection& connection, const StreamTarget& target) {
  if (target.windowId == 0 && target.monitorId) {
    Result<std::vector<Monitor>> monitors = listMonitors(connection, 1.0);
    if (!monitors) return std::move(monitors).error();
    for (const Monitor& monitor : *monitors) {
      if (monitor.id == *target.monitorId) return std::optional<WindowRect>(WindowRect{monitor.physicalBounds, true});
    }
    return std::optional<WindowRect>();  // removed
  }
  if (target.windowId == 0) return std::optional<WindowRect>(WindowRect{target.rootRect, true});
  std::optional<WindowRect> found;
  Result<void> read = connection.checked("XGetWindowAttributes",
                                         [&] { found = readWindowRect(connection.display(), target.windowId); });
  if (auto alive = connection.ensureAlive(); !alive) return std::move(alive).error();
  if (!read.ok()) return std::optional<WindowRect>();  // BadWindow: destroyed meanwhile
  return found;
}

void streamFrames(StreamState& state) {
  X11Connection& connection = *state.connection;
  RootCapturer capturer(connection);
  DisplayGeometry geometry(connection);
  auto next = std::chrono::steady_clock::now();
  while (state.active.load()) {
    Result<std::optional<WindowRect>> target = readTarget(connection, state.target);
    Result<PhysicalSize> root = target ? readRootSize(connection, DefaultRootWindow(connection.display())) : Result<PhysicalSize>(target.error());
    if (!root) {
      // A lost server ends the stream once, as a closed window does.
      state.die();
      break;
    }
    if (state.target.monitorId && !*target) {
      state.die(Error::monitorNotFound(*state.target.monitorId));
      break;
    }
    const FramePlan plan = planFrame(*target, *root);
    if (plan.step == FrameStep::End) {
      state.die(plan.ending.value_or(Error::captureFailed(kInactiveText)));
      break;
    }
    if (plan.step == FrameStep::Capture) {
      const PhysicalRect rect = plan.rect;
      std::shared_ptr<OwnedFramePixels> pixels;
      try {
        pixels = std::make_shared<OwnedFramePixels>(static_cast<std::uint32_t>(rect.size.width),
                                                    static_cast<std::uint32_t>(rect.size.height));
      } catch (const std::bad_alloc&) {
        state.die(Error::captureFailed("no memory for a frame of " + std::to_string(rect.size.width) + "x" +
                                       std::to_string(rect.size.height) + " pixels"));
        break;
      }
      Result<void> captured = capturer.captureBgra(rect, pixels->data());
      if (!captured) {
        // A lost server or a capture that cannot work ends the stream once.
        state.die();
        break;
      }
      backend::VideoFrame frame;
      frame.windowId = state.target.windowId;
      frame.width = static_cast<std::uint32_t>(rect.size.width);
      frame.height = static_cast<std::uint32_t>(rect.size.height);
      frame.scaleFactor = geometry.scale();
      frame.contentScale = 1.0;
      frame.contentRect = toLogical(PhysicalRect{{0, 0}, rect.size}, frame.scaleFactor);
      frame.captureTime = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
      frame.pixelBuffer = std::move(pixels);
      if (!state.active.load()) break;
      state.onFrame(frame);
    }

    next += state.interval;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;  // a slow frame does not cause a catch-up burst
    std::unique_lock lock(state.mutex);
    if (state.wake.wait_until(lock, next, [&] { return state.stopRequested; })) break;
  }
}

void runStream(const std::shared_ptr<StreamState>& state) {
  // Nothing thrown on this thread may end the process: an allocation
  // failure or an exception from the frame callback ends the stream, once.
  try {
    streamFrames(*state);
  } catch (const std::exception& failure) {
    state->die(Error::captureFailed(std::string("frame stream ended: ") + failure.what()));
  } catch (...) {
    state->die(Error::captureFailed("frame stream ended: an exception of unknown type"));
  }
}

class X11FrameStream final : public backend::IWindowStreamBackend {
 public:
  explicit X11FrameStream(std::shared_ptr<StreamState> state) : state_(std::move(state)) {
    thread_ = std::thread([state = state_] { runStream(state); });
  }
  ~X11FrameStream() override { stop(); }

  void stop() override {
    state_->active.store(false);
    {
      std::lock_guard lock(state_->mutex);
      state_->stopRequested = true;
    }
    state_->wake.notify_all();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
      // Called from a frame or error callback: the thread ends on its own
      // right after the callback returns, holding the state it needs.
      thread_.detach();
      return;
    }
    thread_.join();
  }

  bool isRunning() const override { return state_->active.load(); }

 private:
  std::shared_ptr<StreamState> state_;
  std::thread thread_;
};

}  // namespace

FramePlan planFrame(const std::optional<WindowRect>& target, PhysicalSize root) {
  FramePlan plan;
  if (!target) {
    plan.step = FrameStep::End;
    plan.ending = Error::captureFailed(kInactiveText);
    return plan;
  }
  // Unmapped (minimised, on another workspace): no frame until it is back.
  if (!target->viewable || isEmpty(target->rect)) return plan;
  const std::optional<PhysicalRect> onRoot = clipToRoot(target->rect, root.width, root.height);
  if (!onRoot) return plan;  // wholly off the screen
  if (Result<void> size = checkCaptureSize(onRoot->size); !size) {
    plan.step = FrameStep::End;
    plan.ending = size.error();
    return plan;
  }
  plan.step = FrameStep::Capture;
  plan.rect = *onRoot;
  return plan;
}

Result<std::unique_ptr<backend::IWindowStreamBackend>> startX11Stream(const std::string& displayName,
                                                                      StreamTarget target,
                                                                      const backend::WindowStreamOptions& options,
                                                                      backend::FrameCallback onFrame,
                                                                      backend::StreamErrorCallback onError) {
  if (Result<void> valid = backend::checkStreamOptions(options, onFrame); !valid.ok()) return std::move(valid).error();
  if (target.windowId == 0 && isEmpty(target.rootRect)) return Error::invalidArgument("empty capture rectangle");
  // Xlib connections are not shared between threads here: the stream's
  // thread gets one of its own.
  auto connection = X11Connection::open(displayName);
  if (!connection) return std::move(connection).error();
  try {
    auto state = std::make_shared<StreamState>();
    state->onFrame = std::move(onFrame);
    state->onError = std::move(onError);
    state->connection = std::move(connection).value();
    state->target = target;
    state->interval = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / options.frameRate));
    return std::unique_ptr<backend::IWindowStreamBackend>(new X11FrameStream(std::move(state)));
  } catch (const std::exception& failure) {
    // No memory, or no thread to be had.
    return Error::platform(std::string("cannot start a frame stream: ") + failure.what());
  }
}

}  // namespace kestrow::x11

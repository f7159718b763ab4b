#include "linux/window_stream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "linux/display_geometry.h"
#include "linux/screen_capture.h"
#include "linux/x11_connection.h"

// X headers after the core ones: their macros clash with core names.
#include <X11/Xlib.h>

namespace kestrow::linux {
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
  void die() {
    if (active.exchange(false) && onError) onError(Error::captureFailed(kInactiveText));
  }
};

// Where the window is now; false once it is gone.
bool windowRect(X11Connection& connection, std::uint32_t windowId, PhysicalRect& rect) {
  std::optional<WindowRect> found;
  Result<void> read =
      connection.checked("XGetWindowAttributes", [&] { found = readWindowRect(connection.display(), windowId); });
  if (!read.ok() || !found) return false;
  rect = found->rect;
  return found->viewable && !isEmpty(rect);
}

void runStream(const std::shared_ptr<StreamState>& state) {
  X11Connection& connection = *state->connection;
  RootCapturer capturer(connection);
  DisplayGeometry geometry(connection);
  auto next = std::chrono::steady_clock::now();
  while (state->active.load()) {
    PhysicalRect rect = state->target.rootRect;
    if (state->target.windowId != 0 && !windowRect(connection, state->target.windowId, rect)) {
      state->die();
      break;
    }
    auto pixels = std::make_shared<OwnedFramePixels>(static_cast<std::uint32_t>(rect.size.width),
                                                     static_cast<std::uint32_t>(rect.size.height));
    Result<void> captured = capturer.captureBgra(rect, pixels->data());
    if (!captured) {
      // A lost server or a capture that cannot work ends the stream once.
      state->die();
      break;
    }
    backend::VideoFrame frame;
    frame.windowId = state->target.windowId;
    frame.width = static_cast<std::uint32_t>(rect.size.width);
    frame.height = static_cast<std::uint32_t>(rect.size.height);
    frame.scaleFactor = geometry.scale();
    frame.contentScale = 1.0;
    frame.contentRect = toLogical(PhysicalRect{{0, 0}, rect.size}, frame.scaleFactor);
    frame.captureTime = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    frame.pixelBuffer = std::move(pixels);
    if (!state->active.load()) break;
    state->onFrame(frame);

    next += state->interval;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;  // a slow frame does not cause a catch-up burst
    std::unique_lock lock(state->mutex);
    if (state->wake.wait_until(lock, next, [&] { return state->stopRequested; })) break;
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
  auto state = std::make_shared<StreamState>();
  state->onFrame = std::move(onFrame);
  state->onError = std::move(onError);
  state->connection = std::move(connection).value();
  state->target = target;
  state->interval = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / options.frameRate));
  return std::unique_ptr<backend::IWindowStreamBackend>(new X11FrameStream(std::move(state)));
}

}  // namespace kestrow::linux

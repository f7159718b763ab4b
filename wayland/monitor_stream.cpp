/*
 * Streams one output's pixels by copying it repeatedly on a thread and handing the copies to a
 * callback. startScreencopyStream opens a separate connection, checks what the compositor offers
 * and finds the output, then gives the connection to a ScreencopyStream, whose constructor starts
 * the thread. run() copies into one shared-memory buffer, turns the result into a BgraFrame and
 * passes it on. The caller's thread and the capture thread talk through two atomics: stop() raises
 * stopRequested_, and run() clears running_ as it ends, whether it was stopped or failed.
 */
#include "wayland/monitor_stream.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "wayland/screen.h"
#include "wayland/screencopy.h"
#include "wayland/wayland_connection.h"

namespace kestrow::wayland {
namespace {

// How long one copy waits for a change before it asks again (and looks at
// the stop request).
constexpr int kDamageWaitMs = 200;

class BgraFrame final : public backend::FramePixels {
 public:
  // Row padding in the source is dropped, so a row here takes width * 4 bytes whatever the source
  // stride is: 1366 pixels give 5464 bytes. A bottom-up copy is turned upright: with a height of
  // 1080, row 0 comes from source row 1079.
  BgraFrame(const CopiedPixels& copied) : stride_(static_cast<std::size_t>(copied.width) * 4) {
    pixels_.resize(stride_ * static_cast<std::size_t>(copied.height));
    for (std::int32_t row = 0; row < copied.height; ++row) {
      const std::int32_t from = copied.yInverted ? copied.height - 1 - row : row;
      const auto* in = copied.data + static_cast<std::size_t>(from) * static_cast<std::size_t>(copied.stride);
      std::uint8_t* out = pixels_.data() + static_cast<std::size_t>(row) * stride_;
      std::memcpy(out, in, stride_);
      for (std::size_t x = 3; x < stride_; x += 4) out[x] = 255;  // xRGB's spare byte
    }
  }
  const std::uint8_t* bgra() const override { return pixels_.data(); }
  std::size_t bytesPerRow() const override { return stride_; }
  const void* platformBuffer() const override { return nullptr; }

 private:
  std::size_t stride_;
  std::vector<std::uint8_t> pixels_;
};

class ScreencopyStream final : public backend::IWindowStreamBackend {
 public:
  ScreencopyStream(std::unique_ptr<WaylandConnection> connection, Output output, const Monitor& monitor,
                   double frameRate, bool cursor, backend::FrameCallback onFrame, backend::StreamErrorCallback onError)
      : connection_(std::move(connection)),
        output_(output),
        monitor_(monitor),
        interval_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / frameRate))),
        cursor_(cursor),
        onFrame_(std::move(onFrame)),
        onError_(std::move(onError)) {
    // Set before the thread starts; otherwise a run() that fails at once could clear the flag and
    // this line would set it again.
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }
  ~ScreencopyStream() override { stop(); }

  // Returns after the join, so no callback comes from this stream afterwards. A second call, such
  // as the destructor's, finds no thread to join.
  void stop() override {
    stopRequested_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool isRunning() const override { return running_.load(); }

 private:
  void run() {
    ShmBuffer buffer;
    bool first = true;
    auto next = std::chrono::steady_clock::now();
    const PhysicalRect whole{{0, 0}, {static_cast<std::int32_t>(monitor_.logicalBounds.size.width),
                                      static_cast<std::int32_t>(monitor_.logicalBounds.size.height)}};
    (void)cursor_;
    while (!stopRequested_) {
      std::this_thread::sleep_until(next);
      if (stopRequested_) break;
      std::lock_guard lock(connection_->mutex());
      // The first copy does not wait for a change, so an idle screen still yields its first frame.
      auto copied = copyOutputRegion(*connection_, buffer, output_.output, whole, !first, kDamageWaitMs);
      if (!copied.ok()) {
        // A wait without changes is recognised by this wording in the error message, so the text
        // has to stay in step with copyOutputRegion. next is left as it is, already past, so the
        // following round starts without a sleep. In the first round the same error ends the
        // stream.
        if (copied.error().code == ErrorCode::CaptureFailed && !first &&
            copied.error().message.find("no frame within") != std::string::npos) {
          continue;  // nothing changed
        }
        if (onError_) onError_(copied.error());
        break;
      }
      first = false;
      auto pixels = std::make_shared<const BgraFrame>(*copied);
      backend::VideoFrame frame;
      frame.width = static_cast<std::uint32_t>(copied->width);
      frame.height = static_cast<std::uint32_t>(copied->height);
      frame.scaleFactor = monitor_.scaleFactor;
      frame.contentScale = 1.0;
      frame.contentRect = monitor_.logicalBounds;
      frame.captureTime = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
      frame.pixelBuffer = std::move(pixels);
      onFrame_(frame);
      // At 30 frames a second next moves on by about 33 ms. If the round took 50 ms, that moment
      // has passed and next becomes now, so lost time is not made up with a burst of frames.
      next += interval_;
      const auto now = std::chrono::steady_clock::now();
      if (next < now) next = now;
    }
    running_ = false;
  }

  std::unique_ptr<WaylandConnection> connection_;
  Output output_;
  Monitor monitor_;
  std::chrono::steady_clock::duration interval_;
  bool cursor_;
  backend::FrameCallback onFrame_;
  backend::StreamErrorCallback onError_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<backend::IWindowStreamBackend>> startScreencopyStream(std::uint32_t outputId,
                                                                             const backend::WindowStreamOptions& options,
                                                                             backend::FrameCallback onFrame,
                                                                             backend::StreamErrorCallback onError) {
  auto connection = WaylandConnection::open();
  if (!connection.ok()) return std::move(connection).error();
  WaylandConnection& c = *connection.value();
  if (c.globals().screencopy == nullptr || c.globals().shm == nullptr) {
    return Error::unsupported("monitor streams: the Wayland compositor \"" + c.displayName() +
                              "\" offers no screencopy (zwlr_screencopy_manager_v1)");
  }
  for (const auto& output : c.outputs()) {
    if (output->globalName != outputId) continue;
    Monitor monitor;
    for (const Monitor& m : describeMonitors(c)) {
      if (m.id == outputId) monitor = m;
    }
    // Copied because the connection, and with it the list this entry belongs to, moves into the
    // stream below.
    Output copy = *output;
    return std::unique_ptr<backend::IWindowStreamBackend>(
        std::make_unique<ScreencopyStream>(std::move(connection).value(), copy, monitor, options.frameRate,
                                           options.showCursor, std::move(onFrame), std::move(onError)));
  }
  return Error::monitorNotFound(outputId);
}

}  // namespace kestrow::wayland

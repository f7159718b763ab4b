/*
 * Serves monitor streams and refuses the window calls with a fixed text. startMonitorStream checks
 * the options, takes the session's captured frames, picks the monitor's source and gives it to a
 * MonitorFrameStream, whose thread reads, converts and delivers frames until a stop or a failure.
 * Both callbacks run on that thread, and running_ is the flag through which either side ends the
 * loop.
 */
#include "remote_desktop/windows.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace kestrow::remote_desktop {

const char* const kNoWindowList =
    "windows on GNOME: the compositor offers other programs no window list, so windows cannot be listed, "
    "activated or streamed (monitors can)";
const char* const kPortalNoWindowList =
    "windows through the desktop portal: it offers programs no window list, so windows cannot be listed, "
    "activated or streamed (monitors can)";

namespace {

// Owns the converted bytes, so a frame stays readable for as long as someone holds its shared
// pointer, whatever becomes of the view it was copied from.
class HeapFramePixels final : public backend::FramePixels {
 public:
  HeapFramePixels(std::vector<std::uint8_t> bytes, std::size_t stride) : bytes_(std::move(bytes)), stride_(stride) {}
  const std::uint8_t* bgra() const override { return bytes_.data(); }
  std::size_t bytesPerRow() const override { return stride_; }
  const void* platformBuffer() const override { return nullptr; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t stride_;
};

// Frames of one monitor: each new frame of the kept stream, at most at the
// asked rate, copied out as BGRA.
class MonitorFrameStream final : public backend::IWindowStreamBackend {
 public:
  // The source is held by reference and must outlive the thread, while the monitor is copied.
  // running_ is already true when the thread starts, otherwise the loop could end at once.
  MonitorFrameStream(PipeWireStream& source, const MonitorStream& monitor, double frameRate,
                     backend::FrameCallback onFrame, backend::StreamErrorCallback onError)
      : running_(true) {
    thread_ = std::thread([this, &source, monitor, frameRate, onFrame = std::move(onFrame),
                           onError = std::move(onError)] {
      // At 30 frames a second this is 33,333,333 ns. The rate must not be 0, as it is the divisor.
      const auto interval = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / frameRate));
      std::uint64_t last = 0;
      auto next = std::chrono::steady_clock::now();
      while (running_.load()) {
        backend::VideoFrame frame;
        // The lambda runs within readNewest and fills `frame`; `last` hands the sequence number of
        // the frame copied last to the next call.
        auto read = source.readNewest(
            [&](const FrameView& view) {
              last = view.sequence;
              const std::size_t stride = static_cast<std::size_t>(view.width) * 4;
              std::vector<std::uint8_t> bytes(stride * view.height);
              const bool bgr = view.format == FrameFormat::BGRx || view.format == FrameFormat::BGRA;
              const bool alpha = view.format == FrameFormat::BGRA || view.format == FrameFormat::RGBA;
              for (std::int32_t y = 0; y < view.height; ++y) {
                // Input rows may be padded, output rows are packed, so each side advances by its
                // own stride. At width 1920 the output stride is 7680 bytes, whatever view.stride
                // is.
                const std::uint8_t* in = view.pixels + y * view.stride;
                std::uint8_t* out = bytes.data() + y * stride;
                for (std::int32_t x = 0; x < view.width; ++x) {
                  // The output order is blue, green, red, alpha. Red-first input bytes 10, 20, 30
                  // become 30, 20, 10, and a format without alpha gets 0xff, which is opaque.
                  out[x * 4 + 0] = bgr ? in[x * 4 + 0] : in[x * 4 + 2];
                  out[x * 4 + 1] = in[x * 4 + 1];
                  out[x * 4 + 2] = bgr ? in[x * 4 + 2] : in[x * 4 + 0];
                  out[x * 4 + 3] = alpha ? in[x * 4 + 3] : 0xff;
                }
              }
              frame.width = static_cast<std::uint32_t>(view.width);
              frame.height = static_cast<std::uint32_t>(view.height);
              frame.scaleFactor = monitor.monitor.scale;
              frame.contentScale = 1.0;
              frame.contentRect = monitor.monitor.logicalBounds;
              frame.captureTime = view.arrivalTime;
              frame.pixelBuffer = std::make_shared<HeapFramePixels>(std::move(bytes), stride);
            },
            100, last);
        // A stop may have come during the read; the frame or error just read is then dropped
        // instead of delivered.
        if (!running_.load()) break;
        if (read) {
          onFrame(frame);
          next += interval;
          const auto now = std::chrono::steady_clock::now();
          // A late frame restarts the schedule, so no burst follows to catch up. With an interval
          // of 100 ms and a start at 0, a frame done at 30 ms waits until 100; one done at 250 ms
          // finds `next` at 100, moves it to 250 and does not wait.
          if (next < now) next = now;
          while (running_.load() && std::chrono::steady_clock::now() < next) {
            // Sleeps in slices of at most 20 ms, so that stop does not have to wait out a long
            // interval.
            std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(next - std::chrono::steady_clock::now(),
                                                                          std::chrono::milliseconds(20)));
          }
        } else if (read.error().message.find("no frame") == std::string::npos) {
          // The stream failed (not merely idle): say so once and end.
          if (onError) onError(read.error());
          running_.store(false);
        }
      }
    });
  }
  ~MonitorFrameStream() override { stop(); }
  void stop() override {
    running_.store(false);
    // A callback may call stop on the stream's own thread, which cannot join itself; the loop then
    // ends on the flag alone. After a failure the thread has left its loop but is still joinable,
    // so the join is needed then too.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }
  bool isRunning() const override { return running_.load(); }

 private:
  std::atomic<bool> running_;
  std::thread thread_;
};

}  // namespace

// Only the pointer to the refusal text is kept, so the text must outlive the backend, as a string
// literal does. The session is likewise held by reference.
RemoteDesktopWindowBackend::RemoteDesktopWindowBackend(DesktopSession& session, const char* refusal)
    : session_(session), refusal_(refusal) {}

Result<std::vector<backend::Window>> RemoteDesktopWindowBackend::enumerateWindows() {
  return Error::unsupported(refusal_);
}
Result<LogicalRect> RemoteDesktopWindowBackend::windowFrame(std::uint32_t) { return Error::unsupported(refusal_); }
Result<std::optional<std::uint32_t>> RemoteDesktopWindowBackend::topmostWindowId() {
  return Error::unsupported(refusal_);
}
Result<void> RemoteDesktopWindowBackend::activateApplicationForWindow(std::uint32_t) {
  return Error::unsupported(refusal_);
}
Result<std::unique_ptr<backend::IWindowStreamBackend>> RemoteDesktopWindowBackend::startStream(
    std::uint32_t, const backend::WindowStreamOptions&, backend::FrameCallback, backend::StreamErrorCallback) {
  return Error::unsupported(refusal_);
}

Result<std::unique_ptr<backend::IWindowStreamBackend>> RemoteDesktopWindowBackend::startMonitorStream(
    std::uint32_t displayId, const backend::WindowStreamOptions& options, backend::FrameCallback onFrame,
    backend::StreamErrorCallback onError) {
  if (auto checked = backend::checkStreamOptions(options, onFrame); !checked) return checked.error();
  auto frames = session_.captureFrames();
  if (!frames) return frames.error();
  // Ids start at 1 and indexes at 0: with two monitors, id 2 is index 1 and id 3 is refused.
  // Testing for 0 first keeps displayId - 1 from wrapping round.
  if (displayId == 0 || displayId > (*frames)->count()) return Error::monitorNotFound(displayId);
  auto source = (*frames)->stream(displayId - 1);
  if (!source) return source.error();
  return std::unique_ptr<backend::IWindowStreamBackend>(std::make_unique<MonitorFrameStream>(
      **source, (*frames)->monitor(displayId - 1), options.frameRate, std::move(onFrame), std::move(onError)));
}

}  // namespace kestrow::remote_desktop

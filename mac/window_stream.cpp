#include "mac/window_stream.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mac/shareable_content.h"
#include "mac/stream_math.h"
#include "mac/windows.h"

namespace kestrow::mac {
namespace {

constexpr std::int64_t kStartWaitNanoseconds = 5'000'000'000;
constexpr std::int64_t kStopWaitNanoseconds = 2'000'000'000;
constexpr const char* kQueueLabel = "kestrow.window-stream";
// The stream's surfaces (the framework's least): frames handed out keep at
// most one fewer, so that the stream always has one to draw into.
constexpr long kQueueDepth = 3;

// The key under which each stream queue stores itself, so that stop() can
// tell that it runs inside one of that queue's callbacks.
const int kStreamQueueKey = 0;

double nanosecondsPerHostTick() {
  static const double ratio = [] {
    mach_timebase_info_data_t timebase{0, 0};
    mach_timebase_info(&timebase);
    return timebase.denom != 0 ? static_cast<double>(timebase.numer) / static_cast<double>(timebase.denom) : 1.0;
  }();
  return ratio;
}

std::int64_t steadyNowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Retains the platform buffer, one of the stream's surfaces, counted in
// `held` while retained; locks its base address for reading the first time
// anyone asks for the pixels (a frame nobody reads never locks its
// surface), until the last frame copy goes.
class RetainedPixelBuffer final : public backend::FramePixels {
 public:
  RetainedPixelBuffer(CVPixelBufferRef buffer, std::shared_ptr<std::atomic<int>> held)
      : buffer_(CVPixelBufferRetain(buffer)),
        bytesPerRow_(CVPixelBufferGetBytesPerRow(buffer_)),
        held_(std::move(held)) {
    held_->fetch_add(1);
  }
  ~RetainedPixelBuffer() override {
    if (locked_) CVPixelBufferUnlockBaseAddress(buffer_, kCVPixelBufferLock_ReadOnly);
    CVPixelBufferRelease(buffer_);
    held_->fetch_sub(1);
  }
  RetainedPixelBuffer(const RetainedPixelBuffer&) = delete;
  RetainedPixelBuffer& operator=(const RetainedPixelBuffer&) = delete;

  const std::uint8_t* bgra() const override {
    std::call_once(lockOnce_, [this] {
      locked_ = CVPixelBufferLockBaseAddress(buffer_, kCVPixelBufferLock_ReadOnly) == kCVReturnSuccess;
      if (locked_) base_ = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer_));
    });
    return base_;
  }
  std::size_t bytesPerRow() const override { return bytesPerRow_; }
  const void* platformBuffer() const override { return buffer_; }

 private:
  CVPixelBufferRef buffer_;
  std::size_t bytesPerRow_;
  std::shared_ptr<std::atomic<int>> held_;
  mutable std::once_flag lockOnce_;
  mutable bool locked_ = false;                  // set once, under lockOnce_
  mutable const std::uint8_t* base_ = nullptr;   // set once, under lockOnce_
};

// The pixels of a surface copied out, so that the surface goes back to
// the stream at once. Null when the surface can't be read.
class CopiedPixels final : public backend::FramePixels {
 public:
  static std::shared_ptr<const CopiedPixels> copy(CVPixelBufferRef buffer) {
    if (CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) return nullptr;
    const auto* base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    std::shared_ptr<CopiedPixels> copied;
    if (base != nullptr) {
      const std::size_t stride = CVPixelBufferGetBytesPerRow(buffer);
      const std::size_t rowBytes = CVPixelBufferGetWidth(buffer) * 4;
      const std::size_t height = CVPixelBufferGetHeight(buffer);
      copied = std::make_shared<CopiedPixels>(rowBytes);
      copied->bytes_.resize(rowBytes * height);
      for (std::size_t row = 0; row < height; ++row) {
        std::memcpy(copied->bytes_.data() + row * rowBytes, base + row * stride, rowBytes);
      }
    }
    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    return copied;
  }
  explicit CopiedPixels(std::size_t bytesPerRow) : bytesPerRow_(bytesPerRow) {}

  const std::uint8_t* bgra() const override { return bytes_.data(); }
  std::size_t bytesPerRow() const override { return bytesPerRow_; }
  const void* platformBuffer() const override { return nullptr; }

 private:
  std::size_t bytesPerRow_;
  std::vector<std::uint8_t> bytes_;
};

template <typename T>
std::optional<T> attachmentNumber(CFDictionaryRef info, CFStringRef key, CFNumberType type) {
  CFTypeRef value = CFDictionaryGetValue(info, key);
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return std::nullopt;
  T result{};
  CFNumberGetValue(static_cast<CFNumberRef>(value), type, &result);
  return result;
}

// Claims the one death report of the stream and queues it. False when the
// stream was stopped or reported already.
bool reportStreamDeath(const std::shared_ptr<StreamChannel>& channel, std::string message) {
  if (!channel || !channel->queue) return false;
  if (!channel->active.exchange(false)) return false;
  if (!channel->onError) return true;
  dispatchAsync(channel->queue.get(), [channel, message = std::move(message)] {
    if (channel->closed.load()) return;
    channel->onError(Error::captureFailed(message));
  });
  return true;
}

}  // namespace

void StreamFrameSink::didOutputSampleBuffer(CMSampleBufferRef sampleBuffer, bool isScreen) {
  const std::shared_ptr<StreamChannel>& channel = channel_;
  if (!isScreen || !channel->active.load() || !CMSampleBufferIsValid(sampleBuffer)) return;
  const objc::FrameInfoKeys& keys = objc::frameInfoKeys();

  double scaleFactor = 0.0;
  double contentScale = 0.0;
  LogicalRect contentRect;
  std::optional<std::int64_t> displayTime;
  CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sampleBuffer, false);
  if (attachments != nullptr && CFArrayGetCount(attachments) > 0) {
    CFTypeRef first = CFArrayGetValueAtIndex(attachments, 0);
    if (first != nullptr && CFGetTypeID(first) == CFDictionaryGetTypeID()) {
      const auto info = static_cast<CFDictionaryRef>(first);
      const auto status = attachmentNumber<std::int32_t>(info, keys.status, kCFNumberSInt32Type);
      if (status && *status != objc::kFrameStatusComplete) return;
      scaleFactor = attachmentNumber<double>(info, keys.scaleFactor, kCFNumberFloat64Type).value_or(0.0);
      contentScale = attachmentNumber<double>(info, keys.contentScale, kCFNumberFloat64Type).value_or(0.0);
      CFTypeRef rectValue = CFDictionaryGetValue(info, keys.contentRect);
      CGRect rect = CGRectZero;
      if (rectValue != nullptr && CFGetTypeID(rectValue) == CFDictionaryGetTypeID() &&
          CGRectMakeWithDictionaryRepresentation(static_cast<CFDictionaryRef>(rectValue), &rect)) {
        contentRect = {{rect.origin.x, rect.origin.y}, {rect.size.width, rect.size.height}};
      }
      const auto ticks = attachmentNumber<std::int64_t>(info, keys.displayTime, kCFNumberSInt64Type);
      if (ticks && *ticks > 0) displayTime = *ticks;
    }
  }

  CVImageBufferRef pixels = CMSampleBufferGetImageBuffer(sampleBuffer);
  if (pixels == nullptr) return;

  const std::int64_t now = steadyNowNanoseconds();
  std::int64_t captureTime = now;
  if (displayTime) {
    captureTime = captureTimeFromDisplayTime(now, mach_absolute_time(), *displayTime, nanosecondsPerHostTick());
  } else if (const CMTime presented = CMSampleBufferGetPresentationTimeStamp(sampleBuffer);
             (presented.flags & kCMTimeFlags_Valid) != 0) {
    const CMTime age = CMTimeSubtract(CMClockGetTime(CMClockGetHostTimeClock()), presented);
    captureTime = captureTimeFromAge(now, CMTimeGetSeconds(age));
  }

  backend::VideoFrame frame;
  frame.windowId = channel->windowId;
  frame.width = static_cast<std::uint32_t>(CVPixelBufferGetWidth(pixels));
  frame.height = static_cast<std::uint32_t>(CVPixelBufferGetHeight(pixels));
  frame.scaleFactor = scaleFactor;
  frame.contentScale = contentScale;
  frame.contentRect = contentRect;
  frame.captureTime = captureTime;
  // The frame keeps its surface unless frames handed out earlier already
  // keep all the stream may spare.
  if (channel->heldSurfaces->load() < kQueueDepth - 1) {
    frame.pixelBuffer = std::make_shared<RetainedPixelBuffer>(pixels, channel->heldSurfaces);
  } else {
    frame.pixelBuffer = CopiedPixels::copy(pixels);
    if (!frame.pixelBuffer) return;
  }
  channel->onFrame(frame);
}

void StreamFrameSink::didStopWithError(std::optional<objc::FrameworkError> error) {
  reportStreamDeath(channel_, error ? error->description : std::string());
}

void StreamFrameSink::didBecomeInactive() {
  if (!reportStreamDeath(channel_, "stream became inactive (the captured window closed or capture ended)")) return;
  // The stream goes on capturing what is left until it is stopped.
  std::shared_ptr<objc::Stream> stream;
  {
    std::lock_guard lock(channel_->streamMutex);
    stream = channel_->stream.lock();
  }
  if (stream) stream->stopCapture([](std::optional<objc::FrameworkError>) {});
}

MacWindowStream::MacWindowStream(std::shared_ptr<objc::Stream> stream, DispatchQueueRef queue,
                                 std::shared_ptr<StreamChannel> channel)
    : stream_(std::move(stream)), queue_(std::move(queue)), channel_(std::move(channel)) {}

MacWindowStream::~MacWindowStream() { stop(); }

void MacWindowStream::stop() {
  if (stopClaimed_.exchange(true)) return;
  channel_->active.store(false);

  if (dispatch_get_specific(&kStreamQueueKey) == queue_.get()) {
    // Inside one of this stream's callbacks. The platform completes a stop
    // only after the callback in progress has returned, and the queue runs
    // nothing else meanwhile, so nothing here waits. Nothing queued behind
    // us may run a callback any more; the stream goes when its stop has
    // completed, the queue in a task that runs once we have returned.
    channel_->closed.store(true);
    std::shared_ptr<objc::Stream> stream = std::move(stream_);
    stream->stopCapture([stream](std::optional<objc::FrameworkError>) mutable { stream.reset(); });
    dispatchAsync(queue_.get(), [queue = queue_]() mutable { queue.reset(); });
    queue_.reset();
    return;
  }

  auto stopped = std::make_shared<DispatchSemaphore>(0);
  stream_->stopCapture([stopped](std::optional<objc::FrameworkError>) { stopped->signal(); });
  (void)stopped->waitFor(kStopWaitNanoseconds);  // a late or failed stop changes nothing here
  dispatchSync(queue_.get(), [] {});
  channel_->closed.store(true);
  stream_.reset();
  queue_.reset();
}

Result<std::unique_ptr<backend::IWindowStreamBackend>> startFilteredStream(const objc::ContentFilter& filter,
                                                                           std::uint32_t windowId,
                                                                           const backend::WindowStreamOptions& options,
                                                                           backend::FrameCallback onFrame,
                                                                           backend::StreamErrorCallback onError) {
  if (auto valid = backend::checkStreamOptions(options, onFrame); !valid.ok()) return std::move(valid).error();
  const std::int32_t timescale = frameIntervalTimescale(options.frameRate).value();

  objc::StreamConfiguration configuration;
  const double scale = static_cast<double>(filter.pointPixelScale());
  const CGRect content = filter.contentRect();
  const StreamPixelSize size =
      streamPixelSize({{content.origin.x, content.origin.y}, {content.size.width, content.size.height}}, scale);
  configuration.width = static_cast<std::size_t>(size.width);
  configuration.height = static_cast<std::size_t>(size.height);
  configuration.pixelFormat = kCVPixelFormatType_32BGRA;
  configuration.minimumFrameInterval = CMTimeMake(1, timescale);
  configuration.queueDepth = kQueueDepth;
  configuration.showsCursor = options.showCursor;

  DispatchQueueRef queue = DispatchQueueRef::adopt(dispatch_queue_create(kQueueLabel, DISPATCH_QUEUE_SERIAL));
  dispatch_queue_set_specific(queue.get(), &kStreamQueueKey, queue.get(), nullptr);

  auto channel = std::make_shared<StreamChannel>();
  channel->onFrame = std::move(onFrame);
  channel->onError = std::move(onError);
  channel->queue = queue;
  channel->windowId = windowId;

  // Whatever fails from here on leaves a channel that no callback may use,
  // and returns only once a callback that got past the checks has finished.
  auto refuse = [&channel, &queue](Error error) -> Result<std::unique_ptr<backend::IWindowStreamBackend>> {
    channel->active.store(false);
    channel->closed.store(true);
    dispatchSync(queue.get(), [] {});
    return error;
  };

  std::shared_ptr<objc::Stream> stream =
      objc::Stream::create(filter, configuration, std::make_shared<StreamFrameSink>(channel));
  if (!stream) return refuse(Error::captureFailed("the stream could not be created"));
  {
    std::lock_guard lock(channel->streamMutex);
    channel->stream = stream;
  }
  objc::FrameworkError addError;
  if (!stream->addScreenOutput(queue.get(), &addError)) return refuse(Error::captureFailed(addError.description));

  struct StartSlot {
    DispatchSemaphore answered{0};
    std::optional<objc::FrameworkError> error;
  };
  auto slot = std::make_shared<StartSlot>();
  stream->startCapture([slot](std::optional<objc::FrameworkError> error) {
    slot->error = std::move(error);
    slot->answered.signal();
  });
  if (!slot->answered.waitFor(kStartWaitNanoseconds)) {
    stream->stopCapture([](std::optional<objc::FrameworkError>) {});
    return refuse(Error::captureFailed("timed out starting capture"));
  }
  if (slot->error) return refuse(Error::captureFailed(slot->error->description));
  return std::unique_ptr<backend::IWindowStreamBackend>(
      std::make_unique<MacWindowStream>(std::move(stream), std::move(queue), std::move(channel)));
}

// The two stream operations of the window backend: pick the window or the
// display from the shareable content and start a filtered stream of it.
Result<std::unique_ptr<backend::IWindowStreamBackend>> MacWindowBackend::startStream(
    std::uint32_t windowId, const backend::WindowStreamOptions& options, backend::FrameCallback onFrame,
    backend::StreamErrorCallback onError) {
  if (auto valid = backend::checkStreamOptions(options, onFrame); !valid.ok()) return std::move(valid).error();
  auto content = fetchShareableContent(true);
  if (!content.ok()) return std::move(content).error();
  std::shared_ptr<objc::ContentFilter> filter;
  if (*content) {
    const auto& windows = (*content)->windows();
    for (std::size_t i = 0; i < windows.size(); ++i) {
      if (windows[i].windowId == windowId) {
        filter = (*content)->filterForWindow(i);
        break;
      }
    }
  }
  if (!filter) return Error::windowNotFound(windowId);
  return startFilteredStream(*filter, windowId, options, std::move(onFrame), std::move(onError));
}

Result<std::unique_ptr<backend::IWindowStreamBackend>> MacWindowBackend::startMonitorStream(
    std::uint32_t displayId, const backend::WindowStreamOptions& options, backend::FrameCallback onFrame,
    backend::StreamErrorCallback onError) {
  if (auto valid = backend::checkStreamOptions(options, onFrame); !valid.ok()) return std::move(valid).error();
  auto content = fetchShareableContent(false);
  if (!content.ok()) return std::move(content).error();
  std::optional<std::size_t> display;
  if (*content) {
    const auto& displays = (*content)->displays();
    for (std::size_t i = 0; i < displays.size(); ++i) {
      if (displays[i].displayId == displayId) {
        display = i;
        break;
      }
    }
  }
  if (!display) return Error::invalidArgument("no monitor with id " + std::to_string(displayId));

  std::vector<std::size_t> excluded;
  if (options.excludeOwnApplication) {
    const pid_t self = getpid();
    const auto& applications = (*content)->applications();
    for (std::size_t i = 0; i < applications.size(); ++i) {
      if (applications[i].processId == self) excluded.push_back(i);
    }
  }
  const std::shared_ptr<objc::ContentFilter> filter = (*content)->filterForDisplay(*display, excluded);
  if (!filter) return Error::captureFailed("the content filter could not be created");
  return startFilteredStream(*filter, 0, options, std::move(onFrame), std::move(onError));
}

}  // namespace kestrow::mac

// Continuous frame streams of a window or a monitor through the
// screen-capture framework (reached through objc_seam.h): the channel
// shared by the pieces, the sink that turns platform frames into
// VideoFrames, and the handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/backend/window_stream_backend.h"
#include "mac/objc_seam.h"
#include "mac/platform.h"
#include "mac/platform_refs.h"

namespace kestrow::mac {

// Created once per stream and shared by the sink, the handle and queued
// death reports; goes when the last of them lets go.
struct StreamChannel {
  backend::FrameCallback onFrame;      // never empty
  backend::StreamErrorCallback onError;  // may be empty: deaths go unreported
  DispatchQueueRef queue;              // runs frames and death reports
  std::uint32_t windowId = 0;          // copied into every frame; 0 for a monitor
  // The stream's surfaces that frames handed out still hold. The stream
  // has queueDepth of them and stalls when all are held, so at most
  // queueDepth - 1 are ever kept past their callback; later frames are
  // copied out of theirs. Shared with the frames, which may outlive this.
  std::shared_ptr<std::atomic<int>> heldSurfaces = std::make_shared<std::atomic<int>>(0);
  // True from creation until the stream is stopped or dies. The death
  // report claims it with an exchange, so at most one is posted.
  std::atomic<bool> active{true};
  // Set once the handle is done with the queue; a death report still
  // queued then is dropped, so no callback runs after stop() returned.
  std::atomic<bool> closed{false};
  // The stream, not owned (the stream owns the sink that owns this
  // channel): an inactive stream goes on capturing until it is stopped.
  std::mutex streamMutex;
  std::weak_ptr<objc::Stream> stream;  // guarded by streamMutex
};

// Receives the stream's frames on its queue and its ends on framework threads.
class StreamFrameSink final : public objc::StreamSink {
 public:
  explicit StreamFrameSink(std::shared_ptr<StreamChannel> channel) : channel_(std::move(channel)) {}

  void didOutputSampleBuffer(CMSampleBufferRef sampleBuffer, bool isScreen) override;
  void didStopWithError(std::optional<objc::FrameworkError> error) override;
  void didBecomeInactive() override;

 private:
  const std::shared_ptr<StreamChannel> channel_;
};

// The handle of a running stream. stop() and destruction may come from any
// thread, also from inside one of the stream's own callbacks.
class MacWindowStream final : public backend::IWindowStreamBackend {
 public:
  MacWindowStream(std::shared_ptr<objc::Stream> stream, DispatchQueueRef queue, std::shared_ptr<StreamChannel> channel);
  ~MacWindowStream() override;
  MacWindowStream(const MacWindowStream&) = delete;
  MacWindowStream& operator=(const MacWindowStream&) = delete;

  // Waits up to 2 seconds for the platform to stop, then for every callback
  // queued or running; from inside one of the stream's callbacks it waits
  // for neither (the platform completes the stop after that callback).
  void stop() override;
  bool isRunning() const override { return channel_->active.load(); }

 private:
  std::shared_ptr<objc::Stream> stream_;
  DispatchQueueRef queue_;
  std::shared_ptr<StreamChannel> channel_;
  std::atomic<bool> stopClaimed_{false};
};

// Configures and starts a stream of whatever the filter selects.
Result<std::unique_ptr<backend::IWindowStreamBackend>> startFilteredStream(const objc::ContentFilter& filter,
                                                                           std::uint32_t windowId,
                                                                           const backend::WindowStreamOptions& options,
                                                                           backend::FrameCallback onFrame,
                                                                           backend::StreamErrorCallback onError);

}  // namespace kestrow::mac

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/error.h"
#include "core/types.h"

namespace kestrow::backend {

struct WindowStreamOptions {
  double frameRate = 30.0;  // frames per second; below 1 is refused
  bool showCursor = true;
  bool excludeOwnApplication = false;  // monitor streams only
};

// The pixels of one frame: 32-bit BGRA, rows top first. Frames of one
// capture share it; it goes when the last frame copy goes.
class FramePixels {
 public:
  virtual ~FramePixels() = default;
  virtual const std::uint8_t* bgra() const = 0;
  virtual std::size_t bytesPerRow() const = 0;
  // The platform's own buffer object (a CVPixelBufferRef on macOS), or null.
  virtual const void* platformBuffer() const = 0;
};

struct VideoFrame {
  std::uint32_t windowId = 0;  // 0 for a monitor stream
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scaleFactor = 0.0;
  double contentScale = 0.0;
  LogicalRect contentRect;
  std::int64_t captureTime = 0;  // nanoseconds of the steady clock
  std::shared_ptr<const FramePixels> pixelBuffer;
};

using FrameCallback = std::function<void(const VideoFrame&)>;
using StreamErrorCallback = std::function<void(const Error&)>;

// The checks every stream backend makes before it starts anything:
// InvalidArgument "frame rate must be at least 1 frame per second" for a
// rate below 1 or NaN, "a frame callback is required" for an empty one.
// Rates above what the platform can deliver are not refused; frames then
// come as fast as they can be made.
Result<void> checkStreamOptions(const WindowStreamOptions& options, const FrameCallback& onFrame);
// The frame-rate half of checkStreamOptions.
Result<void> checkFrameRate(double frameRate);

// Handle of a running stream, owned by whoever started it. Frame and error
// callbacks arrive on a thread of the backend, never after stop() returns.
class IWindowStreamBackend {
 public:
  virtual ~IWindowStreamBackend() = default;
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
};

}  // namespace kestrow::backend

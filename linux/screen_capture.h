// Reading rectangles of the root window into RGBA images: MIT-SHM when the
// server offers it to this client, XGetImage otherwise. Shared by the screen
// backend and the frame streams (each on its own connection).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/error.h"
#include "core/image.h"
#include "core/types.h"
#include "linux/screen_pixels.h"

namespace kestrow::linux {

class X11Connection;

enum class CapturePath {
  Automatic,  // MIT-SHM when the server shares memory with this client
  GetImage,   // always XGetImage (remote displays; also to compare the paths)
};

class RootCapturer {
 public:
  explicit RootCapturer(X11Connection& connection, CapturePath path = CapturePath::Automatic);
  ~RootCapturer();
  RootCapturer(const RootCapturer&) = delete;
  RootCapturer& operator=(const RootCapturer&) = delete;

  // Any region: the part outside the root comes out opaque black; the image
  // always has the requested size.
  Result<Image> capture(PhysicalRect region);
  // Same, into a caller-owned 32-bit BGRA buffer of width * height pixels
  // (rows top first, no padding), for frame streams.
  Result<void> captureBgra(PhysicalRect region, std::uint8_t* bgra);

  bool usesSharedMemory() const noexcept;

 private:
  struct State;
  template <typename Sink>
  Result<void> captureInto(PhysicalRect region, Sink& sink);
  // A shared segment of at least `needed` bytes attached to the server;
  // false (and XGetImage from then on) when the server will not attach one.
  bool ensureSegment(std::size_t needed);
  X11Connection& connection_;
  std::unique_ptr<State> state_;
};

}  // namespace kestrow::linux

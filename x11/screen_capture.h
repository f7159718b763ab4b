// Reading rectangles of the root window into RGBA images: MIT-SHM when the
// server offers it to this client, XGetImage otherwise. Shared by the screen
// backend and the frame streams (each on its own connection).
//
// The shared memory must be reachable by nobody but this capturer and the
// server. A SysV segment is named to the server by its id, which the server
// resolves in its own IPC namespace: from a container that shares the X
// socket but not IPC, that id can name another process's segment, which the
// server would then write the pixels into. So the memory is a memfd handed
// to the server over the socket (MIT-SHM 1.2) where the server takes one; a
// SysV segment only once the server has shown that it sees our segment (it
// copies a random pattern out of it that we read back); else XGetImage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/error.h"
#include "core/image.h"
#include "core/types.h"
#include "x11/screen_pixels.h"

namespace kestrow::x11 {

class X11Connection;

enum class CapturePath {
  Automatic,       // shared memory when the server can share it safely, else XGetImage
  WithoutPassedFd, // as Automatic but never a memfd (to exercise the SysV check)
  GetImage,        // always XGetImage (remote displays; also to compare the paths)
};

// What the capturer reads through; Off until the first capture decides.
enum class SharedMemory {
  Off,       // XGetImage (the name None is taken by an X macro)
  PassedFd,  // a memfd whose descriptor the server received
  SysV,      // a SysV segment the server was shown to share, marked for removal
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
  SharedMemory sharedMemory() const noexcept;

 private:
  struct State;
  template <typename Sink>
  Result<void> captureInto(PhysicalRect region, Sink& sink);
  // A shared segment of at least `needed` bytes attached to the server;
  // false (and XGetImage from then on) when the server will not attach one.
  bool ensureSegment(std::size_t needed);
  bool attachPassedFd(std::size_t size);
  bool attachSysV(std::size_t size);
  bool serverSeesSegment();
  void releaseSegment();
  X11Connection& connection_;
  CapturePath path_ = CapturePath::Automatic;
  std::unique_ptr<State> state_;
};

}  // namespace kestrow::x11

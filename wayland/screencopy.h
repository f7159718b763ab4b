// One screencopy of an output region into shared memory: the compositor
// copies the pixels into a wl_shm buffer of this process, kept between
// copies of the same size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/error.h"
#include "core/types.h"
#include "wayland/wayland_connection.h"

namespace kestrow::wayland {

struct CopiedPixels {
  const std::uint8_t* data = nullptr;  // 32 bits a pixel, little-endian xRGB or aRGB: bytes B, G, R, x
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;
  bool yInverted = false;
};

class ShmBuffer {
 public:
  ~ShmBuffer();
  // A buffer of this shape, the present one when it fits.
  bool prepare(wl_shm* shm, std::int32_t width, std::int32_t height, std::int32_t stride, std::uint32_t format);
  wl_buffer* buffer() const { return buffer_; }
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(memory_); }

 private:
  void release();
  wl_buffer* buffer_ = nullptr;
  void* memory_ = nullptr;
  std::size_t size_ = 0;
  std::int32_t width_ = 0, height_ = 0, stride_ = 0;
  std::uint32_t format_ = 0;
};

// Copies the region (output-local logical coordinates) of `output` into
// `buffer` and waits until the compositor has. With `withDamage` the copy
// waits for the output to change first (streams). Called with the
// connection's mutex held. CaptureFailed when the compositor refuses or
// offers no shared-memory format this process reads.
Result<CopiedPixels> copyOutputRegion(WaylandConnection& connection, ShmBuffer& buffer, wl_output* output,
                                      PhysicalRect localRegion, bool withDamage, int timeoutMs);

}  // namespace kestrow::wayland

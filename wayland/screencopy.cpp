#include "wayland/screencopy.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>

namespace kestrow::wayland {
namespace {

struct FrameState {
  bool haveShm = false;
  std::uint32_t format = 0;
  std::int32_t width = 0, height = 0, stride = 0;
  bool described = false;  // buffer_done, or a version that has none
  bool yInverted = false;
  bool ready = false;
  bool failed = false;
};

bool readable(std::uint32_t format) {
  return format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888;
}

void onBuffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width, std::uint32_t height,
              std::uint32_t stride) {
  auto* s = static_cast<FrameState*>(data);
  if (!readable(format) || (s->haveShm && s->format == WL_SHM_FORMAT_XRGB8888)) return;
  s->haveShm = true;
  s->format = format;
  s->width = static_cast<std::int32_t>(width);
  s->height = static_cast<std::int32_t>(height);
  s->stride = static_cast<std::int32_t>(stride);
}
void onFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
  static_cast<FrameState*>(data)->yInverted = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}
void onReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
  static_cast<FrameState*>(data)->ready = true;
}
void onFailed(void* data, zwlr_screencopy_frame_v1*) { static_cast<FrameState*>(data)->failed = true; }
void onDamage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onBufferDone(void* data, zwlr_screencopy_frame_v1*) { static_cast<FrameState*>(data)->described = true; }
const zwlr_screencopy_frame_v1_listener kFrameListener = {onBuffer,  onFlags,  onReady,     onFailed,
                                                          onDamage, onDmabuf, onBufferDone};

}  // namespace

ShmBuffer::~ShmBuffer() { release(); }

void ShmBuffer::release() {
  if (buffer_ != nullptr) wl_buffer_destroy(buffer_);
  if (memory_ != nullptr) munmap(memory_, size_);
  buffer_ = nullptr;
  memory_ = nullptr;
  size_ = 0;
}

bool ShmBuffer::prepare(wl_shm* shm, std::int32_t width, std::int32_t height, std::int32_t stride,
                        std::uint32_t format) {
  if (buffer_ != nullptr && width == width_ && height == height_ && stride == stride_ && format == format_) return true;
  release();
  const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  const int fd = memfd_create("kestrow-screencopy", MFD_CLOEXEC);
  if (fd < 0) return false;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    return false;
  }
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    close(fd);
    return false;
  }
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
  buffer_ = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
  wl_shm_pool_destroy(pool);
  close(fd);
  memory_ = memory;
  size_ = size;
  width_ = width;
  height_ = height;
  stride_ = stride;
  format_ = format;
  return true;
}

Result<CopiedPixels> copyOutputRegion(WaylandConnection& connection, ShmBuffer& buffer, wl_output* output,
                                      PhysicalRect localRegion, bool withDamage, int timeoutMs) {
  const Globals& g = connection.globals();
  FrameState state;
  zwlr_screencopy_frame_v1* frame = zwlr_screencopy_manager_v1_capture_output_region(
      g.screencopy, 0, output, localRegion.origin.x, localRegion.origin.y, localRegion.size.width,
      localRegion.size.height);
  zwlr_screencopy_frame_v1_add_listener(frame, &kFrameListener, &state);
  const bool announcesDone =
      wl_proxy_get_version(reinterpret_cast<wl_proxy*>(frame)) >= ZWLR_SCREENCOPY_FRAME_V1_BUFFER_DONE_SINCE_VERSION;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto remaining = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
  };
  Result<CopiedPixels> outcome = Error::captureFailed("the compositor sent no frame within " +
                                                      std::to_string(timeoutMs) + " ms");
  // The buffer's description first.
  if (announcesDone) {
    while (!state.described && !state.failed && remaining() > 0) {
      if (auto r = connection.dispatchFor(remaining()); !r) {
        outcome = std::move(r).error();
        break;
      }
    }
  } else if (auto r = connection.roundtrip(); !r) {
    outcome = std::move(r).error();
  } else {
    state.described = true;
  }
  if (connection.ensureAlive().ok() && state.described && !state.failed) {
    if (!state.haveShm) {
      outcome = Error::captureFailed("the compositor offers no 32-bit RGB shared-memory buffer for the output");
    } else if (!buffer.prepare(g.shm, state.width, state.height, state.stride, state.format)) {
      outcome = Error::captureFailed("no shared memory for a " + std::to_string(state.width) + "x" +
                                     std::to_string(state.height) + " frame");
    } else {
      if (withDamage) {
        zwlr_screencopy_frame_v1_copy_with_damage(frame, buffer.buffer());
      } else {
        zwlr_screencopy_frame_v1_copy(frame, buffer.buffer());
      }
      while (!state.ready && !state.failed && remaining() > 0) {
        if (auto r = connection.dispatchFor(remaining()); !r) {
          outcome = std::move(r).error();
          break;
        }
      }
      if (state.ready) {
        outcome = CopiedPixels{buffer.data(), state.width, state.height, state.stride, state.yInverted};
      }
    }
  }
  if (state.failed) outcome = Error::captureFailed("the compositor could not copy the output");
  zwlr_screencopy_frame_v1_destroy(frame);
  if (auto alive = connection.ensureAlive(); !alive) return std::move(alive).error();
  return outcome;
}

}  // namespace kestrow::wayland

/*
 * Keeps pixel buffers as reference-counted blocks of 32-bit BGRA rows with two lock counts. The
 * base address is given out only while a lock is held, so clients lock, fetch the address, use the
 * pixels and unlock with the same flag. Each buffer's mutex guards its counts and not its pixels.
 */
#include <atomic>
#include <mutex>
#include <vector>

#include "macstub/CoreVideo.h"
#include "macstub/cf_object.h"

namespace {

CFTypeID pixelBufferTypeId() {
  static const CFTypeID id = macstub::cf::nextTypeId();
  return id;
}

std::atomic<long> livePixelBuffers{0};

}  // namespace

struct MacstubCVPixelBuffer : macstub::cf::Object {
  MacstubCVPixelBuffer() : Object(pixelBufferTypeId(), macstub::cf::Counted::Yes) { ++livePixelBuffers; }
  ~MacstubCVPixelBuffer() override { --livePixelBuffers; }
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t bytesPerRow = 0;
  std::vector<std::uint8_t> bytes;
  std::mutex mutex;
  int readOnlyLocks = 0;  // guarded by mutex
  int writeLocks = 0;     // guarded by mutex
};

namespace {
MacstubCVPixelBuffer* bufferArg(CVPixelBufferRef buffer, const char* function) {
  return macstub::cf::as<MacstubCVPixelBuffer>(buffer, pixelBufferTypeId(), function);
}
}  // namespace

namespace macstub::control {

long livePixelBufferCount() { return livePixelBuffers.load(); }

int pixelBufferLockCount(CVPixelBufferRef buffer) {
  auto* b = bufferArg(buffer, "control::pixelBufferLockCount");
  std::lock_guard lock(b->mutex);
  return b->readOnlyLocks + b->writeLocks;
}

// Returns a buffer the caller must release, with every pixel set to the given four bytes.
CVPixelBufferRef createPixelBuffer(std::size_t width, std::size_t height, const std::uint8_t bgra[4]) {
  auto* buffer = new MacstubCVPixelBuffer;
  buffer->width = width;
  buffer->height = height;
  // Rounds the row up to a multiple of 64 bytes: a width of 17 needs 68 and gets 128. Readers must
  // therefore step by bytesPerRow and not by width * 4.
  buffer->bytesPerRow = (width * 4 + 63) / 64 * 64;
  buffer->bytes.assign(buffer->bytesPerRow * height, 0);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      for (int c = 0; c < 4; ++c) buffer->bytes[y * buffer->bytesPerRow + 4 * x + c] = bgra[c];
    }
  }
  return buffer;
}

}  // namespace macstub::control

extern "C" {

CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer) {
  if (buffer != nullptr) CFRetain(buffer);
  return buffer;
}

void CVPixelBufferRelease(CVPixelBufferRef buffer) {
  if (buffer != nullptr) CFRelease(buffer);
}

std::size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer) { return bufferArg(buffer, "CVPixelBufferGetWidth")->width; }
std::size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer) {
  return bufferArg(buffer, "CVPixelBufferGetHeight")->height;
}
std::size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer) {
  return bufferArg(buffer, "CVPixelBufferGetBytesPerRow")->bytesPerRow;
}
OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer) {
  // Called for its check of the argument; the format is the same for every buffer.
  bufferArg(buffer, "CVPixelBufferGetPixelFormatType");
  return kCVPixelFormatType_32BGRA;
}

// Locks are counted and exclude nobody: several holders, reading or writing, may overlap, and each
// needs an unlock of its own.
CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags lockFlags) {
  auto* b = bufferArg(buffer, "CVPixelBufferLockBaseAddress");
  std::lock_guard lock(b->mutex);
  ((lockFlags & kCVPixelBufferLock_ReadOnly) != 0 ? b->readOnlyLocks : b->writeLocks) += 1;
  return kCVReturnSuccess;
}

CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags unlockFlags) {
  auto* b = bufferArg(buffer, "CVPixelBufferUnlockBaseAddress");
  std::lock_guard lock(b->mutex);
  // The flag must match the one used to lock. A read-only unlock while just a write lock is held
  // returns an error and changes neither count.
  int& locks = (unlockFlags & kCVPixelBufferLock_ReadOnly) != 0 ? b->readOnlyLocks : b->writeLocks;
  if (locks == 0) return kCVReturnInvalidArgument;
  --locks;
  return kCVReturnSuccess;
}

void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer) {
  auto* b = bufferArg(buffer, "CVPixelBufferGetBaseAddress");
  std::lock_guard lock(b->mutex);
  // Either kind of lock is enough. The bytes are not resized after creation, so repeated calls
  // under a lock give the same address.
  return b->readOnlyLocks + b->writeLocks > 0 ? b->bytes.data() : nullptr;
}

}  // extern "C"

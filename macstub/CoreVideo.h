// Stand-in for CoreVideo pixel buffers: reference-counted CF objects of
// 32-bit pixels whose base address is readable only while locked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "macstub/CoreFoundation.h"

typedef struct MacstubCVPixelBuffer* CVPixelBufferRef;
typedef CVPixelBufferRef CVImageBufferRef;
typedef std::int32_t CVReturn;
typedef std::uint64_t CVOptionFlags;
typedef std::uint32_t OSType;

enum : CVReturn {
  kCVReturnSuccess = 0,
  kCVReturnInvalidArgument = -6661,
};
enum : CVOptionFlags { kCVPixelBufferLock_ReadOnly = 1 };
enum : OSType { kCVPixelFormatType_32BGRA = 0x42475241 };  // 'BGRA'

extern "C" {

CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer);  // null passes through
void CVPixelBufferRelease(CVPixelBufferRef buffer);             // null is ignored
std::size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer);
std::size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer);
std::size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer);
OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer);
CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags lockFlags);
// kCVReturnInvalidArgument when the buffer is not locked with these flags.
CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags unlockFlags);
// Null unless the buffer is locked.
void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer);

}  // extern "C"

namespace macstub::control {
// Pixel buffers alive now (the stand-in's own references included).
long livePixelBufferCount();
// Base-address locks currently held on buffer.
int pixelBufferLockCount(CVPixelBufferRef buffer);
// A new buffer (owned by the caller) of width x height pixels, every pixel
// the bytes b, g, r, a; rows are padded to a multiple of 64 bytes.
CVPixelBufferRef createPixelBuffer(std::size_t width, std::size_t height, const std::uint8_t bgra[4]);
}  // namespace macstub::control

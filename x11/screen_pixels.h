// Pixel formats of X images and their conversion to RGBA, kept free of Xlib
// so that every visual can be tested from a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/error.h"
#include "core/types.h"

namespace kestrow::x11 {

// What a ZPixmap row looks like on the server in hand.
struct PixelLayout {
  int bitsPerPixel = 32;       // 16, 24 or 32
  std::uint32_t redMask = 0;   // masks as the visual gives them
  std::uint32_t greenMask = 0;
  std::uint32_t blueMask = 0;
  bool msbFirst = false;       // image byte order of the server
};

// Checks a layout before any pixel is read: a supported pixel size and three
// non-empty, contiguous, non-overlapping masks that fit in it. The error names
// what is wrong, as a CaptureFailed.
Result<void> checkPixelLayout(const PixelLayout& layout);

// Converts one row of `count` pixels (already checked layout) to RGBA with
// alpha 255. Channels wider or narrower than 8 bits are rescaled so that
// full intensity stays 255.
void convertRowToRgba(const PixelLayout& layout, const std::uint8_t* row, std::size_t count, Rgba* out);

// Same, to 32-bit BGRA bytes (B, G, R, 255).
void convertRowToBgra(const PixelLayout& layout, const std::uint8_t* row, std::size_t count, std::uint8_t* out);

// How converted rows are written.
enum class Stores : std::uint8_t {
  BySize,      // past the caches for blocks of 1 MiB and more, else through them
  Cached,      // through the caches
  PastCaches,  // streaming stores (where the processor has them): for a large
               // image written in parts, whose output would only push the
               // source out of the caches before it is read
};

// A block of `height` rows of `width` pixels whose rows start `srcStride`
// bytes apart, converted to RGBA rows that start `outStride` pixels apart.
void convertRowsToRgba(const PixelLayout& layout, const std::uint8_t* src, std::size_t srcStride, std::size_t width,
                       std::size_t height, Rgba* out, std::size_t outStride, Stores stores = Stores::BySize);

// 32-bit pixels converted to RGBA where they are, for a caller that copies
// them on at once (the converted rows stay in the cache for that copy).
// False, with nothing changed, for other pixel sizes.
bool convertRowsToRgbaInPlace(const PixelLayout& layout, std::uint8_t* rows, std::size_t stride, std::size_t width,
                              std::size_t height);

// Same, to BGRA rows `outStrideBytes` apart.
void convertRowsToBgra(const PixelLayout& layout, const std::uint8_t* src, std::size_t srcStride, std::size_t width,
                       std::size_t height, std::uint8_t* out, std::size_t outStrideBytes,
                       Stores stores = Stores::BySize);

// The part of `region` that lies on a `rootWidth` x `rootHeight` root, or
// nothing when they do not meet. 64-bit arithmetic: regions near the limits
// of int32 must not wrap.
std::optional<PhysicalRect> clipToRoot(PhysicalRect region, std::int32_t rootWidth, std::int32_t rootHeight);


}  // namespace kestrow::x11

// An RGBA picture: what every capture produces.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/pixel_memory.h"
#include "core/types.h"

namespace kestrow {

// How an image becomes a PNG.
// - Default: LodePNG with its default settings; savePng(path) writes these
//   bytes, always the same for the same pixels.
// - Fast: per-row Sub or Up filters and libdeflate, on several threads for
//   large images: a 1920x1080 screenshot in a few milliseconds, within a
//   tenth of the default's size. Decodes to the same pixels.
enum class PngEncoding : std::uint8_t { Default, Fast };

struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelVector pixels;  // row-major, top row first; stride width * 4 bytes

  // Bounds-checked read; never reads past the stored pixels.
  Result<Rgba> at(std::int32_t x, std::int32_t y) const;

  // Encodes as PNG and writes the file. A path with a zero byte is refused.
  // Every write and the close are checked; a failed write leaves no file.
  Result<void> savePng(std::string_view path) const;
  Result<void> savePng(std::string_view path, PngEncoding encoding) const;

  // The PNG file's bytes.
  Result<std::vector<std::uint8_t>> encodePng(PngEncoding encoding = PngEncoding::Default) const;
};

}  // namespace kestrow

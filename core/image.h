// An RGBA picture: what every capture produces.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/types.h"

namespace kestrow {

struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<Rgba> pixels;  // row-major, top row first; stride width * 4 bytes

  // Bounds-checked read; never reads past the stored pixels.
  Result<Rgba> at(std::int32_t x, std::int32_t y) const;

  // Encodes as PNG and writes the file. A path with a zero byte is refused.
  // Every write and the close are checked; a failed write leaves no file.
  Result<void> savePng(std::string_view path) const;
};

}  // namespace kestrow

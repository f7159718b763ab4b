#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"
#include "core/image.h"

namespace kestrow {

// The pixels of a PNG file's bytes (any colour type and depth, as RGBA 8).
// Bytes that are not a PNG file: InvalidArgument saying why.
Result<Image> decodePng(std::span<const std::uint8_t> bytes);

}  // namespace kestrow

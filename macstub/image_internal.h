// Internal to the stand-in: building images for the capture functions.
#pragma once

#include <cstdint>
#include <vector>

#include "macstub/cg_image.h"

namespace macstub::images {

// Takes the bytes over; rows of width x 4 bytes.
CGImageRef makeImage(std::size_t width, std::size_t height, CGBitmapInfo layout, std::vector<std::uint8_t> bytes);

}  // namespace macstub::images

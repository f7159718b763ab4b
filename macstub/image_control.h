// Test controls of the stand-in's images and bitmap contexts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "macstub/cg_image.h"

namespace macstub::control {

// A new image over a copy of bytes (32 bits per pixel in the given
// layout, rows top first; bytesPerRow 0 means width x 4), in the named
// colour space. The caller releases it with CGImageRelease.
CGImageRef createImage(std::size_t width, std::size_t height, CGBitmapInfo layout,
                       const std::vector<std::uint8_t>& bytes, std::size_t bytesPerRow = 0,
                       CFStringRef colorSpace = kMacstubDisplayColorSpace);

// What drawing a colour value into a context of another colour space
// makes of it.
std::uint8_t colorMatched(std::uint8_t value);

// The next `count` calls of CGBitmapContextCreate return null.
void failNextBitmapContextCreations(int count);

// CGContextDrawImage calls since reset.
int drawImageCalls();

}  // namespace macstub::control

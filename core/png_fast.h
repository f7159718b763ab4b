// The fast PNG encoder: the screenshot-friendly alternative to LodePNG's
// default settings. Internal to the core; reached through Image::encodePng.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"

namespace kestrow::png {

// Encodes width x height RGBA pixels (rows top first, no padding) as an
// 8-bit RGBA PNG. Each row gets the Sub or Up filter, whichever leaves the
// smaller differences; bands of rows are compressed with libdeflate on up
// to `threads` threads (0: one per hardware thread) and joined into one
// zlib stream. The caller has checked that the size matches the pixels.
Result<std::vector<std::uint8_t>> encodeFast(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                             std::uint32_t height, unsigned threads);

// The parts of a raw deflate stream that joining needs: the bit at which
// its final block's header starts and the bit just past its end-of-block
// code. Nothing when the stream is not a complete, well-formed deflate stream.
struct DeflateStreamEnds {
  std::uint64_t finalBlockBit = 0;
  std::uint64_t endBit = 0;
};
bool findDeflateStreamEnds(std::span<const std::uint8_t> stream, DeflateStreamEnds& ends);

// The Adler-32 of A followed by B, from adler(A), adler(B) and B's length.
std::uint32_t combineAdler32(std::uint32_t adlerA, std::uint32_t adlerB, std::uint64_t lengthB);

}  // namespace kestrow::png

// The fast PNG encoder, checked with LodePNG's decoder: every image decodes
// to exactly its pixels, whatever the number of bands it was split into.
#include <gtest/gtest.h>

#include <libdeflate.h>
#include <lodepng.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/image.h"
#include "core/png_fast.h"

namespace kestrow {
namespace {

// Flat panels, gradients, text-like edges and, in the lower part, noise that
// no compressor can shrink (libdeflate stores such data in stored blocks).
std::vector<std::uint8_t> screenLike(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  // Widening before the multiplication keeps the byte count from wrapping in 32 bits.
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  std::mt19937 random(seed);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
      // At height 1024 the noise starts at row 769. An image one row high has none, since 0 > 0 is
      // false. The generator is seeded, so a failing case gives the same bytes on each run.
      const bool noisy = y > height * 3 / 4;
      // Tiles of 37 by 23 pixels, with every third one along a row or column flat in red. Pixel
      // (37, 0) lies outside such a tile, so its red is 37 * 7 = 259, which wraps to 3.
      const bool panel = ((x / 37) + (y / 23)) % 3 == 0;
      p[0] = noisy ? static_cast<std::uint8_t>(random()) : panel ? 240 : static_cast<std::uint8_t>(x * 7);
      p[1] = noisy ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(y * 3);
      p[2] = static_cast<std::uint8_t>((x ^ y) & 0x3F);
      p[3] = noisy ? static_cast<std::uint8_t>(random()) : 255;
    }
  }
  return rgba;
}

// Decodes to 8-bit RGBA, LodePNG's default, so the result can be compared byte for byte with the
// input. A decoding error is recorded but does not stop the caller.
std::vector<unsigned char> decode(const std::vector<std::uint8_t>& png, unsigned& width, unsigned& height) {
  std::vector<unsigned char> pixels;
  const unsigned error = lodepng::decode(pixels, width, height, png);
  EXPECT_EQ(error, 0u) << lodepng_error_text(error);
  return pixels;
}

// Runs one size, 1024 by 1024, with thread counts from 1 to 64. The pixels must come out the same
// however the rows are divided, while the PNG bytes themselves are not compared.
TEST(FastPng, DecodesToTheSamePixelsForAnyNumberOfBands) {
  const struct {
    std::uint32_t width, height;
    unsigned threads;
  } cases[] = {
      {1, 1, 0},       {3, 7, 0},       {1, 5000, 4},  // one pixel wide: no Sub neighbour in any row
      {1024, 1024, 1}, {1024, 1024, 2}, {1024, 1024, 3},
      {1024, 1024, 16}, {1024, 1024, 64},  // more threads than bands may take
      {1921, 1081, 0},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> rgba = screenLike(c.width, c.height, c.width + c.height);
    auto png = png::encodeFast(rgba, c.width, c.height, c.threads);
    // Must stop the test on failure, because the result is dereferenced below.
    ASSERT_TRUE(png.ok()) << c.width << "x" << c.height;
    unsigned width = 0, height = 0;
    const auto pixels = decode(*png, width, height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_TRUE(pixels == rgba) << c.width << "x" << c.height << " on " << c.threads << " threads";
  }
}

TEST(FastPng, ImagesEncodeAndSaveThroughBothEncodings) {
  Image image;
  image.width = 300;
  image.height = 200;
  const std::vector<std::uint8_t> rgba = screenLike(300, 200, 5);
  image.pixels.resize(300 * 200);
  // Relies on Rgba being four bytes in red, green, blue, alpha order: 60000 pixels take exactly
  // the 240000 bytes copied.
  std::memcpy(image.pixels.data(), rgba.data(), rgba.size());

  for (PngEncoding encoding : {PngEncoding::Default, PngEncoding::Fast}) {
    auto png = image.encodePng(encoding);
    ASSERT_TRUE(png.ok());
    unsigned width = 0, height = 0;
    EXPECT_TRUE(decode(*png, width, height) == rgba);
  }
  // The default is LodePNG's own output, byte for byte.
  std::vector<unsigned char> lodepngBytes;
  ASSERT_EQ(lodepng::encode(lodepngBytes, rgba, 300, 200, LCT_RGBA, 8), 0u);
  // Called without an argument, so this also fixes which encoding is the default.
  EXPECT_TRUE(*image.encodePng() == lodepngBytes);

  // An image without pixels must give an error, not a PNG of size zero.
  Image empty;
  auto refused = empty.encodePng(PngEncoding::Fast);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Encode failed: image is empty or has an inconsistent size");
}

// Runs real libdeflate output through the scan, which must report the bit where the final block
// starts and the bit just past the end of the stream. Noise, repetitive text and a single byte, at
// four levels, vary the kinds of block it has to walk through.
TEST(FastPng, FindsTheFinalBlockAndTheEndOfLibdeflateStreams) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> noise(200000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  std::vector<std::uint8_t> text;
  // The phrase repeats every 20 bytes, and each 97th byte is raised by one, so at i = 97 the "o"
  // of "fox" becomes "p". This breaks up what would be one long repeat.
  for (int i = 0; i < 20000; ++i) text.push_back(static_cast<std::uint8_t>("the quick brown fox "[i % 20] + (i % 97 == 0)));
  const std::vector<std::uint8_t> tiny{'a'};

  const std::vector<std::uint8_t>* inputs[] = {&noise, &text, &tiny};
  for (int level : {0, 1, 6, 12}) {
    for (const std::vector<std::uint8_t>* input : inputs) {
      libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
      std::vector<std::uint8_t> stream(libdeflate_deflate_compress_bound(compressor, input->size()));
      // Cuts the buffer from the worst-case bound to the bytes written. Unused space left at the
      // end would spoil the size check below.
      stream.resize(libdeflate_deflate_compress(compressor, input->data(), input->size(), stream.data(), stream.size()));
      libdeflate_free_compressor(compressor);
      ASSERT_FALSE(stream.empty());

      png::DeflateStreamEnds ends;
      ASSERT_TRUE(png::findDeflateStreamEnds(stream, ends)) << "level " << level << ", " << input->size() << " bytes";
      // A Deflate stream may end inside a byte, so the bit count is rounded up: 17 bits and 24
      // bits both take 3 bytes.
      EXPECT_EQ((ends.endBit + 7) / 8, stream.size()) << "level " << level;
      EXPECT_LT(ends.finalBlockBit, ends.endBit);
      // The final block's first header bit is its final mark.
      EXPECT_EQ((stream[ends.finalBlockBit / 8] >> (ends.finalBlockBit % 8)) & 1, 1);

      // A cut stream is not mistaken for a whole one.
      const std::vector<std::uint8_t> cut(stream.begin(), stream.end() - 1);
      png::DeflateStreamEnds ignored;
      EXPECT_FALSE(png::findDeflateStreamEnds(cut, ignored)) << "level " << level;
    }
  }
  png::DeflateStreamEnds ignored;
  EXPECT_FALSE(png::findDeflateStreamEnds({}, ignored));
  // In binary this is 111: the lowest bit marks the final block, and the other two give type 3,
  // which Deflate reserves.
  const std::vector<std::uint8_t> reservedType{0x07};  // final block of type 3
  EXPECT_FALSE(png::findDeflateStreamEnds(reservedType, ignored));
}

// Both parts are summed from the start value 1, as if each stood alone. Joining them needs only
// the two sums and the length of the second part.
TEST(FastPng, CombinedAdlerEqualsTheAdlerOfTheWhole) {
  std::mt19937 random(11);
  std::vector<std::uint8_t> data(300000);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  // Splits at 0 and at the full size leave one part empty, with a sum of 1. The middle ones lie
  // around 65521, the modulus of Adler-32, and at twice that, 131042.
  for (std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{65520}, std::size_t{65521},
                            std::size_t{131042}, std::size_t{299999}, data.size()}) {
    const std::uint32_t a = libdeflate_adler32(1, data.data(), split);
    const std::uint32_t b = libdeflate_adler32(1, data.data() + split, data.size() - split);
    EXPECT_EQ(png::combineAdler32(a, b, data.size() - split), libdeflate_adler32(1, data.data(), data.size()))
        << "split at " << split;
  }
}

}  // namespace
}  // namespace kestrow

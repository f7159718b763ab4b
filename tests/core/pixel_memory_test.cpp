// The pixel memory cache: large blocks that images give back are reused for
// the next image of the same size, within a bound, and never for another size.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/image.h"
#include "core/pixel_memory.h"

namespace kestrow {
namespace {

class PixelMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { pixel_memory::clear(); }
  void TearDown() override { pixel_memory::clear(); }
};

TEST_F(PixelMemoryTest, ABlockGivenBackServesTheNextImageOfItsSize) {
  const std::size_t screen = std::size_t{1920} * 1080;
  const Rgba* first = nullptr;
  {
    PixelVector pixels;
    pixels.reserve(screen);
    first = pixels.data();
  }
  EXPECT_EQ(pixel_memory::cachedBytes(), screen * sizeof(Rgba));
  {
    PixelVector other;
    other.reserve(screen / 2);  // another size: a block of its own
    EXPECT_NE(other.data(), first);
  }
  PixelVector again;
  again.reserve(screen);
  EXPECT_EQ(again.data(), first);
  // Taken out of the cache while in use (the half-size block stays there).
  EXPECT_EQ(pixel_memory::cachedBytes(), screen / 2 * sizeof(Rgba));
}

TEST_F(PixelMemoryTest, IdleBlocksAreFreedWhenNothingElseIsAllocatedOrReleased) {
  { PixelVector screen; screen.reserve(std::size_t{1920} * 1080); }
  ASSERT_GT(pixel_memory::cachedBytes(), 0u);
  // No call into the cache from here on: the blocks must go by themselves.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (pixel_memory::cachedBytes() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(pixel_memory::cachedBytes(), 0u);
}

TEST_F(PixelMemoryTest, SmallBlocksAreNotKeptAndTheCacheIsBounded) {
  { PixelVector small(100); }
  EXPECT_EQ(pixel_memory::cachedBytes(), 0u);

  // Thirty 4 MiB images given back (more than the cache's 96 MiB): the
  // cache keeps some, not all.
  std::vector<PixelVector> images(30);
  for (std::size_t i = 0; i < images.size(); ++i) images[i].reserve((std::size_t{1} << 20) + i);
  images.clear();
  EXPECT_GT(pixel_memory::cachedBytes(), 0u);
  EXPECT_LE(pixel_memory::cachedBytes(), std::size_t{96} << 20);
  EXPECT_LT(pixel_memory::cachedBytes(), std::size_t{30} * (std::size_t{4} << 20));
}

TEST_F(PixelMemoryTest, BlocksOfEverySizeHoldTheirPixelsAndGoBackWhereTheyCameFrom) {
  struct Case {
    std::size_t pixels;
    bool kept;
  };
  const std::size_t threshold = pixel_memory::kCachedBlockBytes / sizeof(Rgba);
  const Case cases[] = {
      {100, false},
      {threshold - 1, false},                       // the heap's
      {threshold, true},                            // mapped, whole pages
      {std::size_t{1920} * 1080 + 3, true},         // mapped on huge-page bounds, a partial page at the end
      {(std::size_t{96} << 20) / 4 + 1, false},     // mapped, too large to keep
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixels);
    pixel_memory::clear();
    {
      PixelVector pixels(c.pixels, Rgba{9, 8, 7, 6});
      pixels.back() = Rgba{1, 2, 3, 4};
      EXPECT_EQ(pixels.front(), (Rgba{9, 8, 7, 6}));
      EXPECT_EQ(pixels.back(), (Rgba{1, 2, 3, 4}));
    }
    EXPECT_EQ(pixel_memory::cachedBytes(), c.kept ? c.pixels * sizeof(Rgba) : 0u);
  }
}

TEST_F(PixelMemoryTest, ImagesCopyAndCompareAsBefore) {
  Image image;
  image.width = 1024;
  image.height = 1024;
  image.pixels.assign(std::size_t{1024} * 1024, Rgba{1, 2, 3, 4});
  const Image copy = image;
  EXPECT_TRUE(copy.pixels == image.pixels);
  EXPECT_NE(copy.pixels.data(), image.pixels.data());
}

TEST_F(PixelMemoryTest, GrowingUnwrittenKeepsThePixelsThereAndNeverShrinks) {
  PixelVector pixels{{1, 2, 3, 4}, {5, 6, 7, 8}};
  // Past the capacity (the pixels move) and within a reserved one.
  pixel_memory::growUnwritten(pixels, std::size_t{1} << 19);
  ASSERT_EQ(pixels.size(), std::size_t{1} << 19);
  EXPECT_EQ(pixels[0], (Rgba{1, 2, 3, 4}));
  EXPECT_EQ(pixels[1], (Rgba{5, 6, 7, 8}));
  pixels.resize(3);
  pixel_memory::growUnwritten(pixels, 4);
  EXPECT_EQ(pixels.size(), 4u);
  EXPECT_EQ(pixels[1], (Rgba{5, 6, 7, 8}));
  pixel_memory::growUnwritten(pixels, 1);
  EXPECT_EQ(pixels.size(), 4u);
}

}  // namespace
}  // namespace kestrow

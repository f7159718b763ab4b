// cgImageToImage over the stand-in's bitmap drawing: every source layout
// comes out as R, G, B, A bytes composited over opaque black.
#include <gtest/gtest.h>

#include "mac/screen.h"
#include "macstub/control.h"
#include "macstub/image_control.h"

namespace kestrow::mac {
namespace {

namespace control = macstub::control;

struct Straight {
  std::uint8_t r, g, b, a;
};

// Three pixels, so that four-at-a-time paths also meet a remainder:
// partly transparent, opaque, fully transparent.
constexpr Straight kPixels[3] = {{200, 100, 50, 128}, {10, 20, 30, 255}, {90, 80, 70, 0}};

std::uint8_t premultiplied(std::uint8_t c, std::uint8_t a) {
  return static_cast<std::uint8_t>((static_cast<unsigned>(c) * a + 127) / 255);
}

// The bytes of one pixel in a layout, as a producer of that layout stores them.
std::vector<std::uint8_t> encode(CGBitmapInfo layout) {
  const CGBitmapInfo alpha = layout & kCGBitmapAlphaInfoMask;
  const bool premultiply = alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaPremultipliedLast;
  const bool alphaFirst = alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaFirst ||
                          alpha == kCGImageAlphaNoneSkipFirst;
  const bool little = (layout & kCGBitmapByteOrderMask) == kCGBitmapByteOrder32Little;
  std::vector<std::uint8_t> bytes;
  for (const Straight& p : kPixels) {
    const std::uint8_t r = premultiply ? premultiplied(p.r, p.a) : p.r;
    const std::uint8_t g = premultiply ? premultiplied(p.g, p.a) : p.g;
    const std::uint8_t b = premultiply ? premultiplied(p.b, p.a) : p.b;
    const std::uint8_t first[4] = {p.a, r, g, b};
    const std::uint8_t last[4] = {r, g, b, p.a};
    const std::uint8_t* word = alphaFirst ? first : last;  // in 32-bit big-endian order
    for (int i = 0; i < 4; ++i) bytes.push_back(word[little ? 3 - i : i]);
  }
  return bytes;
}

struct LayoutCase {
  const char* name;
  CGBitmapInfo layout;
  bool alphaCounts;  // false: skipped, the pixel is opaque
};

TEST(CgImageToImage, EveryLayoutComesOutAsRgbaOverOpaqueBlack) {
  control::reset();
  const long liveBefore = control::liveObjectCount();
  const LayoutCase cases[] = {
      {"display image: BGRX, little-endian", kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Little, false},
      {"composited image: premultiplied BGRA, little-endian",
       kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little, true},
      {"premultiplied RGBA, big-endian", kCGImageAlphaPremultipliedLast | kCGBitmapByteOrder32Big, true},
      {"straight RGBA", kCGImageAlphaLast, true},
      {"straight ARGB, little-endian", kCGImageAlphaFirst | kCGBitmapByteOrder32Little, true},
      {"RGBX", kCGImageAlphaNoneSkipLast, false},
  };
  for (const LayoutCase& c : cases) {
    CGImageRef image = control::createImage(3, 1, c.layout, encode(c.layout));
    auto converted = cgImageToImage(image);
    CGImageRelease(image);
    ASSERT_TRUE(converted.ok()) << c.name;
    ASSERT_EQ(converted->width, 3) << c.name;
    ASSERT_EQ(converted->height, 1) << c.name;
    for (std::size_t i = 0; i < 3; ++i) {
      const Straight& p = kPixels[i];
      const std::uint8_t a = c.alphaCounts ? p.a : 255;
      const Rgba expected{premultiplied(p.r, a), premultiplied(p.g, a), premultiplied(p.b, a), 255};
      EXPECT_EQ(converted->pixels[i], expected) << c.name << ", pixel " << i;
    }
  }
  EXPECT_EQ(control::liveObjectCount(), liveBefore);
}

TEST(CgImageToImage, ValuesAreTheImagesOwnInWhateverColourSpaceItCarries) {
  control::reset();
  const long liveBefore = control::liveObjectCount();
  constexpr CGBitmapInfo kBgrx = kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Little;
  const std::vector<std::uint8_t> bgrx = {30, 20, 10, 0, 50, 100, 200, 0, 255, 128, 1, 0};
  for (CFStringRef space : {kMacstubDisplayColorSpace, kCGColorSpaceSRGB, CFSTR("kCGColorSpaceDisplayP3")}) {
    CGImageRef image = control::createImage(3, 1, kBgrx, bgrx, 0, space);
    auto converted = cgImageToImage(image);
    CGImageRelease(image);
    ASSERT_TRUE(converted.ok());
    EXPECT_EQ(converted->pixels[0], (Rgba{10, 20, 30, 255}));
    EXPECT_EQ(converted->pixels[1], (Rgba{200, 100, 50, 255}));
    EXPECT_EQ(converted->pixels[2], (Rgba{1, 128, 255, 255})) << "no colour matching on the way";
  }
  EXPECT_EQ(control::liveObjectCount(), liveBefore);
}

}  // namespace
}  // namespace kestrow::mac

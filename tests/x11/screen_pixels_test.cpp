// The pixel formats of X servers and the geometry helpers of capture,
// checked without a server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "x11/screen_pixels.h"

namespace kestrow::x11 {
namespace {

struct FormatCase {
  const char* name;
  PixelLayout layout;
  std::vector<std::uint8_t> bytes;  // one pixel as the server sends it
  Rgba expected;
};

TEST(PixelLayout, EveryServerFormatConvertsToOpaqueRgba) {
  const FormatCase cases[] = {
      {"32-bit xRGB, LSB first", {32, 0xFF0000, 0x00FF00, 0x0000FF, false}, {0x30, 0x20, 0x10, 0x00}, {0x10, 0x20, 0x30, 255}},
      {"32-bit xRGB, MSB first", {32, 0xFF0000, 0x00FF00, 0x0000FF, true}, {0x00, 0x10, 0x20, 0x30}, {0x10, 0x20, 0x30, 255}},
      {"32-bit xBGR", {32, 0x0000FF, 0x00FF00, 0xFF0000, false}, {0x10, 0x20, 0x30, 0x00}, {0x10, 0x20, 0x30, 255}},
      {"24-bit packed", {24, 0xFF0000, 0x00FF00, 0x0000FF, false}, {0x30, 0x20, 0x10}, {0x10, 0x20, 0x30, 255}},
      // 30-bit: 10 bits a channel; full intensity stays 255, half rounds.
      {"30-bit full red", {32, 0x3FF00000, 0x000FFC00, 0x000003FF, false}, {0x00, 0x00, 0xF0, 0x3F}, {255, 0, 0, 255}},
      {"30-bit mid grey", {32, 0x3FF00000, 0x000FFC00, 0x000003FF, false},
       // 0x200 in each channel: 0x200 | 0x200 << 10 | 0x200 << 20
       {0x00, 0x02, 0x08, 0x20}, {128, 128, 128, 255}},
      // 16-bit 5-6-5: white stays white, the top bits scale up.
      {"16-bit white", {16, 0xF800, 0x07E0, 0x001F, false}, {0xFF, 0xFF}, {255, 255, 255, 255}},
      {"16-bit pure green", {16, 0xF800, 0x07E0, 0x001F, false}, {0xE0, 0x07}, {0, 255, 0, 255}},
      {"16-bit MSB first blue", {16, 0xF800, 0x07E0, 0x001F, true}, {0x00, 0x1F}, {0, 0, 255, 255}},
  };
  for (const FormatCase& c : cases) {
    ASSERT_TRUE(checkPixelLayout(c.layout).ok()) << c.name;
    Rgba out{};
    convertRowToRgba(c.layout, c.bytes.data(), 1, &out);
    EXPECT_EQ(out, c.expected) << c.name << ": got " << int(out.r) << "," << int(out.g) << "," << int(out.b) << ","
                               << int(out.a);
    std::uint8_t bgra[4] = {};
    convertRowToBgra(c.layout, c.bytes.data(), 1, bgra);
    EXPECT_EQ((Rgba{bgra[2], bgra[1], bgra[0], bgra[3]}), c.expected) << c.name << " (BGRA)";
  }
}

TEST(PixelLayout, RowsConvertEveryPixelWhateverTheirLength) {
  // 19 pixels: whole groups of eight go through the vector loop, the rest
  // one by one; every pixel must land in its own place either way.
  const PixelLayout layouts[] = {{32, 0xFF0000, 0x00FF00, 0x0000FF, false}, {32, 0x0000FF, 0x00FF00, 0xFF0000, false},
                                 {32, 0xFF0000, 0x00FF00, 0x0000FF, true}, {24, 0xFF0000, 0x00FF00, 0x0000FF, false}};
  for (const PixelLayout& layout : layouts) {
    const std::size_t bytes = static_cast<std::size_t>(layout.bitsPerPixel / 8);
    std::vector<std::uint8_t> row;
    std::vector<Rgba> expected;
    for (std::uint8_t i = 0; i < 19; ++i) {
      const Rgba colour{static_cast<std::uint8_t>(10 + i), static_cast<std::uint8_t>(100 + i),
                        static_cast<std::uint8_t>(200 + i), 255};
      expected.push_back(colour);
      std::uint32_t pixel = 0;
      const auto place = [](std::uint8_t value, std::uint32_t mask) {
        int shift = 0;
        while (((mask >> shift) & 1u) == 0) ++shift;
        return static_cast<std::uint32_t>(value) << shift;
      };
      pixel = place(colour.r, layout.redMask) | place(colour.g, layout.greenMask) | place(colour.b, layout.blueMask);
      for (std::size_t b = 0; b < bytes; ++b) {
        const std::size_t byteIndex = layout.msbFirst ? bytes - 1 - b : b;
        row.push_back(static_cast<std::uint8_t>(pixel >> (8 * byteIndex)));
      }
    }
    std::vector<Rgba> out(19);
    convertRowToRgba(layout, row.data(), out.size(), out.data());
    std::vector<std::uint8_t> bgra(19 * 4);
    convertRowToBgra(layout, row.data(), 19, bgra.data());
    for (std::size_t i = 0; i < 19; ++i) {
      EXPECT_EQ(out[i], expected[i]) << "pixel " << i << " of " << layout.bitsPerPixel << "-bit";
      EXPECT_EQ((Rgba{bgra[i * 4 + 2], bgra[i * 4 + 1], bgra[i * 4], bgra[i * 4 + 3]}), expected[i]) << "BGRA " << i;
    }
  }
}

// Pixels of a test pattern in a layout: the bytes one row of `width` pixels
// occupies on the server, and the colours they stand for.
struct PatternRow {
  std::vector<std::uint8_t> bytes;
  std::vector<Rgba> colours;
};

std::uint32_t placeChannel(std::uint8_t value, std::uint32_t mask) {
  const int shift = __builtin_ctz(mask);
  const std::uint32_t max = mask >> shift;
  // The value a server holds for this 8-bit intensity, at the mask's width.
  return ((static_cast<std::uint32_t>(value) * max + 127) / 255) << shift;
}

std::vector<std::uint8_t> serverPixel(const PixelLayout& layout, Rgba colour) {
  const std::uint32_t pixel = placeChannel(colour.r, layout.redMask) | placeChannel(colour.g, layout.greenMask) |
                              placeChannel(colour.b, layout.blueMask);
  const std::size_t bytes = static_cast<std::size_t>(layout.bitsPerPixel / 8);
  std::vector<std::uint8_t> out;
  for (std::size_t b = 0; b < bytes; ++b) {
    out.push_back(static_cast<std::uint8_t>(pixel >> (8 * (layout.msbFirst ? bytes - 1 - b : b))));
  }
  return out;
}

// What a single-pixel conversion makes of each pixel is the reference; the
// block conversions (vector paths, streaming stores, in place) must agree
// with it pixel for pixel.
std::vector<Rgba> onePixelAtATime(const PixelLayout& layout, const std::uint8_t* row, std::size_t width) {
  const std::size_t bytes = static_cast<std::size_t>(layout.bitsPerPixel / 8);
  std::vector<Rgba> out(width);
  for (std::size_t i = 0; i < width; ++i) convertRowToRgba(layout, row + i * bytes, 1, &out[i]);
  return out;
}

const PixelLayout kBlockLayouts[] = {
    {32, 0xFF0000, 0x00FF00, 0x0000FF, false},      // the usual xRGB
    {32, 0x0000FF, 0x00FF00, 0xFF0000, false},      // xBGR
    {32, 0xFF0000, 0x00FF00, 0x0000FF, true},       // a big-endian server
    {32, 0x3FF00000, 0x000FFC00, 0x000003FF, false},  // 30-bit
    {24, 0xFF0000, 0x00FF00, 0x0000FF, false},
    {16, 0xF800, 0x07E0, 0x001F, false},
};

std::vector<std::uint8_t> patternRows(const PixelLayout& layout, std::size_t width, std::size_t height,
                                      std::size_t stride) {
  std::vector<std::uint8_t> rows(stride * height, 0xEE);  // padding keeps this marker
  const std::size_t bytes = static_cast<std::size_t>(layout.bitsPerPixel / 8);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const Rgba colour{static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(x * 13 + y * 3),
                        static_cast<std::uint8_t>(255 - x - y), 255};
      const std::vector<std::uint8_t> pixel = serverPixel(layout, colour);
      std::copy(pixel.begin(), pixel.end(), rows.begin() + static_cast<std::ptrdiff_t>(y * stride + x * bytes));
    }
  }
  return rows;
}

TEST(PixelLayout, BlocksConvertLikeSinglePixelsWhateverTheirWidthStrideAndPlace) {
  // Widths around the vector width of eight, and one block past the size
  // from which output goes by streaming stores, written at an odd place in
  // a wider image so that its rows start unaligned; and every shape with
  // each kind of store asked for outright.
  struct Shape {
    std::size_t width, height;
  };
  const Shape shapes[] = {{1, 3}, {7, 2}, {8, 2}, {9, 3}, {19, 2}, {33, 2}, {701, 400}};
  const Stores storeKinds[] = {Stores::BySize, Stores::Cached, Stores::PastCaches};
  for (const PixelLayout& layout : kBlockLayouts) {
    for (const Shape& shape : shapes) {
      for (Stores stores : storeKinds) {
        SCOPED_TRACE(::testing::Message() << layout.bitsPerPixel << "-bit red " << std::hex << layout.redMask
                                          << (layout.msbFirst ? " MSB" : "") << std::dec << ", " << shape.width << "x"
                                          << shape.height << ", stores " << static_cast<int>(stores));
        const std::size_t bytes = static_cast<std::size_t>(layout.bitsPerPixel / 8);
        const std::size_t stride = shape.width * bytes + 12;
        const std::vector<std::uint8_t> rows = patternRows(layout, shape.width, shape.height, stride);

        const std::size_t outStride = shape.width + 5;
        const Rgba marker{1, 2, 3, 4};
        std::vector<Rgba> rgba(outStride * (shape.height + 1), marker);
        std::vector<std::uint8_t> bgra(outStride * 4 * (shape.height + 1), 0x77);
        convertRowsToRgba(layout, rows.data(), stride, shape.width, shape.height, rgba.data() + outStride + 3,
                          outStride, stores);
        convertRowsToBgra(layout, rows.data(), stride, shape.width, shape.height, bgra.data() + (outStride + 3) * 4,
                          outStride * 4, stores);
        std::size_t wrong = 0;
        for (std::size_t y = 0; y < shape.height; ++y) {
          const std::vector<Rgba> want = onePixelAtATime(layout, rows.data() + y * stride, shape.width);
          for (std::size_t x = 0; x < shape.width; ++x) {
            const std::size_t at = (y + 1) * outStride + 3 + x;
            const Rgba fromBgra{bgra[at * 4 + 2], bgra[at * 4 + 1], bgra[at * 4], bgra[at * 4 + 3]};
            if (!(rgba[at] == want[x]) || !(fromBgra == want[x])) ++wrong;
          }
          // Nothing before or after the row's pixels is touched.
          EXPECT_EQ(rgba[(y + 1) * outStride + 2], marker);
          EXPECT_EQ(rgba[(y + 1) * outStride + 3 + shape.width], marker);
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(rgba[0], marker);
        EXPECT_EQ(bgra[(outStride + 3) * 4 - 1], 0x77);
      }
    }
  }
}

TEST(PixelLayout, InPlaceConversionMatchesAndLeavesRowPaddingAlone) {
  for (const PixelLayout& layout : kBlockLayouts) {
    for (std::size_t width : {1u, 7u, 8u, 9u, 19u, 64u, 333u}) {
      SCOPED_TRACE(::testing::Message() << layout.bitsPerPixel << "-bit red " << std::hex << layout.redMask
                                        << (layout.msbFirst ? " MSB" : "") << std::dec << ", width " << width);
      const std::size_t bytes = static_cast<std::size_t>(layout.bitsPerPixel / 8);
      const std::size_t stride = width * bytes + 8;
      std::vector<std::uint8_t> rows = patternRows(layout, width, 3, stride);
      const std::vector<std::uint8_t> original = rows;
      const bool converted = convertRowsToRgbaInPlace(layout, rows.data(), stride, width, 3);
      if (layout.bitsPerPixel != 32) {
        // Smaller pixels grow when converted: refused, nothing written.
        EXPECT_FALSE(converted);
        EXPECT_EQ(rows, original);
        continue;
      }
      ASSERT_TRUE(converted);
      for (std::size_t y = 0; y < 3; ++y) {
        const std::vector<Rgba> want = onePixelAtATime(layout, original.data() + y * stride, width);
        std::vector<Rgba> got(width);
        std::memcpy(got.data(), rows.data() + y * stride, width * sizeof(Rgba));
        EXPECT_EQ(got, want) << "row " << y;
        for (std::size_t b = width * 4; b < stride; ++b) EXPECT_EQ(rows[y * stride + b], 0xEE) << "row " << y;
      }
    }
  }
}

TEST(PixelLayout, UnusableVisualsAreRefusedBeforeAnyPixelIsRead) {
  const PixelLayout refused[] = {
      {8, 0xE0, 0x1C, 0x03, false},                    // pseudo-colour sized pixels
      {32, 0, 0x00FF00, 0x0000FF, false},              // a missing channel
      {32, 0xFF00FF, 0x00FF00, 0x000000FF, false},     // red split in two
      {32, 0xFFFF00, 0x00FF00, 0x0000FF, false},       // red overlaps green
      {16, 0xFF0000, 0x00FF00, 0x0000FF, false},       // masks wider than the pixel
  };
  for (const PixelLayout& layout : refused) {
    Result<void> checked = checkPixelLayout(layout);
    ASSERT_FALSE(checked.ok()) << layout.bitsPerPixel << " " << layout.redMask;
    EXPECT_EQ(checked.error().code, ErrorCode::CaptureFailed);
  }
}

TEST(ClipToRoot, KeepsTheOnScreenPartAndNeverWraps) {
  struct Case {
    PhysicalRect region;
    std::optional<PhysicalRect> expected;
  };
  const Case cases[] = {
      {{{10, 20}, {30, 40}}, PhysicalRect{{10, 20}, {30, 40}}},
      {{{-5, -6}, {10, 10}}, PhysicalRect{{0, 0}, {5, 4}}},
      {{{1910, 1075}, {20, 20}}, PhysicalRect{{1910, 1075}, {10, 5}}},
      {{{-100, 0}, {100, 10}}, std::nullopt},  // ends exactly at the left edge
      {{{1920, 0}, {5, 5}}, std::nullopt},
      {{{2147483000, 2147483000}, {2000, 2000}}, std::nullopt},  // x + width overflows int32
      {{{-2147483647, 0}, {2147483647, 1}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto clipped = clipToRoot(c.region, 1920, 1080);
    ASSERT_EQ(clipped.has_value(), c.expected.has_value()) << c.region.origin.x << "," << c.region.origin.y;
    if (clipped) {
      EXPECT_TRUE(*clipped == *c.expected) << c.region.origin.x << "," << c.region.origin.y;
    }
  }
}

}  // namespace
}  // namespace kestrow::x11

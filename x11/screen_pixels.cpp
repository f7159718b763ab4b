#include "x11/screen_pixels.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kestrow::x11 {
namespace {

struct Channel {
  int shift = 0;
  int width = 0;
  std::uint32_t maxValue = 0;
};

Channel channelOf(std::uint32_t mask) {
  Channel channel;
  channel.shift = std::countr_zero(mask);
  channel.width = std::popcount(mask);
  channel.maxValue = mask >> channel.shift;
  return channel;
}

bool contiguous(std::uint32_t mask) {
  std::uint32_t shifted = mask >> std::countr_zero(mask);
  return (shifted & (shifted + 1)) == 0;
}

// One channel value scaled to 8 bits; exact for 8-bit channels, rounding for
// the 5/6-bit channels of 16-bit servers and the 10-bit ones of 30-bit servers.
inline std::uint8_t to8(std::uint32_t pixel, const Channel& c) {
  std::uint32_t value = (pixel >> c.shift) & c.maxValue;
  if (c.width == 8) return static_cast<std::uint8_t>(value);
  return static_cast<std::uint8_t>((value * 255u + c.maxValue / 2) / c.maxValue);
}

inline std::uint32_t readPixel(const std::uint8_t* p, int bytes, bool msbFirst) {
  std::uint32_t value = 0;
  if (msbFirst) {
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  } else {
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  }
  return value;
}

struct Channels {
  Channel red, green, blue;
};

template <typename Write>
void convertRow(const PixelLayout& layout, const std::uint8_t* row, std::size_t count, Write write) {
  const Channels c{channelOf(layout.redMask), channelOf(layout.greenMask), channelOf(layout.blueMask)};
  const int bytes = layout.bitsPerPixel / 8;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t pixel = readPixel(row + i * static_cast<std::size_t>(bytes), bytes, layout.msbFirst);
    write(i, to8(pixel, c.red), to8(pixel, c.green), to8(pixel, c.blue));
  }
}

// 32-bit pixels with 8-bit channels, the format of nearly every server,
// where the byte shuffle below cannot serve (no AVX2, or channels off byte
// boundaries): a loop of whole-word operations in vector registers.
bool wordSized(const PixelLayout& layout) {
  return std::endian::native == std::endian::little && layout.bitsPerPixel == 32 && std::popcount(layout.redMask) == 8 && std::popcount(layout.greenMask) == 8 &&
         std::popcount(layout.blueMask) == 8;
}

// Writes little-endian words whose byte 0 is red (redAt 0) or blue (redAt
// 16), byte 1 green and byte 3 opaque alpha.
void convertWords(const PixelLayout& layout, const std::uint8_t* row, std::size_t count, std::uint8_t* out,
                  unsigned redAt, unsigned blueAt) {
  const unsigned rs = static_cast<unsigned>(std::countr_zero(layout.redMask));
  const unsigned gs = static_cast<unsigned>(std::countr_zero(layout.greenMask));
  const unsigned bs = static_cast<unsigned>(std::countr_zero(layout.blueMask));
  const bool swap = layout.msbFirst;
  const auto convert = [&](std::uint32_t pixel) {
    if (swap) pixel = __builtin_bswap32(pixel);
    return 0xFF000000u | (((pixel >> rs) & 0xFFu) << redAt) | (((pixel >> gs) & 0xFFu) << 8) |
           (((pixel >> bs) & 0xFFu) << blueAt);
  };
  std::size_t i = 0;
  if (!swap) {
    // Eight pixels at a time in vector registers; the optimiser's own
    // vectorisation is not enabled at the project's -O2.
    using Words = std::uint32_t __attribute__((vector_size(32)));
    for (; i + 8 <= count; i += 8) {
      Words pixels;
      std::memcpy(&pixels, row + i * 4, sizeof pixels);
      const Words words = 0xFF000000u | (((pixels >> rs) & 0xFFu) << redAt) | (((pixels >> gs) & 0xFFu) << 8) |
                          (((pixels >> bs) & 0xFFu) << blueAt);
      std::memcpy(out + i * 4, &words, sizeof words);
    }
  }
  for (; i < count; ++i) {
    std::uint32_t pixel;
    std::memcpy(&pixel, row + i * 4, 4);
    const std::uint32_t word = convert(pixel);
    std::memcpy(out + i * 4, &word, 4);
  }
}

// Where red, green and blue sit, as byte offsets in memory, inside a 32-bit
// pixel whose channels are whole bytes: what the byte shuffle below needs.
// Independent of the host's byte order, since it speaks of memory.
struct BytePlaces {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

std::optional<BytePlaces> bytePlaces(const PixelLayout& layout) {
  if (layout.bitsPerPixel != 32) return std::nullopt;
  std::uint8_t places[3] = {};
  const std::uint32_t masks[3] = {layout.redMask, layout.greenMask, layout.blueMask};
  for (int c = 0; c < 3; ++c) {
    const int shift = std::countr_zero(masks[c]);
    if (std::popcount(masks[c]) != 8 || shift % 8 != 0) return std::nullopt;
    const int byte = shift / 8;
    places[c] = static_cast<std::uint8_t>(layout.msbFirst ? 3 - byte : byte);
  }
  return BytePlaces{places[0], places[1], places[2]};
}

// Output blocks at least this large go past the caches.
constexpr std::size_t kStreamingBytes = std::size_t{1} << 20;

#if defined(__x86_64__)
bool hasAvx2() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return supported;
}

// Rows through a byte shuffle, eight pixels at a time. `order` names the
// source byte of output bytes 0, 1 and 2; byte 3 is opaque alpha. Streaming
// stores need 32-byte aligned targets, so the pixels of a row before the
// first such address go one by one.
__attribute__((target("avx2"))) void shuffleRowsAvx2(const std::uint8_t* src, std::size_t srcStride, std::size_t width,
                                                     std::size_t height, std::uint8_t* out, std::size_t outStride,
                                                     const std::uint8_t (&order)[3], bool stream) {
  // The shuffle works within each 16-byte half: indices are relative to it.
  alignas(32) std::uint8_t control[32];
  for (int p = 0; p < 8; ++p) {
    for (int c = 0; c < 3; ++c) control[p * 4 + c] = static_cast<std::uint8_t>((p % 4) * 4 + order[c]);
    control[p * 4 + 3] = 0x80;  // zero, then alpha is or-ed in
  }
  const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(control));
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* in = src + y * srcStride;
    std::uint8_t* to = out + y * outStride;
    // All three bytes are read before any is written: `to` may be `in`.
    const auto one = [&](std::size_t i) {
      const std::uint8_t first = in[i * 4 + order[0]];
      const std::uint8_t second = in[i * 4 + order[1]];
      const std::uint8_t third = in[i * 4 + order[2]];
      to[i * 4] = first;
      to[i * 4 + 1] = second;
      to[i * 4 + 2] = third;
      to[i * 4 + 3] = 255;
    };
    std::size_t i = 0;
    if (stream) {
      while (i < width && (reinterpret_cast<std::uintptr_t>(to + i * 4) & 31u) != 0) one(i++);
      for (; i + 8 <= width; i += 8) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i * 4));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i * 4),
                            _mm256_or_si256(_mm256_shuffle_epi8(pixels, shuffle), alpha));
      }
    } else {
      for (; i + 8 <= width; i += 8) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i * 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i * 4),
                            _mm256_or_si256(_mm256_shuffle_epi8(pixels, shuffle), alpha));
      }
    }
    for (; i < width; ++i) one(i);
  }
  // Streaming stores are weakly ordered: make them visible before returning.
  if (stream) _mm_sfence();
}

// The shuffle path for a whole block; false when the layout or the processor
// does not allow it.
bool shuffleRows(const PixelLayout& layout, const std::uint8_t* src, std::size_t srcStride, std::size_t width,
                 std::size_t height, std::uint8_t* out, std::size_t outStrideBytes, bool bgra, Stores stores) {
  const std::optional<BytePlaces> places = bytePlaces(layout);
  if (!places || !hasAvx2()) return false;
  const std::uint8_t rgbaOrder[3] = {places->red, places->green, places->blue};
  const std::uint8_t bgraOrder[3] = {places->blue, places->green, places->red};
  const bool stream = stores == Stores::PastCaches || (stores == Stores::BySize && width * height * 4 >= kStreamingBytes);
  shuffleRowsAvx2(src, srcStride, width, height, out, outStrideBytes, bgra ? bgraOrder : rgbaOrder, stream);
  return true;
}
#else
bool shuffleRows(const PixelLayout&, const std::uint8_t*, std::size_t, std::size_t, std::size_t, std::uint8_t*,
                 std::size_t, bool, Stores) {
  return false;
}
#endif

}  // namespace

Result<void> checkPixelLayout(const PixelLayout& layout) {
  if (layout.bitsPerPixel != 16 && layout.bitsPerPixel != 24 && layout.bitsPerPixel != 32) {
    return Error::captureFailed("unsupported X image format: " + std::to_string(layout.bitsPerPixel) +
                                " bits per pixel");
  }
  const std::uint32_t masks[] = {layout.redMask, layout.greenMask, layout.blueMask};
  const std::uint64_t limit = (std::uint64_t{1} << layout.bitsPerPixel) - 1;
  for (std::uint32_t mask : masks) {
    if (mask == 0 || !contiguous(mask) || mask > limit) {
      return Error::captureFailed("unsupported X visual: colour masks are not plain channels of the pixel");
    }
  }
  if ((layout.redMask & layout.greenMask) != 0 || (layout.redMask & layout.blueMask) != 0 ||
      (layout.greenMask & layout.blueMask) != 0) {
    return Error::captureFailed("unsupported X visual: colour masks overlap");
  }
  return {};
}

void convertRowToRgba(const PixelLayout& layout, const std::uint8_t* row, std::size_t count, Rgba* out) {
  if (shuffleRows(layout, row, 0, count, 1, reinterpret_cast<std::uint8_t*>(out), 0, false, Stores::BySize)) return;
  if (wordSized(layout)) {
    convertWords(layout, row, count, reinterpret_cast<std::uint8_t*>(out), 0, 16);
    return;
  }
  convertRow(layout, row, count, [out](std::size_t i, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    out[i] = Rgba{r, g, b, 255};
  });
}

void convertRowToBgra(const PixelLayout& layout, const std::uint8_t* row, std::size_t count, std::uint8_t* out) {
  if (shuffleRows(layout, row, 0, count, 1, out, 0, true, Stores::BySize)) return;
  if (wordSized(layout)) {
    convertWords(layout, row, count, out, 16, 0);
    return;
  }
  convertRow(layout, row, count, [out](std::size_t i, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = out + i * 4;
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 255;
  });
}

void convertRowsToRgba(const PixelLayout& layout, const std::uint8_t* src, std::size_t srcStride, std::size_t width,
                       std::size_t height, Rgba* out, std::size_t outStride, Stores stores) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(out);
  if (shuffleRows(layout, src, srcStride, width, height, bytes, outStride * sizeof(Rgba), false, stores)) return;
  for (std::size_t y = 0; y < height; ++y) convertRowToRgba(layout, src + y * srcStride, width, out + y * outStride);
}

void convertRowsToBgra(const PixelLayout& layout, const std::uint8_t* src, std::size_t srcStride, std::size_t width,
                       std::size_t height, std::uint8_t* out, std::size_t outStrideBytes, Stores stores) {
  if (shuffleRows(layout, src, srcStride, width, height, out, outStrideBytes, true, stores)) return;
  for (std::size_t y = 0; y < height; ++y) convertRowToBgra(layout, src + y * srcStride, width, out + y * outStrideBytes);
}

bool convertRowsToRgbaInPlace(const PixelLayout& layout, std::uint8_t* rows, std::size_t stride, std::size_t width,
                              std::size_t height) {
  if (layout.bitsPerPixel != 32) return false;
  // Every pixel is read before its own four bytes are written, by the
  // shuffle eight at a time and by the other paths one at a time.
  if (shuffleRows(layout, rows, stride, width, height, rows, stride, false, Stores::Cached)) return true;
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = rows + y * stride;
    convertRowToRgba(layout, row, width, reinterpret_cast<Rgba*>(row));
  }
  return true;
}

std::optional<PhysicalRect> clipToRoot(PhysicalRect region, std::int32_t rootWidth, std::int32_t rootHeight) {
  const std::int64_t left = std::max<std::int64_t>(region.origin.x, 0);
  const std::int64_t top = std::max<std::int64_t>(region.origin.y, 0);
  const std::int64_t right =
      std::min<std::int64_t>(std::int64_t{region.origin.x} + region.size.width, rootWidth);
  const std::int64_t bottom =
      std::min<std::int64_t>(std::int64_t{region.origin.y} + region.size.height, rootHeight);
  if (right <= left || bottom <= top) return std::nullopt;
  return PhysicalRect{{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)},
                      {static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top)}};
}


}  // namespace kestrow::x11

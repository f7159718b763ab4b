// Pictures for the image search's tests and benchmarks: a desktop-like
// screen (wallpaper, flat windows, lines of small glyphs) and icon-like
// needles to paste into it at known places.
#pragma once

#include <cstdint>

#include "core/image.h"

namespace kestrow::search_scene {

inline std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

inline std::uint8_t clampByte(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

inline Image blank(std::int32_t width, std::int32_t height, Rgba colour) {
  Image image;
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<std::size_t>(width) * height, colour);
  return image;
}

inline void fill(Image& image, std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h, Rgba colour) {
  for (std::int32_t y = y0; y < y0 + h && y < image.height; ++y)
    for (std::int32_t x = x0; x < x0 + w && x < image.width; ++x) image.pixels[static_cast<std::size_t>(y) * image.width + x] = colour;
}

// A screen: a gradient wallpaper, a few windows with title bars and rows of
// glyph-like marks, the same for the same seed.
inline Image desktop(std::int32_t width, std::int32_t height, std::uint32_t seed = 1) {
  Image image = blank(width, height, {});
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x)
      image.pixels[static_cast<std::size_t>(y) * width + x] = {
          clampByte(40 + x * 60 / width), clampByte(70 + y * 80 / height), clampByte(120 + (x + y) * 40 / (width + height)), 255};
  for (std::uint32_t w = 0; w < 6; ++w) {
    const auto wx = static_cast<std::int32_t>(hash(w, 1, seed) % static_cast<std::uint32_t>(width * 3 / 4));
    const auto wy = static_cast<std::int32_t>(hash(w, 2, seed) % static_cast<std::uint32_t>(height * 3 / 4));
    const std::int32_t ww = width / 3, wh = height / 3;
    fill(image, wx, wy, ww, wh, {236, 236, 236, 255});
    fill(image, wx, wy, ww, 24, {60, 90, 150, 255});
    for (std::int32_t line = wy + 36; line + 10 < wy + wh; line += 16) {
      for (std::int32_t gx = wx + 8; gx + 7 < wx + ww - 8; gx += 8) {
        if (hash(static_cast<std::uint32_t>(gx), static_cast<std::uint32_t>(line), seed) % 7 == 0) continue;  // a space
        for (std::int32_t dy = 0; dy < 10; ++dy)
          for (std::int32_t dx = 0; dx < 6; ++dx)
            if (hash(static_cast<std::uint32_t>(gx + dx), static_cast<std::uint32_t>(line + dy), seed) % 3 == 0 && gx + dx < width &&
                line + dy < height)
              image.pixels[static_cast<std::size_t>(line + dy) * width + gx + dx] = {30, 30, 30, 255};
      }
    }
  }
  return image;
}

// An icon: a shaded disc with stripes and a little noise, on an opaque
// square; `seed` gives another icon of the same kind.
inline Image icon(std::int32_t size, std::uint32_t seed = 7) {
  Image image = blank(size, size, {});
  const double c = (size - 1) / 2.0;
  for (std::int32_t y = 0; y < size; ++y) {
    for (std::int32_t x = 0; x < size; ++x) {
      const double d = ((x - c) * (x - c) + (y - c) * (y - c)) / (c * c);
      const int noise = static_cast<int>(hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), seed) % 32) - 16;
      Rgba p;
      if (d < 1) {
        const bool stripe = ((x + 2 * y + static_cast<std::int32_t>(seed)) / 5) % 2 == 0;
        p = {clampByte(200 - static_cast<int>(d * 120) + noise), clampByte(stripe ? 60 : 160 + noise),
             clampByte(static_cast<int>(seed * 37 % 200) + noise), 255};
      } else {
        p = {clampByte(250 - y + noise / 4), clampByte(250 - x), 240, 255};
      }
      image.pixels[static_cast<std::size_t>(y) * size + x] = p;
    }
  }
  return image;
}

inline void paste(Image& onto, const Image& picture, std::int32_t x0, std::int32_t y0) {
  for (std::int32_t y = 0; y < picture.height; ++y)
    for (std::int32_t x = 0; x < picture.width; ++x) {
      const Rgba& p = picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
      if (p.a == 0) continue;
      onto.pixels[static_cast<std::size_t>(y0 + y) * onto.width + x0 + x] = p;
    }
}

}  // namespace kestrow::search_scene

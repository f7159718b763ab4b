#include "core/image.h"

#include <cstdint>
#include <span>
#include <string>

#include <lodepng.h>

#include "core/internal.h"
#include "core/png_fast.h"

namespace kestrow {

Result<Rgba> Image::at(std::int32_t x, std::int32_t y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) {
    return Error::invalidArgument("pixel coordinate out of range");
  }
  const std::uint64_t index = static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(width) +
                              static_cast<std::uint64_t>(x);
  // An image may hold fewer pixels than its size claims; never read past them.
  if (index >= pixels.size()) return Error::invalidArgument("pixel coordinate out of range");
  return pixels[index];
}

std::vector<unsigned char> flattenRgba(const Image& image) {
  // Rgba is exactly the four bytes R, G, B, A, so the storage already is the
  // byte sequence the encoder wants; one range insert into reserved room.
  const auto* first = reinterpret_cast<const unsigned char*>(image.pixels.data());
  const std::size_t byteCount = image.pixels.size() * sizeof(Rgba);
  std::vector<unsigned char> bytes;
  bytes.reserve(byteCount);
  bytes.insert(bytes.end(), first, first + byteCount);
  return bytes;
}

namespace {

bool hasConsistentSize(const Image& image) {
  return image.width >= 1 && image.height >= 1 &&
         static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height) ==
             static_cast<std::uint64_t>(image.pixels.size());
}

Result<std::vector<std::uint8_t>> encode(const Image& image, PngEncoding encoding) {
  if (!hasConsistentSize(image)) return Error::encodeFailed("image is empty or has an inconsistent size");
  const auto width = static_cast<std::uint32_t>(image.width);
  const auto height = static_cast<std::uint32_t>(image.height);
  if (encoding == PngEncoding::Fast) {
    // Rgba is exactly the bytes R, G, B, A: the pixels are read where they are.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(image.pixels.data()),
                                              image.pixels.size() * sizeof(Rgba));
    return png::encodeFast(bytes, width, height, 0);
  }
  std::vector<unsigned char> png;
  const std::vector<unsigned char> bytes = flattenRgba(image);
  const unsigned code = lodepng::encode(png, bytes, width, height, LCT_RGBA, 8);
  if (code != 0) return Error::encodeFailed(lodepng_error_text(code));
  return png;
}

}  // namespace

Result<std::vector<std::uint8_t>> Image::encodePng(PngEncoding encoding) const { return encode(*this, encoding); }

Result<void> Image::savePng(std::string_view path) const { return savePng(path, PngEncoding::Default); }

Result<void> Image::savePng(std::string_view path, PngEncoding encoding) const {
  if (!hasConsistentSize(*this)) return Error::encodeFailed("image is empty or has an inconsistent size");
  // Cutting the path at a zero byte would let "name\0.txt" silently become
  // "name": a caller that appends or checks a suffix would write elsewhere
  // than it checked. Refuse such paths, as Node's own file functions do.
  if (path.find('\0') != std::string_view::npos) {
    return Error::invalidArgument("path contains a zero byte");
  }
  Result<std::vector<std::uint8_t>> png = encode(*this, encoding);
  if (!png.ok()) return std::move(png).error();
  return writeFileReplacing(std::string(path), *png);
}

}  // namespace kestrow

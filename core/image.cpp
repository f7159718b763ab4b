#include "core/image.h"

#include <cstdint>
#include <string>

#include <lodepng.h>

#include "core/internal.h"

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

Result<void> Image::savePng(std::string_view path) const {
  const bool consistent = width >= 1 && height >= 1 &&
                          static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) ==
                              static_cast<std::uint64_t>(pixels.size());
  if (!consistent) return Error::encodeFailed("image is empty or has an inconsistent size");
  // Cutting the path at a zero byte would let "name\0.txt" silently become
  // "name": a caller that appends or checks a suffix would write elsewhere
  // than it checked. Refuse such paths, as Node's own file functions do.
  if (path.find('\0') != std::string_view::npos) {
    return Error::invalidArgument("path contains a zero byte");
  }

  std::vector<unsigned char> png;
  {
    const std::vector<unsigned char> bytes = flattenRgba(*this);
    const unsigned code = lodepng::encode(png, bytes, static_cast<unsigned>(width),
                                          static_cast<unsigned>(height), LCT_RGBA, 8);
    if (code != 0) return Error::encodeFailed(lodepng_error_text(code));
  }  // the flat copy goes before the file is written

  return writeFileReplacing(std::string(path), png);
}

}  // namespace kestrow

#include "core/png_decode.h"

#include <lodepng.h>

#include <string>
#include <vector>

#include "core/limits.h"

namespace kestrow {

Result<Image> decodePng(std::span<const std::uint8_t> bytes) {
  std::vector<unsigned char> rgba;
  unsigned width = 0, height = 0;
  // The size from the header first: a file that announces more pixels than
  // any capture may hold is refused before anything is allocated for it.
  {
    LodePNGState state;
    lodepng_state_init(&state);
    const unsigned failure = lodepng_inspect(&width, &height, &state, bytes.data(), bytes.size());
    lodepng_state_cleanup(&state);
    if (failure) return Error::invalidArgument(std::string("not a PNG image: ") + lodepng_error_text(failure));
    if (std::int64_t{width} * height > kMaxCapturePixels || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
      return Error::invalidArgument("the PNG image is larger than an image may be");
  }
  if (unsigned failure = lodepng::decode(rgba, width, height, bytes.data(), bytes.size())) {
    return Error::invalidArgument(std::string("not a PNG image: ") + lodepng_error_text(failure));
  }
  Image image;
  image.width = static_cast<std::int32_t>(width);
  image.height = static_cast<std::int32_t>(height);
  image.pixels.resize(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = {rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2], rgba[i * 4 + 3]};
  }
  return image;
}

}  // namespace kestrow

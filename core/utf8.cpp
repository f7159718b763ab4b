#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/keyboard.h"

namespace kestrow {

Result<std::vector<std::uint32_t>> decodeUtf8(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t length = utf8.size();

  // Never more scalar values than bytes, so this is the only allocation.
  std::vector<std::uint32_t> scalars;
  scalars.reserve(length);

  std::size_t i = 0;
  while (i < length) {
    const std::uint32_t lead = bytes[i];
    if (lead < 0x80) {
      scalars.push_back(lead);
      ++i;
      continue;
    }

    std::size_t continuationCount = 0;
    std::uint32_t value = 0;
    std::uint32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
      continuationCount = 1;
      value = lead & 0x1F;
      smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      continuationCount = 2;
      value = lead & 0x0F;
      smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      continuationCount = 3;
      value = lead & 0x07;
      smallest = 0x10000;
    } else {
      return Error::invalidArgument("invalid UTF-8 lead byte");
    }

    // Decided on the length alone, before any continuation byte is read.
    if (i + continuationCount >= length) return Error::invalidArgument("truncated UTF-8 sequence");

    for (std::size_t k = 1; k <= continuationCount; ++k) {
      const std::uint32_t continuation = bytes[i + k];
      if ((continuation & 0xC0) != 0x80) return Error::invalidArgument("invalid UTF-8 continuation byte");
      value = (value << 6) | (continuation & 0x3F);
    }

    if (value < smallest) return Error::invalidArgument("overlong UTF-8 encoding");
    if (value >= 0x110000) return Error::invalidArgument("codepoint out of range");
    if ((value & 0x1FF800) == 0xD800) return Error::invalidArgument("UTF-16 surrogate is not a scalar value");

    scalars.push_back(value);
    i += continuationCount + 1;
  }
  return scalars;
}

}  // namespace kestrow

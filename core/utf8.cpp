#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/keyboard.h"

namespace kestrow {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

constexpr bool isContinuation(std::uint32_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

// One branch per sequence length instead of a generic loop: mixed text
// switches lengths often, and the checks stay in the order that decides
// which fault is reported (lead, length, continuation bytes in order,
// overlong, range, surrogate).
Result<std::vector<std::uint32_t>> decodeUtf8(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t length = utf8.size();

  // Never more scalar values than bytes: sized once for the worst case and
  // cut to the decoded count at the end, the only allocation. Writing through
  // a pointer keeps a capacity check per value out of the loop.
  std::vector<std::uint32_t> scalars(length);
  std::uint32_t* out = scalars.data();

  std::size_t i = 0;
  while (i < length) {
    const std::uint32_t lead = bytes[i];
    if (lead < 0x80) {
      // Runs of ASCII are common; take them eight bytes at a time.
      std::uint64_t word;
      if (i + 8 <= length && (std::memcpy(&word, bytes + i, sizeof word), (word & kHighBits) == 0)) {
        for (std::size_t k = 0; k < 8; ++k) out[k] = bytes[i + k];
        out += 8;
        i += 8;
      } else {
        *out++ = lead;
        ++i;
      }
      continue;
    }

    if (lead < 0xC0 || lead >= 0xF8) return Error::invalidArgument("invalid UTF-8 lead byte");

    std::uint32_t value = 0;
    if (lead < 0xE0) {
      if (i + 1 >= length) return Error::invalidArgument("truncated UTF-8 sequence");
      const std::uint32_t c1 = bytes[i + 1];
      if (!isContinuation(c1)) return Error::invalidArgument("invalid UTF-8 continuation byte");
      value = ((lead & 0x1F) << 6) | (c1 & 0x3F);
      if (value < 0x80) return Error::invalidArgument("overlong UTF-8 encoding");
      i += 2;
    } else if (lead < 0xF0) {
      if (i + 2 >= length) return Error::invalidArgument("truncated UTF-8 sequence");
      const std::uint32_t c1 = bytes[i + 1];
      const std::uint32_t c2 = bytes[i + 2];
      if (!isContinuation(c1) || !isContinuation(c2)) {
        return Error::invalidArgument("invalid UTF-8 continuation byte");
      }
      value = ((lead & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F);
      if (value < 0x800) return Error::invalidArgument("overlong UTF-8 encoding");
      if ((value & 0x1FF800) == 0xD800) return Error::invalidArgument("UTF-16 surrogate is not a scalar value");
      i += 3;
    } else {
      if (i + 3 >= length) return Error::invalidArgument("truncated UTF-8 sequence");
      const std::uint32_t c1 = bytes[i + 1];
      const std::uint32_t c2 = bytes[i + 2];
      const std::uint32_t c3 = bytes[i + 3];
      if (!isContinuation(c1) || !isContinuation(c2) || !isContinuation(c3)) {
        return Error::invalidArgument("invalid UTF-8 continuation byte");
      }
      value = ((lead & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((c2 & 0x3F) << 6) | (c3 & 0x3F);
      if (value < 0x10000) return Error::invalidArgument("overlong UTF-8 encoding");
      if (value >= 0x110000) return Error::invalidArgument("codepoint out of range");
      i += 4;
    }
    *out++ = value;
  }
  scalars.resize(static_cast<std::size_t>(out - scalars.data()));
  return scalars;
}

std::string latin1ToUtf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (const char ch : latin1) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace kestrow

/*
 * Checks decodeUtf8 at the edges of well-formed UTF-8. A table pairs byte strings with the scalar
 * values or the error they must give, one test cuts a view short inside its buffer, and one
 * encodes all scalar values by hand and decodes them in a single call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/keyboard.h"

namespace kestrow {
namespace {

// One row of the table. The bytes are a std::string because its length is stored, so a zero byte
// can be part of the input.
struct DecodeCase {
  std::string bytes;
  std::vector<std::uint32_t> scalars;  // expected when error is empty
  std::string error;                   // the text inside "Invalid argument: {}"
};

// Accepted rows sit on both sides of each change of length, such as 0x7FF and 0x800, and of the
// surrogate gap. Refused rows separate the faults: E0 9F BF has valid continuation bytes but
// yields 0x7FF, which fits in two bytes, so it is overlong; F4 90 80 80 yields 0x110000, just past
// the end.
TEST(Utf8Test, DecodesOrRefusesByTable) {
  using namespace std::string_literals;
  // The s suffix keeps zero bytes that a plain literal would end at. One literal is split before
  // "abcdefg" because a hex escape would swallow the letters a to f as digits.
  const DecodeCase cases[] = {
      {"", {}, ""},
      {"\0"s, {0x0}, ""},  // a zero byte is text like any other, not an end
      {"a\0b"s, {0x61, 0x0, 0x62}, ""},
      {"\x7F", {0x7F}, ""},
      {"\xC2\x80", {0x80}, ""},
      {"\xC3\xA9", {0xE9}, ""},
      {"\xDF\xBF", {0x7FF}, ""},
      {"\xE0\xA0\x80", {0x800}, ""},
      {"\xED\x9F\xBF", {0xD7FF}, ""},
      {"\xEE\x80\x80", {0xE000}, ""},
      {"\xEF\xBF\xBF", {0xFFFF}, ""},
      {"\xF0\x90\x80\x80", {0x10000}, ""},
      {"\xF0\x9F\x98\x80", {0x1F600}, ""},
      {"\xF4\x8F\xBF\xBF", {0x10FFFF}, ""},
      {"x\xE2\x82\xACy", {0x78, 0x20AC, 0x79}, ""},
      // Around the eight-byte ASCII stride: a sequence inside the window,
      // a fault right after a full window.
      {"abcdefg\xC3\xA9hijklmnopq", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0xE9, 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o',
                                       'p', 'q'}, ""},
      {"\xC3\xA9" "abcdefg", {0xE9, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}, ""},  // seven left: no stride
      {"abcdefgh\x80", {}, "invalid UTF-8 lead byte"},
      {"abcdefghijklmnop\xE2\x82", {}, "truncated UTF-8 sequence"},

      {"\x80", {}, "invalid UTF-8 lead byte"},
      {"\xBF", {}, "invalid UTF-8 lead byte"},
      {"\xF8\x80\x80\x80\x80", {}, "invalid UTF-8 lead byte"},
      {"\xFF", {}, "invalid UTF-8 lead byte"},
      {"ok\xC3\xA9\x80", {}, "invalid UTF-8 lead byte"},  // a stray continuation after a good sequence

      {"\xC3", {}, "truncated UTF-8 sequence"},
      {"\xE2\x82", {}, "truncated UTF-8 sequence"},
      // Length decides before the bytes are looked at.
      {"\xE2\x28", {}, "truncated UTF-8 sequence"},
      {"\xF0\x9F\x98", {}, "truncated UTF-8 sequence"},

      {"\xE2\x28\xA1", {}, "invalid UTF-8 continuation byte"},
      {"\xC3\xC3", {}, "invalid UTF-8 continuation byte"},
      {"\xF0\x9F\x98\x41", {}, "invalid UTF-8 continuation byte"},

      {"\xC0\x80", {}, "overlong UTF-8 encoding"},
      {"\xC1\xBF", {}, "overlong UTF-8 encoding"},
      {"\xE0\x80\x80", {}, "overlong UTF-8 encoding"},
      {"\xE0\x9F\xBF", {}, "overlong UTF-8 encoding"},
      {"\xF0\x8F\xBF\xBF", {}, "overlong UTF-8 encoding"},

      {"\xF4\x90\x80\x80", {}, "codepoint out of range"},
      {"\xF5\x80\x80\x80", {}, "codepoint out of range"},
      {"\xF7\xBF\xBF\xBF", {}, "codepoint out of range"},

      {"\xED\xA0\x80", {}, "UTF-16 surrogate is not a scalar value"},
      {"\xED\xBF\xBF", {}, "UTF-16 surrogate is not a scalar value"},
  };
  for (const DecodeCase& c : cases) {
    const auto decoded = decodeUtf8(c.bytes);
    // An empty error text marks a row that must decode.
    if (c.error.empty()) {
      // The bytes may not be printable, so PrintToString escapes them for the message.
      ASSERT_TRUE(decoded.ok()) << testing::PrintToString(c.bytes) << ": " << decoded.error().message;
      EXPECT_EQ(*decoded, c.scalars) << testing::PrintToString(c.bytes);
    } else {
      ASSERT_FALSE(decoded.ok()) << testing::PrintToString(c.bytes);
      EXPECT_EQ(decoded.error().code, ErrorCode::InvalidArgument);
      EXPECT_EQ(decoded.error().message, "Invalid argument: " + c.error) << testing::PrintToString(c.bytes);
    }
  }
}

TEST(Utf8Test, ReadsOnlyTheBytesOfTheView) {
  // The view ends inside a sequence of the larger buffer: truncated, even
  // though the next byte in memory would complete it.
  const std::string buffer = "a\xC3\xA9";
  // Two bytes: the letter and the lead byte C3, without its continuation A9.
  EXPECT_EQ(decodeUtf8(std::string_view(buffer.data(), 2)).error().message,
            "Invalid argument: truncated UTF-8 sequence");
}

// Covers 1,112,064 values: 0x110000 code points less the 2,048 surrogates. Decoding them as one
// string also shows that sequences of different length follow each other correctly.
TEST(Utf8Test, RoundTripsEveryScalarValue) {
  std::string text;
  std::vector<std::uint32_t> expected;
  for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not scalar values; one of them would make the whole text fail.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    expected.push_back(c);
    // The limits follow from the payload bits: 7, 11, 16 and 21 for one to four bytes.
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      // For 0xE9 the upper bits are 3 and the lower six 0x29, giving C3 A9.
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // For 0x20AC this gives E2 82 AC.
      text += static_cast<char>(0xE0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // For 0x1F600 this gives F0 9F 98 80.
      text += static_cast<char>(0xF0 | (c >> 18));
      text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  const auto decoded = decodeUtf8(text);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(*decoded, expected);
}

}  // namespace
}  // namespace kestrow

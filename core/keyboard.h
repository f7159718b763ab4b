#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend/keyboard_backend.h"
#include "core/error.h"
#include "core/key.h"
#include "core/options.h"
#include "core/types.h"

namespace kestrow {

class Keyboard {
 public:
  explicit Keyboard(backend::IKeyboardBackend* backend) : backend_(backend) {}

  Result<void> press(Key key);
  Result<void> release(Key key);
  // Modifiers down (Control, Alt, Shift, Meta, CapsLock), key down and up,
  // modifiers up in reverse; every release attempted, first error wins.
  Result<void> tap(Key key, Modifiers modifiers);
  Result<void> typeChar(std::uint32_t codePoint);
  Result<void> typeText(std::string_view utf8);
  Result<void> typeTextHumanLike(std::string_view utf8, const HumanTypingOptions& options);

 private:
  backend::IKeyboardBackend* backend_;
};

// Strict UTF-8 decoding into Unicode scalar values; stops at the first fault.
Result<std::vector<std::uint32_t>> decodeUtf8(std::string_view utf8);

bool isUnicodeScalarValue(std::uint32_t codePoint);

// Latin-1 (ISO 8859-1, the X selections' STRING) as UTF-8.
std::string latin1ToUtf8(std::string_view latin1);

}  // namespace kestrow

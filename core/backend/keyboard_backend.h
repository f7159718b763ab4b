#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/key.h"

namespace kestrow::backend {

// Called from the session's owning thread only.
class IKeyboardBackend {
 public:
  virtual ~IKeyboardBackend() = default;
  virtual Result<void> keyDown(Key key) = 0;
  virtual Result<void> keyUp(Key key) = 0;
  // Types one character (down and up), whatever modifiers are held.
  virtual Result<void> typeUnicode(std::uint32_t codePoint) = 0;
};

}  // namespace kestrow::backend

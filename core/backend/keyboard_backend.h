#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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
  // Types the characters in order, each exactly as typeUnicode would, and
  // sets `typed` to how many went out (all of them unless an error comes
  // back). A backend that can prepare a text as a whole (find or bind every
  // character's key before the first keystroke) does so here.
  // Sees a whole text once before it is typed in pieces (typeUnicodeText),
  // for a backend that prepares every character of it at once; an error
  // fails the text before anything of it is typed.
  virtual Result<void> prepareText(std::span<const std::uint32_t> codePoints) {
    (void)codePoints;
    return {};
  }
  virtual Result<void> typeUnicodeText(std::span<const std::uint32_t> codePoints, std::size_t& typed) {
    typed = 0;
    for (std::uint32_t codePoint : codePoints) {
      Result<void> one = typeUnicode(codePoint);
      if (!one.ok()) return one;
      ++typed;
    }
    return {};
  }
};

}  // namespace kestrow::backend

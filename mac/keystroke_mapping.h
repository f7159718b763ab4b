// Which key, with which modifiers, types a character on the keyboard layout
// that is active now. Any thread; one mutex guards the per-layout cache.
#pragma once

#include <cstdint>
#include <optional>

namespace kestrow::mac {

struct KeyStroke {
  std::uint16_t keyCode = 0;  // macOS virtual key code, 0-127
  std::uint64_t flags = 0;    // 0, shift, option, or shift and option (Quartz masks)
};

// Nothing when there is no current layout, the layout has no Unicode data,
// or no single key press in the four modifier states gives the character.
// The table of all strokes is built once per (layout, keyboard type) and
// rebuilt on every call while the layout's identifier can't be read.
std::optional<KeyStroke> keyStrokeForCharacter(std::uint32_t codePoint);

}  // namespace kestrow::mac

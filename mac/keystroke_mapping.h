// Which key, with which modifiers, types a character on the keyboard layout
// that is active now.
//
// The input-source service may be asked only on the main thread (it traps
// elsewhere). On the main thread every call first lets the main run loop
// deliver a pending layout-change notification (Node never runs that loop,
// and the service answers with the layout it last heard of), then looks at
// the current layout and rebuilds the table when it changed. Any other thread (a Node worker's
// session) reads the table the main thread built last and never asks the
// service; it also posts one refresh to the main queue, which runs only in
// a host whose main thread serves that queue (not in plain Node). Until the
// main thread has built a table, other threads find no stroke, and typing
// falls back to the key without a meaning, carrying the text.
#pragma once

#include <cstdint>
#include <optional>

namespace kestrow::mac {

struct KeyStroke {
  std::uint16_t keyCode = 0;  // macOS virtual key code, 0-127
  std::uint64_t flags = 0;    // 0, shift, option, or shift and option (Quartz masks)
};

// Newline and carriage return go on Return, tab on Tab and backspace on
// Delete, on every layout and thread. Otherwise nothing when there is no
// current layout, the layout has no Unicode data,
// or no single key press in the four modifier states gives the character.
// The table of all strokes is built once per (layout, keyboard type) and
// rebuilt on every call while the layout's identifier can't be read.
std::optional<KeyStroke> keyStrokeForCharacter(std::uint32_t codePoint);

// Builds (main thread) or asks the main queue for (elsewhere) the table of
// the current layout ahead of the first character.
void prepareKeystrokeTable();

}  // namespace kestrow::mac

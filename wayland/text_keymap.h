// The keymap a text is typed on: one key per distinct character, each with
// the character's keysym alone (no levels, no modifiers), so that any
// character of any script types with one keystroke whatever the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace kestrow::wayland {

// Keycodes 9..255 (evdev 1..247): evdev code 0 is no key for some clients.
inline constexpr std::uint32_t kFirstTextKeycode = 9;
inline constexpr std::size_t kTextKeysPerKeymap = 247;

// The keysym that types `codePoint`: line feed and carriage return type
// Return, the other control characters with a key of their own (BackSpace,
// Tab, Escape, Delete) that key; UnmappableInput "character U+XXXX" for
// one that no keysym types.
Result<std::uint32_t> keysymForText(std::uint32_t codePoint);

// The keymap in the XKB text format; keysyms[i] is on keycode
// kFirstTextKeycode + i (at most kTextKeysPerKeymap of them). Keysyms are
// written by name (xkb_keysym_get_name), so the library must be loaded.
std::string textKeymap(std::span<const std::uint32_t> keysyms);

}  // namespace kestrow::wayland

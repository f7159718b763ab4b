// Conversions between X keysyms and Unicode scalar values.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrow::x11 {

using KeysymValue = std::uint32_t;  // an X KeySym, kept narrow and Xlib-free

// The character a keysym types, or 0 when it types none (function keys,
// modifiers, NoSymbol).
std::uint32_t codePointForKeysym(KeysymValue keysym) noexcept;

// Every keysym that types the character, the preferred one first: the
// legacy keysym a keymap would carry (Latin-1 keysyms equal their code
// point, "EuroSign" for U+20AC, Cyrillic_a for U+0430), then the
// universal keysym 0x01000000 + code point, which any character has.
std::vector<KeysymValue> keysymsForCodePoint(std::uint32_t codePoint);

}  // namespace kestrow::x11

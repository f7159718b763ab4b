// Which XKB key name each physical key has on a PC keyboard. Names, not
// keycodes, are the stable part of an X keymap: the server's keycodes
// section assigns the numbers, so any keycode set works.
#pragma once

#include <string_view>

#include "core/key.h"

namespace kestrow::x11 {

// The four-character XKB name ("AC01" for A), or empty for a key that has
// none (Unknown).
std::string_view xkbKeyName(Key key) noexcept;

}  // namespace kestrow::x11

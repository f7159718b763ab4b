// Physical keys, numbered by their USB HID usage IDs (page 0x07).
// The numbers cross the JavaScript boundary; they are part of the interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/key_table.h"

namespace kestrow {

// Every 16-bit value can be held; only the listed values are keys.
enum class Key : std::uint16_t {
#define KESTROW_KEY_ENUMERATOR(name, hid, mac, xkb) name = hid,
  KESTROW_KEY_TABLE(KESTROW_KEY_ENUMERATOR)
#undef KESTROW_KEY_ENUMERATOR
};

// The key's name ("Digit0", "LeftMeta"); for a value that is no key, a fixed
// text that reads well inside "Cannot map input: {}". Static, never fails.
std::string_view toString(Key key) noexcept;

// True for the 127 listed values (Unknown included).
bool isKey(std::uint16_t value) noexcept;

// The 127 keys in value order, Unknown first.
std::span<const Key> allKeys() noexcept;

}  // namespace kestrow

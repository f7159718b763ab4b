// Translation between kestrow's Key and macOS virtual key codes, and the
// Quartz flag masks of the modifier keys. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/key.h"

namespace kestrow::mac {

struct MacKeyCodePair {
  Key key;
  std::uint16_t code;
};

// The 114 pairs, ordered by key value; one to one in both directions.
std::span<const MacKeyCodePair> macKeyCodeTable() noexcept;

// Nothing for keys without a code, including values that are no key. The
// code of A is 0, so presence is carried apart from the value.
std::optional<std::uint16_t> keyToMacKeycode(Key key);
// Unknown when no key claims the code.
Key macKeycodeToKey(std::uint16_t code);
// The Quartz flag of a modifier key (both sides share one); 0 otherwise.
std::uint64_t macModifierFlag(Key key) noexcept;
// CapsLock and the eight keys LeftControl..RightMeta.
bool isModifierKey(Key key) noexcept;

}  // namespace kestrow::mac

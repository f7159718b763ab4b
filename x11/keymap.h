// A snapshot of the server's XKB keyboard description, and the plain
// decisions made over it: which key, group and level type a keysym, and
// which modifier changes a keystroke needs around it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/key.h"
#include "x11/keysym_unicode.h"
#include "x11/x11_connection.h"

namespace kestrow::x11 {

using KeycodeValue = std::uint8_t;

// One way to type a keysym: the key, the group and shift level it sits on,
// and the real modifiers (X modifier mask) that select that level.
struct KeyStroke {
  KeycodeValue keycode = 0;
  std::uint8_t group = 0;
  std::uint8_t level = 0;
  unsigned modifiers = 0;  // the level's modifiers
  unsigned typeMask = 0;   // every modifier the key's type looks at
};

// The candidate to use when the keyboard is in currentGroup: one in the
// current group if any (no group switch), then the fewest level modifiers,
// then the lowest keycode. Empty for no candidates.
std::optional<KeyStroke> chooseStroke(std::span<const KeyStroke> candidates, unsigned currentGroup);

// A key this backend holds down and the real modifiers it sets.
struct HeldModifierKey {
  KeycodeValue keycode = 0;
  unsigned modifiers = 0;
};

// What to change around one keystroke so that it sees exactly its level's
// modifiers: keys to let go of for its duration, locked modifiers to unlock,
// modifiers to latch, and the group to lock.
struct StrokePlan {
  std::vector<KeycodeValue> releaseKeys;
  unsigned unlockModifiers = 0;
  unsigned latchModifiers = 0;
  std::optional<unsigned> lockGroup;  // set when the stroke's group is not the current one
};

StrokePlan planStroke(const KeyStroke& stroke, std::span<const HeldModifierKey> held,
                      unsigned lockedModifiers, unsigned currentGroup);

// Which keycode each Key is and which Key each keycode is, both from one
// reading of the server's key names and aliases: the keyboard presses the
// keycode a name or alias leads to, and the recorder reports that keycode as
// the same Key. A keycode several keys share (Backslash and NonUsHash are
// both BKSL) is reported as the first of them in the key set's order.
class KeyCodeTable {
 public:
  KeyCodeTable() { keyByKeycode_.fill(Key::Unknown); }
  // keycodesByName: every real key name and every alias, to its keycode.
  explicit KeyCodeTable(const std::unordered_map<std::string, KeycodeValue>& keycodesByName);

  std::optional<KeycodeValue> keycodeFor(Key key) const noexcept;
  // Unknown for a keycode that is no key of the key set.
  Key keyFor(int keycode) const noexcept;

 private:
  std::array<KeycodeValue, 256> keycodeByKey_{};  // by Key value (all below 256); 0: none
  std::array<Key, 256> keyByKeycode_{};
};

class Keymap {
 public:
  // Reads the keyboard description (types, symbols, modifier map, key names).
  static Result<Keymap> read(X11Connection& connection);

  // Only the key names and aliases, for a reader that needs no symbols.
  static Result<KeyCodeTable> readKeyCodes(X11Connection& connection);

  const KeyCodeTable& keyCodes() const { return keyCodes_; }
  // Every key, group and level that carries the keysym.
  std::span<const KeyStroke> strokesFor(KeysymValue keysym) const;
  // Real modifiers the key sets when pressed (its modifier map entry).
  unsigned modifiersOf(KeycodeValue keycode) const;
  // Keycodes without any symbol or modifier: free for binding characters
  // that no key carries.
  const std::vector<KeycodeValue>& spareKeycodes() const { return spareKeycodes_; }
  unsigned groupCount() const { return groupCount_; }

  // Records that a spare key now types keysym in `group` (a one-level group)
  // after the backend changed the server's mapping, replacing what that
  // group typed before.
  void bindSpare(KeycodeValue keycode, std::uint8_t group, KeysymValue keysym, KeysymValue previous);
  // Forgets every stroke on the key (one another client may rebind).
  void dropKey(KeycodeValue keycode);
  // Records that a spare key carries nothing again.
  void unbindSpare(KeycodeValue keycode, KeysymValue previous);

 private:
  KeyCodeTable keyCodes_;
  std::unordered_map<KeysymValue, std::vector<KeyStroke>> strokesByKeysym_;
  std::vector<unsigned> modifiersByKeycode_ = std::vector<unsigned>(256, 0);
  std::vector<KeycodeValue> spareKeycodes_;
  unsigned groupCount_ = 1;
};

}  // namespace kestrow::x11

// What one injection connection knows about the keyboard, for every session
// of the process on that display: the keymap, the strokes found in it, the
// server's lock state, and the spare keycodes borrowed to type characters
// that no key carries.
//
// Borrowing is safe beside other sessions, processes and tools: a spare is
// claimed inside a short server grab that checks the server's own mapping of
// the key first, every borrowed key is recorded on the root window with its
// owner (see borrowed_keycodes.h), a key is recognised as still ours by what
// we wrote to it, and a keystroke on a borrowed key is sent inside a grab that
// checks it still carries our character.
//
// Not thread-safe: the owning X11Injector serialises every call.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/key.h"
#include "linux/borrowed_keycodes.h"
#include "linux/keymap.h"
#include "linux/x11_connection.h"

namespace kestrow::linux {

class KeyboardState {
 public:
  // owner: a window of this connection that lives exactly as long as it;
  // borrowed keys are recorded under it.
  KeyboardState(X11Connection& connection, unsigned long owner);
  KeyboardState(const KeyboardState&) = delete;
  KeyboardState& operator=(const KeyboardState&) = delete;

  // The keycode that presses key in the current keymap.
  Result<KeycodeValue> keycodeFor(Key key);
  // One key event; keys with modifiers make the lock state stale.
  Result<void> sendKey(KeycodeValue keycode, bool down);
  // Exactly this character, whatever modifiers are held (heldKeycodes: every
  // key the process holds down) or locked; see keyboard.h.
  Result<void> typeUnicode(std::uint32_t codePoint, std::span<const KeycodeValue> heldKeycodes);

  // When the next borrowed key falls idle, if any is borrowed.
  std::optional<std::chrono::steady_clock::time_point> nextIdleRestore() const;
  // Gives idle borrowed keys their empty mapping back.
  void restoreIdle(std::chrono::steady_clock::time_point now);
  // Gives every borrowed key its empty mapping back (after a short grace for
  // clients still decoding the last characters) and drops its records.
  void restoreAll();
  // Restores the keys that sessions now gone borrowed (a process killed
  // before it could): recorded under an owner window that no longer exists.
  void restoreOrphans();

 private:
  // A free keycode of the keymap, carrying one character on both shift
  // levels when borrowed. More per key were tried and left: a second
  // character on the Shift level comes out whenever another client holds
  // Shift during our keystroke (xdotool typing capitals beside us does), and
  // characters in further groups (a group locked around the keystroke) raise
  // the keyboard's group count for every client and changed the width of
  // the key's mapping, after which the tests' observer decoded some
  // keystrokes with another key's symbols under load.
  static constexpr std::size_t kGroups = 1;
  struct SpareKey {
    KeycodeValue keycode = 0;
    std::array<KeysymValue, kGroups> keysyms{};  // what we wrote per group; 0: nothing
    std::array<std::chrono::steady_clock::time_point, kGroups> lastUsed{};
    // When a claim last found it held by another client: skipped for a while.
    std::optional<std::chrono::steady_clock::time_point> takenAt;
    bool borrowed() const { return keysyms[0] != 0; }
    std::chrono::steady_clock::time_point lastUse() const {
      return *std::max_element(lastUsed.begin(), lastUsed.end());
    }
  };
  struct Slot {
    SpareKey* key = nullptr;
    std::uint8_t group = 0;
  };

  Result<void> ready();
  Result<void> loadKeymap();
  void pumpEvents();
  void noticeMapChange(int first, int count);
  Result<void> refreshState();
  Result<KeyStroke> strokeForCodePoint(std::uint32_t codePoint);
  Result<KeyStroke> bindSpare(KeysymValue keysym);
  Slot chooseSlot(std::chrono::steady_clock::time_point now);
  void probeTakenKeys();
  void giveBackBeyondShare(KeycodeValue justBound);
  std::vector<BorrowedKeycode> keepLiveRecord(std::vector<BorrowedKeycode> record);
  void forgetGroup(SpareKey& key, std::uint8_t group);
  void forget(SpareKey& key);
  SpareKey* borrowedKey(KeycodeValue keycode);
  void restoreKey(SpareKey& key);
  std::size_t share() const;

  X11Connection& connection_;
  unsigned long owner_;
  int xkbEventBase_ = -1;
  std::optional<Keymap> keymap_;
  std::unordered_map<std::uint32_t, KeyStroke> strokeCache_;
  unsigned strokeCacheGroup_ = 0;
  std::chrono::steady_clock::time_point lastPump_{};
  std::chrono::steady_clock::time_point lastCall_{};
  bool keymapStale_ = true;
  bool stateStale_ = true;
  unsigned lockedModifiers_ = 0;
  unsigned lockedGroup_ = 0;
  unsigned currentGroup_ = 0;
  std::vector<SpareKey> spares_;
  // Empty keycodes left to tools that borrow the first free keycode of the
  // keymap (xdotool does): never claimed here, their changes are no news.
  std::vector<KeycodeValue> leftToOthers_;
  std::chrono::steady_clock::time_point lastSpareUse_{};
  // Borrowers on the display (this one included) as the record showed them at
  // the last claim: each may hold its share of the free keycodes.
  std::size_t borrowers_ = 1;
};

}  // namespace kestrow::linux

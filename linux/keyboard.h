// Keyboard injection through XTest, with keys found by their XKB names and
// characters typed on whatever key, group and level carries them.
#pragma once

#include <array>
#include <chrono>
#include <unordered_map>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/backend/keyboard_backend.h"
#include "linux/keymap.h"
#include "linux/x11_connection.h"

namespace kestrow::linux {

class X11KeyboardBackend final : public backend::IKeyboardBackend {
 public:
  // xtestAvailable false: every injection fails with Unsupported.
  X11KeyboardBackend(X11Connection& connection, bool xtestAvailable);
  ~X11KeyboardBackend() override;
  X11KeyboardBackend(const X11KeyboardBackend&) = delete;
  X11KeyboardBackend& operator=(const X11KeyboardBackend&) = delete;

  // Session thread only, like every operation here.
  Result<void> keyDown(Key key) override;
  Result<void> keyUp(Key key) override;
  // Exactly this character, whatever modifiers are held or locked: level
  // modifiers are latched for the one keystroke, others are let go of (or
  // unlocked) around it and restored. A character on no key is bound to a
  // spare keycode. The binding is undone lazily (when the slot is needed
  // again, once it has been idle for a second, or at session end), because
  // clients fetch a changed mapping only when they handle its notification.
  Result<void> typeUnicode(std::uint32_t codePoint) override;

  // Session end: lets go of every key this backend holds down.
  void releaseHeldKeys();
  // Session end: gives the spare keycodes their empty mapping back, after
  // a short grace period for clients still decoding the last characters.
  void restoreKeymap();

 private:
  struct SpareSlot {
    KeycodeValue keycode = 0;
    KeysymValue keysym = 0;  // 0 while unbound
    std::chrono::steady_clock::time_point lastUsed{};
  };

  Result<void> ready();
  Result<void> loadKeymap();
  void pumpEvents();
  Result<void> refreshState();
  Result<KeyStroke> strokeForCodePoint(std::uint32_t codePoint);
  Result<KeyStroke> bindSpare(KeysymValue keysym);
  void markSpareUsed(KeycodeValue keycode);
  void restoreIdleSpares(std::chrono::steady_clock::time_point now);
  Result<void> sendKey(KeycodeValue keycode, bool down);

  X11Connection& connection_;
  bool xtestAvailable_;
  int xkbEventBase_ = -1;
  std::optional<Keymap> keymap_;
  // Strokes found for the current keymap and group.
  std::unordered_map<std::uint32_t, KeyStroke> strokeCache_;
  unsigned strokeCacheGroup_ = 0;
  std::chrono::steady_clock::time_point lastPump_{};
  std::chrono::steady_clock::time_point lastCall_{};
  bool keymapStale_ = true;
  bool stateStale_ = true;
  unsigned lockedModifiers_ = 0;
  unsigned lockedGroup_ = 0;
  unsigned currentGroup_ = 0;
  std::vector<std::pair<Key, KeycodeValue>> held_;  // press order, each key once
  std::vector<SpareSlot> spares_;
  std::vector<std::pair<KeycodeValue, KeysymValue>> boundByUs_;  // to restore
  std::chrono::steady_clock::time_point lastSpareUse_{};
};

}  // namespace kestrow::linux

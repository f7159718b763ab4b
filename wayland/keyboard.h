// Keys and text through one virtual keyboard kept for the session's life.
// Keys go out on one fixed full keymap: the seat's own when it has a
// keyboard already (the user's layout), otherwise the one XKB_DEFAULT_*
// describe (US by default). A text is typed on a keymap made for it
// (wayland/text_keymap), then the full keymap comes back (20 ms after the
// text, or before the next key: the pieces of one text share a text
// keymap): toolkits keep the shortcuts of the first keymap they saw, so
// Ctrl+A and Backspace keep working after a text.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>
#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "core/backend/keyboard_backend.h"
#include "wayland/wayland_connection.h"

namespace kestrow::wayland {

class WaylandKeyboardBackend final : public backend::IKeyboardBackend {
 public:
  explicit WaylandKeyboardBackend(WaylandConnection& connection);
  ~WaylandKeyboardBackend() override;

  // False when the compositor offers no virtual keyboard (or no seat), or
  // no keymap could be made; every call then fails with Unsupported.
  bool available() const { return keyboard_ != nullptr; }

  Result<void> keyDown(Key key) override;
  Result<void> keyUp(Key key) override;
  Result<void> typeUnicode(std::uint32_t codePoint) override;
  Result<void> typeUnicodeText(std::span<const std::uint32_t> codePoints, std::size_t& typed) override;

  // Lets go of every key this session holds (the session's end does).
  void releaseHeldKeys();

 private:
  Result<void> usable();
  Result<void> key(Key key, bool down);
  void uploadKeymap(const std::string& text);
  void sendModifiers(bool force);
  Result<void> sendText(std::span<const std::uint32_t> keysyms, std::size_t& typed);
  void restoreFullKeymap();  // with the connection's mutex held
  void runRestorer();

  WaylandConnection& connection_;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;  // the full keymap, as the compositor has it
  xkb_state* state_ = nullptr;    // what the keys held make of it
  std::string keymapText_;
  std::set<std::uint32_t> held_;  // evdev codes
  std::array<std::uint32_t, 256> keycodes_{};  // key (HID usage) -> keycode, 0 until looked up
  std::uint32_t sentMods_[4] = {~0u, ~0u, ~0u, ~0u};
  std::chrono::steady_clock::time_point readyAt_;
  std::string unavailableReason_;
  // The text keymap in use (guarded by the connection's mutex), and the
  // thread that brings the full keymap back after it.
  bool textActive_ = false;
  std::vector<std::uint32_t> textKeys_;
  std::chrono::steady_clock::time_point restoreAt_;
  bool quit_ = false;
  std::condition_variable restoreWake_;
  std::thread restorer_;
};

}  // namespace kestrow::wayland

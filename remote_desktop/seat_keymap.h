// The keymap GNOME's compositor types with, read as any Wayland client reads
// it: from the keymap event of a wl_keyboard of the seat. Keysyms the
// compositor is asked to type must be on it (it drops others silently), and
// physical keys are found on it by their XKB names.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/key.h"

struct xkb_keymap;

namespace kestrow::remote_desktop {

// What one keymap can type: the keysyms of its first layout (every level),
// and the keycodes of its key names.
class LayoutKeysyms {
 public:
  // Takes over a compiled keymap (unref'd with the object).
  explicit LayoutKeysyms(xkb_keymap* keymap);
  ~LayoutKeysyms();
  LayoutKeysyms(const LayoutKeysyms&) = delete;
  LayoutKeysyms& operator=(const LayoutKeysyms&) = delete;

  // The first layout's name ("English (US)"), for messages.
  const std::string& layoutName() const { return layoutName_; }
  bool produces(std::uint32_t keysym) const;
  // The evdev code of the key with this XKB name, or 0.
  std::uint32_t evdevCode(std::string_view xkbName) const;

 private:
  xkb_keymap* keymap_;
  std::string layoutName_;
  std::unordered_map<std::uint32_t, bool> keysyms_;
};

// The keysym that types a character: xkbcommon's, except that a line break
// is Return (xkbcommon gives Linefeed, which no layout has).
std::uint32_t keysymForCharacter(std::uint32_t codePoint);

// The keysyms of the text on `layout`, or UnmappableInput naming every
// distinct character the layout cannot type:
// "the keyboard layout \"English (US)\" cannot type U+0436 'ж', U+20AC '€'".
Result<std::vector<std::uint32_t>> keysymsForText(std::span<const std::uint32_t> text, const LayoutKeysyms& layout);

// The characters of `text` that `layout` cannot type, each once, in order.
std::vector<std::uint32_t> charactersOutsideLayout(std::span<const std::uint32_t> text, const LayoutKeysyms& layout);

// A keymap compiled from RMLVO names (tests, and the fallback when the seat
// sends none): layout "us", variant "" etc.
Result<std::unique_ptr<LayoutKeysyms>> keymapFromNames(const char* layout, const char* variant);

// A Wayland connection kept for the session, with a wl_keyboard of the seat:
// the newest keymap the compositor sent is read on each current() call.
class SeatKeymap {
 public:
  // Connects to WAYLAND_DISPLAY and waits up to `waitMs` for the keymap.
  static Result<std::unique_ptr<SeatKeymap>> connect(int waitMs);
  ~SeatKeymap();
  SeatKeymap(const SeatKeymap&) = delete;
  SeatKeymap& operator=(const SeatKeymap&) = delete;

  // Reads any keymap sent since the last call; the newest one.
  Result<const LayoutKeysyms*> current();

  struct State;

 private:
  explicit SeatKeymap(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kestrow::remote_desktop

// Keys and text through RemoteDesktop: physical keys as evdev codes found on
// the seat's keymap by their XKB names (NotifyKeyboardKeycode), text as
// keysyms of the current layout (NotifyKeyboardKeysym). The compositor drops
// keysyms its layout lacks without a word, so a text with any such character
// is refused whole before a key is sent, unless the session asked for the
// Unicode-entry fallback (Ctrl+Shift+U, the hex digits, space: GTK's and
// IBus's way to enter a code point).
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "core/backend/keyboard_backend.h"
#include "remote_desktop/desktop_session.h"
#include "remote_desktop/seat_keymap.h"

namespace kestrow::remote_desktop {

// The XKB name of a physical key ("AC01" for A), from the key table; empty
// for Unknown.
std::string_view xkbKeyName(Key key) noexcept;

// The keysym events of Unicode entry for one code point: Ctrl+Shift+U, the
// hex digits in lower case, space (each a press and a release).
std::vector<std::pair<std::uint32_t, bool>> unicodeEntryEvents(std::uint32_t codePoint);

class RemoteDesktopKeyboardBackend final : public backend::IKeyboardBackend {
 public:
  // Without a seat keymap, the seat is asked for one on the first key (the
  // portal's seat may gain its keyboard only with the session's first key),
  // and the compositor's default layout (US) is taken when it sends none.
  RemoteDesktopKeyboardBackend(DesktopSession& session, std::unique_ptr<SeatKeymap> seat, bool unicodeEntry);
  Result<void> keyDown(Key key) override;
  Result<void> keyUp(Key key) override;
  Result<void> typeUnicode(std::uint32_t codePoint) override;
  Result<void> typeUnicodeText(std::span<const std::uint32_t> codePoints, std::size_t& typed) override;
  // At the session's end: lets go of every key still held.
  void releaseHeldKeys();

 private:
  Result<const LayoutKeysyms*> layout();
  Result<void> sendKey(Key key, bool pressed);

  DesktopSession& session_;
  std::unique_ptr<SeatKeymap> seat_;  // null when the seat sent no keymap
  std::unique_ptr<LayoutKeysyms> fallbackLayout_;
  bool unicodeEntry_;
  std::set<std::uint32_t> held_;  // evdev codes
};

}  // namespace kestrow::remote_desktop

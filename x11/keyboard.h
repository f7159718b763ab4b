// Keyboard injection through XTest, with keys found by their XKB names and
// characters typed on whatever key, group and level carries them. The work
// happens in the process's injector for the display (injector.h), which every
// session there shares; this backend is one session's view of it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/backend/keyboard_backend.h"
#include "x11/injector.h"

namespace kestrow::x11 {

class X11KeyboardBackend final : public backend::IKeyboardBackend {
 public:
  // injector null: the server has no XTEST, every injection fails with Unsupported.
  explicit X11KeyboardBackend(std::shared_ptr<X11Injector> injector);
  ~X11KeyboardBackend() override;
  X11KeyboardBackend(const X11KeyboardBackend&) = delete;
  X11KeyboardBackend& operator=(const X11KeyboardBackend&) = delete;

  // Any thread, one call at a time per session.
  Result<void> keyDown(Key key) override;
  Result<void> keyUp(Key key) override;
  // Exactly this character, whatever modifiers are held or locked: level
  // modifiers are latched for the one keystroke, others are let go of (or
  // unlocked) around it and restored. A character on no key is bound to a
  // spare keycode, borrowed until it has been idle for 3 s and the window
  // that got it has answered a ping (or the last session of the process on
  // the display ends), because clients fetch a changed mapping only when
  // they handle its notification (receiver_sync.h).
  Result<void> typeUnicode(std::uint32_t codePoint) override;
  // Same for a text: the characters a run needs are bound together and the
  // run goes out at once (see KeyboardState::typeText).
  Result<void> typeUnicodeText(std::span<const std::uint32_t> codePoints, std::size_t& typed) override;
  // Binds every off-keymap character of the text in one keymap change.
  Result<void> prepareText(std::span<const std::uint32_t> codePoints) override;

  // Session end: lets go of every key this session holds down.
  void releaseHeldKeys();

 private:
  Result<void> key(Key key, bool down);

  std::shared_ptr<X11Injector> injector_;
  std::uint64_t owner_ = 0;
};

}  // namespace kestrow::x11

// Keyboard injection through Quartz events posted at the HID event tap.
#pragma once

#include <cstdint>
#include <set>

#include "core/backend/keyboard_backend.h"
#include "mac/platform.h"

namespace kestrow::mac {

// True once keyboard events may be made on any thread: the process's first
// one must be made on the main thread, which this does when called there.
// Until then, key presses and typing off the main thread fail with
// Unsupported instead of trapping.
bool prepareKeyboardEvents();

// Used from one thread at a time (the session's), together with the mouse
// backend that reads heldModifierFlags().
class MacKeyboardBackend final : public backend::IKeyboardBackend {
 public:
  // A missing event source is no error: events are then created without one.
  MacKeyboardBackend();
  ~MacKeyboardBackend() override;
  MacKeyboardBackend(const MacKeyboardBackend&) = delete;
  MacKeyboardBackend& operator=(const MacKeyboardBackend&) = delete;

  Result<void> keyDown(Key key) override;
  Result<void> keyUp(Key key) override;
  // Posts a press and a release carrying the character as UTF-16 text, on
  // the key (and with the flags) that types it on the current layout, or on
  // F20's code with no flags when no key does. Held modifiers play no part.
  // The release follows the press by a millisecond.
  Result<void> typeUnicode(std::uint32_t codePoint) override;

  // The OR of the flag masks of the modifier keys held down by keyDown.
  std::uint64_t heldModifierFlags() const;

 private:
  Result<void> postKey(Key key, bool down);

  CGEventSourceRef source_ = nullptr;
  std::set<Key> heldModifiers_;
};

}  // namespace kestrow::mac

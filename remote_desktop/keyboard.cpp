/*
 * Turns keys and text into calls on a DesktopSession. Physical keys go through sendKey(), which
 * finds the evdev code on the seat's keymap and records it in held_ while it is down; text is
 * planned completely as keysym events and then sent as one batch. Both first call prepareKeys()
 * and then layout(), in that order, because the seat may have no keymap before the session's first
 * key.
 */
#include "remote_desktop/keyboard.h"

#include "remote_desktop/library.h"

namespace kestrow::remote_desktop {
namespace {

// The seat gains its keyboard with the session's first key; its keymap
// follows within a few milliseconds.
constexpr int kSeatKeymapWaitMs = 1000;

constexpr std::uint32_t kKeysymShiftL = 0xffe1;
constexpr std::uint32_t kKeysymControlL = 0xffe3;
constexpr std::uint32_t kKeysymU = 'u';
constexpr std::uint32_t kKeysymSpace = ' ';

// A press directly followed by its release, so a character typed twice arrives as two strokes.
void addTap(std::vector<std::pair<std::uint32_t, bool>>& events, std::uint32_t keysym) {
  events.emplace_back(keysym, true);
  events.emplace_back(keysym, false);
}

}  // namespace

// The key table expands to one case per row. There is no default, and a value without a row falls
// through to the empty name.
std::string_view xkbKeyName(Key key) noexcept {
  switch (key) {
#define KESTROW_XKB_NAME_CASE(name, hid, mac, xkb) \
  case Key::name:                                  \
    return xkb;
    KESTROW_KEY_TABLE(KESTROW_XKB_NAME_CASE)
#undef KESTROW_XKB_NAME_CASE
  }
  return {};
}

// For 0x1f600 this gives 18 events: six for Ctrl+Shift+U, ten for the digits 1, f, 6, 0, 0 and two
// for the space. The modifiers are released before the digits, which would otherwise arrive as
// shortcuts.
std::vector<std::pair<std::uint32_t, bool>> unicodeEntryEvents(std::uint32_t codePoint) {
  std::vector<std::pair<std::uint32_t, bool>> events;
  events.emplace_back(kKeysymControlL, true);
  events.emplace_back(kKeysymShiftL, true);
  addTap(events, kKeysymU);
  events.emplace_back(kKeysymShiftL, false);
  events.emplace_back(kKeysymControlL, false);
  // Eight hex digits hold any 32-bit value, and one more place the terminating zero.
  char hex[9];
  const int length = std::snprintf(hex, sizeof hex, "%x", codePoint);
  // The keysym of an ASCII character equals its code, so the digits need no lookup.
  for (int i = 0; i < length; ++i) addTap(events, static_cast<unsigned char>(hex[i]));
  addTap(events, kKeysymSpace);
  return events;
}

RemoteDesktopKeyboardBackend::RemoteDesktopKeyboardBackend(DesktopSession& session, std::unique_ptr<SeatKeymap> seat,
                                                           bool unicodeEntry)
    : session_(session), seat_(std::move(seat)), unicodeEntry_(unicodeEntry) {}

// Settles on a source once: the seat's keymap, or the US layout if the seat sent none.
// BackendUnavailable is returned without settling, so the next call tries again. With a seat,
// current() is asked each time so that a change of layout can be followed.
Result<const LayoutKeysyms*> RemoteDesktopKeyboardBackend::layout() {
  if (seat_ == nullptr && fallbackLayout_ == nullptr) {
    auto connected = SeatKeymap::connect(kSeatKeymapWaitMs);
    if (connected) {
      seat_ = std::move(connected).value();
    } else if (connected.error().code == ErrorCode::BackendUnavailable) {
      return connected.error();
    } else {
      // A seat that sent no keymap: the compositor's own default layout.
      auto named = keymapFromNames("us", "");
      if (!named) return named.error();
      fallbackLayout_ = std::move(named).value();
    }
  }
  if (seat_ != nullptr) return seat_->current();
  return fallbackLayout_.get();
}

Result<void> RemoteDesktopKeyboardBackend::sendKey(Key key, bool pressed) {
  if (auto ready = session_.prepareKeys(); !ready) return ready;
  auto keymap = layout();
  if (!keymap) return keymap.error();
  // The code is 0 when the layout has no such key; nothing is sent then.
  const std::uint32_t code = (*keymap)->evdevCode(xkbKeyName(key));
  if (code == 0) return Error::unmappableInput(toString(key));
  if (auto sent = session_.keycode(code, pressed); !sent) return sent;
  // Recorded only after the compositor took the event, so held_ doesn't list a key whose press
  // failed. A repeated press is kept once.
  if (pressed) {
    held_.insert(code);
  } else {
    held_.erase(code);
  }
  return {};
}

Result<void> RemoteDesktopKeyboardBackend::keyDown(Key key) { return sendKey(key, true); }
Result<void> RemoteDesktopKeyboardBackend::keyUp(Key key) { return sendKey(key, false); }

Result<void> RemoteDesktopKeyboardBackend::typeUnicode(std::uint32_t codePoint) {
  std::size_t typed = 0;
  return typeUnicodeText(std::span<const std::uint32_t>(&codePoint, 1), typed);
}

// typed is 0 on every error and becomes the full count only after the whole batch succeeded.
Result<void> RemoteDesktopKeyboardBackend::typeUnicodeText(std::span<const std::uint32_t> codePoints,
                                                           std::size_t& typed) {
  typed = 0;
  if (auto ready = session_.prepareKeys(); !ready) return ready;
  auto keymap = layout();
  if (!keymap) return keymap.error();
  std::vector<std::pair<std::uint32_t, bool>> events;
  events.reserve(codePoints.size() * 2);
  auto planned = keysymsForText(codePoints, **keymap);
  if (planned) {
    for (std::uint32_t sym : *planned) addTap(events, sym);
  } else if (unicodeEntry_) {
    // Decided per character: those the layout produces are still tapped directly, and only the
    // others take the longer entry sequence.
    for (std::uint32_t c : codePoints) {
      const std::uint32_t sym = keysymForCharacter(c);
      if ((*keymap)->produces(sym)) {
        addTap(events, sym);
      } else {
        for (const auto& event : unicodeEntryEvents(c)) events.push_back(event);
      }
    }
  } else {
    return planned.error();
  }
  if (auto sent = session_.keysyms(events); !sent) return sent;
  typed = codePoints.size();
  return {};
}

// Uses the stored codes directly, without layout(), so it needs no keymap. Failures are ignored so
// that one key doesn't keep the rest from being released.
void RemoteDesktopKeyboardBackend::releaseHeldKeys() {
  for (std::uint32_t code : held_) (void)session_.keycode(code, false);
  held_.clear();
}

}  // namespace kestrow::remote_desktop

#include "mac/keyboard.h"

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "mac/key_codes.h"
#include "mac/keystroke_mapping.h"

namespace kestrow::mac {
namespace {

constexpr auto kHidEventTap = static_cast<CGEventTapLocation>(0);
constexpr auto kPrivateSourceState = static_cast<CGEventSourceStateID>(-1);
// F20's code: a key no application binds, for characters no key types.
constexpr auto kFallbackKeyCode = static_cast<CGKeyCode>(0x5A);

// How long a typed character's key stays down: some applications lose a
// press whose release is posted right behind it.
constexpr std::chrono::microseconds kKeyHold{1000};

// Set once a keyboard event has been made on the main thread: from then on
// any thread may make them.
std::atomic<bool> keyEventsReady{false};

Error keyEventsNotReady() {
  return Error::unsupported(
      "keyboard events on this thread before any on the main thread (load kestrow on the main thread first)");
}

}  // namespace

bool prepareKeyboardEvents() {
  if (keyEventsReady.load()) return true;
  if (pthread_main_np() == 0) return false;
  // The first keyboard event of a process sets up key translation, which
  // asks the input-source service and traps anywhere but on the main thread.
  if (CGEventRef first = CGEventCreateKeyboardEvent(nullptr, kFallbackKeyCode, true)) {
    CFRelease(first);
    keyEventsReady.store(true);
  }
  return keyEventsReady.load();
}

MacKeyboardBackend::MacKeyboardBackend() {
  (void)prepareKeyboardEvents();
  source_ = CGEventSourceCreate(kPrivateSourceState);
  // Without this, posting would mute the user's own keyboard for a moment.
  if (source_ != nullptr) CGEventSourceSetLocalEventsSuppressionInterval(source_, 0.0);
  // A session made on the main thread leaves a table for sessions of other
  // threads, which may not ask the input-source service themselves.
  prepareKeystrokeTable();
}

MacKeyboardBackend::~MacKeyboardBackend() {
  if (source_ != nullptr) CFRelease(source_);
}

Result<void> MacKeyboardBackend::keyDown(Key key) { return postKey(key, true); }

Result<void> MacKeyboardBackend::keyUp(Key key) { return postKey(key, false); }

std::uint64_t MacKeyboardBackend::heldModifierFlags() const {
  std::uint64_t flags = 0;
  for (Key key : heldModifiers_) flags |= macModifierFlag(key);
  return flags;
}

Result<void> MacKeyboardBackend::postKey(Key key, bool down) {
  const auto code = keyToMacKeycode(key);
  if (!code) return Error::unmappableInput(toString(key));
  // The held set changes before the event exists, so a press carries its own
  // flag and a release no longer does.
  if (isModifierKey(key)) {
    if (down)
      heldModifiers_.insert(key);
    else
      heldModifiers_.erase(key);
  }
  if (!prepareKeyboardEvents()) return keyEventsNotReady();
  CGEventRef event = CGEventCreateKeyboardEvent(source_, *code, down);
  if (event == nullptr) return Error::platform("CGEventCreateKeyboardEvent");
  CGEventSetFlags(event, static_cast<CGEventFlags>(heldModifierFlags()));
  CGEventPost(kHidEventTap, event);
  CFRelease(event);
  return {};
}

Result<void> MacKeyboardBackend::typeUnicode(std::uint32_t codePoint) {
  std::array<UniChar, 2> units{};
  UniCharCount length = 1;
  if (codePoint > 0xFFFF) {
    units[0] = static_cast<UniChar>(0xD800 + ((codePoint - 0x10000) >> 10));
    units[1] = static_cast<UniChar>(0xDC00 + (codePoint & 0x3FF));
    length = 2;
  } else {
    units[0] = static_cast<UniChar>(codePoint);
  }

  if (!prepareKeyboardEvents()) return keyEventsNotReady();
  const auto stroke = keyStrokeForCharacter(codePoint);
  const CGKeyCode code = stroke ? stroke->keyCode : kFallbackKeyCode;
  const auto flags = static_cast<CGEventFlags>(stroke ? stroke->flags : 0);

  CGEventRef press = CGEventCreateKeyboardEvent(source_, code, true);
  CGEventRef release = CGEventCreateKeyboardEvent(source_, code, false);
  if (press == nullptr || release == nullptr) {
    if (press != nullptr) CFRelease(press);
    if (release != nullptr) CFRelease(release);
    return Error::platform("CGEventCreateKeyboardEvent");
  }
  CGEventKeyboardSetUnicodeString(press, length, units.data());
  CGEventKeyboardSetUnicodeString(release, length, units.data());
  CGEventSetFlags(press, flags);
  CGEventSetFlags(release, flags);
  CGEventPost(kHidEventTap, press);
  const auto pressedAt = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(pressedAt + kKeyHold);
  CGEventPost(kHidEventTap, release);
  CFRelease(press);
  CFRelease(release);
  return {};
}

}  // namespace kestrow::mac

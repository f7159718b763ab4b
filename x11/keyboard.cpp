/*
 * Forwards one session's key and text calls to the shared injector, whose run() holds its lock
 * while the lambda uses the keyboard state. Pressed keys are recorded under this session's owner
 * number, by which the destructor releases them. Text calls finish by arming the keeper, which
 * later returns idle borrowed keycodes.
 */
#include "x11/keyboard.h"

#include <utility>

namespace kestrow::x11 {
namespace {

Error noXtest() {
  return Error::unsupported("keyboard input: the X server has no XTEST extension");
}

}  // namespace

X11KeyboardBackend::X11KeyboardBackend(std::shared_ptr<X11Injector> injector) : injector_(std::move(injector)) {
  if (injector_) owner_ = injector_->newOwner();
}

X11KeyboardBackend::~X11KeyboardBackend() { releaseHeldKeys(); }

Result<void> X11KeyboardBackend::key(Key key, bool down) {
  if (!injector_) return noXtest();
  return injector_->run([&](X11Connection&, KeyboardState& keyboard) -> Result<void> {
    auto keycode = keyboard.keycodeFor(key);
    if (!keycode.ok()) return std::move(keycode).error();
    // Recorded before sending, so a press whose send reports failure is still released at session
    // end.
    injector_->noteHeld(owner_, X11Injector::Device::Key, *keycode, down);
    return keyboard.sendKey(*keycode, down);
  });
}

Result<void> X11KeyboardBackend::keyDown(Key key) { return this->key(key, true); }

Result<void> X11KeyboardBackend::keyUp(Key key) { return this->key(key, false); }

Result<void> X11KeyboardBackend::typeUnicode(std::uint32_t codePoint) {
  if (!injector_) return noXtest();
  return injector_->run([&](X11Connection&, KeyboardState& keyboard) {
    // Keys held by other sessions count too, since their modifiers would alter the character.
    Result<void> typed = keyboard.typeUnicode(codePoint, injector_->heldKeycodes());
    injector_->armKeeper();
    return typed;
  });
}

Result<void> X11KeyboardBackend::typeUnicodeText(std::span<const std::uint32_t> codePoints, std::size_t& typed) {
  // Zeroed before the early return, so a missing injector reports nothing typed.
  typed = 0;
  if (!injector_) return noXtest();
  return injector_->run([&](X11Connection&, KeyboardState& keyboard) {
    Result<void> result = keyboard.typeText(codePoints, injector_->heldKeycodes(), typed);
    injector_->armKeeper();
    return result;
  });
}

Result<void> X11KeyboardBackend::prepareText(std::span<const std::uint32_t> codePoints) {
  if (!injector_) return noXtest();
  return injector_->run([&](X11Connection&, KeyboardState& keyboard) {
    Result<void> prepared = keyboard.prepareText(codePoints);
    // Prepared characters may never be typed, so the keeper must be armed here too.
    injector_->armKeeper();
    return prepared;
  });
}

void X11KeyboardBackend::releaseHeldKeys() {
  if (injector_) injector_->releaseHeldBy(owner_);
}

}  // namespace kestrow::x11

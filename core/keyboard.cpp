/*
 * Turns key taps and text into backend calls and hands the backend's errors back to the caller. A
 * tap wraps one key in modifier presses and takes them back on failure as well as success. Text is
 * decoded whole, announced to the backend, then sent in pieces, so malformed UTF-8 types nothing.
 */
#include "core/keyboard.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "core/pause.h"

namespace kestrow {
namespace {

// Characters handed to the backend at once by typeText.
constexpr std::size_t kTypeTextPiece = 32;

struct ModifierKey {
  Modifiers flag;
  Key key;
};

// Pressing order; deliberately not the bit order.
constexpr std::array<ModifierKey, 5> kModifierPressOrder = {{
    {Modifiers::Control, Key::LeftControl},
    {Modifiers::Alt, Key::LeftAlt},
    {Modifiers::Shift, Key::LeftShift},
    {Modifiers::Meta, Key::LeftMeta},
    {Modifiers::CapsLock, Key::CapsLock},
}};

}  // namespace

bool isUnicodeScalarValue(std::uint32_t codePoint) {
  // The shift limits the plane to 16: 0x10FFFF passes, 0x110000 gives 17 and fails. The mask drops
  // the low 11 bits, so 0xD800 to 0xDFFF all become 0xD800 and are refused, while 0x1D800 keeps
  // its bit 16 and passes.
  return (codePoint >> 16) <= 16 && (codePoint & 0x1FF800u) != 0xD800u;
}

Result<void> Keyboard::press(Key key) { return backend_->keyDown(key); }

Result<void> Keyboard::release(Key key) { return backend_->keyUp(key); }

Result<void> Keyboard::tap(Key key, Modifiers modifiers) {
  std::array<Key, kModifierPressOrder.size()> held{};
  std::size_t heldCount = 0;

  for (const ModifierKey& modifier : kModifierPressOrder) {
    if (!hasModifier(modifiers, modifier.flag)) continue;
    Result<void> pressed = backend_->keyDown(modifier.key);
    if (!pressed.ok()) {
      while (heldCount > 0) (void)backend_->keyUp(held[--heldCount]);
      return pressed;
    }
    held[heldCount++] = modifier.key;
  }

  Result<void> result = backend_->keyDown(key);
  // Skipped when the key never went down; the modifiers are released below in either case.
  if (result.ok()) result = backend_->keyUp(key);

  while (heldCount > 0) {
    Result<void> released = backend_->keyUp(held[--heldCount]);
    if (result.ok() && !released.ok()) result = std::move(released);
  }
  return result;
}

Result<void> Keyboard::typeChar(std::uint32_t codePoint) {
  if (!isUnicodeScalarValue(codePoint)) return Error::invalidArgument("not a valid Unicode scalar value");
  return backend_->typeUnicode(codePoint);
}

Result<void> Keyboard::typeText(std::string_view utf8) {
  auto decoded = decodeUtf8(utf8);
  if (!decoded.ok()) return std::move(decoded).error();
  // In pieces, so that a stop request ends the text within a few characters.
  const std::span<const std::uint32_t> text(*decoded);
  // Sees the whole text before the first piece, so a failure here leaves nothing typed.
  if (auto prepared = backend_->prepareText(text); !prepared.ok()) return prepared;
  for (std::size_t at = 0; at < text.size();) {
    if (stopRequested()) break;
    const auto piece = text.subspan(at, std::min(kTypeTextPiece, text.size() - at));
    std::size_t typed = 0;
    Result<void> result = backend_->typeUnicodeText(piece, typed);
    // Pieces sent earlier stay typed; the error does not tell how many.
    if (!result.ok()) return result;
    at += piece.size();
  }
  return {};
}

}  // namespace kestrow

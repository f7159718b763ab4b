// Test controls for keyboard layouts: the built-in US and German-style
// layouts, fixtures of a test's own, the keyboard type, and call counters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "macstub/text_input_sources.h"

namespace macstub::control {

inline constexpr std::uint32_t kShiftState = 2;
inline constexpr std::uint32_t kOptionState = 8;

struct LayoutKey {
  std::uint16_t code = 0;
  std::uint32_t modifierState = 0;
  std::u16string output;           // up to 4 units
  std::uint32_t deadKeyState = 0;  // non-zero: the key starts this dead-key sequence
  OSStatus status = 0;             // non-zero: UCKeyTranslate fails for this key
};
struct DeadKeyCompletion {
  std::uint32_t deadKeyState = 0;
  std::uint16_t code = 0;
  std::uint32_t modifierState = 0;
  std::u16string output;
};
struct KeyboardLayout {
  std::optional<std::string> identifier;  // nullopt: the identifier can't be read
  bool hasUnicodeData = true;             // false: no kTISPropertyUnicodeKeyLayoutData
  std::vector<LayoutKey> keys;
  std::vector<DeadKeyCompletion> completions;
};

// "com.apple.keylayout.US": ANSI US with an option layer, five dead keys on
// option (e, `, u, i, n), U+F8FF on shift-option-K, keypad digits.
KeyboardLayout usLayout();
// "com.apple.keylayout.German": QWERTZ (y and z swapped), umlauts, dead
// acute/grave on 0x18, dead circumflex on 0x0A unshifted only, @ on option-L.
KeyboardLayout germanLayout();

enum class BuiltinLayout {
  US,
  German,
  WithoutUnicodeData,    // "com.example.keylayout.NoUnicodeData": no layout data
  UnreadableIdentifier,  // US keys, but the identifier property is missing
};
// The system's layout. The process sees it at its first question to the
// input-source service; a later change reaches the process only when the
// main thread runs its run loop (where the change notification arrives),
// until then TISCopyCurrentKeyboardLayoutInputSource gives the old one.
void setCurrentLayout(BuiltinLayout layout);
void setCurrentLayout(const KeyboardLayout& layout);
// TISCopyCurrentKeyboardLayoutInputSource returns null until a layout is
// set (and the process has heard of it).
void removeCurrentLayout();

void setKeyboardType(std::uint8_t type);  // LMGetKbdType; 40 after reset()

int keyTranslateCallCount();
std::uint32_t lastKeyTranslateKeyboardType();
int inputSourceCopyCount();

}  // namespace macstub::control

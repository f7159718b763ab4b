// Physical keys, numbered by their USB HID usage IDs (page 0x07).
// The numbers cross the JavaScript boundary; they are part of the interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrow {

// X(enumerator, value). One row per key, in value order; the only list of keys.
#define KESTROW_KEYS(X) \
  X(Unknown, 0)         \
  X(A, 4) X(B, 5) X(C, 6) X(D, 7) X(E, 8) X(F, 9) X(G, 10) X(H, 11) X(I, 12) X(J, 13) \
  X(K, 14) X(L, 15) X(M, 16) X(N, 17) X(O, 18) X(P, 19) X(Q, 20) X(R, 21) X(S, 22)     \
  X(T, 23) X(U, 24) X(V, 25) X(W, 26) X(X, 27) X(Y, 28) X(Z, 29)                       \
  X(Digit1, 30) X(Digit2, 31) X(Digit3, 32) X(Digit4, 33) X(Digit5, 34)                \
  X(Digit6, 35) X(Digit7, 36) X(Digit8, 37) X(Digit9, 38) X(Digit0, 39)                \
  X(Enter, 40) X(Escape, 41) X(Backspace, 42) X(Tab, 43) X(Space, 44)                  \
  X(Minus, 45) X(Equal, 46) X(LeftBracket, 47) X(RightBracket, 48) X(Backslash, 49)    \
  X(NonUsHash, 50) X(Semicolon, 51) X(Quote, 52) X(Grave, 53) X(Comma, 54)             \
  X(Period, 55) X(Slash, 56) X(CapsLock, 57)                                           \
  X(F1, 58) X(F2, 59) X(F3, 60) X(F4, 61) X(F5, 62) X(F6, 63) X(F7, 64) X(F8, 65)      \
  X(F9, 66) X(F10, 67) X(F11, 68) X(F12, 69)                                           \
  X(PrintScreen, 70) X(ScrollLock, 71) X(Pause, 72) X(Insert, 73) X(Home, 74)          \
  X(PageUp, 75) X(Delete, 76) X(End, 77) X(PageDown, 78) X(RightArrow, 79)             \
  X(LeftArrow, 80) X(DownArrow, 81) X(UpArrow, 82) X(NumLock, 83)                      \
  X(KeypadDivide, 84) X(KeypadMultiply, 85) X(KeypadMinus, 86) X(KeypadPlus, 87)       \
  X(KeypadEnter, 88) X(Keypad1, 89) X(Keypad2, 90) X(Keypad3, 91) X(Keypad4, 92)       \
  X(Keypad5, 93) X(Keypad6, 94) X(Keypad7, 95) X(Keypad8, 96) X(Keypad9, 97)           \
  X(Keypad0, 98) X(KeypadDecimal, 99) X(NonUsBackslash, 100) X(Application, 101)       \
  X(Power, 102) X(KeypadEqual, 103)                                                    \
  X(F13, 104) X(F14, 105) X(F15, 106) X(F16, 107) X(F17, 108) X(F18, 109)              \
  X(F19, 110) X(F20, 111) X(F21, 112) X(F22, 113) X(F23, 114) X(F24, 115)              \
  X(Help, 117) X(Menu, 118) X(IntlRo, 135) X(IntlYen, 137) X(Lang1, 144) X(Lang2, 145) \
  X(LeftControl, 224) X(LeftShift, 225) X(LeftAlt, 226) X(LeftMeta, 227)               \
  X(RightControl, 228) X(RightShift, 229) X(RightAlt, 230) X(RightMeta, 231)

// Every 16-bit value can be held; only the listed values are keys.
enum class Key : std::uint16_t {
#define KESTROW_KEY_ENUMERATOR(name, value) name = value,
  KESTROW_KEYS(KESTROW_KEY_ENUMERATOR)
#undef KESTROW_KEY_ENUMERATOR
};

// The key's name ("Digit0", "LeftMeta"); for a value that is no key, a fixed
// text that reads well inside "Cannot map input: {}". Static, never fails.
std::string_view toString(Key key) noexcept;

// True for the 127 listed values (Unknown included).
bool isKey(std::uint16_t value) noexcept;

// The 127 keys in value order, Unknown first.
std::span<const Key> allKeys() noexcept;

}  // namespace kestrow

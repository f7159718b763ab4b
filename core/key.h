// Physical keys, numbered by their USB HID usage IDs (page 0x07).
// The numbers cross the JavaScript boundary; they are part of the interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrow {

// KEY(enumerator, value). One row per key, in value order; the only list of keys.
// The parameter is not called X: a key is, and X(X, 27) would expand the
// parameter in the enumerator's place.
#define KESTROW_KEYS(KEY)                                                                                 \
  KEY(Unknown, 0)                                                                                         \
  KEY(A, 4) KEY(B, 5) KEY(C, 6) KEY(D, 7) KEY(E, 8) KEY(F, 9) KEY(G, 10) KEY(H, 11) KEY(I, 12) KEY(J, 13) \
  KEY(K, 14) KEY(L, 15) KEY(M, 16) KEY(N, 17) KEY(O, 18) KEY(P, 19) KEY(Q, 20) KEY(R, 21) KEY(S, 22)      \
  KEY(T, 23) KEY(U, 24) KEY(V, 25) KEY(W, 26) KEY(X, 27) KEY(Y, 28) KEY(Z, 29)                            \
  KEY(Digit1, 30) KEY(Digit2, 31) KEY(Digit3, 32) KEY(Digit4, 33) KEY(Digit5, 34)                         \
  KEY(Digit6, 35) KEY(Digit7, 36) KEY(Digit8, 37) KEY(Digit9, 38) KEY(Digit0, 39)                         \
  KEY(Enter, 40) KEY(Escape, 41) KEY(Backspace, 42) KEY(Tab, 43) KEY(Space, 44)                           \
  KEY(Minus, 45) KEY(Equal, 46) KEY(LeftBracket, 47) KEY(RightBracket, 48) KEY(Backslash, 49)             \
  KEY(NonUsHash, 50) KEY(Semicolon, 51) KEY(Quote, 52) KEY(Grave, 53) KEY(Comma, 54)                      \
  KEY(Period, 55) KEY(Slash, 56) KEY(CapsLock, 57)                                                        \
  KEY(F1, 58) KEY(F2, 59) KEY(F3, 60) KEY(F4, 61) KEY(F5, 62) KEY(F6, 63) KEY(F7, 64) KEY(F8, 65)         \
  KEY(F9, 66) KEY(F10, 67) KEY(F11, 68) KEY(F12, 69)                                                      \
  KEY(PrintScreen, 70) KEY(ScrollLock, 71) KEY(Pause, 72) KEY(Insert, 73) KEY(Home, 74)                   \
  KEY(PageUp, 75) KEY(Delete, 76) KEY(End, 77) KEY(PageDown, 78) KEY(RightArrow, 79)                      \
  KEY(LeftArrow, 80) KEY(DownArrow, 81) KEY(UpArrow, 82) KEY(NumLock, 83)                                 \
  KEY(KeypadDivide, 84) KEY(KeypadMultiply, 85) KEY(KeypadMinus, 86) KEY(KeypadPlus, 87)                  \
  KEY(KeypadEnter, 88) KEY(Keypad1, 89) KEY(Keypad2, 90) KEY(Keypad3, 91) KEY(Keypad4, 92)                \
  KEY(Keypad5, 93) KEY(Keypad6, 94) KEY(Keypad7, 95) KEY(Keypad8, 96) KEY(Keypad9, 97)                    \
  KEY(Keypad0, 98) KEY(KeypadDecimal, 99) KEY(NonUsBackslash, 100) KEY(Application, 101)                  \
  KEY(Power, 102) KEY(KeypadEqual, 103)                                                                   \
  KEY(F13, 104) KEY(F14, 105) KEY(F15, 106) KEY(F16, 107) KEY(F17, 108) KEY(F18, 109)                     \
  KEY(F19, 110) KEY(F20, 111) KEY(F21, 112) KEY(F22, 113) KEY(F23, 114) KEY(F24, 115)                     \
  KEY(Help, 117) KEY(Menu, 118) KEY(IntlRo, 135) KEY(IntlYen, 137) KEY(Lang1, 144) KEY(Lang2, 145)        \
  KEY(LeftControl, 224) KEY(LeftShift, 225) KEY(LeftAlt, 226) KEY(LeftMeta, 227)                          \
  KEY(RightControl, 228) KEY(RightShift, 229) KEY(RightAlt, 230) KEY(RightMeta, 231)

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

#include "linux/key_names.h"

#include <array>
#include <utility>

namespace kestrow::linux {
namespace {

// Alphanumeric block by row and column (AE = digits row, AD = Q row, AC = A
// row, AB = Z row), the rest by function. NonUsHash is the ISO key beside
// Enter: XKB files it under the same name as the ANSI backslash key, as the
// kernel's USB keyboard driver does.
constexpr std::array<std::pair<Key, std::string_view>, 126> kNames{{
    {Key::A, "AC01"}, {Key::B, "AB05"}, {Key::C, "AB03"}, {Key::D, "AC03"},
    {Key::E, "AD03"}, {Key::F, "AC04"}, {Key::G, "AC05"}, {Key::H, "AC06"},
    {Key::I, "AD08"}, {Key::J, "AC07"}, {Key::K, "AC08"}, {Key::L, "AC09"},
    {Key::M, "AB07"}, {Key::N, "AB06"}, {Key::O, "AD09"}, {Key::P, "AD10"},
    {Key::Q, "AD01"}, {Key::R, "AD04"}, {Key::S, "AC02"}, {Key::T, "AD05"},
    {Key::U, "AD07"}, {Key::V, "AB04"}, {Key::W, "AD02"}, {Key::X, "AB02"},
    {Key::Y, "AD06"}, {Key::Z, "AB01"},
    {Key::Digit1, "AE01"}, {Key::Digit2, "AE02"}, {Key::Digit3, "AE03"},
    {Key::Digit4, "AE04"}, {Key::Digit5, "AE05"}, {Key::Digit6, "AE06"},
    {Key::Digit7, "AE07"}, {Key::Digit8, "AE08"}, {Key::Digit9, "AE09"},
    {Key::Digit0, "AE10"},
    {Key::Enter, "RTRN"}, {Key::Escape, "ESC"}, {Key::Backspace, "BKSP"},
    {Key::Tab, "TAB"}, {Key::Space, "SPCE"}, {Key::Minus, "AE11"},
    {Key::Equal, "AE12"}, {Key::LeftBracket, "AD11"}, {Key::RightBracket, "AD12"},
    {Key::Backslash, "BKSL"}, {Key::NonUsHash, "BKSL"}, {Key::Semicolon, "AC10"},
    {Key::Quote, "AC11"}, {Key::Grave, "TLDE"}, {Key::Comma, "AB08"},
    {Key::Period, "AB09"}, {Key::Slash, "AB10"}, {Key::CapsLock, "CAPS"},
    {Key::F1, "FK01"}, {Key::F2, "FK02"}, {Key::F3, "FK03"}, {Key::F4, "FK04"},
    {Key::F5, "FK05"}, {Key::F6, "FK06"}, {Key::F7, "FK07"}, {Key::F8, "FK08"},
    {Key::F9, "FK09"}, {Key::F10, "FK10"}, {Key::F11, "FK11"}, {Key::F12, "FK12"},
    {Key::PrintScreen, "PRSC"}, {Key::ScrollLock, "SCLK"}, {Key::Pause, "PAUS"},
    {Key::Insert, "INS"}, {Key::Home, "HOME"}, {Key::PageUp, "PGUP"},
    {Key::Delete, "DELE"}, {Key::End, "END"}, {Key::PageDown, "PGDN"},
    {Key::RightArrow, "RGHT"}, {Key::LeftArrow, "LEFT"}, {Key::DownArrow, "DOWN"},
    {Key::UpArrow, "UP"}, {Key::NumLock, "NMLK"},
    {Key::KeypadDivide, "KPDV"}, {Key::KeypadMultiply, "KPMU"},
    {Key::KeypadMinus, "KPSU"}, {Key::KeypadPlus, "KPAD"}, {Key::KeypadEnter, "KPEN"},
    {Key::Keypad1, "KP1"}, {Key::Keypad2, "KP2"}, {Key::Keypad3, "KP3"},
    {Key::Keypad4, "KP4"}, {Key::Keypad5, "KP5"}, {Key::Keypad6, "KP6"},
    {Key::Keypad7, "KP7"}, {Key::Keypad8, "KP8"}, {Key::Keypad9, "KP9"},
    {Key::Keypad0, "KP0"}, {Key::KeypadDecimal, "KPDL"},
    {Key::NonUsBackslash, "LSGT"}, {Key::Application, "COMP"}, {Key::Power, "POWR"},
    {Key::KeypadEqual, "KPEQ"},
    {Key::F13, "FK13"}, {Key::F14, "FK14"}, {Key::F15, "FK15"}, {Key::F16, "FK16"},
    {Key::F17, "FK17"}, {Key::F18, "FK18"}, {Key::F19, "FK19"}, {Key::F20, "FK20"},
    {Key::F21, "FK21"}, {Key::F22, "FK22"}, {Key::F23, "FK23"}, {Key::F24, "FK24"},
    {Key::Help, "HELP"}, {Key::Menu, "I147"}, {Key::IntlRo, "AB11"},
    {Key::IntlYen, "AE13"}, {Key::Lang1, "HNGL"}, {Key::Lang2, "HJCV"},
    {Key::LeftControl, "LCTL"}, {Key::LeftShift, "LFSH"}, {Key::LeftAlt, "LALT"},
    {Key::LeftMeta, "LWIN"}, {Key::RightControl, "RCTL"}, {Key::RightShift, "RTSH"},
    {Key::RightAlt, "RALT"}, {Key::RightMeta, "RWIN"},
}};

}  // namespace

std::string_view xkbKeyName(Key key) noexcept {
  for (const auto& [candidate, name] : kNames) {
    if (candidate == key) return name;
  }
  return {};
}

}  // namespace kestrow::linux

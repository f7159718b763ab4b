#include "mac/key_codes.h"

#include <array>
#include <unordered_map>

namespace kestrow::mac {
namespace {

constexpr std::array<MacKeyCodePair, 114> kTable{{
    {Key::A, 0x00},           {Key::B, 0x0B},           {Key::C, 0x08},
    {Key::D, 0x02},           {Key::E, 0x0E},           {Key::F, 0x03},
    {Key::G, 0x05},           {Key::H, 0x04},           {Key::I, 0x22},
    {Key::J, 0x26},           {Key::K, 0x28},           {Key::L, 0x25},
    {Key::M, 0x2E},           {Key::N, 0x2D},           {Key::O, 0x1F},
    {Key::P, 0x23},           {Key::Q, 0x0C},           {Key::R, 0x0F},
    {Key::S, 0x01},           {Key::T, 0x11},           {Key::U, 0x20},
    {Key::V, 0x09},           {Key::W, 0x0D},           {Key::X, 0x07},
    {Key::Y, 0x10},           {Key::Z, 0x06},           {Key::Digit1, 0x12},
    {Key::Digit2, 0x13},      {Key::Digit3, 0x14},      {Key::Digit4, 0x15},
    {Key::Digit5, 0x17},      {Key::Digit6, 0x16},      {Key::Digit7, 0x1A},
    {Key::Digit8, 0x1C},      {Key::Digit9, 0x19},      {Key::Digit0, 0x1D},
    {Key::Enter, 0x24},       {Key::Escape, 0x35},      {Key::Backspace, 0x33},
    {Key::Tab, 0x30},         {Key::Space, 0x31},       {Key::Minus, 0x1B},
    {Key::Equal, 0x18},       {Key::LeftBracket, 0x21}, {Key::RightBracket, 0x1E},
    {Key::Backslash, 0x2A},   {Key::Semicolon, 0x29},   {Key::Quote, 0x27},
    {Key::Grave, 0x32},       {Key::Comma, 0x2B},       {Key::Period, 0x2F},
    {Key::Slash, 0x2C},       {Key::CapsLock, 0x39},    {Key::F1, 0x7A},
    {Key::F2, 0x78},          {Key::F3, 0x63},          {Key::F4, 0x76},
    {Key::F5, 0x60},          {Key::F6, 0x61},          {Key::F7, 0x62},
    {Key::F8, 0x64},          {Key::F9, 0x65},          {Key::F10, 0x6D},
    {Key::F11, 0x67},         {Key::F12, 0x6F},         {Key::Home, 0x73},
    {Key::PageUp, 0x74},      {Key::Delete, 0x75},      {Key::End, 0x77},
    {Key::PageDown, 0x79},    {Key::RightArrow, 0x7C},  {Key::LeftArrow, 0x7B},
    {Key::DownArrow, 0x7D},   {Key::UpArrow, 0x7E},     {Key::NumLock, 0x47},
    {Key::KeypadDivide, 0x4B}, {Key::KeypadMultiply, 0x43}, {Key::KeypadMinus, 0x4E},
    {Key::KeypadPlus, 0x45},  {Key::KeypadEnter, 0x4C}, {Key::Keypad1, 0x53},
    {Key::Keypad2, 0x54},     {Key::Keypad3, 0x55},     {Key::Keypad4, 0x56},
    {Key::Keypad5, 0x57},     {Key::Keypad6, 0x58},     {Key::Keypad7, 0x59},
    {Key::Keypad8, 0x5B},     {Key::Keypad9, 0x5C},     {Key::Keypad0, 0x52},
    {Key::KeypadDecimal, 0x41}, {Key::NonUsBackslash, 0x0A}, {Key::KeypadEqual, 0x51},
    {Key::F13, 0x69},         {Key::F14, 0x6B},         {Key::F15, 0x71},
    {Key::F16, 0x6A},         {Key::F17, 0x40},         {Key::F18, 0x4F},
    {Key::F19, 0x50},         {Key::F20, 0x5A},         {Key::Help, 0x72},
    {Key::IntlRo, 0x5E},      {Key::IntlYen, 0x5D},     {Key::Lang1, 0x68},
    {Key::Lang2, 0x66},       {Key::LeftControl, 0x3B}, {Key::LeftShift, 0x38},
    {Key::LeftAlt, 0x3A},     {Key::LeftMeta, 0x37},    {Key::RightControl, 0x3E},
    {Key::RightShift, 0x3C},  {Key::RightAlt, 0x3D},    {Key::RightMeta, 0x36},
}};

using CodeMap = std::unordered_map<std::uint16_t, std::uint16_t>;

// try_emplace keeps the first entry for a repeated key, should one appear.
CodeMap buildMap(bool keyToCode) {
  CodeMap map;
  map.reserve(kTable.size());
  for (const auto& pair : kTable) {
    const auto key = static_cast<std::uint16_t>(pair.key);
    if (keyToCode)
      map.try_emplace(key, pair.code);
    else
      map.try_emplace(pair.code, key);
  }
  return map;
}

}  // namespace

std::span<const MacKeyCodePair> macKeyCodeTable() noexcept { return kTable; }

std::optional<std::uint16_t> keyToMacKeycode(Key key) {
  static const CodeMap forward = buildMap(true);
  const auto it = forward.find(static_cast<std::uint16_t>(key));
  if (it == forward.end()) return std::nullopt;
  return it->second;
}

Key macKeycodeToKey(std::uint16_t code) {
  static const CodeMap reverse = buildMap(false);
  const auto it = reverse.find(code);
  return it == reverse.end() ? Key::Unknown : static_cast<Key>(it->second);
}

std::uint64_t macModifierFlag(Key key) noexcept {
  switch (key) {
    case Key::CapsLock: return 0x10000;
    case Key::LeftShift:
    case Key::RightShift: return 0x20000;
    case Key::LeftControl:
    case Key::RightControl: return 0x40000;
    case Key::LeftAlt:
    case Key::RightAlt: return 0x80000;
    case Key::LeftMeta:
    case Key::RightMeta: return 0x100000;
    default: return 0;
  }
}

bool isModifierKey(Key key) noexcept {
  const auto value = static_cast<std::uint16_t>(key);
  return key == Key::CapsLock || (value >= 224 && value <= 231);
}

}  // namespace kestrow::mac

#include "mac/key_codes.h"

#include <array>
#include <cstddef>
#include <unordered_map>

namespace kestrow::mac {
namespace {

// The rows of the key table that have a macOS virtual key code, in key order.
#define KESTROW_MAC_CODE_COUNT(name, hid, mac, xkb) +((mac) >= 0 ? 1 : 0)
constexpr std::size_t kMacCodeCount = 0 KESTROW_KEY_TABLE(KESTROW_MAC_CODE_COUNT);
#undef KESTROW_MAC_CODE_COUNT

constexpr std::array<MacKeyCodePair, kMacCodeCount> buildTable() {
  struct Row {
    Key key;
    int code;
  };
  constexpr Row rows[] = {
#define KESTROW_MAC_ROW(name, hid, mac, xkb) {Key::name, mac},
      KESTROW_KEY_TABLE(KESTROW_MAC_ROW)
#undef KESTROW_MAC_ROW
  };
  std::array<MacKeyCodePair, kMacCodeCount> table{};
  std::size_t next = 0;
  for (const Row& row : rows) {
    if (row.code >= 0) table[next++] = {row.key, static_cast<std::uint16_t>(row.code)};
  }
  return table;
}

constexpr std::array<MacKeyCodePair, kMacCodeCount> kTable = buildTable();
static_assert(kMacCodeCount == 114, "the Mac keyboard has 114 of the keys");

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

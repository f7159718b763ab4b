#include "x11/keysym_unicode.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kestrow::x11 {
namespace {

struct KeysymCodePoint {
  KeysymValue keysym;
  std::uint32_t codePoint;
};

// Generated at configure time from the X protocol headers' keysymdef.h:
// every keysym listed there with an exact Unicode equivalent.
constexpr KeysymCodePoint kLegacyKeysyms[] = {
#include "keysym_unicode_table.inc"
};

// Keysyms of the function block that type a control character.
constexpr std::array<KeysymCodePoint, 8> kControlKeysyms{{
    {0xff08, 0x08},  // BackSpace
    {0xff09, 0x09},  // Tab
    {0xff0d, 0x0a},  // Return types a line feed: what text means by a new line
    {0xff0a, 0x0a},  // Linefeed
    {0xff0d, 0x0d},  // Return
    {0xff1b, 0x1b},  // Escape
    {0xffff, 0x7f},  // Delete
    {0xff8d, 0x0d},  // KP_Enter
}};

constexpr KeysymValue kUnicodeKeysymBase = 0x01000000;

const std::vector<KeysymCodePoint>& byKeysym() {
  static const std::vector<KeysymCodePoint> table = [] {
    std::vector<KeysymCodePoint> sorted(std::begin(kLegacyKeysyms), std::end(kLegacyKeysyms));
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.keysym < b.keysym; });
    return sorted;
  }();
  return table;
}

const std::vector<KeysymCodePoint>& byCodePoint() {
  static const std::vector<KeysymCodePoint> table = [] {
    std::vector<KeysymCodePoint> sorted(std::begin(kLegacyKeysyms), std::end(kLegacyKeysyms));
    // Stable: among several keysyms for one character the header's first wins.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.codePoint < b.codePoint; });
    return sorted;
  }();
  return table;
}

}  // namespace

std::uint32_t codePointForKeysym(KeysymValue keysym) noexcept {
  if (keysym >= kUnicodeKeysymBase + 0x20 && keysym <= kUnicodeKeysymBase + 0x10ffff) {
    return keysym - kUnicodeKeysymBase;
  }
  if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) return keysym;
  for (const auto& entry : kControlKeysyms) {
    if (entry.keysym == keysym && entry.codePoint != 0x0a) return entry.codePoint;
  }
  const auto& table = byKeysym();
  auto found = std::lower_bound(table.begin(), table.end(), keysym,
                                [](const KeysymCodePoint& e, KeysymValue k) { return e.keysym < k; });
  if (found != table.end() && found->keysym == keysym) return found->codePoint;
  return 0;
}

std::vector<KeysymValue> keysymsForCodePoint(std::uint32_t codePoint) {
  std::vector<KeysymValue> keysyms;
  for (const auto& entry : kControlKeysyms) {
    if (entry.codePoint == codePoint) keysyms.push_back(entry.keysym);
  }
  if (!keysyms.empty()) return keysyms;
  if ((codePoint >= 0x20 && codePoint <= 0x7e) || (codePoint >= 0xa0 && codePoint <= 0xff)) {
    keysyms.push_back(codePoint);
  } else {
    const auto& table = byCodePoint();
    auto found = std::lower_bound(
        table.begin(), table.end(), codePoint,
        [](const KeysymCodePoint& e, std::uint32_t c) { return e.codePoint < c; });
    for (; found != table.end() && found->codePoint == codePoint; ++found) {
      keysyms.push_back(found->keysym);
    }
  }
  // Control characters other than the ones above have no key to type them.
  if (codePoint >= 0x20 && codePoint != 0x7f) keysyms.push_back(kUnicodeKeysymBase + codePoint);
  return keysyms;
}

}  // namespace kestrow::x11

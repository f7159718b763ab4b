#include "mac/keystroke_mapping.h"

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "mac/platform.h"

namespace kestrow::mac {
namespace {

using StrokeMap = std::unordered_map<std::uint32_t, KeyStroke>;

struct LayoutMap {
  std::string inputSourceId;
  std::uint32_t keyboardType = 0;
  StrokeMap strokes;
};

struct ModifierPass {
  UInt32 modifierKeyState;
  std::uint64_t flags;
};
// Fewer modifiers first: the first stroke found for a character wins.
constexpr std::array<ModifierPass, 4> kPasses{{{0, 0}, {2, 0x20000}, {8, 0x80000}, {10, 0xA0000}}};
constexpr UInt16 kKeyCodeCount = 128;

bool isHighSurrogate(UniChar u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(UniChar u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Control characters and the private use area carry no printable text, so
// they never get a stroke and are typed on the fallback key instead.
bool isTypeable(std::uint32_t c) { return c >= 0x20 && c != 0x7F && !(c >= 0xE000 && c <= 0xF8FF); }

using IdentifierBuffer = std::array<char, 256>;

// The identifier up to its NUL, or empty when it is missing or too long.
// A view into `buffer`, so that the common case (unchanged layout) copies
// nothing.
std::string_view sourceIdentifier(TISInputSourceRef source, IdentifierBuffer& buffer) {
  auto id = static_cast<CFStringRef>(TISGetInputSourceProperty(source, kTISPropertyInputSourceID));
  if (id == nullptr) return {};
  if (!CFStringGetCString(id, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8)) return {};
  return std::string_view(buffer.data());
}

StrokeMap buildStrokes(TISInputSourceRef source, std::uint32_t keyboardType) {
  StrokeMap strokes;
  auto data = static_cast<CFDataRef>(TISGetInputSourceProperty(source, kTISPropertyUnicodeKeyLayoutData));
  if (data == nullptr) return strokes;
  const auto* layout = reinterpret_cast<const UCKeyboardLayout*>(CFDataGetBytePtr(data));
  for (const auto& pass : kPasses) {
    for (UInt16 code = 0; code < kKeyCodeCount; ++code) {
      UInt32 deadKeyState = 0;
      UniCharCount length = 0;
      std::array<UniChar, 4> units{};
      const OSStatus status = UCKeyTranslate(layout, code, kUCKeyActionDown, pass.modifierKeyState, keyboardType, 0,
                                             &deadKeyState, units.size(), &length, units.data());
      if (status != 0 || deadKeyState != 0) continue;
      std::uint32_t character = 0;
      if (length == 1) {
        character = units[0];
      } else if (length == 2 && isHighSurrogate(units[0]) && isLowSurrogate(units[1])) {
        character = 0x10000 + ((static_cast<std::uint32_t>(units[0]) - 0xD800) << 10) +
                    (static_cast<std::uint32_t>(units[1]) - 0xDC00);
      } else {
        continue;
      }
      if (!isTypeable(character)) continue;
      strokes.try_emplace(character, KeyStroke{code, pass.flags});
    }
  }
  return strokes;
}

}  // namespace

std::optional<KeyStroke> keyStrokeForCharacter(std::uint32_t codePoint) {
  static std::mutex cacheMutex;
  static LayoutMap cache;

  TISInputSourceRef source = TISCopyCurrentKeyboardLayoutInputSource();
  if (source == nullptr) return std::nullopt;
  IdentifierBuffer buffer{};
  const std::string_view id = sourceIdentifier(source, buffer);
  const std::uint32_t keyboardType = LMGetKbdType();

  std::lock_guard lock(cacheMutex);
  // An unreadable identifier can't prove the layout unchanged, so it never
  // counts as current.
  const bool current = !id.empty() && cache.inputSourceId == id && cache.keyboardType == keyboardType;
  if (!current) {
    StrokeMap strokes = buildStrokes(source, keyboardType);
    cache = LayoutMap{std::string(id), keyboardType, std::move(strokes)};
  }
  CFRelease(source);
  const auto it = cache.strokes.find(codePoint);
  if (it == cache.strokes.end()) return std::nullopt;
  return it->second;
}

}  // namespace kestrow::mac

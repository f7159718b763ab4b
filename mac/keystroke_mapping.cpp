#include "mac/keystroke_mapping.h"

#include <array>
#include <cstring>
#include <memory>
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

// The table last built on the main thread. Only the main thread may ask
// the input-source service (it traps elsewhere), so it alone builds and
// replaces the table; other threads read the latest one.
struct TableState {
  std::mutex mutex;
  std::shared_ptr<const LayoutMap> table;  // guarded by mutex
  bool refreshQueued = false;              // guarded by mutex
};

TableState& tableState() {
  static auto* state = new TableState;  // used by main-queue tasks until the process ends
  return *state;
}

// Main thread only: the table of the layout that is current now, rebuilt
// when the layout or keyboard type changed; null without a current layout.
std::shared_ptr<const LayoutMap> refreshOnMainThread() {
  auto& state = tableState();
  // The process learns of a layout change through a notification that the
  // main thread's run loop delivers, and Node never runs that loop: let it
  // deliver what is pending, without waiting, before asking.
  (void)CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
  TISInputSourceRef source = TISCopyCurrentKeyboardLayoutInputSource();
  if (source == nullptr) return nullptr;  // no layout now: nothing, the table stays
  IdentifierBuffer buffer{};
  const std::string_view id = sourceIdentifier(source, buffer);
  const std::uint32_t keyboardType = LMGetKbdType();

  std::lock_guard lock(state.mutex);
  // An unreadable identifier can't prove the layout unchanged, so it never
  // counts as current.
  const bool current = state.table && !id.empty() && state.table->inputSourceId == id &&
                       state.table->keyboardType == keyboardType;
  if (!current) {
    StrokeMap strokes = buildStrokes(source, keyboardType);
    state.table = std::make_shared<const LayoutMap>(LayoutMap{std::string(id), keyboardType, std::move(strokes)});
  }
  CFRelease(source);
  return state.table;
}

void refreshFromMainQueue(void*) {
  {
    std::lock_guard lock(tableState().mutex);
    tableState().refreshQueued = false;
  }
  (void)refreshOnMainThread();
}

// Off the main thread: the latest table, and one request (at most one
// pending) that the main queue refresh it. Never waits for the main queue:
// a plain Node process never runs it, so waiting would hang.
std::shared_ptr<const LayoutMap> latestTable() {
  auto& state = tableState();
  std::lock_guard lock(state.mutex);
  if (!state.refreshQueued) {
    state.refreshQueued = true;
    dispatch_async_f(dispatch_get_main_queue(), nullptr, &refreshFromMainQueue);
  }
  return state.table;
}

bool onMainThread() { return pthread_main_np() != 0; }

}  // namespace

void prepareKeystrokeTable() {
  if (onMainThread())
    (void)refreshOnMainThread();
  else
    (void)latestTable();
}

std::optional<KeyStroke> keyStrokeForCharacter(std::uint32_t codePoint) {
  // Keys whose meaning no layout changes; applications act on the key, and
  // many ignore the text it carries.
  switch (codePoint) {
    case '\n':
    case '\r': return KeyStroke{0x24, 0};  // Return
    case '\t': return KeyStroke{0x30, 0};  // Tab
    case '\b': return KeyStroke{0x33, 0};  // Delete (the backspace key)
    default: break;
  }
  const std::shared_ptr<const LayoutMap> table = onMainThread() ? refreshOnMainThread() : latestTable();
  if (!table) return std::nullopt;
  const auto it = table->strokes.find(codePoint);
  if (it == table->strokes.end()) return std::nullopt;
  return it->second;
}

}  // namespace kestrow::mac

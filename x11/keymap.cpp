#include "x11/keymap.h"

#include "x11/key_codes.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XKBstr.h>
#include "x11/x11_library.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace kestrow::x11 {
namespace {

constexpr unsigned kLockMask = LockMask;
constexpr unsigned kToggleMasks = LockMask | Mod2Mask;

unsigned bitCount(unsigned mask) { return static_cast<unsigned>(std::popcount(mask)); }

// The cheapest modifier set that selects level `level` of `type`: fewest
// bits, and among equals one without Lock (a lock cannot be latched the way
// a shift can without disturbing the user's caps state).
std::optional<unsigned> modifiersForLevel(const XkbKeyTypeRec& type, unsigned level) {
  if (level == 0) return 0u;
  std::optional<unsigned> best;
  for (int i = 0; i < type.map_count; ++i) {
    const XkbKTMapEntryRec& entry = type.map[i];
    if (!entry.active || entry.level != level) continue;
    unsigned mods = entry.mods.mask;
    auto better = [&](unsigned candidate, unsigned current) {
      if (bitCount(candidate) != bitCount(current)) return bitCount(candidate) < bitCount(current);
      return (candidate & kLockMask) == 0 && (current & kLockMask) != 0;
    };
    if (!best || better(mods, *best)) best = mods;
  }
  return best;
}

// A key restored to "nothing" may keep an empty group of NoSymbol entries.
bool hasAnySymbol(XkbDescPtr xkb, int code) {
  const int count = XkbKeyNumSyms(xkb, code);
  const KeySym* syms = XkbKeySymsPtr(xkb, code);
  for (int i = 0; i < count; ++i) {
    if (syms[i] != NoSymbol) return true;
  }
  return false;
}

using XkbDescOwner = std::unique_ptr<XkbDescRec, void (*)(XkbDescPtr)>;

XkbDescOwner ownDescription(XkbDescPtr description) {
  return XkbDescOwner(description, [](XkbDescPtr desc) { XkbFreeKeyboard(desc, 0, True); });
}

// Every key name and alias of the server's keymap, to its keycode.
Result<KeyCodeTable> readKeyNames(X11Connection& connection, XkbDescPtr xkb) {
  if (XkbGetNames(connection.display(), XkbKeyNamesMask | XkbKeyAliasesMask, xkb) != Success ||
      xkb->names == nullptr || xkb->names->keys == nullptr) {
    if (auto alive = connection.ensureAlive(); !alive) return std::move(alive).error();
    return Error::platform("XkbGetNames: the server sent no key names");
  }
  std::unordered_map<std::string, KeycodeValue> keycodesByName;
  const XkbNamesRec& names = *xkb->names;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    const char* raw = names.keys[code].name;
    std::string name(raw, strnlen(raw, XkbKeyNameLength));
    if (!name.empty()) keycodesByName.emplace(name, static_cast<KeycodeValue>(code));
  }
  for (int i = 0; i < names.num_key_aliases && names.key_aliases != nullptr; ++i) {
    const XkbKeyAliasRec& alias = names.key_aliases[i];
    std::string real(alias.real, strnlen(alias.real, XkbKeyNameLength));
    std::string aliasName(alias.alias, strnlen(alias.alias, XkbKeyNameLength));
    auto found = keycodesByName.find(real);
    if (found != keycodesByName.end()) keycodesByName.emplace(aliasName, found->second);
  }
  return KeyCodeTable(keycodesByName);
}

}  // namespace

KeyCodeTable::KeyCodeTable(const std::unordered_map<std::string, KeycodeValue>& keycodesByName) {
  keyByKeycode_.fill(Key::Unknown);
  for (Key key : allKeys()) {
    const auto value = static_cast<std::size_t>(key);
    const std::string_view name = xkbKeyName(key);
    if (name.empty() || value >= keycodeByKey_.size()) continue;
    auto found = keycodesByName.find(std::string(name));
    if (found == keycodesByName.end() || found->second == 0) continue;
    keycodeByKey_[value] = found->second;
    if (keyByKeycode_[found->second] == Key::Unknown) keyByKeycode_[found->second] = key;
  }
}

std::optional<KeycodeValue> KeyCodeTable::keycodeFor(Key key) const noexcept {
  const auto value = static_cast<std::size_t>(key);
  if (value >= keycodeByKey_.size() || keycodeByKey_[value] == 0) return std::nullopt;
  return keycodeByKey_[value];
}

Key KeyCodeTable::keyFor(int keycode) const noexcept {
  if (keycode < 0 || keycode >= static_cast<int>(keyByKeycode_.size())) return Key::Unknown;
  return keyByKeycode_[static_cast<std::size_t>(keycode)];
}

Result<KeyCodeTable> Keymap::readKeyCodes(X11Connection& connection) {
  if (auto alive = connection.ensureAlive(); !alive) return std::move(alive).error();
  XkbDescOwner xkb = ownDescription(XkbGetMap(connection.display(), 0, XkbUseCoreKbd));
  if (!xkb) {
    if (auto alive = connection.ensureAlive(); !alive) return std::move(alive).error();
    return Error::platform("XkbGetMap: the server sent no keyboard description");
  }
  return readKeyNames(connection, xkb.get());
}

std::optional<KeyStroke> chooseStroke(std::span<const KeyStroke> candidates, unsigned currentGroup) {
  const KeyStroke* best = nullptr;
  auto rank = [currentGroup](const KeyStroke& s) {
    return std::tuple(s.group == currentGroup ? 0 : 1, bitCount(s.modifiers), s.level, s.keycode);
  };
  for (const KeyStroke& candidate : candidates) {
    if (best == nullptr || rank(candidate) < rank(*best)) best = &candidate;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

StrokePlan planStroke(const KeyStroke& stroke, std::span<const HeldModifierKey> held,
                      unsigned lockedModifiers, unsigned currentGroup) {
  StrokePlan plan;
  const unsigned wanted = stroke.modifiers;
  unsigned keptHeld = 0;
  for (const HeldModifierKey& key : held) {
    // Caps Lock and Num Lock keys toggle on every press: letting go of one and
    // pressing it again would flip the lock. Their effect is a locked modifier.
    if (key.modifiers == 0 || (key.modifiers & ~kToggleMasks) == 0) continue;
    if ((key.modifiers & ~wanted) != 0) {
      plan.releaseKeys.push_back(key.keycode);
    } else {
      keptHeld |= key.modifiers;
    }
  }
  // A locked modifier matters when it changes the level, and Lock always
  // does: clients upper-case what Lock leaves unconsumed.
  const unsigned relevant = stroke.typeMask | kLockMask;
  plan.unlockModifiers = lockedModifiers & ~wanted & relevant;
  const unsigned keptLocked = lockedModifiers & ~plan.unlockModifiers;
  plan.latchModifiers = wanted & ~(keptHeld | keptLocked);
  if (stroke.group != currentGroup) plan.lockGroup = stroke.group;
  return plan;
}

Result<Keymap> Keymap::read(X11Connection& connection) {
  Display* display = connection.display();
  if (auto alive = connection.ensureAlive(); !alive) return std::move(alive).error();
  XkbDescOwner xkb =
      ownDescription(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
  if (!xkb || xkb->map == nullptr || xkb->map->key_sym_map == nullptr || xkb->map->syms == nullptr) {
    if (auto alive = connection.ensureAlive(); !alive) return std::move(alive).error();
    return Error::platform("XkbGetMap: the server sent no keyboard map");
  }
  auto keyCodes = readKeyNames(connection, xkb.get());
  if (!keyCodes.ok()) return std::move(keyCodes).error();

  Keymap keymap;
  keymap.keyCodes_ = std::move(keyCodes).value();

  // A keymap set by a Wayland compositor's virtual keyboard reaches
  // XWayland without a modifier map (and a server may send a map without
  // types): what is missing is taken as empty, never read.
  const unsigned char* modmap = xkb->map->modmap;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    const auto keycode = static_cast<KeycodeValue>(code);
    const unsigned keyModifiers = modmap != nullptr ? modmap[code] : 0u;
    keymap.modifiersByKeycode_[keycode] = keyModifiers;
    const int groups = XkbKeyNumGroups(xkb.get(), code);
    keymap.groupCount_ = std::max(keymap.groupCount_, static_cast<unsigned>(groups));
    if (!hasAnySymbol(xkb.get(), code) && keyModifiers == 0) {
      keymap.spareKeycodes_.push_back(keycode);
      continue;
    }
    for (int group = 0; group < groups; ++group) {
      if (xkb->map->types == nullptr || XkbKeyKeyTypeIndex(xkb.get(), code, group) >= xkb->map->num_types) continue;
      const XkbKeyTypeRec* type = XkbKeyKeyType(xkb.get(), code, group);
      const int width = XkbKeyGroupWidth(xkb.get(), code, group);
      for (int level = 0; level < width; ++level) {
        const KeySym keysym = XkbKeySymEntry(xkb.get(), code, level, group);
        if (keysym == NoSymbol) continue;
        auto mods = modifiersForLevel(*type, static_cast<unsigned>(level));
        if (!mods) continue;  // no modifier combination reaches this level
        keymap.strokesByKeysym_[static_cast<KeysymValue>(keysym)].push_back(
            KeyStroke{keycode, static_cast<std::uint8_t>(group), static_cast<std::uint8_t>(level),
                      *mods, type->mods.mask});
      }
    }
  }
  // Spares are handed out from the top: low keycodes are the ones layouts fill first.
  std::reverse(keymap.spareKeycodes_.begin(), keymap.spareKeycodes_.end());
  return keymap;
}

std::span<const KeyStroke> Keymap::strokesFor(KeysymValue keysym) const {
  auto found = strokesByKeysym_.find(keysym);
  if (found == strokesByKeysym_.end()) return {};
  return found->second;
}

unsigned Keymap::modifiersOf(KeycodeValue keycode) const { return modifiersByKeycode_[keycode]; }

void Keymap::dropKey(KeycodeValue keycode) {
  for (auto entry = strokesByKeysym_.begin(); entry != strokesByKeysym_.end();) {
    std::erase_if(entry->second, [keycode](const KeyStroke& s) { return s.keycode == keycode; });
    entry = entry->second.empty() ? strokesByKeysym_.erase(entry) : std::next(entry);
  }
}

void Keymap::unbindSpare(KeycodeValue keycode, KeysymValue previous) {
  auto found = strokesByKeysym_.find(previous);
  if (found == strokesByKeysym_.end()) return;
  std::erase_if(found->second, [keycode](const KeyStroke& s) { return s.keycode == keycode; });
  if (found->second.empty()) strokesByKeysym_.erase(found);
}

void Keymap::bindSpare(KeycodeValue keycode, std::uint8_t group, KeysymValue keysym, KeysymValue previous) {
  if (previous != 0) {
    auto found = strokesByKeysym_.find(previous);
    if (found != strokesByKeysym_.end()) {
      std::erase_if(found->second, [keycode](const KeyStroke& s) { return s.keycode == keycode; });
      if (found->second.empty()) strokesByKeysym_.erase(found);
    }
  }
  strokesByKeysym_[keysym].push_back(KeyStroke{keycode, group, 0, 0, 0});  // a one-level group
}

}  // namespace kestrow::x11

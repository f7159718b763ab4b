#include "x11/keyboard_state.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "x11/borrowed_keycodes.h"

// X headers after the core ones: Xlib's macros collide with core names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include "x11/x11_library.h"

namespace kestrow::x11 {
namespace {

// A rebinding waits until the slot's last character is at least this old,
// so that a client handling it late still finds the old symbol there.
// Measured with the tests' observer (an Xlib client decoding through XKB
// notifications), 20 runs of 100 characters over 26 different ones each: at
// 5 ms 19 of 20 runs came out wrong, at 10 ms none on an idle machine but 16
// of 20 with every core busy, at 25 ms 1 of 20 busy, at 50 and 100 ms none.
constexpr auto kSpareReuseAge = std::chrono::milliseconds(100);
// The same grace before the mapping is restored at session end.
constexpr auto kRestoreGrace = std::chrono::milliseconds(100);
// A bound spare unused for this long gets its empty mapping back. Every
// keymap change makes window managers grab their key bindings again (openbox
// took 0.4 s for one give-back, so a window mapped then appeared that late):
// a give-back waits until typing has clearly stopped, not for the next pause
// of a script that types, waits a second and opens a window.
constexpr auto kSpareIdleRestore = std::chrono::seconds(3);
// Keymap and lock notifications are read from the socket at most this often
// while calls follow each other closely (reading costs a system call per
// injected key otherwise); our own changes are known without them.
constexpr auto kPumpInterval = std::chrono::milliseconds(20);
// A call after a pause at least this long always reads them first: a script
// that changes the layout (setxkbmap takes milliseconds) and types at once
// must get the new keymap, not one up to kPumpInterval old.
constexpr auto kCallGapForFreshKeymap = std::chrono::milliseconds(1);
// A spare another client was found holding is not tried again for this
// long, unless the server shows it empty before (it was given back): trying
// it sooner makes a run that needs more keycodes than are free fail again
// and again on keys their holders still type on.
constexpr auto kTakenSkip = std::chrono::seconds(1);
// The pause before a run whose key was taken is planned again, and between
// looks for a keycode given back.
constexpr auto kTakenPause = std::chrono::milliseconds(20);
// How long a character waits for other borrowers to give a keycode back:
// those that type give back what lies beyond their share at once, an idle
// one only after kSpareIdleRestore.
constexpr auto kClaimPatience = kSpareIdleRestore + std::chrono::seconds(2);
// How often a borrower that holds keys reads who else borrows (those waiting
// for a keycode among them), and how often a waiting one makes sure it is
// listed (see borrowed_keycodes.h).
constexpr auto kShareCheckInterval = std::chrono::milliseconds(100);
constexpr auto kWaitAnnounceInterval = std::chrono::milliseconds(200);
// Characters sent in one write at most.
constexpr std::size_t kRunLength = 64;
// How long a rebinding waits for the window that got the slot's last
// character to answer that it handled it.
constexpr auto kRebindPatience = std::chrono::seconds(5);

Error noXkb() { return Error::unsupported("keyboard input: the X server has no XKEYBOARD extension"); }

std::string codePointName(std::uint32_t codePoint) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", codePoint);
  return text;
}

struct EventFilter {
  int xkbEventBase;
};

Bool isKeyboardMappingEvent(Display*, XEvent* event, XPointer arg) {
  const auto* filter = reinterpret_cast<const EventFilter*>(arg);
  return (event->type == filter->xkbEventBase || event->type == MappingNotify) ? True : False;
}

}  // namespace

KeyboardState::KeyboardState(X11Connection& connection, Borrower owner)
    : connection_(connection), claims_(connection.display(), owner), scratch_(nullptr, [](XkbDescRec* desc) {
        if (desc != nullptr) XkbFreeKeyboard(desc, 0, True);
      }), receiverSync_(connection.displayName()) {
  Display* display = connection_.display();
  int opcode = 0;
  int errorBase = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (XkbQueryExtension(display, &opcode, &xkbEventBase_, &errorBase, &major, &minor)) {
    XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                    XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    // Lock changes only: our own latches and held shifts are known here.
    const unsigned long lockDetails = XkbModifierLockMask | XkbGroupLockMask;
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, lockDetails, lockDetails);
    scratch_.reset(XkbGetMap(display, 0, XkbUseCoreKbd));
  } else {
    xkbEventBase_ = -1;
  }
}

Result<void> KeyboardState::ready() {
  if (auto alive = connection_.ensureAlive(); !alive) return alive;
  if (xkbEventBase_ < 0) return noXkb();
  if (!scratch_) return Error::platform("XkbGetMap: the server sent no keyboard description");
  pumpEvents();
  if (keymapStale_ || !keymap_) {
    if (auto loaded = loadKeymap(); !loaded) return loaded;
  }
  return {};
}

Result<void> KeyboardState::loadKeymap() {
  auto keymap = Keymap::read(connection_);
  if (!keymap.ok()) return std::move(keymap).error();
  keymap_ = std::move(keymap).value();
  keymapStale_ = false;
  stateStale_ = true;
  strokeCache_.clear();
  // Spares as the new keymap has them; ours stay ours where the new map
  // still shows our character in its group.
  std::vector<KeycodeValue> free = keymap_->spareKeycodes();  // highest first
  leftToOthers_.clear();
  if (free.size() > 1) {
    leftToOthers_.push_back(free.back());
    free.pop_back();
  }
  // Keys other borrowers hold (by their claims, read after the keymap so
  // that nothing bound in between is missed) are theirs to rebind at any
  // moment: no stroke of ours uses them, and they count as spares another
  // client holds for now. (A claim is made before its key is bound.)
  std::vector<KeycodeValue> othersKeys;
  auto ours = [this](KeycodeValue keycode) {
    return std::any_of(spares_.begin(), spares_.end(), [&](const SpareKey& k) { return k.keycode == keycode && k.claimed; });
  };
  for (const auto& [keycode, claim] : claims_.held(ours)) {
    if (claim.borrower == claims_.self()) continue;
    othersKeys.push_back(keycode);
    keymap_->dropKey(keycode);
  }
  legacyKeys_.clear();
  for (const KeycodeClaims::LegacyEntry& entry : claims_.legacyRecord()) {
    if (std::find(legacyKeys_.begin(), legacyKeys_.end(), entry.keycode) != legacyKeys_.end()) continue;
    legacyKeys_.push_back(entry.keycode);
    keymap_->dropKey(entry.keycode);
  }
  std::vector<SpareKey> keys;
  for (SpareKey& old : spares_) {
    if (!old.borrowed()) {
      releaseClaim(old);
      continue;
    }
    bool still = true;
    for (std::uint8_t group = 0; group < kGroups; ++group) {
      if (old.keysyms[group] == 0) continue;
      auto strokes = keymap_->strokesFor(old.keysyms[group]);
      still = still && std::any_of(strokes.begin(), strokes.end(), [&](const KeyStroke& s) {
                return s.keycode == old.keycode && s.group == group;
              });
    }
    if (still) {
      keys.push_back(old);
    } else {
      releaseClaim(old);  // someone changed it: not ours any more
    }
  }
  for (KeycodeValue code : free) {
    if (std::none_of(keys.begin(), keys.end(), [code](const SpareKey& k) { return k.keycode == code; })) {
      keys.push_back(SpareKey{code, {}, {}, 0, std::nullopt});
    }
  }
  const auto now = std::chrono::steady_clock::now();
  for (KeycodeValue code : othersKeys) {
    if (std::none_of(keys.begin(), keys.end(), [code](const SpareKey& k) { return k.keycode == code; }) &&
        std::find(leftToOthers_.begin(), leftToOthers_.end(), code) == leftToOthers_.end()) {
      keys.push_back(SpareKey{code, {}, {}, 0, now});
    }
  }
  spares_ = std::move(keys);
  return {};
}

KeyboardState::SpareKey* KeyboardState::borrowedKey(KeycodeValue keycode) {
  for (SpareKey& key : spares_) {
    if (key.keycode == keycode && key.borrowed()) return &key;
  }
  return nullptr;
}

void KeyboardState::forgetGroup(SpareKey& key, std::uint8_t group) {
  if (key.keysyms[group] == 0) return;
  if (keymap_) keymap_->unbindSpare(key.keycode, key.keysyms[group]);
  std::erase_if(strokeCache_, [&](const auto& entry) {
    return entry.second.keycode == key.keycode && entry.second.group == group;
  });
  key.keysyms[group] = 0;
}

void KeyboardState::forget(SpareKey& key) {
  for (std::uint8_t group = kGroups; group-- > 0;) forgetGroup(key, group);
  key.retiring = false;
  releaseClaim(key);
}

void KeyboardState::releaseClaim(SpareKey& key) {
  if (!key.claimed) return;
  key.claimed = false;
  if (!connection_.lost()) claims_.release(key.keycode);
}

void KeyboardState::noticeMapChange(int first, int count) {
  for (int code = first; code < first + count && code < 256; ++code) {
    const auto keycode = static_cast<KeycodeValue>(code);
    const bool spare = std::any_of(spares_.begin(), spares_.end(),
                                   [keycode](const SpareKey& k) { return k.keycode == keycode; }) ||
                       std::find(leftToOthers_.begin(), leftToOthers_.end(), keycode) != leftToOthers_.end();
    // A key of the keymap itself changed: someone remapped it. Changes of
    // spare keys are ours or another borrower's: claims and keystrokes on
    // borrowed keys check the server's mapping first, so they need no
    // reading here.
    if (!spare) keymapStale_ = true;
  }
}

void KeyboardState::pumpEvents() {
  const auto now = std::chrono::steady_clock::now();
  const bool inBurst = now - lastCall_ < kCallGapForFreshKeymap;
  lastCall_ = now;
  if (inBurst && now - lastPump_ < kPumpInterval && keymap_) return;
  lastPump_ = now;
  Display* display = connection_.display();
  EventFilter filter{xkbEventBase_};
  XEvent event;
  while (XCheckIfEvent(display, &event, isKeyboardMappingEvent, reinterpret_cast<XPointer>(&filter))) {
    if (event.type != xkbEventBase_) continue;  // core MappingNotify: the XKB one says more
    const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
    switch (xkb.any.xkb_type) {
      case XkbStateNotify:
        stateStale_ = true;
        break;
      case XkbNewKeyboardNotify:
        keymapStale_ = true;
        break;
      case XkbMapNotify: {
        const XkbMapNotifyEvent& map = xkb.map;
        const unsigned keyKinds = XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask | XkbKeyBehaviorsMask |
                                  XkbVirtualModMapMask | XkbExplicitComponentsMask;
        if ((map.changed & ~keyKinds) != 0) keymapStale_ = true;
        if (map.changed & XkbKeySymsMask) noticeMapChange(map.first_key_sym, map.num_key_syms);
        if (map.changed & XkbKeyActionsMask) noticeMapChange(map.first_key_act, map.num_key_acts);
        break;
      }
      default:
        break;
    }
  }
}

Result<void> KeyboardState::refreshState() {
  XkbStateRec state{};
  if (XkbGetState(connection_.display(), XkbUseCoreKbd, &state) != Success) {
    if (auto alive = connection_.ensureAlive(); !alive) return alive;
    return Error::platform("XkbGetState failed");
  }
  lockedModifiers_ = state.locked_mods;
  lockedGroup_ = static_cast<unsigned>(state.locked_group);
  currentGroup_ = state.group;
  stateStale_ = false;
  return {};
}

Result<KeycodeValue> KeyboardState::keycodeFor(Key key) {
  if (auto ok = ready(); !ok) return std::move(ok).error();
  auto keycode = keymap_->keyCodes().keycodeFor(key);
  if (!keycode) return Error::unmappableInput(toString(key));
  return *keycode;
}

Result<void> KeyboardState::sendKey(KeycodeValue keycode, bool down) {
  // A Caps Lock or group key changes locks; an XkbGetState before the next character tells.
  if (keymap_ && keymap_->modifiersOf(keycode) != 0) stateStale_ = true;
  using Kind = X11Connection::FakeInput::Kind;
  return connection_.sendFakeInput({down ? Kind::KeyDown : Kind::KeyUp, keycode});
}

bool KeyboardState::readKeys(KeycodeValue first, KeycodeValue last) {
  XkbMapChangesRec wanted{};
  wanted.changed = XkbKeySymsMask;
  wanted.first_key_sym = first;
  wanted.num_key_syms = static_cast<unsigned char>(last - first + 1);
  return XkbGetMapChanges(connection_.display(), scratch_.get(), &wanted) == Success && scratch_->map != nullptr &&
         scratch_->map->key_sym_map != nullptr;
}

bool KeyboardState::isEmptyKey(KeycodeValue keycode) const {
  XkbDescRec* xkb = scratch_.get();
  const int count = XkbKeyNumSyms(xkb, keycode);
  const KeySym* syms = XkbKeySymsPtr(xkb, keycode);
  return std::all_of(syms, syms + count, [](KeySym s) { return s == NoSymbol; });
}

bool KeyboardState::carriesExactly(KeycodeValue keycode, const std::array<KeysymValue, kGroups>& groups) const {
  XkbDescRec* xkb = scratch_.get();
  const auto wanted = static_cast<int>(std::find(groups.begin(), groups.end(), 0) - groups.begin());
  if (wanted == 0 || XkbKeyNumGroups(xkb, keycode) != wanted) return false;
  // Bound through the core protocol the key has two levels, both ours.
  if (coreMapping_) return XkbKeySymEntry(xkb, keycode, 0, 0) == groups[0];
  // The scratch description has no key types: widths come from the key.
  const int width = XkbKeyGroupsWidth(xkb, keycode);
  for (int group = 0; group < wanted; ++group) {
    for (int level = 0; level < width; ++level) {
      const KeySym sym = XkbKeySymEntry(xkb, keycode, level, group);
      if (level == 0 ? sym != groups[static_cast<std::size_t>(group)] : sym != NoSymbol) return false;
    }
  }
  return true;
}

void KeyboardState::writeKey(KeycodeValue keycode, std::span<const KeysymValue> groups) {
  stageKey(keycode, groups);
  commitKeys();
}

void KeyboardState::stageKey(KeycodeValue keycode, std::span<const KeysymValue> groups) {
  // Our groups are one-level: Shift and the other level modifiers leave the
  // character alone. No groups at all is how an empty keycode looks.
  XkbDescRec* xkb = scratch_.get();
  const auto count = static_cast<int>(std::min<std::size_t>(groups.size(), XkbNumKbdGroups));
  KeySym* syms = XkbResizeKeySyms(xkb, keycode, count);
  if (syms == nullptr) return;  // out of memory: the checked request reports nothing, the check below fails
  XkbSymMapRec& map = xkb->map->key_sym_map[keycode];
  for (int group = 0; group < XkbNumKbdGroups; ++group) map.kt_index[group] = XkbOneLevelIndex;
  for (int group = 0; group < count; ++group) syms[group] = groups[static_cast<std::size_t>(group)];
  map.group_info = static_cast<unsigned char>(XkbSetNumGroups(0, count));
  map.width = count > 0 ? 1 : 0;
  staged_.push_back(keycode);
}

void KeyboardState::commitKeys() {
  std::sort(staged_.begin(), staged_.end());
  staged_.erase(std::unique(staged_.begin(), staged_.end()), staged_.end());
  if (coreMapping_) {
    // The character on both levels: from one keysym the server would make
    // a letter's other case the first level; from two equal ones it makes
    // a plain two-level key that types the character with or without Shift.
    for (KeycodeValue keycode : staged_) {
      const KeySym sym = XkbKeyNumSyms(scratch_.get(), keycode) > 0 ? XkbKeySymEntry(scratch_.get(), keycode, 0, 0) : NoSymbol;
      KeySym both[2] = {sym, sym};
      XChangeKeyboardMapping(connection_.display(), keycode, 2, both, 1);
    }
    staged_.clear();
    return;
  }
  // One request, one notification to every client, however many keys: the
  // keys in between go back as they were just read. Not a key another
  // borrower may change meanwhile, though (no grab holds them still): the
  // change is cut in two around such a key.
  std::size_t at = 0;
  while (at < staged_.size()) {
    const KeycodeValue first = staged_[at];
    KeycodeValue last = first;
    while (++at < staged_.size()) {
      bool clear = true;
      for (int between = last + 1; between < staged_[at] && clear; ++between) {
        clear = !othersMayChange(static_cast<KeycodeValue>(between));
      }
      if (!clear) break;
      last = staged_[at];
    }
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = first;
    changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
    XkbChangeMap(connection_.display(), scratch_.get(), &changes);
  }
  staged_.clear();
}

bool KeyboardState::othersMayChange(KeycodeValue keycode) const {
  if (std::find(leftToOthers_.begin(), leftToOthers_.end(), keycode) != leftToOthers_.end() ||
      std::find(legacyKeys_.begin(), legacyKeys_.end(), keycode) != legacyKeys_.end()) {
    return true;
  }
  return std::any_of(spares_.begin(), spares_.end(), [keycode](const SpareKey& k) { return k.keycode == keycode && !k.claimed; });
}

bool KeyboardState::carriesOnly(KeycodeValue keycode, std::span<const KeysymValue> keysyms) const {
  XkbDescRec* xkb = scratch_.get();
  const int count = XkbKeyNumSyms(xkb, keycode);
  const KeySym* syms = XkbKeySymsPtr(xkb, keycode);
  return std::all_of(syms, syms + count, [&](KeySym s) {
    return s == NoSymbol || std::find(keysyms.begin(), keysyms.end(), static_cast<KeysymValue>(s)) != keysyms.end();
  });
}

Result<std::optional<KeyStroke>> KeyboardState::strokeForCodePoint(std::uint32_t codePoint, bool mayWait,
                                                                   std::vector<PendingClaim>& pending) {
  if (strokeCacheGroup_ != currentGroup_) {
    strokeCache_.clear();
    strokeCacheGroup_ = currentGroup_;
  }
  if (auto cached = strokeCache_.find(codePoint); cached != strokeCache_.end()) {
    if (!retiring(cached->second.keycode)) return std::optional<KeyStroke>(cached->second);
    strokeCache_.erase(cached);
  }
  std::vector<KeysymValue> keysyms = keysymsForCodePoint(codePoint);
  if (keysyms.empty()) return Error::unmappableInput("character " + codePointName(codePoint));
  std::vector<KeyStroke> candidates;
  for (KeysymValue keysym : keysyms) {
    auto strokes = keymap_->strokesFor(keysym);
    for (const KeyStroke& stroke : strokes) {
      if (!retiring(stroke.keycode)) candidates.push_back(stroke);
    }
  }
  if (auto stroke = chooseStroke(candidates, currentGroup_)) {
    strokeCache_.emplace(codePoint, *stroke);
    return std::optional<KeyStroke>(*stroke);
  }
  auto bound = bindSpare(keysyms.front(), mayWait, pending);
  if (bound.ok() && bound->has_value()) strokeCache_.emplace(codePoint, **bound);
  return bound;
}

std::size_t KeyboardState::share() const {
  return std::max<std::size_t>(1, spares_.size() / std::max<std::size_t>(1, borrowers_));
}

bool KeyboardState::retiring(KeycodeValue keycode) const {
  return std::any_of(spares_.begin(), spares_.end(),
                     [&](const SpareKey& k) { return k.keycode == keycode && k.retiring && k.borrowed(); });
}

void KeyboardState::countBorrowers() {
  std::size_t others = otherHolders_.size();
  for (const Borrower& listed : listedBorrowers_) {
    if (std::find(otherHolders_.begin(), otherHolders_.end(), listed) == otherHolders_.end()) ++others;
  }
  borrowers_ = 1 + others;
  std::size_t held = 0;
  std::size_t retiringNow = 0;
  for (const SpareKey& key : spares_) {
    held += key.borrowed() ? 1 : 0;
    retiringNow += key.borrowed() && key.retiring ? 1 : 0;
  }
  if (held <= share()) {
    for (SpareKey& key : spares_) key.retiring = false;
    return;
  }
  // The least recently used keys beyond the share retire: their characters
  // go to the keys we keep as they come, and the keys fall idle.
  for (std::size_t wanted = held - share(); retiringNow < wanted; ++retiringNow) {
    SpareKey* oldest = nullptr;
    for (SpareKey& key : spares_) {
      if (!key.borrowed() || key.retiring || key.pinned != 0) continue;
      if (oldest == nullptr || key.lastUse() < oldest->lastUse()) oldest = &key;
    }
    if (oldest == nullptr) break;
    oldest->retiring = true;
    std::erase_if(strokeCache_, [&](const auto& entry) { return entry.second.keycode == oldest->keycode; });
  }
}

void KeyboardState::checkBorrowers(std::chrono::steady_clock::time_point now) {
  if (now - lastShareCheck_ < kShareCheckInterval) return;
  if (std::none_of(spares_.begin(), spares_.end(), [](const SpareKey& k) { return k.borrowed(); })) {
    listedBorrowers_.clear();
    return;
  }
  lastShareCheck_ = now;
  listedBorrowers_ = claims_.borrowers();
  countBorrowers();
  if (std::any_of(spares_.begin(), spares_.end(), [](const SpareKey& k) { return k.borrowed() && k.retiring; })) {
    giveBackBeyondShare();
  }
}

void KeyboardState::markBorrowing(bool waiting) {
  if (connection_.lost()) return;
  claims_.markBorrowing(waiting || std::any_of(spares_.begin(), spares_.end(), [](const SpareKey& k) { return k.borrowed(); }));
}

KeyboardState::Slot KeyboardState::chooseSlot(std::chrono::steady_clock::time_point now) {
  Slot nextGroup;
  Slot freeKey;
  Slot oldestOwn;
  std::size_t held = 0;
  for (SpareKey& key : spares_) {
    if (key.borrowed()) {
      ++held;
      if (key.retiring) continue;
      const std::size_t groups = key.groupCount();
      if (groups < kGroups && !coreMapping_ && nextGroup.key == nullptr) nextGroup = Slot{&key, static_cast<std::uint8_t>(groups)};
      for (std::uint8_t group = 0; group < groups; ++group) {
        if ((key.pinned & (1u << group)) != 0) continue;
        if (oldestOwn.key == nullptr || key.lastUsed[group] < oldestOwn.key->lastUsed[oldestOwn.group]) {
          oldestOwn = Slot{&key, group};
        }
      }
    } else if (freeKey.key == nullptr && !(key.takenAt && now - *key.takenAt < kTakenSkip)) {
      freeKey = Slot{&key, 0};  // highest free keycode first
    }
  }
  // A free keycode within our share first (its one group is what every
  // client reads right), then a further group of a key we hold (no keycode
  // taken from other borrowers), then the least recently used of ours.
  if (freeKey.key != nullptr && held < share()) return freeKey;
  if (nextGroup.key != nullptr) return nextGroup;
  if (oldestOwn.key != nullptr) return oldestOwn;
  return freeKey;
}

void KeyboardState::probeTakenKeys() {
  // The keys others gave back become candidates again.
  for (SpareKey& key : spares_) {
    if (key.takenAt && readKeys(key.keycode, key.keycode) && isEmptyKey(key.keycode)) key.takenAt.reset();
  }
}

Result<std::optional<KeyStroke>> KeyboardState::bindSpare(KeysymValue keysym, bool mayWait,
                                                          std::vector<PendingClaim>& pending) {
  Display* display = connection_.display();
  if (spares_.empty()) {
    return Error::unmappableInput(codePointName(codePointForKeysym(keysym)) +
                                  ": no key carries it and the keymap has no free keycode");
  }
  const auto deadline = std::chrono::steady_clock::now() + kClaimPatience;
  // While waiting, the other borrowers are told, so that they shrink to
  // their share (checked again now and then); once we stop, the mark stays
  // only if we hold keys.
  std::optional<std::chrono::steady_clock::time_point> announced;
  struct StopWaiting {
    KeyboardState& state;
    bool waited = false;
    ~StopWaiting() {
      if (waited) state.markBorrowing();
    }
  } stopWaiting{*this};
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    Slot slot = chooseSlot(now);
    if (slot.key == nullptr) {
      // Every slot of ours carries a character of the pending run, or every
      // free keycode is another borrower's (they give keycodes back when
      // idle or beyond their share).
      const bool runHolds = std::any_of(spares_.begin(), spares_.end(), [](const SpareKey& k) { return k.pinned != 0; });
      if (runHolds) return std::optional<KeyStroke>();
      if (now >= deadline) {
        return Error::unmappableInput(codePointName(codePointForKeysym(keysym)) +
                                      ": no key carries it and every free keycode is in use by other clients");
      }
      if (!announced || now - *announced >= kWaitAnnounceInterval) {
        if (announced) (void)claims_.borrowers();
        markBorrowing(true);
        stopWaiting.waited = true;
        announced = now;
      }
      XSync(display, False);
      std::this_thread::sleep_for(kTakenPause);
      probeTakenKeys();
      continue;
    }
    SpareKey& key = *slot.key;
    if (key.keysyms[slot.group] != 0) {
      auto age = now - key.lastUsed[slot.group];
      const bool unconfirmed = unconfirmedSince(key.lastUsed[slot.group]);
      if (age < kSpareReuseAge || unconfirmed) {
        if (!mayWait) return std::optional<KeyStroke>();
        XSync(display, False);
        if (age < kSpareReuseAge) std::this_thread::sleep_for(kSpareReuseAge - age);
        // The window that got the slot's last character must have read it
        // before the slot carries another (bounded: a hung window must not
        // stop typing for good).
        if (unconfirmed && !confirmReceivers(std::chrono::steady_clock::now() + kRebindPatience)) receivers_.clear();
      }
    }
    // Bound here at once; the server is told with the rest of the run's
    // claims (claimPending), before any of the run is sent.
    if (std::none_of(pending.begin(), pending.end(), [&](const PendingClaim& c) { return c.key == &key; })) {
      pending.push_back(PendingClaim{&key, key.keysyms});
    }
    const KeysymValue previous = key.keysyms[slot.group];
    forgetGroup(key, slot.group);
    keymap_->bindSpare(key.keycode, slot.group, keysym, previous);
    key.keysyms[slot.group] = keysym;
    key.lastUsed[slot.group] = std::chrono::steady_clock::now();
    key.takenAt.reset();
    return std::optional<KeyStroke>(KeyStroke{key.keycode, slot.group, 0, 0, 0});
  }
}

Result<bool> KeyboardState::claimPending(std::span<const PendingClaim> pending) {
  // No server grab: first the claims (outside checked(): a dead borrower's
  // window answers with an error), then the keymap change.
  struct Change {
    SpareKey* key = nullptr;
    const PendingClaim* pending = nullptr;  // null: a dead borrower's key, given back
    std::vector<KeysymValue> deadKeysyms;   // what a dead holder's claim said the key carries
  };
  std::vector<Change> changes;
  std::vector<SpareKey*> taken;
  std::vector<Borrower> liveOthers;
  std::vector<std::pair<Borrower, bool>> known;
  auto alive = [&](const Borrower& borrower) {
    for (const auto& [b, live] : known) {
      if (b == borrower) return live;
    }
    const bool live = claims_.alive(borrower);
    known.emplace_back(borrower, live);
    return live;
  };
  auto pendingFor = [&](const SpareKey& key) -> const PendingClaim* {
    for (const PendingClaim& claim : pending) {
      if (claim.key == &key) return &claim;
    }
    return nullptr;
  };
  auto keysymsOf = [](const std::array<KeysymValue, kGroups>& groups, std::vector<KeysymValue> into) {
    for (KeysymValue sym : groups) {
      if (sym != 0 && std::find(into.begin(), into.end(), sym) == into.end()) into.push_back(sym);
    }
    return into;
  };
  {
    std::vector<KeycodeValue> unclaimed;
    for (const SpareKey& key : spares_) {
      if (!key.claimed) unclaimed.push_back(key.keycode);
    }
    claims_.prepare(unclaimed);
  }
  for (SpareKey& key : spares_) {
    const PendingClaim* claim = pendingFor(key);
    if (key.claimed) {
      // Ours already: the record says what it carries now and next, before
      // the keymap says the latter.
      if (claim != nullptr) {
        claims_.rewrite(key.keycode, keysymsOf(key.keysyms, keysymsOf(claim->before, {})));
        changes.push_back(Change{&key, claim, {}});
      }
      continue;
    }
    // Every spare we do not hold is read: who holds it, and how many
    // borrowers share the spares.
    const KeycodeClaims::Holder holder = claims_.holder(key.keycode);
    if (holder.claim && holder.claim->borrower == claims_.self()) {
      // Ours already, though not known here (a keymap change that failed,
      // a read-back that did): the key may carry what the record says.
      key.claimed = true;
      if (claim != nullptr) claims_.rewrite(key.keycode, keysymsOf(key.keysyms, holder.claim->keysyms));
      changes.push_back(Change{&key, claim, holder.claim->keysyms});
      continue;
    }
    if (holder.unreadable) {
      if (claim != nullptr) taken.push_back(&key);
      continue;
    }
    if (holder.claim && alive(holder.claim->borrower)) {
      if (std::find(liveOthers.begin(), liveOthers.end(), holder.claim->borrower) == liveOthers.end()) {
        liveOthers.push_back(holder.claim->borrower);
      }
      if (claim != nullptr) taken.push_back(&key);
      continue;
    }
    // Free, or its holder is gone (a process killed while this one runs):
    // ours if our claim is the one that succeeds.
    const Borrower predecessor = holder.claim ? holder.claim->borrower : Borrower{};
    std::vector<KeysymValue> deadKeysyms = holder.claim ? holder.claim->keysyms : std::vector<KeysymValue>{};
    if (claim == nullptr && predecessor.none()) continue;
    const std::vector<KeysymValue> recorded = claim != nullptr ? keysymsOf(key.keysyms, deadKeysyms) : deadKeysyms;
    if (!claims_.claim(key.keycode, predecessor, recorded)) {
      if (claim != nullptr) taken.push_back(&key);
      continue;
    }
    key.claimed = true;
    changes.push_back(Change{&key, claim, std::move(deadKeysyms)});
  }
  otherHolders_ = std::move(liveOthers);
  countBorrowers();

  KeycodeValue low = 255;
  KeycodeValue high = 0;
  for (const Change& change : changes) {
    low = std::min(low, change.key->keycode);
    high = std::max(high, change.key->keycode);
  }
  std::vector<SpareKey*> given;  // dead borrowers' keys emptied, to release after the change
  Result<void> changed;
  if (!changes.empty()) {
    changed = connection_.checked("XkbSetMap", [&] {
      // Free means empty on the server now, still showing what we wrote, or
      // (a dead holder's) showing nothing but what its claim recorded.
      const bool read = readKeys(low, high);
      for (const Change& change : changes) {
        SpareKey& key = *change.key;
        bool free = false;
        if (read) {
          if (change.pending != nullptr && change.pending->before[0] != 0) {
            free = carriesExactly(key.keycode, change.pending->before);
          } else {
            free = isEmptyKey(key.keycode) || (!change.deadKeysyms.empty() && carriesOnly(key.keycode, change.deadKeysyms));
          }
        }
        if (!free) {
          taken.push_back(&key);
        } else if (change.pending != nullptr) {
          stageKey(key.keycode, std::span(key.keysyms.data(), key.groupCount()));
        } else {
          if (!isEmptyKey(key.keycode)) stageKey(key.keycode, {});
          given.push_back(&key);
        }
      }
      if (!staged_.empty()) commitKeys();
    });
  }
  // Checked: a refused change must fail the call rather than type whatever
  // the key carried before.
  if (!changed) {
    staged_.clear();
    // The records stay: whatever the keys carry now, a later claim of ours
    // (or, once we are gone, the next session) finds them and gives it back.
    for (const Change& change : changes) change.key->claimed = false;
    if (coreMapping_ || changed.error().message.find("BadValue") == std::string::npos) {
      for (const PendingClaim& claim : pending) forget(*claim.key);
      return std::move(changed).error();
    }
    // XWayland refuses XKB key changes with BadValue but takes core ones:
    // from now on keys are bound that way, and this run is planned again.
    coreMapping_ = true;
    for (const PendingClaim& claim : pending) forget(*claim.key);
    return false;
  }
  for (SpareKey* key : given) {
    releaseClaim(*key);
    key->takenAt.reset();
  }
  if (!changes.empty()) afterKeymapChange();
  const auto now = std::chrono::steady_clock::now();
  bool runTaken = false;
  for (SpareKey* key : taken) {
    // Someone else holds it now.
    runTaken = runTaken || pendingFor(*key) != nullptr;
    forget(*key);
    key->takenAt = now;
  }
  markBorrowing();
  (void)connection_.flush();
  return !runTaken;
}

void KeyboardState::giveBackBeyondShare() {
  const auto now = std::chrono::steady_clock::now();
  std::size_t held = 0;
  for (const SpareKey& key : spares_) held += key.borrowed() ? 1 : 0;
  std::vector<SpareKey*> giving;
  // Retiring keys go first, and alone while there are any: the others are
  // the ones kept in use.
  const bool anyRetiring = std::any_of(spares_.begin(), spares_.end(), [](const SpareKey& k) { return k.borrowed() && k.retiring; });
  while (held > share()) {
    SpareKey* oldest = nullptr;
    for (SpareKey& key : spares_) {
      if (!key.borrowed() || (anyRetiring && !key.retiring) || key.pinned != 0 || now - key.lastUse() < kSpareReuseAge ||
          unconfirmedSince(key.lastUse()) || std::find(giving.begin(), giving.end(), &key) != giving.end()) {
        continue;
      }
      if (oldest == nullptr || key.lastUse() < oldest->lastUse()) oldest = &key;
    }
    if (oldest == nullptr) break;
    giving.push_back(oldest);
    --held;
  }
  if (!giving.empty()) restoreKeys(giving);
}

void KeyboardState::restoreKey(SpareKey& key) { restoreKeys({&key}); }

void KeyboardState::restoreKeys(const std::vector<SpareKey*>& keys) {
  if (keys.empty()) return;
  KeycodeValue low = 255;
  KeycodeValue high = 0;
  for (const SpareKey* key : keys) {
    low = std::min(low, key->keycode);
    high = std::max(high, key->keycode);
  }
  // The keymap first, then the claims: whoever claims a key next finds it empty.
  const Result<void> restored = connection_.checked("XkbSetMap", [&] {
    // Only keys that still carry our characters: someone may have taken one over.
    if (readKeys(low, high)) {
      for (const SpareKey* key : keys) {
        if (carriesExactly(key->keycode, key->keysyms)) stageKey(key->keycode, {});
      }
    }
    if (!staged_.empty()) commitKeys();
  });
  staged_.clear();
  for (SpareKey* key : keys) {
    // Not given back (refused, or the server stopped answering): still
    // claimed, so that the next session gives it back.
    const bool claimed = key->claimed;
    if (!restored.ok()) key->claimed = false;
    forget(*key);
    if (!restored.ok()) key->claimed = claimed;
  }
  afterKeymapChange();
  markBorrowing();
  (void)connection_.flush();  // the claims' removal: others may take the keys now
}

std::optional<std::chrono::steady_clock::time_point> KeyboardState::nextIdleRestore() const {
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const SpareKey& key : spares_) {
    if (!key.borrowed()) continue;
    const auto due = std::max(key.lastUse() + kSpareIdleRestore, retryGiveBackAt_);
    if (!next || due < *next) next = due;
  }
  return next;
}

void KeyboardState::noteReceiver(std::chrono::steady_clock::time_point sent) {
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(connection_.display(), &focus, &revert);
  const unsigned long client = receiverSync_.pingableClientOf(focus);
  if (client == 0) return;
  for (Receiver& receiver : receivers_) {
    if (receiver.client == client) {
      receiver.lastSent = sent;
      return;
    }
  }
  receivers_.push_back(Receiver{client, sent});
}

void KeyboardState::afterKeymapChange() {
  if (connection_.lost()) return;
  // Qt (xkbcommon) reads keymap and state from the server when it handles
  // the first key after a change, and decodes that key with them: the key
  // must not be one of ours sent with a latch or a group of its own.
  // Only for a window that can say when it handled it (ping); others are
  // not sent a keystroke that is no character.
  auto empty = [](const SpareKey& k) { return !k.borrowed() && !k.takenAt; };
  if (std::none_of(spares_.begin(), spares_.end(), empty)) return;
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(connection_.display(), &focus, &revert);
  if (receiverSync_.pingableClientOf(focus) == 0) return;
  // The key is claimed for the moment of the keystroke and found still empty
  // on the server: another borrower binding a character of its own to it in
  // between would have it typed here. Given up again right after.
  constexpr int kTries = 3;
  int tries = 0;
  for (SpareKey& key : spares_) {
    if (!empty(key)) continue;
    if (tries++ == kTries) return;
    const KeycodeValue keycode = key.keycode;
    if (!claims_.claim(keycode, Borrower{}, {})) {
      key.takenAt = std::chrono::steady_clock::now();
      continue;
    }
    bool sent = false;
    if (readKeys(keycode, keycode) && isEmptyKey(keycode)) {
      using Kind = X11Connection::FakeInput::Kind;
      const X11Connection::FakeInput stroke[] = {{Kind::KeyDown, keycode}, {Kind::KeyUp, keycode}};
      sent = connection_.sendFakeInput(stroke).ok();
    }
    claims_.release(keycode);
    if (!sent) continue;
    noteReceiver(std::chrono::steady_clock::now());
    refreshPending_ = true;
    return;
  }
}

bool KeyboardState::unconfirmedSince(std::chrono::steady_clock::time_point sent) const {
  return std::any_of(receivers_.begin(), receivers_.end(), [&](const Receiver& r) { return r.lastSent >= sent; });
}

bool KeyboardState::confirmReceivers(std::chrono::steady_clock::time_point deadline) {
  if (receivers_.empty()) return true;
  // The keystrokes must have been processed before the pings go out on the
  // other connection.
  XSync(connection_.display(), False);
  std::vector<unsigned long> clients;
  for (const Receiver& receiver : receivers_) clients.push_back(receiver.client);
  if (!receiverSync_.confirm(clients, deadline)) return false;
  receivers_.clear();
  return true;
}

std::optional<KeyboardState::GiveBack> KeyboardState::idleGiveBack(std::chrono::steady_clock::time_point now) {
  if (connection_.lost() || now < retryGiveBackAt_) return std::nullopt;
  if (std::none_of(spares_.begin(), spares_.end(), [&](const SpareKey& k) {
        return k.borrowed() && k.pinned == 0 && now - k.lastUse() >= kSpareIdleRestore;
      })) {
    return std::nullopt;
  }
  GiveBack plan;
  for (const Receiver& receiver : receivers_) plan.clients.push_back(receiver.client);
  if (!plan.clients.empty()) XSync(connection_.display(), False);
  plan.sentBy = std::chrono::steady_clock::now();
  return plan;
}

void KeyboardState::finishGiveBack(const GiveBack& plan, bool confirmed) {
  if (connection_.lost()) return;
  const auto now = std::chrono::steady_clock::now();
  if (!confirmed) {
    // A window still busy with our keystrokes: the keys stay bound for now.
    retryGiveBackAt_ = now + kSpareIdleRestore;
    return;
  }
  std::erase_if(receivers_, [&](const Receiver& r) {
    return r.lastSent <= plan.sentBy &&
           std::find(plan.clients.begin(), plan.clients.end(), r.client) != plan.clients.end();
  });
  std::vector<SpareKey*> idle;
  for (SpareKey& key : spares_) {
    if (key.borrowed() && key.pinned == 0 && now - key.lastUse() >= kSpareIdleRestore && !unconfirmedSince(key.lastUse())) {
      idle.push_back(&key);
    }
  }
  restoreKeys(idle);
}

void KeyboardState::restoreAll(std::chrono::steady_clock::time_point deadline) {
  if (connection_.lost()) return;
  if (std::none_of(spares_.begin(), spares_.end(), [](const SpareKey& k) { return k.borrowed(); })) return;
  XSync(connection_.display(), False);
  auto sinceLastUse = std::chrono::steady_clock::now() - lastSpareUse_;
  if (sinceLastUse < kRestoreGrace) std::this_thread::sleep_for(kRestoreGrace - sinceLastUse);
  // A window that has not handled our last characters yet would read them
  // off a keymap without them: those keys are left bound to the next session.
  if (!confirmReceivers(deadline)) return;
  std::vector<SpareKey*> bound;
  for (SpareKey& key : spares_) {
    if (key.borrowed()) bound.push_back(&key);
  }
  restoreKeys(bound);
  XSync(connection_.display(), False);
}

void KeyboardState::restoreOrphans() {
  if (connection_.lost() || !scratch_) return;
  // Dead borrowers' entries leave the list of borrowers.
  (void)claims_.borrowers();
  // Keys whose holder is gone: ours once our claim succeeds theirs, then
  // emptied when they carry nothing but what the claim recorded.
  std::vector<std::pair<KeycodeValue, std::vector<KeysymValue>>> orphans;
  for (auto& [keycode, claim] : claims_.held()) {
    if (claim.borrower == claims_.self() || claims_.alive(claim.borrower)) continue;
    if (claims_.claim(keycode, claim.borrower, claim.keysyms)) orphans.emplace_back(keycode, std::move(claim.keysyms));
  }
  // The previous release's record, once none of its owners is alive.
  std::vector<KeycodeClaims::LegacyEntry> legacy = claims_.legacyRecord();
  const bool legacyDead = !legacy.empty() && !claims_.anyLegacyOwnerAlive(legacy);
  if (orphans.empty() && !legacyDead) return;
  auto restore = [&](KeycodeValue keycode, std::span<const KeysymValue> keysyms) {
    if (readKeys(keycode, keycode) && !isEmptyKey(keycode) && carriesOnly(keycode, keysyms)) writeKey(keycode, {});
  };
  auto restoreAll = [&] {
    for (const auto& [keycode, keysyms] : orphans) restore(keycode, keysyms);
    if (!legacyDead) return;
    std::vector<KeycodeValue> done;
    for (const KeycodeClaims::LegacyEntry& entry : legacy) {
      if (std::find(done.begin(), done.end(), entry.keycode) != done.end()) continue;
      done.push_back(entry.keycode);
      std::vector<KeysymValue> keysyms;
      for (const KeycodeClaims::LegacyEntry& e : legacy) {
        if (e.keycode == entry.keycode) keysyms.push_back(e.keysym);
      }
      restore(entry.keycode, keysyms);
    }
  };
  Result<void> restored = connection_.checked("XkbSetMap", restoreAll);
  if (!restored && !coreMapping_ && restored.error().message.find("BadValue") != std::string::npos) {
    // XWayland takes core keymap changes only (see claimPending).
    coreMapping_ = true;
    restored = connection_.checked("XkbSetMap", restoreAll);
  }
  staged_.clear();
  if (!restored) return;  // still claimed: the next session tries again
  for (const auto& [keycode, keysyms] : orphans) claims_.release(keycode);
  if (legacyDead) claims_.deleteLegacyRecord();
  (void)connection_.flush();
}

Result<bool> KeyboardState::sendRun(std::span<const KeyStroke> run, std::span<const HeldModifierKey> heldModifiers) {
  Display* display = connection_.display();
  std::vector<StrokePlan> plans;
  plans.reserve(run.size());
  KeycodeValue lowBorrowed = 255;
  KeycodeValue highBorrowed = 0;
  for (const KeyStroke& stroke : run) {
    plans.push_back(planStroke(stroke, heldModifiers, lockedModifiers_, currentGroup_));
    if (borrowedKey(stroke.keycode) != nullptr) {
      lowBorrowed = std::min(lowBorrowed, stroke.keycode);
      highBorrowed = std::max(highBorrowed, stroke.keycode);
    }
  }
  // No server grab: one held across the check's reply would freeze every
  // client while this process is stopped (Ctrl-Z), and a grab per run
  // starves them while text is typed in a loop. The check is made just
  // before; other borrowers never touch keys recorded as ours, and the run
  // leaves in one write, which the server takes in one go, so no other
  // client's keystroke lands between a latch and the key it is for.
  if (refreshPending_) {
    refreshPending_ = false;
    if (!confirmReceivers(std::chrono::steady_clock::now() + kRebindPatience)) receivers_.clear();
  }
  if (lowBorrowed <= highBorrowed) {
    const bool read = readKeys(lowBorrowed, highBorrowed);
    for (const KeyStroke& stroke : run) {
      SpareKey* key = borrowedKey(stroke.keycode);
      if (key == nullptr || (read && carriesExactly(key->keycode, key->keysyms))) continue;
      if (!read) {
        if (auto alive = connection_.ensureAlive(); !alive) return std::move(alive).error();
        return Error::platform("XkbGetMap: the server sent no key symbols");
      }
      forget(*key);  // taken over: bind it anew
      key->takenAt = std::chrono::steady_clock::now();
      return false;
    }
  }
  for (std::size_t i = 0; i < run.size(); ++i) {
    const KeyStroke& stroke = run[i];
    const StrokePlan& plan = plans[i];
    for (KeycodeValue keycode : plan.releaseKeys) XTestFakeKeyEvent(display, keycode, False, CurrentTime);
    if (plan.unlockModifiers != 0) XkbLockModifiers(display, XkbUseCoreKbd, plan.unlockModifiers, 0);
    if (plan.lockGroup) XkbLockGroup(display, XkbUseCoreKbd, *plan.lockGroup);
    if (plan.latchModifiers != 0) {
      XkbLatchModifiers(display, XkbUseCoreKbd, plan.latchModifiers, plan.latchModifiers);
    }
    XTestFakeKeyEvent(display, stroke.keycode, True, CurrentTime);
    XTestFakeKeyEvent(display, stroke.keycode, False, CurrentTime);
    if (plan.lockGroup) XkbLockGroup(display, XkbUseCoreKbd, lockedGroup_);
    if (plan.unlockModifiers != 0) {
      XkbLockModifiers(display, XkbUseCoreKbd, plan.unlockModifiers, plan.unlockModifiers);
    }
    for (KeycodeValue keycode : plan.releaseKeys) XTestFakeKeyEvent(display, keycode, True, CurrentTime);
  }
  if (auto flushed = connection_.flush(); !flushed) return std::move(flushed).error();
  const auto sent = std::chrono::steady_clock::now();
  for (const KeyStroke& stroke : run) {
    if (SpareKey* key = borrowedKey(stroke.keycode)) {
      key->lastUsed[stroke.group] = sent;
      lastSpareUse_ = sent;
    }
  }
  if (lowBorrowed <= highBorrowed) noteReceiver(sent);
  return true;
}

Result<void> KeyboardState::prepareText(std::span<const std::uint32_t> codePoints) {
  if (codePoints.empty()) return {};
  for (std::uint32_t codePoint : codePoints) {
    if (keysymsForCodePoint(codePoint).empty()) return Error::unmappableInput("character " + codePointName(codePoint));
  }
  if (auto ok = ready(); !ok) return ok;
  if (stateStale_) {
    if (auto refreshed = refreshState(); !refreshed) return refreshed;
  }
  std::vector<PendingClaim> pending;
  std::vector<std::uint32_t> seen;
  for (std::uint32_t codePoint : codePoints) {
    if (std::find(seen.begin(), seen.end(), codePoint) != seen.end()) continue;
    seen.push_back(codePoint);
    // Never waits: a character that would need a slot rebound is bound
    // when its piece comes.
    auto stroke = strokeForCodePoint(codePoint, false, pending);
    if (!stroke.ok()) break;  // reported by typeText, where it is typed
    if (!stroke->has_value()) break;
    if (SpareKey* key = borrowedKey((*stroke)->keycode)) key->pinned |= static_cast<std::uint8_t>(1u << (*stroke)->group);
  }
  Result<bool> claimed = true;
  if (!pending.empty()) claimed = claimPending(pending);
  for (SpareKey& key : spares_) key.pinned = 0;
  if (!claimed.ok()) return std::move(claimed).error();
  // A key another client took meanwhile is simply bound again by typeText.
  return {};
}

Result<void> KeyboardState::typeUnicode(std::uint32_t codePoint, std::span<const KeycodeValue> heldKeycodes) {
  std::size_t typed = 0;
  return typeText(std::span(&codePoint, 1), heldKeycodes, typed);
}

Result<void> KeyboardState::typeText(std::span<const std::uint32_t> codePoints,
                                     std::span<const KeycodeValue> heldKeycodes, std::size_t& typed) {
  typed = 0;
  if (codePoints.empty()) return {};
  if (auto ok = ready(); !ok) return ok;
  if (stateStale_) {
    if (auto refreshed = refreshState(); !refreshed) return refreshed;
  }
  std::vector<HeldModifierKey> heldModifiers;
  for (KeycodeValue keycode : heldKeycodes) {
    if (unsigned mods = keymap_->modifiersOf(keycode)) heldModifiers.push_back({keycode, mods});
  }
  auto unpin = [this] {
    for (SpareKey& key : spares_) key.pinned = 0;
  };
  // Set by the first run whose borrowed key was taken over before it went
  // out: from then on the text waits as long as for a free keycode.
  std::optional<std::chrono::steady_clock::time_point> takeoverDeadline;
  std::vector<KeyStroke> run;
  std::vector<PendingClaim> pending;
  while (typed < codePoints.size()) {
    // As many of the next characters as can go out together: each borrowed
    // slot carries one character for the whole run.
    run.clear();
    pending.clear();
    checkBorrowers(std::chrono::steady_clock::now());
    std::optional<Error> failure;
    for (std::size_t at = typed; at < codePoints.size() && run.size() < kRunLength; ++at) {
      auto stroke = strokeForCodePoint(codePoints[at], run.empty(), pending);
      if (!stroke.ok()) {
        failure = std::move(stroke).error();
        break;
      }
      if (!stroke->has_value()) break;
      if (SpareKey* key = borrowedKey((*stroke)->keycode)) key->pinned |= static_cast<std::uint8_t>(1u << (*stroke)->group);
      run.push_back(**stroke);
    }
    Result<bool> sent = true;
    if (!pending.empty()) {
      sent = claimPending(pending);
      if (sent.ok() && *sent) giveBackBeyondShare();
    }
    if (sent.ok() && *sent && !run.empty()) sent = sendRun(run, heldModifiers);
    unpin();
    if (!sent.ok()) return std::move(sent).error();
    if (!*sent) {
      // A borrowed key of the run was taken over: nothing went out; bind
      // again once the other borrowers had a moment to type and give back.
      const auto now = std::chrono::steady_clock::now();
      if (!takeoverDeadline) takeoverDeadline = now + kClaimPatience;
      if (now >= *takeoverDeadline) {
        return Error::unmappableInput("character " + codePointName(codePoints[typed]) +
                                      ": every spare keycode was taken by other clients");
      }
      std::this_thread::sleep_for(kTakenPause);
      continue;
    }
    typed += run.size();
    if (failure) return std::move(*failure);
    if (run.empty()) return Error::platform("keyboard input: no key could be prepared for the next character");
  }
  return {};
}

}  // namespace kestrow::x11

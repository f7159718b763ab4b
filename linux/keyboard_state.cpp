#include "linux/keyboard_state.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "linux/borrowed_keycodes.h"

// X headers after the core ones: Xlib's macros collide with core names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kestrow::linux {
namespace {

// A rebinding waits until the slot's last character is at least this old,
// so that a client handling it late still finds the old symbol there.
constexpr auto kSpareReuseAge = std::chrono::milliseconds(100);
// The same grace before the mapping is restored at session end.
constexpr auto kRestoreGrace = std::chrono::milliseconds(100);
// A bound spare unused for this long gets its empty mapping back.
constexpr auto kSpareIdleRestore = std::chrono::seconds(1);
// Keymap and lock notifications are read from the socket at most this often
// while calls follow each other closely (reading costs a system call per
// injected key otherwise); our own changes are known without them.
constexpr auto kPumpInterval = std::chrono::milliseconds(20);
// A call after a pause at least this long always reads them first: a script
// that changes the layout (setxkbmap takes milliseconds) and types at once
// must get the new keymap, not one up to kPumpInterval old.
constexpr auto kCallGapForFreshKeymap = std::chrono::milliseconds(1);
// Keystrokes that find their borrowed key taken over before one gets through.
constexpr int kClaimAttempts = 8;
// A spare another client was found holding is not tried again for this long.
constexpr auto kTakenSkip = std::chrono::milliseconds(40);
// How long a character waits for other borrowers to give a keycode back.
constexpr auto kClaimPatience = std::chrono::seconds(3);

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

// The server's mapping of one key: every symbol of its core mapping.
std::vector<KeySym> serverSymbols(Display* display, KeycodeValue keycode) {
  int perKeycode = 0;
  KeySym* current = XGetKeyboardMapping(display, keycode, 1, &perKeycode);
  std::vector<KeySym> symbols;
  if (current != nullptr) {
    symbols.assign(current, current + std::max(perKeycode, 0));
    XFree(current);
  }
  return symbols;
}

bool isEmptyMapping(const std::vector<KeySym>& symbols) {
  return std::all_of(symbols.begin(), symbols.end(), [](KeySym s) { return s == NoSymbol; });
}

// What a borrowed key carries: the character on both levels.
bool carries(const std::vector<KeySym>& symbols, KeysymValue keysym) {
  return symbols.size() >= 2 && symbols[0] == keysym && symbols[1] == keysym &&
         std::all_of(symbols.begin() + 2, symbols.end(), [keysym](KeySym s) { return s == NoSymbol || s == keysym; });
}

// A server grab for the read-check-change of a claim or a restore; the
// ungrab goes out with the flush at the end of the scope.
class ServerGrab {
 public:
  explicit ServerGrab(Display* display) : display_(display) { XGrabServer(display_); }
  ~ServerGrab() {
    XUngrabServer(display_);
    XFlush(display_);
  }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

 private:
  Display* display_;
};

}  // namespace

KeyboardState::KeyboardState(X11Connection& connection, unsigned long owner)
    : connection_(connection), owner_(owner) {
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
  } else {
    xkbEventBase_ = -1;
  }
}

Result<void> KeyboardState::ready() {
  if (auto alive = connection_.ensureAlive(); !alive) return alive;
  if (xkbEventBase_ < 0) return noXkb();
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
  // Spares as the new keymap has them; ours stay ours while the new map
  // still shows our character on them.
  std::vector<KeycodeValue> free = keymap_->spareKeycodes();  // highest first
  leftToOthers_.clear();
  if (free.size() > 1) {
    leftToOthers_.push_back(free.back());
    free.pop_back();
  }
  std::vector<SpareSlot> slots;
  for (const SpareSlot& old : spares_) {
    if (old.keysym == 0) continue;
    auto strokes = keymap_->strokesFor(old.keysym);
    bool still = std::any_of(strokes.begin(), strokes.end(),
                             [&](const KeyStroke& s) { return s.keycode == old.keycode; });
    if (still) slots.push_back(old);
  }
  for (KeycodeValue code : free) {
    if (std::none_of(slots.begin(), slots.end(), [code](const SpareSlot& s) { return s.keycode == code; })) {
      slots.push_back(SpareSlot{code, 0, {}});
    }
  }
  spares_ = std::move(slots);
  return {};
}

KeyboardState::SpareSlot* KeyboardState::borrowedSlot(KeycodeValue keycode) {
  for (SpareSlot& slot : spares_) {
    if (slot.keycode == keycode && slot.keysym != 0) return &slot;
  }
  return nullptr;
}

void KeyboardState::forget(SpareSlot& slot) {
  if (keymap_) keymap_->unbindSpare(slot.keycode, slot.keysym);
  std::erase_if(strokeCache_, [&](const auto& entry) { return entry.second.keycode == slot.keycode; });
  slot.keysym = 0;
}

void KeyboardState::noticeMapChange(int first, int count) {
  for (int code = first; code < first + count && code < 256; ++code) {
    const auto keycode = static_cast<KeycodeValue>(code);
    const bool spare = std::any_of(spares_.begin(), spares_.end(),
                                   [keycode](const SpareSlot& s) { return s.keycode == keycode; }) ||
                       std::find(leftToOthers_.begin(), leftToOthers_.end(), keycode) != leftToOthers_.end();
    if (!spare) {
      // A key of the keymap itself changed: someone remapped it.
      keymapStale_ = true;
      continue;
    }
    // A spare: our own change if it shows what we wrote. Another client's
    // claim of a free spare is no news (claims check the server), but a
    // borrowed key that shows something else was taken over.
    if (SpareSlot* slot = borrowedSlot(keycode); slot != nullptr && !serverCarries(keycode, slot->keysym)) {
      forget(*slot);
    }
  }
}

void KeyboardState::pumpEvents() {
  const auto now = std::chrono::steady_clock::now();
  const bool inBurst = now - lastCall_ < kCallGapForFreshKeymap;
  lastCall_ = now;
  if (inBurst && now - lastPump_ < kPumpInterval && keymap_) return;
  lastPump_ = now;
  restoreIdle(now);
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
  XTestFakeKeyEvent(connection_.display(), keycode, down ? True : False, CurrentTime);
  // A Caps Lock or group key changes locks; an XkbGetState before the next character tells.
  if (keymap_ && keymap_->modifiersOf(keycode) != 0) stateStale_ = true;
  return connection_.flush();
}

bool KeyboardState::serverCarries(KeycodeValue keycode, KeysymValue keysym) {
  return carries(serverSymbols(connection_.display(), keycode), keysym);
}

Result<KeyStroke> KeyboardState::strokeForCodePoint(std::uint32_t codePoint) {
  if (strokeCacheGroup_ != currentGroup_) {
    strokeCache_.clear();
    strokeCacheGroup_ = currentGroup_;
  }
  if (auto cached = strokeCache_.find(codePoint); cached != strokeCache_.end()) return cached->second;
  std::vector<KeysymValue> keysyms = keysymsForCodePoint(codePoint);
  if (keysyms.empty()) return Error::unmappableInput("character " + codePointName(codePoint));
  std::vector<KeyStroke> candidates;
  for (KeysymValue keysym : keysyms) {
    auto strokes = keymap_->strokesFor(keysym);
    candidates.insert(candidates.end(), strokes.begin(), strokes.end());
  }
  if (auto stroke = chooseStroke(candidates, currentGroup_)) {
    strokeCache_.emplace(codePoint, *stroke);
    return *stroke;
  }
  auto bound = bindSpare(keysyms.front());
  if (bound.ok()) strokeCache_.emplace(codePoint, *bound);
  return bound;
}

std::vector<BorrowedKeycode> KeyboardState::keepLiveRecord(std::vector<BorrowedKeycode> record) {
  // Inside a grab. Entries of borrowers that are gone are restored on the
  // way (a process killed while this one runs).
  Display* display = connection_.display();
  std::vector<unsigned long> alive{owner_};
  std::vector<unsigned long> dead;
  std::vector<BorrowedKeycode> kept;
  for (const BorrowedKeycode& entry : record) {
    const bool known = std::find(alive.begin(), alive.end(), entry.owner) != alive.end();
    const bool gone = std::find(dead.begin(), dead.end(), entry.owner) != dead.end();
    bool live = known;
    if (!known && !gone) {
      live = borrowerAlive(display, entry.owner);
      (live ? alive : dead).push_back(entry.owner);
    }
    if (live) {
      kept.push_back(entry);
    } else if (carries(serverSymbols(display, entry.keycode), entry.keysym)) {
      KeySym empty[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(display, entry.keycode, 2, empty, 1);
    }
  }
  borrowers_ = alive.size();
  return kept;
}

KeyboardState::SpareSlot* KeyboardState::chooseSlot(std::chrono::steady_clock::time_point now) {
  SpareSlot* free = nullptr;
  SpareSlot* oldestOwn = nullptr;
  std::size_t held = 0;
  for (SpareSlot& slot : spares_) {
    if (slot.keysym != 0) {
      ++held;
      if (oldestOwn == nullptr || slot.lastUsed < oldestOwn->lastUsed) oldestOwn = &slot;
    } else if (free == nullptr && !(slot.takenAt && now - *slot.takenAt < kTakenSkip)) {
      free = &slot;  // highest free keycode first
    }
  }
  // Our share of the free keycodes: beyond it we rebind our own, so that a
  // borrower that came later finds keycodes to claim.
  const std::size_t share = std::max<std::size_t>(1, spares_.size() / std::max<std::size_t>(1, borrowers_));
  if (free != nullptr && held < share) return free;
  if (oldestOwn != nullptr) return oldestOwn;
  return free;
}

void KeyboardState::probeTakenSlots() {
  // One read of every spare's mapping: the ones others gave back become
  // candidates again.
  Display* display = connection_.display();
  for (SpareSlot& slot : spares_) {
    if (slot.takenAt && isEmptyMapping(serverSymbols(display, slot.keycode))) slot.takenAt.reset();
  }
}

Result<KeyStroke> KeyboardState::bindSpare(KeysymValue keysym) {
  Display* display = connection_.display();
  if (spares_.empty()) {
    return Error::unmappableInput(codePointName(codePointForKeysym(keysym)) +
                                  ": no key carries it and the keymap has no free keycode");
  }
  const auto deadline = std::chrono::steady_clock::now() + kClaimPatience;
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    SpareSlot* slot = chooseSlot(now);
    if (slot == nullptr) {
      // Every free keycode is another borrower's: they give keycodes back
      // when idle or beyond their share.
      if (now >= deadline) {
        return Error::unmappableInput(codePointName(codePointForKeysym(keysym)) +
                                      ": no key carries it and every free keycode is in use by other clients");
      }
      XSync(display, False);
      std::this_thread::sleep_for(kTakenSkip / 2);
      probeTakenSlots();
      continue;
    }
    if (slot->keysym != 0) {
      auto age = now - slot->lastUsed;
      if (age < kSpareReuseAge) {
        XSync(display, False);
        std::this_thread::sleep_for(kSpareReuseAge - age);
      }
    }
    const KeysymValue previous = slot->keysym;
    bool claimed = false;
    auto changed = connection_.checked("XChangeKeyboardMapping", [&] {
      ServerGrab grab(display);
      // Free means empty on the server now, or still showing what we wrote.
      const std::vector<KeySym> current = serverSymbols(display, slot->keycode);
      std::vector<BorrowedKeycode> record = keepLiveRecord(readBorrowed(display));
      if (previous == 0 ? !isEmptyMapping(current) : !carries(current, previous)) {
        writeBorrowed(display, record);
        return;
      }
      KeySym syms[2] = {static_cast<KeySym>(keysym), static_cast<KeySym>(keysym)};
      XChangeKeyboardMapping(display, slot->keycode, 2, syms, 1);
      std::erase_if(record, [&](const BorrowedKeycode& b) { return b.keycode == slot->keycode; });
      record.push_back(BorrowedKeycode{owner_, slot->keycode, keysym});
      writeBorrowed(display, record);
      claimed = true;
    });
    // Checked (one round trip per new binding): a refused change must fail
    // the call rather than type whatever the key carried before.
    if (!changed) return std::move(changed).error();
    if (!claimed) {
      // Someone else holds it now.
      if (previous != 0) forget(*slot);
      slot->takenAt = std::chrono::steady_clock::now();
      continue;
    }
    keymap_->bindSpare(slot->keycode, keysym, previous);
    std::erase_if(strokeCache_, [&](const auto& entry) { return entry.second.keycode == slot->keycode; });
    slot->keysym = keysym;
    slot->takenAt.reset();
    const KeyStroke stroke{slot->keycode, 0, 0, 0, ShiftMask};
    giveBackBeyondShare(slot->keycode);
    return stroke;
  }
}

void KeyboardState::giveBackBeyondShare(KeycodeValue justBound) {
  const std::size_t share = std::max<std::size_t>(1, spares_.size() / std::max<std::size_t>(1, borrowers_));
  const auto now = std::chrono::steady_clock::now();
  std::size_t held = 0;
  for (const SpareSlot& slot : spares_) held += slot.keysym != 0 ? 1 : 0;
  while (held > share) {
    SpareSlot* oldest = nullptr;
    for (SpareSlot& slot : spares_) {
      if (slot.keysym == 0 || slot.keycode == justBound || now - slot.lastUsed < kSpareReuseAge) continue;
      if (oldest == nullptr || slot.lastUsed < oldest->lastUsed) oldest = &slot;
    }
    if (oldest == nullptr) return;
    restoreSlot(*oldest);
    --held;
  }
}

bool KeyboardState::restoreSlot(SpareSlot& slot) {
  Display* display = connection_.display();
  const KeysymValue ours = slot.keysym;
  (void)connection_.checked("XChangeKeyboardMapping", [&] {
    ServerGrab grab(display);
    // Only a key that still carries our character: someone may have taken it over.
    if (carries(serverSymbols(display, slot.keycode), ours)) {
      KeySym empty[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(display, slot.keycode, 2, empty, 1);
    }
    std::vector<BorrowedKeycode> record = readBorrowed(display);
    const auto before = record.size();
    std::erase_if(record, [&](const BorrowedKeycode& b) { return b.keycode == slot.keycode && b.owner == owner_; });
    if (record.size() != before) writeBorrowed(display, record);
  });
  forget(slot);
  return true;
}

std::optional<std::chrono::steady_clock::time_point> KeyboardState::nextIdleRestore() const {
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const SpareSlot& slot : spares_) {
    if (slot.keysym == 0) continue;
    const auto due = slot.lastUsed + kSpareIdleRestore;
    if (!next || due < *next) next = due;
  }
  return next;
}

void KeyboardState::restoreIdle(std::chrono::steady_clock::time_point now) {
  if (connection_.lost()) return;
  for (SpareSlot& slot : spares_) {
    if (slot.keysym != 0 && now - slot.lastUsed >= kSpareIdleRestore) restoreSlot(slot);
  }
}

void KeyboardState::restoreAll() {
  if (connection_.lost()) return;
  if (std::none_of(spares_.begin(), spares_.end(), [](const SpareSlot& s) { return s.keysym != 0; })) return;
  XSync(connection_.display(), False);
  auto sinceLastUse = std::chrono::steady_clock::now() - lastSpareUse_;
  if (sinceLastUse < kRestoreGrace) std::this_thread::sleep_for(kRestoreGrace - sinceLastUse);
  for (SpareSlot& slot : spares_) {
    if (slot.keysym != 0) restoreSlot(slot);
  }
  XSync(connection_.display(), False);
}

void KeyboardState::restoreOrphans() {
  if (connection_.lost()) return;
  Display* display = connection_.display();
  (void)connection_.checked("XChangeKeyboardMapping", [&] {
    ServerGrab grab(display);
    std::vector<BorrowedKeycode> record = readBorrowed(display);
    if (record.empty()) return;
    std::vector<BorrowedKeycode> kept;
    for (const BorrowedKeycode& entry : record) {
      // Our own owner window is new: a record under its id is a dead one's.
      if (entry.owner != owner_ && borrowerAlive(display, entry.owner)) {
        kept.push_back(entry);
        continue;
      }
      if (carries(serverSymbols(display, entry.keycode), entry.keysym)) {
        KeySym empty[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(display, entry.keycode, 2, empty, 1);
      }
    }
    writeBorrowed(display, kept);
  });
}

Result<void> KeyboardState::typeUnicode(std::uint32_t codePoint, std::span<const KeycodeValue> heldKeycodes) {
  if (auto ok = ready(); !ok) return ok;
  if (stateStale_) {
    if (auto refreshed = refreshState(); !refreshed) return refreshed;
  }
  Display* display = connection_.display();
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    auto stroke = strokeForCodePoint(codePoint);
    if (!stroke.ok()) return std::move(stroke).error();
    SpareSlot* borrowed = borrowedSlot(stroke->keycode);

    std::vector<HeldModifierKey> heldModifiers;
    for (KeycodeValue keycode : heldKeycodes) {
      if (unsigned mods = keymap_->modifiersOf(keycode)) heldModifiers.push_back({keycode, mods});
    }
    const StrokePlan plan = planStroke(*stroke, heldModifiers, lockedModifiers_, currentGroup_);
    const bool changesState = !plan.releaseKeys.empty() || plan.unlockModifiers != 0 || plan.lockGroup ||
                              plan.latchModifiers != 0;
    // Inside a grab when it borrows a key (checked to still carry our
    // character) or changes modifiers (no other client's keystroke may
    // land between the latch and ours).
    std::optional<ServerGrab> grab;
    if (borrowed != nullptr || changesState) grab.emplace(display);
    if (borrowed != nullptr && !serverCarries(stroke->keycode, borrowed->keysym)) {
      grab.reset();
      forget(*borrowed);  // taken over: bind it anew
      continue;
    }
    for (KeycodeValue keycode : plan.releaseKeys) XTestFakeKeyEvent(display, keycode, False, CurrentTime);
    if (plan.unlockModifiers != 0) XkbLockModifiers(display, XkbUseCoreKbd, plan.unlockModifiers, 0);
    if (plan.lockGroup) XkbLockGroup(display, XkbUseCoreKbd, *plan.lockGroup);
    if (plan.latchModifiers != 0) {
      XkbLatchModifiers(display, XkbUseCoreKbd, plan.latchModifiers, plan.latchModifiers);
    }
    XTestFakeKeyEvent(display, stroke->keycode, True, CurrentTime);
    XTestFakeKeyEvent(display, stroke->keycode, False, CurrentTime);
    if (plan.lockGroup) XkbLockGroup(display, XkbUseCoreKbd, lockedGroup_);
    if (plan.unlockModifiers != 0) {
      XkbLockModifiers(display, XkbUseCoreKbd, plan.unlockModifiers, plan.unlockModifiers);
    }
    for (KeycodeValue keycode : plan.releaseKeys) XTestFakeKeyEvent(display, keycode, True, CurrentTime);
    if (borrowed != nullptr) {
      borrowed->lastUsed = std::chrono::steady_clock::now();
      lastSpareUse_ = borrowed->lastUsed;
    }
    grab.reset();
    return connection_.flush();
  }
  return Error::unmappableInput("character " + codePointName(codePoint) +
                                ": every spare keycode was taken by other clients");
}

}  // namespace kestrow::linux

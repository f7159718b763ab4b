#include "linux/keyboard.h"

#include "core/key.h"

// X headers after the core ones: Xlib's macros collide with core names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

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

Error noXtest() {
  return Error::unsupported("keyboard input: the X server has no XTEST extension");
}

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

X11KeyboardBackend::X11KeyboardBackend(X11Connection& connection, bool xtestAvailable)
    : connection_(connection), xtestAvailable_(xtestAvailable) {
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

X11KeyboardBackend::~X11KeyboardBackend() = default;

Result<void> X11KeyboardBackend::ready() {
  if (auto alive = connection_.ensureAlive(); !alive) return alive;
  if (!xtestAvailable_) return noXtest();
  if (xkbEventBase_ < 0) return Error::unsupported("keyboard input: the X server has no XKEYBOARD extension");
  pumpEvents();
  if (keymapStale_ || !keymap_) {
    if (auto loaded = loadKeymap(); !loaded) return loaded;
  }
  return {};
}

Result<void> X11KeyboardBackend::loadKeymap() {
  auto keymap = Keymap::read(connection_);
  if (!keymap.ok()) return std::move(keymap).error();
  keymap_ = std::move(keymap).value();
  keymapStale_ = false;
  stateStale_ = true;
  strokeCache_.clear();
  // Keys bound earlier keep their character if the new map still has it there.
  std::vector<SpareSlot> slots;
  for (KeycodeValue code : keymap_->spareKeycodes()) slots.push_back(SpareSlot{code, 0, {}});
  for (const SpareSlot& old : spares_) {
    if (old.keysym == 0) continue;
    auto strokes = keymap_->strokesFor(old.keysym);
    bool still = std::any_of(strokes.begin(), strokes.end(),
                             [&](const KeyStroke& s) { return s.keycode == old.keycode; });
    if (still) slots.push_back(old);
  }
  spares_ = std::move(slots);
  return {};
}

void X11KeyboardBackend::pumpEvents() {
  const auto now = std::chrono::steady_clock::now();
  const bool inBurst = now - lastCall_ < kCallGapForFreshKeymap;
  lastCall_ = now;
  if (inBurst && now - lastPump_ < kPumpInterval && keymap_) return;
  lastPump_ = now;
  restoreIdleSpares(now);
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
        // Our own spare bindings change one known key each; anything else is news.
        const XkbMapNotifyEvent& map = xkb.map;
        auto ours = [this](int first, int count) {
          for (int code = first; code < first + count; ++code) {
            bool known = std::any_of(boundByUs_.begin(), boundByUs_.end(),
                                     [code](const auto& b) { return b.first == code; });
            if (!known) return false;
          }
          return true;
        };
        const unsigned ownKinds = XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask |
                                  XkbKeyBehaviorsMask | XkbVirtualModMapMask | XkbExplicitComponentsMask;
        bool own = (map.changed & ~ownKinds) == 0;
        if (own && (map.changed & XkbKeySymsMask)) own = ours(map.first_key_sym, map.num_key_syms);
        if (own && (map.changed & XkbKeyActionsMask)) own = ours(map.first_key_act, map.num_key_acts);
        if (!own) keymapStale_ = true;
        break;
      }
      default:
        break;
    }
  }
}

Result<void> X11KeyboardBackend::refreshState() {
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

Result<void> X11KeyboardBackend::sendKey(KeycodeValue keycode, bool down) {
  XTestFakeKeyEvent(connection_.display(), keycode, down ? True : False, CurrentTime);
  return {};
}

Result<void> X11KeyboardBackend::keyDown(Key key) {
  if (auto ok = ready(); !ok) return ok;
  auto keycode = keymap_->keyCodes().keycodeFor(key);
  if (!keycode) return Error::unmappableInput(toString(key));
  (void)sendKey(*keycode, true);
  if (std::none_of(held_.begin(), held_.end(), [key](const auto& h) { return h.first == key; })) {
    held_.emplace_back(key, *keycode);
  }
  // A Caps Lock or group key changes locks; an XkbGetState before the next character tells.
  if (keymap_->modifiersOf(*keycode) != 0) stateStale_ = true;
  return connection_.flush();
}

Result<void> X11KeyboardBackend::keyUp(Key key) {
  if (auto ok = ready(); !ok) return ok;
  auto keycode = keymap_->keyCodes().keycodeFor(key);
  if (!keycode) return Error::unmappableInput(toString(key));
  (void)sendKey(*keycode, false);
  std::erase_if(held_, [key](const auto& h) { return h.first == key; });
  if (keymap_->modifiersOf(*keycode) != 0) stateStale_ = true;
  return connection_.flush();
}

Result<KeyStroke> X11KeyboardBackend::strokeForCodePoint(std::uint32_t codePoint) {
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

Result<KeyStroke> X11KeyboardBackend::bindSpare(KeysymValue keysym) {
  if (spares_.empty()) {
    return Error::unmappableInput(codePointName(codePointForKeysym(keysym)) +
                                  ": no key carries it and the keymap has no free keycode");
  }
  // An unbound slot if there is one, else the one used longest ago.
  auto slot = std::min_element(spares_.begin(), spares_.end(), [](const SpareSlot& a, const SpareSlot& b) {
    if ((a.keysym == 0) != (b.keysym == 0)) return a.keysym == 0;
    return a.lastUsed < b.lastUsed;
  });
  if (slot->keysym != 0) {
    auto age = std::chrono::steady_clock::now() - slot->lastUsed;
    if (age < kSpareReuseAge) {
      XSync(connection_.display(), False);
      std::this_thread::sleep_for(kSpareReuseAge - age);
    }
  }
  KeySym syms[2] = {static_cast<KeySym>(keysym), static_cast<KeySym>(keysym)};
  // Checked (one round trip per new binding): a refused change must fail the
  // call rather than type whatever the key carried before.
  auto changed = connection_.checked("XChangeKeyboardMapping", [&] {
    XChangeKeyboardMapping(connection_.display(), slot->keycode, 2, syms, 1);
  });
  if (!changed) return std::move(changed).error();
  const KeysymValue previous = slot->keysym;
  keymap_->bindSpare(slot->keycode, keysym, previous);
  std::erase_if(strokeCache_, [&](const auto& entry) { return entry.second.keycode == slot->keycode; });
  slot->keysym = keysym;
  if (std::none_of(boundByUs_.begin(), boundByUs_.end(),
                   [&](const auto& b) { return b.first == slot->keycode; })) {
    boundByUs_.emplace_back(slot->keycode, keysym);
  } else {
    for (auto& bound : boundByUs_) {
      if (bound.first == slot->keycode) bound.second = keysym;
    }
  }
  return KeyStroke{slot->keycode, 0, 0, 0, ShiftMask};
}

void X11KeyboardBackend::restoreIdleSpares(std::chrono::steady_clock::time_point now) {
  if (!keymap_) return;
  for (SpareSlot& slot : spares_) {
    if (slot.keysym == 0 || now - slot.lastUsed < kSpareIdleRestore) continue;
    KeySym empty[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(connection_.display(), slot.keycode, 2, empty, 1);
    keymap_->unbindSpare(slot.keycode, slot.keysym);
    std::erase_if(strokeCache_, [&](const auto& entry) { return entry.second.keycode == slot.keycode; });
    slot.keysym = 0;
    // Still ours in boundByUs_: its notification must not read as someone else's change.
  }
}

void X11KeyboardBackend::markSpareUsed(KeycodeValue keycode) {
  for (SpareSlot& slot : spares_) {
    if (slot.keycode == keycode && slot.keysym != 0) {
      slot.lastUsed = std::chrono::steady_clock::now();
      lastSpareUse_ = slot.lastUsed;
      return;
    }
  }
}

Result<void> X11KeyboardBackend::typeUnicode(std::uint32_t codePoint) {
  if (auto ok = ready(); !ok) return ok;
  if (stateStale_) {
    if (auto refreshed = refreshState(); !refreshed) return refreshed;
  }
  auto stroke = strokeForCodePoint(codePoint);
  if (!stroke.ok()) return std::move(stroke).error();
  markSpareUsed(stroke->keycode);

  std::vector<HeldModifierKey> heldModifiers;
  for (const auto& [key, keycode] : held_) {
    if (unsigned mods = keymap_->modifiersOf(keycode)) heldModifiers.push_back({keycode, mods});
  }
  const StrokePlan plan = planStroke(*stroke, heldModifiers, lockedModifiers_, currentGroup_);

  Display* display = connection_.display();
  for (KeycodeValue keycode : plan.releaseKeys) (void)sendKey(keycode, false);
  if (plan.unlockModifiers != 0) XkbLockModifiers(display, XkbUseCoreKbd, plan.unlockModifiers, 0);
  if (plan.lockGroup) XkbLockGroup(display, XkbUseCoreKbd, *plan.lockGroup);
  if (plan.latchModifiers != 0) {
    XkbLatchModifiers(display, XkbUseCoreKbd, plan.latchModifiers, plan.latchModifiers);
  }
  (void)sendKey(stroke->keycode, true);
  (void)sendKey(stroke->keycode, false);
  if (plan.lockGroup) XkbLockGroup(display, XkbUseCoreKbd, lockedGroup_);
  if (plan.unlockModifiers != 0) {
    XkbLockModifiers(display, XkbUseCoreKbd, plan.unlockModifiers, plan.unlockModifiers);
  }
  for (KeycodeValue keycode : plan.releaseKeys) (void)sendKey(keycode, true);
  return connection_.flush();
}

void X11KeyboardBackend::releaseHeldKeys() {
  if (connection_.lost() || !xtestAvailable_) return;
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) (void)sendKey(it->second, false);
  held_.clear();
  (void)connection_.flush();
}

void X11KeyboardBackend::restoreKeymap() {
  if (connection_.lost() || boundByUs_.empty()) return;
  Display* display = connection_.display();
  XSync(display, False);
  auto sinceLastUse = std::chrono::steady_clock::now() - lastSpareUse_;
  if (sinceLastUse < kRestoreGrace) std::this_thread::sleep_for(kRestoreGrace - sinceLastUse);
  for (const auto& [keycode, keysym] : boundByUs_) {
    // Only keys that still carry our character: someone may have remapped them since.
    int perKeycode = 0;
    KeySym* current = XGetKeyboardMapping(display, keycode, 1, &perKeycode);
    bool ours = current != nullptr && perKeycode > 0 && current[0] == static_cast<KeySym>(keysym);
    if (current != nullptr) XFree(current);
    if (!ours) continue;
    KeySym empty[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(display, keycode, 2, empty, 1);
  }
  boundByUs_.clear();
  for (SpareSlot& slot : spares_) slot.keysym = 0;
  XSync(display, False);
}

}  // namespace kestrow::linux

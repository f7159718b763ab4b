#include "x11/borrowed_keycodes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <unistd.h>

// X headers after the core ones: Xlib's macros collide with core names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include "x11/window_properties.h"
#include "x11/x11_library.h"

namespace kestrow::x11 {
namespace {

constexpr KeycodeValue kFirstKeycode = 8;
// Four groups before and four after a rebinding.
constexpr unsigned long kMaxClaimKeysyms = 8;
constexpr unsigned long kClaimHeader = 5;
// What the previous release's borrower windows carry: never a nonce of ours.
constexpr std::uint32_t kLegacyMarker = 1;
// Entries of the borrowers' list looked at (one round trip each), more than
// there are keycodes to share; a longer list (written by something else) is
// cut to them.
constexpr std::size_t kMaxBorrowers = 256;

Atom markerAtom(Display* display) { return XInternAtom(display, "_KESTROW_BORROWER", False); }
Atom legacyRecordAtom(Display* display) { return XInternAtom(display, "_KESTROW_BORROWED_KEYCODES", False); }
Atom borrowersAtom(Display* display) { return XInternAtom(display, "_KESTROW_BORROWERS", False); }
Atom borrowingAtom(Display* display) { return XInternAtom(display, "_KESTROW_BORROWING", False); }

std::string claimName(int keycode) {
  char name[32];
  std::snprintf(name, sizeof name, "_KESTROW_KEYCODE_%d", keycode);
  return name;
}

// Format 32 values come as longs in Xlib; only their low 32 bits travel.
std::uint32_t low32(unsigned long value) { return static_cast<std::uint32_t>(value & 0xffffffffUL); }

}  // namespace

std::vector<KeycodeClaim> parseClaims(std::span<const unsigned long> values) {
  std::vector<KeycodeClaim> claims;
  std::size_t at = 0;
  while (at + kClaimHeader <= values.size()) {
    const unsigned long count = values[at + 4];
    if (count > kMaxClaimKeysyms || at + kClaimHeader + count > values.size()) break;
    KeycodeClaim claim;
    claim.borrower = Borrower{values[at], low32(values[at + 1])};
    claim.predecessor = Borrower{values[at + 2], low32(values[at + 3])};
    for (unsigned long i = 0; i < count; ++i) {
      claim.keysyms.push_back(static_cast<KeysymValue>(values[at + kClaimHeader + i]));
    }
    claims.push_back(std::move(claim));
    at += kClaimHeader + count;
  }
  return claims;
}

std::vector<unsigned long> encodeClaim(const KeycodeClaim& claim) {
  std::vector<unsigned long> values{claim.borrower.window, claim.borrower.nonce, claim.predecessor.window,
                                    claim.predecessor.nonce};
  const std::size_t count = std::min<std::size_t>(claim.keysyms.size(), kMaxClaimKeysyms);
  values.push_back(count);
  values.insert(values.end(), claim.keysyms.begin(), claim.keysyms.begin() + static_cast<std::ptrdiff_t>(count));
  return values;
}

std::optional<KeycodeClaim> holderOf(std::span<const KeycodeClaim> claims) {
  std::optional<KeycodeClaim> holder;
  for (const KeycodeClaim& claim : claims) {
    if (claim.borrower.none()) continue;
    const Borrower current = holder ? holder->borrower : Borrower{};
    if (claim.predecessor == current && claim.borrower != current) holder = claim;
  }
  return holder;
}

Borrower createBorrower(Display* display) {
  XSetWindowAttributes attributes{};
  const Window window = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, CopyFromParent,
                                      InputOnly, CopyFromParent, 0, &attributes);
  // Tells apart borrowers that get the same window id: processes alive at
  // once differ in process id, a later one in time (mixed, splitmix64).
  std::uint64_t mix = static_cast<std::uint64_t>(getpid()) << 32 ^
                      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) << 7;
  std::uint32_t nonce = 0;
  while (nonce <= kLegacyMarker) {
    mix += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = mix;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    nonce = static_cast<std::uint32_t>(z ^ (z >> 31));
  }
  const unsigned long value = nonce;
  XChangeProperty(display, window, markerAtom(display), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
  return Borrower{window, nonce};
}

KeycodeClaims::KeycodeClaims(Display* display, Borrower self) : display_(display), self_(self) {}

unsigned long KeycodeClaims::atomFor(KeycodeValue keycode, bool create) {
  // A name not known to exist stands for no record: a record made under it
  // since is found by the claim, which interns the name and reads back.
  if (atoms_[keycode] == 0 && create) atoms_[keycode] = XInternAtom(display_, claimName(keycode).c_str(), False);
  return atoms_[keycode];
}

void KeycodeClaims::prepare(std::span<const KeycodeValue> keycodes) {
  std::vector<std::string> names;
  std::vector<KeycodeValue> wanted;
  for (KeycodeValue keycode : keycodes) {
    if (atoms_[keycode] != 0 || std::find(wanted.begin(), wanted.end(), keycode) != wanted.end()) continue;
    wanted.push_back(keycode);
    names.push_back(claimName(keycode));
  }
  if (wanted.empty()) return;
  std::vector<char*> pointers;
  for (std::string& name : names) pointers.push_back(name.data());
  std::vector<Atom> atoms(names.size(), None);
  XInternAtoms(display_, pointers.data(), static_cast<int>(pointers.size()), False, atoms.data());
  for (std::size_t i = 0; i < wanted.size(); ++i) atoms_[wanted[i]] = atoms[i];
}

KeycodeClaims::Holder KeycodeClaims::holder(KeycodeValue keycode) {
  Holder result;
  const Atom atom = atomFor(keycode, false);
  if (atom == None) return result;
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom, 0, 1 << 16, False, AnyPropertyType,
                         &actualType, &format, &count, &after, &data) != Success) {
    result.unreadable = true;  // the server gone, or out of memory: not ours to take
    return result;
  }
  if (actualType != None) {
    if (actualType == XA_CARDINAL && format == 32 && data != nullptr) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);  // format 32 is long in Xlib
      result.claim = holderOf(parseClaims(std::span(values, count)));
    } else {
      result.unreadable = true;
    }
  }
  if (data != nullptr) XFree(data);
  return result;
}

bool KeycodeClaims::alive(const Borrower& borrower) {
  if (borrower == self_) return true;
  // A window that is gone fails with BadWindow (dropped outside checked()).
  const std::vector<unsigned long> marker = cardinals(display_, borrower.window, markerAtom(display_), XA_CARDINAL);
  return !marker.empty() && low32(marker[0]) == borrower.nonce;
}

bool KeycodeClaims::claim(KeycodeValue keycode, const Borrower& predecessor, std::span<const KeysymValue> keysyms) {
  const Atom atom = atomFor(keycode, true);
  if (atom == None) return false;
  const std::vector<unsigned long> values =
      encodeClaim(KeycodeClaim{self_, predecessor, std::vector<KeysymValue>(keysyms.begin(), keysyms.end())});
  XChangeProperty(display_, DefaultRootWindow(display_), atom, XA_CARDINAL, 32, PropModeAppend,
                  reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
  const Holder now = holder(keycode);
  return now.claim && now.claim->borrower == self_;
}

void KeycodeClaims::rewrite(KeycodeValue keycode, std::span<const KeysymValue> keysyms) {
  const Atom atom = atomFor(keycode, true);
  if (atom == None) return;
  const std::vector<unsigned long> values =
      encodeClaim(KeycodeClaim{self_, Borrower{}, std::vector<KeysymValue>(keysyms.begin(), keysyms.end())});
  XChangeProperty(display_, DefaultRootWindow(display_), atom, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
}

void KeycodeClaims::release(KeycodeValue keycode) {
  if (const Atom atom = atomFor(keycode, false); atom != None) XDeleteProperty(display_, DefaultRootWindow(display_), atom);
}

std::vector<std::pair<KeycodeValue, KeycodeClaim>> KeycodeClaims::held(const std::function<bool(KeycodeValue)>& skip) {
  std::vector<std::pair<KeycodeValue, KeycodeClaim>> result;
  // The root's properties in one round trip; a name not seen before costs
  // one more, once (an atom's name never changes).
  int count = 0;
  Atom* present = XListProperties(display_, DefaultRootWindow(display_), &count);
  if (present == nullptr) return result;
  std::vector<KeycodeValue> recorded;
  for (int i = 0; i < count; ++i) {
    const Atom atom = present[i];
    const auto known = std::find(atoms_.begin(), atoms_.end(), atom);
    if (known != atoms_.end()) {
      recorded.push_back(static_cast<KeycodeValue>(known - atoms_.begin()));
      continue;
    }
    if (std::find(otherAtoms_.begin(), otherAtoms_.end(), atom) != otherAtoms_.end()) continue;
    char* name = XGetAtomName(display_, atom);
    int keycode = 0;
    char tail = 0;
    if (name != nullptr && std::sscanf(name, "_KESTROW_KEYCODE_%d%c", &keycode, &tail) == 1 && keycode >= kFirstKeycode &&
        keycode < 256 && claimName(keycode) == name) {
      atoms_[keycode] = atom;
      recorded.push_back(static_cast<KeycodeValue>(keycode));
    } else {
      otherAtoms_.push_back(atom);
    }
    if (name != nullptr) XFree(name);
  }
  XFree(present);
  std::sort(recorded.begin(), recorded.end());
  for (KeycodeValue keycode : recorded) {
    if (skip && skip(keycode)) continue;
    if (Holder now = holder(keycode); now.claim) result.emplace_back(keycode, std::move(*now.claim));
  }
  return result;
}

void KeycodeClaims::markBorrowing(bool borrowing) {
  if (borrowing == marked_) return;
  marked_ = borrowing;
  if (!borrowing) {
    XDeleteProperty(display_, self_.window, borrowingAtom(display_));
    // Our entry goes too, so that nothing of ours stays on the root.
    (void)borrowers();
    return;
  }
  const unsigned long nonce = self_.nonce;
  XChangeProperty(display_, self_.window, borrowingAtom(display_), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&nonce), 1);
  const unsigned long entry[] = {self_.window, self_.nonce};
  XChangeProperty(display_, DefaultRootWindow(display_), borrowersAtom(display_), XA_CARDINAL, 32, PropModeAppend,
                  reinterpret_cast<const unsigned char*>(entry), 2);
}

std::vector<Borrower> KeycodeClaims::borrowers() {
  const Window root = DefaultRootWindow(display_);
  const std::vector<unsigned long> listed = cardinals(display_, root, borrowersAtom(display_), XA_CARDINAL);
  std::vector<Borrower> entries;
  for (std::size_t i = 0; i + 1 < listed.size() && entries.size() < kMaxBorrowers; i += 2) {
    const Borrower entry{listed[i], low32(listed[i + 1])};
    if (!entry.none() && std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
  }
  std::vector<Borrower> live;
  bool stale = false;
  bool selfListed = false;
  for (const Borrower& entry : entries) {
    if (entry == self_) {
      selfListed = marked_;
      if (marked_) live.push_back(entry);
      stale = stale || !marked_;
      continue;
    }
    const std::vector<unsigned long> mark = cardinals(display_, entry.window, borrowingAtom(display_), XA_CARDINAL);
    if (mark.size() == 1 && low32(mark[0]) == entry.nonce) {
      live.push_back(entry);
    } else {
      stale = true;
    }
  }
  if (marked_ && !selfListed) {
    live.push_back(self_);
    stale = true;
  }
  if (stale || live.size() * 2 != listed.size()) {
    // An append made meanwhile may be lost here: its borrower lists itself again.
    std::vector<unsigned long> kept;
    for (const Borrower& entry : live) {
      kept.push_back(entry.window);
      kept.push_back(entry.nonce);
    }
    if (kept.empty()) {
      XDeleteProperty(display_, root, borrowersAtom(display_));
    } else {
      XChangeProperty(display_, root, borrowersAtom(display_), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(kept.data()), static_cast<int>(kept.size()));
    }
  }
  std::erase(live, self_);
  return live;
}

std::vector<KeycodeClaims::LegacyEntry> KeycodeClaims::legacyRecord() {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<LegacyEntry> record;
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), legacyRecordAtom(display_), 0, 1 << 16, False,
                         XA_CARDINAL, &actualType, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32 && actualType == XA_CARDINAL) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long i = 0; i + 2 < count; i += 3) {
        if (values[i + 1] < kFirstKeycode || values[i + 1] > 255) continue;
        record.push_back(LegacyEntry{values[i], static_cast<KeycodeValue>(values[i + 1]),
                                     static_cast<KeysymValue>(values[i + 2])});
      }
    }
    XFree(data);
  }
  return record;
}

bool KeycodeClaims::anyLegacyOwnerAlive(std::span<const LegacyEntry> record) {
  if (record.empty()) return false;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return true;
  const Atom marker = markerAtom(display_);
  bool alive = false;
  for (unsigned int i = 0; i < count && !alive; ++i) {
    // Our own window is new: an entry under its id is a dead owner's.
    if (children[i] == self_.window) continue;
    if (std::none_of(record.begin(), record.end(), [&](const LegacyEntry& e) { return e.owner == children[i]; })) {
      continue;
    }
    int propertyCount = 0;
    // A window destroyed since the tree was read gives no list (its error is dropped).
    Atom* properties = XListProperties(display_, children[i], &propertyCount);
    if (properties == nullptr) continue;
    alive = std::find(properties, properties + propertyCount, marker) != properties + propertyCount;
    XFree(properties);
  }
  if (children != nullptr) XFree(children);
  return alive;
}

void KeycodeClaims::deleteLegacyRecord() { XDeleteProperty(display_, DefaultRootWindow(display_), legacyRecordAtom(display_)); }

}  // namespace kestrow::x11

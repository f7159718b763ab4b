// Who holds each spare keycode that kestrow sessions borrow, recorded on the
// server without a server grab, so that sessions of different processes
// never bind the same keycode and a session of any process can give back
// what a killed one left bound.
//
// One root-window property per keycode, _KESTROW_KEYCODE_<n> (CARDINAL, 32
// bits): a list of claims, each
//   borrower window, borrower nonce, predecessor window, predecessor nonce,
//   count, count keysyms.
// A claimant appends its claim (one request, which the server applies
// whole) and reads the list back. The holder is found by going through the
// list in order: a claim that names the holder so far as its predecessor
// (0, 0 while the key is free) succeeds it, any other claim lost a race and
// changes nothing. So every reader finds the same holder, whatever order the
// claims came in, and a process stopped between two requests holds nothing
// but its claims.
//
// A borrower is an unmapped window of the borrowing connection whose
// _KESTROW_BORROWER property holds a random nonce; the server destroys the
// window with the connection, however the process ended. A holder whose
// window is gone, or carries another nonce (a window id of a dead
// connection comes back with the next client that gets its slot), is dead:
// its claim may be succeeded by a claim naming it. The holder alone rewrites
// the list (to its own claim) when it binds other characters, and deletes it
// when it gives the key back. A claim's keysyms are every character the key
// may carry under it (while rebinding, before and after), so that whoever
// succeeds a dead holder empties the key only when it carries nothing else.
//
// So that every borrower knows how many share the spares, also one that holds
// none yet because others hold them all, a borrower that holds keycodes or
// waits for one lists itself in the root's _KESTROW_BORROWERS
// (window, nonce pairs, appended) and marks its window with _KESTROW_BORROWING
// (its nonce) until it holds none and waits for none. An entry whose window
// carries no such mark borrows no more (or is dead): readers drop it from the
// list. Appends and that clean-up may cross, so a marked borrower that finds
// itself missing when it reads the list appends itself again.
//
// The previous release recorded every borrowed key in one property,
// _KESTROW_BORROWED_KEYCODES (owner window, keycode, keysym), read and
// written inside server grabs; it is read here to give back what its dead
// sessions left bound and to keep off the keys its live ones hold.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "x11/keymap.h"
#include "x11/x11_connection.h"

namespace kestrow::x11 {

struct Borrower {
  unsigned long window = 0;
  std::uint32_t nonce = 0;
  bool none() const { return window == 0; }
  friend bool operator==(const Borrower&, const Borrower&) = default;
};

struct KeycodeClaim {
  Borrower borrower;
  Borrower predecessor;
  std::vector<KeysymValue> keysyms;
};

// The claims of a property's value, in order; a malformed tail is left out.
std::vector<KeycodeClaim> parseClaims(std::span<const unsigned long> values);
std::vector<unsigned long> encodeClaim(const KeycodeClaim& claim);
// The claim under which the key is held after these claims; empty: free.
std::optional<KeycodeClaim> holderOf(std::span<const KeycodeClaim> claims);

// A new borrower for this connection: the window and its nonce.
Borrower createBorrower(Display* display);

// The claims of one connection's borrower. Not thread-safe; holder, alive
// and claim make one round trip, held a few, rewrite and release none. X errors of these requests (a
// dead borrower's window) are not reported: call outside checked().
class KeycodeClaims {
 public:
  KeycodeClaims(Display* display, Borrower self);

  const Borrower& self() const { return self_; }
  // Makes sure the records of these keycodes can be claimed without a round
  // trip each for their names (one for all of them).
  void prepare(std::span<const KeycodeValue> keycodes);
  // Who holds the key now. Unreadable (another type or format): held by
  // nobody we know, returned as a holder with no window and no claim to it.
  struct Holder {
    std::optional<KeycodeClaim> claim;
    bool unreadable = false;
  };
  Holder holder(KeycodeValue keycode);
  bool alive(const Borrower& borrower);
  // Appends our claim succeeding `predecessor` (none for a free key) and
  // reads the list back: whether we hold the key now.
  bool claim(KeycodeValue keycode, const Borrower& predecessor, std::span<const KeysymValue> keysyms);
  // Holder only: the list becomes our claim alone, with these characters.
  void rewrite(KeycodeValue keycode, std::span<const KeysymValue> keysyms);
  // Holder only: the record is removed (the key is free).
  void release(KeycodeValue keycode);
  // Keycodes that have a record now, each with its holder (free ones left
  // out), but for those `skip` says need not be read (ours).
  std::vector<std::pair<KeycodeValue, KeycodeClaim>> held(const std::function<bool(KeycodeValue)>& skip = {});

  // Holding or waiting for keycodes (true) or neither (false): lists and
  // marks us (no round trip), or takes the mark and the entry off (one).
  void markBorrowing(bool borrowing);
  bool marked() const { return marked_; }
  // The other borrowers listed and marked now: a round trip, one more per
  // listed borrower, a rewrite of the list when some borrow no more, and our
  // own entry again when we are marked but missing.
  std::vector<Borrower> borrowers();

  // The previous release's record: (owner, keycode, keysym) triples.
  struct LegacyEntry {
    unsigned long owner = 0;
    KeycodeValue keycode = 0;
    KeysymValue keysym = 0;
  };
  std::vector<LegacyEntry> legacyRecord();
  // Whether any of the owners is a live borrower of the previous release.
  bool anyLegacyOwnerAlive(std::span<const LegacyEntry> record);
  void deleteLegacyRecord();

 private:
  unsigned long atomFor(KeycodeValue keycode, bool create);

  Display* display_;
  Borrower self_;
  bool marked_ = false;
  std::array<unsigned long, 256> atoms_{};  // 0: not known to exist
  std::vector<unsigned long> otherAtoms_;    // root properties seen that are no claims
};

}  // namespace kestrow::x11

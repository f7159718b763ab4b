// What one injection connection knows about the keyboard, for every session
// of the process on that display: the keymap, the strokes found in it, the
// server's lock state, and the spare keycodes borrowed to type characters
// that no key carries.
//
// Borrowing is safe beside other sessions, processes and tools, and takes no
// server grab (a process stopped at any moment holds none): a spare is
// claimed on the root window first (see borrowed_keycodes.h) and then bound
// only if the server's own mapping of it is still empty, a key is recognised
// as still ours by what we wrote to it, keymap changes write no key another
// borrower holds, and keystrokes on borrowed keys go out right after a check
// that they still carry our characters.
//
// Not thread-safe: the owning X11Injector serialises every call.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/key.h"
#include "x11/borrowed_keycodes.h"
#include "x11/keymap.h"
#include "x11/receiver_sync.h"
#include "x11/x11_connection.h"

struct _XkbDesc;
using XkbDescRec = struct _XkbDesc;

namespace kestrow::x11 {

class KeyboardState {
 public:
  // owner: a borrower window of this connection (createBorrower); borrowed
  // keys are claimed under it.
  KeyboardState(X11Connection& connection, Borrower owner);
  KeyboardState(const KeyboardState&) = delete;
  KeyboardState& operator=(const KeyboardState&) = delete;

  // The keycode that presses key in the current keymap.
  Result<KeycodeValue> keycodeFor(Key key);
  // One key event; keys with modifiers make the lock state stale.
  Result<void> sendKey(KeycodeValue keycode, bool down);
  // Exactly this character, whatever modifiers are held (heldKeycodes: every
  // key the process holds down) or locked; see keyboard.h.
  Result<void> typeUnicode(std::uint32_t codePoint, std::span<const KeycodeValue> heldKeycodes);
  // The characters in order, each as typeUnicode would; `typed` counts those
  // sent. Characters are prepared in runs: each run's missing characters are
  // bound first, then the run goes out in one write after one check that its
  // borrowed keys still carry them.
  Result<void> typeText(std::span<const std::uint32_t> codePoints, std::span<const KeycodeValue> heldKeycodes,
                        std::size_t& typed);

  // Binds, in one keymap change, every character of the text that no key
  // carries (as many as the spare keys hold without rebinding), so that the
  // pieces typeText gets later find them bound. Fails with UnmappableInput,
  // before anything is typed, for a character no keysym stands for.
  Result<void> prepareText(std::span<const std::uint32_t> codePoints);

  // When the next borrowed key falls idle, if any is borrowed.
  std::optional<std::chrono::steady_clock::time_point> nextIdleRestore() const;
  // Giving idle keys back takes two steps, so that the wait between them
  // holds no lock: idleGiveBack names the idle keys and the windows that
  // must first answer that they handled our keystrokes (ReceiverSync), and
  // finishGiveBack restores those of the keys still idle once they did.
  struct GiveBack {
    std::vector<unsigned long> clients;
    std::chrono::steady_clock::time_point sentBy;
  };
  std::optional<GiveBack> idleGiveBack(std::chrono::steady_clock::time_point now);
  void finishGiveBack(const GiveBack& plan, bool confirmed);
  ReceiverSync& receiverSync() { return receiverSync_; }
  // Gives every borrowed key its empty mapping back, in one keymap change,
  // once the windows that got characters from them answered (or, for
  // windows that cannot answer, after a short grace), waiting for them until
  // `deadline`. Keys whose receivers did not answer in time stay bound and
  // recorded: the next session on the display gives them back.
  void restoreAll(std::chrono::steady_clock::time_point deadline);
  // Restores the keys that sessions now gone borrowed (a process killed
  // before it could): claimed under a borrower window that no longer exists.
  void restoreOrphans();

 private:
  // A free keycode of the keymap, carrying one character per group when
  // borrowed (a one-level group: nobody's held Shift changes it), groups
  // filled in order and locked around the keystroke. Free keycodes are used
  // one group each first; further groups only when a text needs more
  // characters at once than there are free keycodes (they raise the
  // keyboard's group count, and the width of the core mapping, while bound).
  // The Shift level was tried as a second character and left: it comes out
  // whenever another client holds Shift during our keystroke.
  static constexpr std::size_t kGroups = 4;
  struct SpareKey {
    KeycodeValue keycode = 0;
    std::array<KeysymValue, kGroups> keysyms{};  // what we wrote per group; 0: nothing
    std::array<std::chrono::steady_clock::time_point, kGroups> lastUsed{};
    // Groups a run about to be sent types on: not rebound until it is out.
    std::uint8_t pinned = 0;
    // When a claim last found it held by another client: skipped for a while.
    std::optional<std::chrono::steady_clock::time_point> takenAt;
    // Our claim holds it on the server (released when it is forgotten).
    bool claimed = false;
    // Beyond our share since more borrowers came: its characters are bound
    // elsewhere from now on, and it is given back once idle.
    bool retiring = false;
    bool borrowed() const { return keysyms[0] != 0; }
    std::size_t groupCount() const {
      return static_cast<std::size_t>(std::find(keysyms.begin(), keysyms.end(), 0) - keysyms.begin());
    }
    std::chrono::steady_clock::time_point lastUse() const {
      return *std::max_element(lastUsed.begin(), lastUsed.end());
    }
  };
  // A key bound in memory for the pending run, and what the server showed
  // of it before: the claim checks that and writes the key.
  struct PendingClaim {
    SpareKey* key = nullptr;
    std::array<KeysymValue, kGroups> before{};
  };
  struct Slot {
    SpareKey* key = nullptr;
    std::uint8_t group = 0;
  };

  Result<void> ready();
  Result<void> loadKeymap();
  void pumpEvents();
  void noticeMapChange(int first, int count);
  Result<void> refreshState();
  // Empty: the character needs a slot the pending run holds, or a wait
  // before a slot may be rebound: send the run first (mayWait false).
  Result<std::optional<KeyStroke>> strokeForCodePoint(std::uint32_t codePoint, bool mayWait,
                                                      std::vector<PendingClaim>& pending);
  Result<std::optional<KeyStroke>> bindSpare(KeysymValue keysym, bool mayWait, std::vector<PendingClaim>& pending);
  // Claims the run's keys and binds them in one keymap change (with the keys
  // of dead borrowers found on the way, given back in the same change).
  // False when another client holds one of them now: that key is forgotten
  // and the run must be planned again.
  Result<bool> claimPending(std::span<const PendingClaim> pending);
  Slot chooseSlot(std::chrono::steady_clock::time_point now);
  // Sends one run. False (and nothing sent) when one of its borrowed keys
  // was taken over by another client: that key is forgotten.
  Result<bool> sendRun(std::span<const KeyStroke> run, std::span<const HeldModifierKey> heldModifiers);
  // Reads the symbols of keys [first, last] from the server into scratch_.
  bool readKeys(KeycodeValue first, KeycodeValue last);
  // Whether scratch_ (just read) shows key carrying exactly `groups`.
  bool carriesExactly(KeycodeValue keycode, const std::array<KeysymValue, kGroups>& groups) const;
  bool isEmptyKey(KeycodeValue keycode) const;
  // Writes one key: one one-level group per character, none for empty.
  void writeKey(KeycodeValue keycode, std::span<const KeysymValue> groups);
  // Changes one key in scratch_ only; commitKeys sends the staged keys (the
  // range around them just read with readKeys) as one keymap change, or one
  // per stretch of keys that holds no key another borrower may change.
  void stageKey(KeycodeValue keycode, std::span<const KeysymValue> groups);
  void commitKeys();
  // Whether another borrower (or a tool) may change the key at any moment:
  // a spare we hold no claim to, or one left to others.
  bool othersMayChange(KeycodeValue keycode) const;
  // Whether scratch_ (just read) shows the key carrying nothing but keysyms.
  bool carriesOnly(KeycodeValue keycode, std::span<const KeysymValue> keysyms) const;
  // Gives the keys back together (those still carrying our characters).
  void restoreKeys(const std::vector<SpareKey*>& keys);
  // Remembers the window that got the keystrokes just sent on borrowed keys.
  void noteReceiver(std::chrono::steady_clock::time_point sent);
  // Whether a keystroke sent at `sent` may not have been handled yet by a
  // window that can tell us (see ReceiverSync).
  bool unconfirmedSince(std::chrono::steady_clock::time_point sent) const;
  // Waits (bounded) until every window that got borrowed keystrokes answered.
  bool confirmReceivers(std::chrono::steady_clock::time_point deadline);
  // After a keymap change: a keystroke on an empty key, so that a client
  // that fetches the changed keymap (and the keyboard state with it) at its
  // next key does so now, while nothing is latched or locked for one of our
  // characters; the next run waits until the focused window has handled it.
  void afterKeymapChange();
  void probeTakenKeys();
  // Counts the borrowers from otherHolders_ and listedBorrowers_, and marks
  // the keys we hold beyond our share as retiring (or none, when the share
  // grew).
  void countBorrowers();
  // While we hold borrowed keys, now and then: the borrowers listed on the
  // root (those waiting for a keycode among them), counted, and the retiring
  // keys given back that may be.
  void checkBorrowers(std::chrono::steady_clock::time_point now);
  // Lists and marks us as a borrower while we hold keys or wait for one,
  // and takes the mark off otherwise (see borrowed_keycodes.h).
  void markBorrowing(bool waiting = false);
  bool retiring(KeycodeValue keycode) const;
  void giveBackBeyondShare();
  void forgetGroup(SpareKey& key, std::uint8_t group);
  // Forgets every character of the key and gives up our claim to it.
  void forget(SpareKey& key);
  void releaseClaim(SpareKey& key);
  SpareKey* borrowedKey(KeycodeValue keycode);
  void restoreKey(SpareKey& key);
  std::size_t share() const;

  X11Connection& connection_;
  KeycodeClaims claims_;
  // A keyboard description holding only key symbols, for reading and
  // writing single keys.
  std::unique_ptr<XkbDescRec, void (*)(XkbDescRec*)> scratch_;
  int xkbEventBase_ = -1;
  std::optional<Keymap> keymap_;
  std::unordered_map<std::uint32_t, KeyStroke> strokeCache_;
  unsigned strokeCacheGroup_ = 0;
  std::chrono::steady_clock::time_point lastPump_{};
  std::chrono::steady_clock::time_point lastCall_{};
  bool keymapStale_ = true;
  bool stateStale_ = true;
  unsigned lockedModifiers_ = 0;
  unsigned lockedGroup_ = 0;
  unsigned currentGroup_ = 0;
  std::vector<SpareKey> spares_;
  // Empty keycodes left to tools that borrow the first free keycode of the
  // keymap (xdotool does): never claimed here, their changes are no news.
  std::vector<KeycodeValue> leftToOthers_;
  // Keys the previous release's live sessions recorded as theirs.
  std::vector<KeycodeValue> legacyKeys_;
  std::chrono::steady_clock::time_point lastSpareUse_{};
  // Windows that got keystrokes on borrowed keys and answer pings, with the
  // time of the last one; dropped once they answered a ping sent after it.
  struct Receiver {
    unsigned long client = 0;
    std::chrono::steady_clock::time_point lastSent{};
  };
  std::vector<Receiver> receivers_;
  bool refreshPending_ = false;  // afterKeymapChange() ran; the next run waits for its receiver
  // The server refused our XKB key changes (XWayland does): keys are bound
  // through the core protocol instead, one character each (no groups).
  bool coreMapping_ = false;
  std::vector<KeycodeValue> staged_;  // keys stageKey changed since the last commitKeys
  ReceiverSync receiverSync_;
  // A give-back whose receivers did not answer is tried again from then on.
  std::chrono::steady_clock::time_point retryGiveBackAt_{};
  // Borrowers on the display (this one included): those whose claims the
  // last claim found, and those listed as borrowing (read every
  // kShareCheckInterval while we hold any), which includes those that wait
  // for a keycode and hold none. Each may hold its share of the free keycodes.
  std::size_t borrowers_ = 1;
  std::vector<Borrower> otherHolders_;
  std::vector<Borrower> listedBorrowers_;
  std::chrono::steady_clock::time_point lastShareCheck_{};
};

}  // namespace kestrow::x11

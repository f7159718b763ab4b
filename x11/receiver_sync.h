// Knowing when the program that received our keystrokes has read them.
//
// A client turns a keycode into a character with the keymap it fetches when
// it handles the keymap's change notification, or when it handles the first
// key after it: the server's mapping at that moment, not at the moment the
// key was sent. A borrowed keycode given back (or bound to another
// character) before a lagging client got that far reaches it as nothing, or
// as the other character. Clients read their events in order, so a
// _NET_WM_PING sent after our keystrokes and answered by the client proves
// it has handled them; GTK and Qt windows answer pings, and window managers
// rely on it to tell a hung window.
//
// Pings go out on a connection of their own, so that waiting for an answer
// never holds the injection connection (or its lock). Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

#include "x11/x11_connection.h"

namespace kestrow::x11 {

class ReceiverSync {
 public:
  explicit ReceiverSync(std::string displayName);
  ~ReceiverSync();
  ReceiverSync(const ReceiverSync&) = delete;
  ReceiverSync& operator=(const ReceiverSync&) = delete;

  // The top-level window that answers pings for the window holding the
  // input focus (the focus window itself or an ancestor of it); 0 when
  // none does (no window manager protocol, the root, no focus).
  unsigned long pingableClientOf(unsigned long focusWindow);

  // Pings every client (as pingableClientOf gave them) and waits until each
  // has answered or is gone, or until the deadline. The caller has made sure
  // that the server processed the keystrokes before (XSync on their
  // connection). True when every client answered.
  // `cancel`, when set meanwhile, ends the wait early (false).
  bool confirm(std::span<const unsigned long> clients, std::chrono::steady_clock::time_point deadline,
               const std::atomic<bool>* cancel = nullptr);

 private:
  bool ensureConnection();

  std::timed_mutex mutex_;  // held across a wait: others wait for it only until their deadline
  std::string displayName_;
  std::unique_ptr<X11Connection> connection_;
  bool unavailable_ = false;
  unsigned long wmProtocols_ = 0;
  unsigned long netWmPing_ = 0;
  unsigned long nextStamp_ = 0;
  std::unordered_map<unsigned long, unsigned long> clientByFocus_;
};

}  // namespace kestrow::x11

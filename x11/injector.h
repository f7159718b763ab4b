// The injection connection of one process and display: every session of the
// process on that display injects through it, so that calls made in order on
// one thread reach the server in that order whichever sessions they use, and
// one table of borrowed keycodes serves them all.
//
// It owns the connection, the keyboard state, the input each session holds
// down, and a thread that gives idle borrowed keycodes back. The last
// session's end, the process's exit and SIGINT/SIGTERM/SIGHUP release all
// held input and restore all borrowed keycodes (exit_cleanup.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "x11/keyboard_state.h"
#include "x11/x11_connection.h"

namespace kestrow::x11 {

class X11Injector {
 public:
  // The live injector for the display, or a new one (with its own connection).
  static Result<std::shared_ptr<X11Injector>> forDisplay(const std::string& displayName);
  ~X11Injector();
  X11Injector(const X11Injector&) = delete;
  X11Injector& operator=(const X11Injector&) = delete;

  // Runs fn(connection, keyboard) with the injector to itself; any thread.
  // Fails with the lost-server error once the connection is gone, and with a
  // platform error once the process's exit has released everything.
  template <typename Fn>
  auto run(Fn&& fn) -> decltype(fn(std::declval<X11Connection&>(), std::declval<KeyboardState&>())) {
    std::unique_lock lock(mutex_);
    // The exit clean-up goes first (a thread typing a long text takes the
    // lock back at once otherwise); after a signal's, nothing runs again.
    while (frozen_ || releaseWaiting_.load() != 0) frozenWake_.wait(lock);
    if (ended_) return endedError();
    if (auto alive = connection_->ensureAlive(); !alive) return std::move(alive).error();
    return fn(*connection_, *keyboard_);
  }

  // Inside run() only, after typing: wakes the thread that gives idle
  // borrowed keycodes back when the first one was borrowed.
  void armKeeper();

  // Inside run() only. Input held down by the session `owner`.
  enum class Device : std::uint8_t { Key, Button };
  void noteHeld(std::uint64_t owner, Device device, unsigned code, bool down);
  // Every key held down by any session of the process.
  std::vector<KeycodeValue> heldKeycodes() const;

  // A session's end: lets go of what it holds (keys and buttons that no other
  // session holds too).
  void releaseHeldBy(std::uint64_t owner);
  std::uint64_t newOwner();

 private:
  struct Held {
    std::uint64_t owner;
    Device device;
    unsigned code;
  };
  explicit X11Injector(std::unique_ptr<X11Connection> connection);
  static Error endedError();
  void keeperLoop();
  void releaseLocked(const std::vector<Held>& held);
  // Exit or signal: everything released and restored, later calls refused
  // (exit) or held back for good (signal).
  void releaseEverything(bool freeze);
  friend void releaseAllInjectorsAtExit();
  // The process survived the signal (another handler took it): input goes on.
  void resumeAfterSignal();
  friend void releaseAllInjectorsOnSignal();
  friend void resumeAllInjectorsAfterSignal();

  std::unique_ptr<X11Connection> connection_;
  Borrower borrower_;
  std::unique_ptr<KeyboardState> keyboard_;
  mutable std::mutex mutex_;  // guards everything below and every use of the connection
  std::condition_variable keeperWake_;
  std::condition_variable frozenWake_;  // notified when an exit clean-up that did not freeze is done
  std::atomic<int> releaseWaiting_{0};  // exit clean-ups waiting for the lock
  std::vector<Held> held_;
  std::uint64_t nextOwner_ = 1;
  bool keeperArmed_ = false;
  std::atomic<bool> keeperCancel_{false};  // ends the keeper's wait for receiving windows
  bool stopping_ = false;
  bool ended_ = false;
  bool frozen_ = false;
  std::thread keeper_;
};

}  // namespace kestrow::x11

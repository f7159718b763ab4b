// One Xlib connection to an X server, with X errors turned into values.
//
// Xlib's error handlers are process-wide and its defaults end the process.
// Every kestrow connection is opened through X11Connection so that the one
// installed handler can attribute an error to the connection it came from:
// protocol errors raised inside checked() become an Error result, and a lost
// server marks the connection dead instead of exiting (the I/O-error exit
// handler of libX11 1.7 and later).
//
// This header does not include Xlib: Xlib's macros (None, Bool, Status, True)
// collide with names of the core headers, so each source file includes the
// core headers first and the X headers after them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "core/error.h"

// Xlib's own declarations, repeated so that this header can stay free of Xlib.
struct _XDisplay;
typedef struct _XDisplay Display;  // NOLINT(modernize-use-using): must match Xlib
struct xcb_connection_t;

namespace kestrow::x11 {

class X11Connection {
 public:
  // displayName empty: $DISPLAY. No reachable display -> BackendUnavailable naming the display.
  static Result<std::unique_ptr<X11Connection>> open(const std::string& displayName);
  ~X11Connection();  // XCloseDisplay unless the server is gone

  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  Display* display() const noexcept;
  // The resolved name ($DISPLAY applied), to open further connections (tap, streams).
  const std::string& displayName() const noexcept;

  // A coded error once the server connection was lost; success otherwise.
  Result<void> ensureAlive() const;
  // True once the server connection was lost (any thread may ask).
  bool lost() const noexcept;

  // Runs fn, then XSync; an X protocol error raised meanwhile becomes
  // Error::platform("<what>: <X error text>"). Fails with the lost-server
  // error, without running fn, once the connection is gone.
  Result<void> checked(const char* what, const std::function<void()>& fn);

  // Flushes the output buffer; the lost-server error if the server is gone.
  Result<void> flush();

  // One XTest input event, as XTestFakeKeyEvent, XTestFakeButtonEvent and
  // XTestFakeMotionEvent send it with no delay. The kinds carry the numbers
  // of the X core events they fake.
  struct FakeInput {
    enum class Kind : std::uint8_t { KeyDown = 2, KeyUp = 3, ButtonDown = 4, ButtonUp = 5, Motion = 6 };
    Kind kind;
    unsigned detail = 0;  // the keycode, or the physical button
    // Motion: where to, in root pixels of the screen the pointer is on.
    std::int16_t rootX = 0;
    std::int16_t rootY = 0;
  };
  // Sends the events after every request written before them, and flushes:
  // on return all of them are on their way to the server. They are written
  // through the connection's XCB side (one write, without the read XFlush
  // makes after writing) where libX11-xcb and libxcb are there, by Xlib
  // otherwise. An error they raise reaches checked() as any request's does.
  // The lost-server error if the server is gone. Callers serialize, as for
  // every use of the connection.
  Result<void> sendFakeInput(std::span<const FakeInput> events);
  Result<void> sendFakeInput(const FakeInput& event) { return sendFakeInput(std::span(&event, 1)); }

  // Whether the server offers the named extension (e.g. "XTEST").
  bool hasExtension(const char* name) const;

  // Whether the server is XWayland, the X server of a Wayland desktop: its
  // XWAYLAND extension (recent releases), or RandR outputs it names
  // XWAYLAND<n> (every version). There, injected input reaches X clients
  // only, and Wayland windows are not in the root window's pixels.
  bool isXWayland() const;

  // Bounds the round trips made while it lives: once `after` has passed,
  // the socket is shut for reading, so that a reply the server does not
  // send (stopped, or another client holding a grab) ends Xlib's wait at
  // once, through its I/O-error path: the connection then counts as lost,
  // and everything after the wait skips the server. Requests already
  // written still reach it. For paths that must end (exit, clean-up).
  class CutOff {
   public:
    CutOff(X11Connection& connection, std::chrono::steady_clock::duration after);
    ~CutOff();
    CutOff(const CutOff&) = delete;
    CutOff& operator=(const CutOff&) = delete;

   private:
    struct State;
    std::shared_ptr<State> state_;
  };

  // Called by the process-wide handlers; not for other callers. The text is
  // the server's description of the error.
  void recordProtocolError(std::string text);
  void markLost() noexcept;

 private:
  X11Connection(Display* display, std::string displayName);

  Display* display_;
  std::string displayName_;
  std::atomic<bool> lost_{false};
  // The connection's XCB side (null without libX11-xcb or libxcb) and the
  // XTEST major opcode for writing through it: 0 until the first
  // sendFakeInput() asks, -1 when the server has no XTEST.
  xcb_connection_t* xcb_ = nullptr;
  int xtestMajor_ = 0;

  std::mutex errorMutex_;  // guards the two fields below
  int checkDepth_ = 0;
  std::string firstError_;  // the first error raised inside the current checked()
};

// The process-wide table the handlers use to find a connection by its
// Display. A Display's address is free for reuse once XCloseDisplay has run,
// so an entry is removed only by the connection it names.
namespace connection_registry {
void add(Display* display, X11Connection* connection);
void remove(Display* display, const X11Connection* connection);
X11Connection* find(Display* display);
}  // namespace connection_registry

}  // namespace kestrow::x11

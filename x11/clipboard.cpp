#include "x11/clipboard.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/keyboard.h"
#include "x11/x11_connection.h"

// X headers after the core ones: their macros clash with core names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include "x11/x11_library.h"

namespace kestrow::x11 {
namespace {

using namespace std::chrono_literals;

// How long a reader waits for the owner's answer (and each INCR piece).
constexpr auto kAnswerWait = 2000ms;
// Texts above this are sent in pieces of this size (INCR), well below any
// server's largest request.
constexpr std::size_t kPieceBytes = 64 * 1024;

struct ClipboardAtoms {
  Atom clipboard, targets, timestamp, utf8String, textPlainUtf8, text, incr, transfer;
  explicit ClipboardAtoms(Display* d)
      : clipboard(XInternAtom(d, "CLIPBOARD", False)),
        targets(XInternAtom(d, "TARGETS", False)),
        timestamp(XInternAtom(d, "TIMESTAMP", False)),
        utf8String(XInternAtom(d, "UTF8_STRING", False)),
        textPlainUtf8(XInternAtom(d, "text/plain;charset=utf-8", False)),
        text(XInternAtom(d, "TEXT", False)),
        incr(XInternAtom(d, "INCR", False)),
        transfer(XInternAtom(d, "_KESTROW_SELECTION", False)) {}
  Atom selection(backend::Selection which) const { return which == backend::Selection::Primary ? XA_PRIMARY : clipboard; }
};

// UTF-8 to Latin-1 (the STRING target); fails for text beyond U+00FF.
std::optional<std::string> utf8ToLatin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      out.push_back(static_cast<char>((c & 0x03) << 6 | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Waits for the next event that `wanted` accepts, handing every other one
// to `other` (may be null); false when the time runs out or the server goes.
bool waitForEvent(X11Connection& connection, XEvent& event, std::chrono::steady_clock::time_point deadline,
                  const std::function<bool(const XEvent&)>& wanted, const std::function<void(XEvent&)>& other) {
  Display* display = connection.display();
  while (!connection.lost()) {
    while (XPending(display) > 0) {
      XNextEvent(display, &event);
      if (wanted(event)) return true;
      if (other) other(event);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
  }
  return false;
}

Window createHiddenWindow(Display* display) {
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  return XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                       CWEventMask, &attributes);
}

}  // namespace

// The process's owner of the selections on one display: a connection, a
// hidden window and a thread that answers requests while it owns a
// selection. Never destroyed (the process's end ends it), so that text
// written by a session stays available after the session closes.
class SelectionOwner {
 public:
  static Result<std::shared_ptr<SelectionOwner>> forDisplay(const std::string& displayName) {
    std::lock_guard lock(registryMutex());
    auto* owners = &registry();
    static const bool stopsAtExit = [] {
      std::atexit(stopAll);
      return true;
    }();
    (void)stopsAtExit;
    auto& entry = (*owners)[displayName];
    if (entry && !entry->stopped()) return entry;
    auto connection = X11Connection::open(displayName);
    if (!connection) return std::move(connection).error();
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return Error::platform("cannot make the clipboard thread's wake-up pipe");
    entry = std::shared_ptr<SelectionOwner>(new SelectionOwner(std::move(connection).value(), pipeEnds));
    // The thread holds the owner too: one that lost its server is replaced
    // here while its thread may still be finishing.
    std::thread([owner = entry] { owner->serve(); }).detach();
    return entry;
  }

  ~SelectionOwner() {
    close(wakeRead_);
    close(wakeWrite_);
  }
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

  // At the process's end, before Xlib's own clean-up: each thread leaves
  // its loop and says so (a thread stuck in the server waits no longer than
  // a moment).
  static void stopAll() {
    std::lock_guard lock(registryMutex());
    for (auto& [name, owner] : registry()) {
      if (!owner) continue;
      std::unique_lock ownerLock(owner->mutex_);
      owner->quit_ = true;
      const char wake = 1;
      (void)::write(owner->wakeWrite_, &wake, 1);
      owner->done_.wait_for(ownerLock, std::chrono::seconds(1), [&] { return owner->stopped_; });
    }
  }

  // Makes the text the selection's content; returns once this process owns it.
  Result<void> write(backend::Selection which, std::string text) {
    auto request = std::make_shared<WriteRequest>();
    request->selection = which;
    request->text = std::move(text);
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return Error::platform("the X server connection of the clipboard was lost");
      writes_.push_back(request);
    }
    const char wake = 1;
    if (::write(wakeWrite_, &wake, 1) != 1) return Error::platform("cannot wake the clipboard thread");
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return request->done; });
    return request->outcome;
  }

 private:
  static std::mutex& registryMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
  }
  static std::map<std::string, std::shared_ptr<SelectionOwner>>& registry() {
    static auto* owners = new std::map<std::string, std::shared_ptr<SelectionOwner>>;
    return *owners;
  }

  struct WriteRequest {
    backend::Selection selection;
    std::string text;
    bool done = false;
    Result<void> outcome;
  };
  struct Owned {
    std::string text;
    Time since = 0;
  };
  struct Transfer {  // an INCR transfer in progress
    Window requestor;
    Atom property, type;
    std::string bytes;
    std::size_t sent = 0;
  };

  SelectionOwner(std::unique_ptr<X11Connection> connection, const int pipeEnds[2])
      : connection_(std::move(connection)),
        atoms_(connection_->display()),
        wakeRead_(pipeEnds[0]),
        wakeWrite_(pipeEnds[1]) {
    window_ = createHiddenWindow(connection_->display());
    XFlush(connection_->display());
  }

  void serve() {
    Display* display = connection_->display();
    while (!connection_->lost()) {
      pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      poll(fds, 2, XEventsQueued(display, QueuedAlready) > 0 ? 0 : 1000);
      // A server that went away is seen here, before Xlib reads the socket:
      // its I/O-error path, taken on this thread, leaves its lock state to
      // that thread alone.
      if (fds[0].revents & (POLLHUP | POLLERR)) {
        connection_->markLost();
        break;
      }
      if (fds[1].revents & POLLIN) {
        char drained[64];
        (void)::read(wakeRead_, drained, sizeof drained);
      }
      {
        std::lock_guard lock(mutex_);
        if (quit_) break;
      }
      takeWrites();
      while (!connection_->lost() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle(event);
      }
    }
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      for (auto& request : writes_) {
        request->outcome = Error::platform("the X server connection of the clipboard was lost");
        request->done = true;
      }
      writes_.clear();
      done_.notify_all();
    }
    // Xlib is not called again on a connection whose server is gone: the
    // display's memory is left (once per lost server) rather than closed
    // from whichever thread drops the owner last.
    static auto* lostConnections = new std::vector<std::unique_ptr<X11Connection>>;
    std::lock_guard lock(registryMutex());
    lostConnections->push_back(std::move(connection_));
  }

  bool stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  void takeWrites() {
    std::deque<std::shared_ptr<WriteRequest>> writes;
    {
      std::lock_guard lock(mutex_);
      writes.swap(writes_);
    }
    for (auto& request : writes) {
      Result<void> outcome = takeSelection(request->selection, std::move(request->text));
      std::lock_guard lock(mutex_);
      request->outcome = std::move(outcome);
      request->done = true;
      done_.notify_all();
    }
  }

  // A server time for the ownership, as ICCCM asks (not CurrentTime): the
  // time of a property change of our own window.
  Time serverTime() {
    Display* display = connection_->display();
    XChangeProperty(display, window_, atoms_.timestamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    const bool seen = waitForEvent(
        *connection_, event, std::chrono::steady_clock::now() + kAnswerWait,
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == atoms_.timestamp;
        },
        [&](XEvent& e) { handle(e); });
    return seen ? event.xproperty.time : CurrentTime;
  }

  Result<void> takeSelection(backend::Selection which, std::string text) {
    Display* display = connection_->display();
    const Atom selection = atoms_.selection(which);
    const Time now = serverTime();
    Result<void> taken = connection_->checked("XSetSelectionOwner", [&] { XSetSelectionOwner(display, selection, window_, now); });
    if (!taken) return taken;
    if (XGetSelectionOwner(display, selection) != window_) return Error::platform("the X server did not give this process the selection");
    owned_[selection] = Owned{std::move(text), now};
    return {};
  }

  void handle(XEvent& event) {
    if (event.type == SelectionRequest) {
      answer(event.xselectionrequest);
    } else if (event.type == SelectionClear && event.xselectionclear.window == window_) {
      owned_.erase(event.xselectionclear.selection);  // another client copied something
    } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
      continueTransfer(event.xproperty.window, event.xproperty.atom);
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    Display* display = connection_->display();
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // Obsolete clients give no property: the target's name is used.
    const Atom property = request.property != 0 ? request.property : request.target;
    reply.xselection.property = 0;
    auto owned = owned_.find(request.selection);
    const bool valid = owned != owned_.end() && request.owner == window_ &&
                       (request.time == CurrentTime || request.time >= owned->second.since);
    (void)connection_->checked("answering a selection request", [&] {
      if (!valid) return;
      const std::string& text = owned->second.text;
      if (request.target == atoms_.targets) {
        const Atom offered[] = {atoms_.targets, atoms_.timestamp, atoms_.utf8String, atoms_.textPlainUtf8, atoms_.text,
                                XA_STRING};
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), static_cast<int>(std::size(offered)));
        reply.xselection.property = property;
      } else if (request.target == atoms_.timestamp) {
        const long since = static_cast<long>(owned->second.since);
        XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&since), 1);
        reply.xselection.property = property;
      } else if (request.target == atoms_.utf8String || request.target == atoms_.textPlainUtf8 ||
                 request.target == atoms_.text) {
        const Atom type = request.target == atoms_.textPlainUtf8 ? atoms_.textPlainUtf8 : atoms_.utf8String;
        sendText(request.requestor, property, type, text);
        reply.xselection.property = property;
      } else if (request.target == XA_STRING) {
        if (std::optional<std::string> latin1 = utf8ToLatin1(text)) {
          sendText(request.requestor, property, XA_STRING, *latin1);
          reply.xselection.property = property;
        }
      }
    });
    (void)connection_->checked("SelectionNotify", [&] {
      XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    });
  }

  void sendText(Window requestor, Atom property, Atom type, const std::string& bytes) {
    Display* display = connection_->display();
    if (bytes.size() <= kPieceBytes) {
      XChangeProperty(display, requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
      return;
    }
    // INCR: the size first; each piece once the requestor deleted the last.
    XSelectInput(display, requestor, PropertyChangeMask);
    const long size = static_cast<long>(bytes.size());
    XChangeProperty(display, requestor, property, atoms_.incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    transfers_.push_back(Transfer{requestor, property, type, bytes, 0});
  }

  void continueTransfer(Window requestor, Atom property) {
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->requestor != requestor || it->property != property) continue;
      Display* display = connection_->display();
      const std::size_t piece = std::min(kPieceBytes, it->bytes.size() - it->sent);
      Result<void> sent = connection_->checked("sending a piece of the selection", [&] {
        XChangeProperty(display, requestor, property, it->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(it->bytes.data() + it->sent), static_cast<int>(piece));
      });
      it->sent += piece;
      // The empty piece ends the transfer; a requestor that vanished ends it too.
      if (piece == 0 || !sent.ok()) transfers_.erase(it);
      return;
    }
  }

  std::unique_ptr<X11Connection> connection_;
  ClipboardAtoms atoms_;
  Window window_ = 0;
  int wakeRead_, wakeWrite_;
  // Owned by the thread:
  std::map<Atom, Owned> owned_;
  std::vector<Transfer> transfers_;
  // Shared with writers, under mutex_:
  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<WriteRequest>> writes_;
  bool stopped_ = false;
  bool quit_ = false;  // the process is ending
};

X11ClipboardBackend::X11ClipboardBackend(std::string displayName) : displayName_(std::move(displayName)) {}

X11ClipboardBackend::~X11ClipboardBackend() {
  if (reader_ && !reader_->lost() && readerWindow_ != 0) XDestroyWindow(reader_->display(), readerWindow_);
}

Result<void> X11ClipboardBackend::ensureReader() {
  if (reader_ && reader_->lost()) return reader_->ensureAlive();
  if (reader_) return {};
  auto connection = X11Connection::open(displayName_);
  if (!connection) return std::move(connection).error();
  reader_ = std::move(connection).value();
  readerWindow_ = createHiddenWindow(reader_->display());
  return reader_->flush();
}

Result<std::optional<std::string>> X11ClipboardBackend::readText(backend::Selection which) {
  if (auto ready = ensureReader(); !ready) return std::move(ready).error();
  Display* display = reader_->display();
  const ClipboardAtoms atoms(display);
  const Atom selection = atoms.selection(which);
  if (XGetSelectionOwner(display, selection) == 0) return std::optional<std::string>{};

  for (const Atom target : {atoms.utf8String, static_cast<Atom>(XA_STRING)}) {
    XDeleteProperty(display, readerWindow_, atoms.transfer);
    XConvertSelection(display, selection, target, atoms.transfer, readerWindow_, CurrentTime);
    XFlush(display);
    XEvent event;
    const bool answered = waitForEvent(
        *reader_, event, std::chrono::steady_clock::now() + kAnswerWait,
        [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == readerWindow_ && e.xselection.selection == selection;
        },
        nullptr);
    if (auto alive = reader_->ensureAlive(); !alive) return std::move(alive).error();
    if (!answered) return Error::platform("the clipboard's owner did not answer");
    if (event.xselection.property == 0) continue;  // not offered in this form

    std::string bytes;
    bool incremental = false;
    // Reads (and deletes) the property; false when it is not there.
    const auto takeProperty = [&](std::string& into, Atom& type) {
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, readerWindow_, atoms.transfer, 0, 0x1FFFFFFF, True, AnyPropertyType, &type,
                             &format, &count, &after, &data) != Success)
        return false;
      if (data != nullptr) {
        if (format == 8) into.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
      }
      return true;
    };
    Atom type = 0;
    if (!takeProperty(bytes, type)) return Error::platform("the clipboard's answer could not be read");
    if (type == atoms.incr) {
      incremental = true;
      bytes.clear();
      while (true) {
        const bool piece = waitForEvent(
            *reader_, event, std::chrono::steady_clock::now() + kAnswerWait,
            [&](const XEvent& e) {
              return e.type == PropertyNotify && e.xproperty.window == readerWindow_ && e.xproperty.atom == atoms.transfer &&
                     e.xproperty.state == PropertyNewValue;
            },
            nullptr);
        if (auto alive = reader_->ensureAlive(); !alive) return std::move(alive).error();
        if (!piece) return Error::platform("the clipboard's owner stopped sending");
        std::string part;
        Atom partType = 0;
        if (!takeProperty(part, partType)) return Error::platform("the clipboard's answer could not be read");
        if (part.empty()) break;
        bytes += part;
      }
    }
    (void)incremental;
    if (target == XA_STRING) return std::optional<std::string>{latin1ToUtf8(bytes)};
    return std::optional<std::string>{std::move(bytes)};
  }
  return std::optional<std::string>{};
}

Result<void> X11ClipboardBackend::writeText(backend::Selection which, std::string_view utf8) {
  auto owner = SelectionOwner::forDisplay(displayName_);
  if (!owner) return std::move(owner).error();
  return (*owner)->write(which, std::string(utf8));
}

}  // namespace kestrow::x11

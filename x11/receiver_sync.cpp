#include "x11/receiver_sync.h"

#include <poll.h>

#include <algorithm>
#include <utility>
#include <vector>

// X headers after the core ones: Xlib's macros collide with core names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include "x11/x11_library.h"

namespace kestrow::x11 {
namespace {

// Focus windows remembered with their pinging client; a bound, as window
// ids come and go.
constexpr std::size_t kClientCacheSize = 64;
// Stamps of our pings: apart from the server times window managers ping
// with, so that neither takes the other's answer for its own.
constexpr unsigned long kStampBase = 0x4b000000UL;

}  // namespace

ReceiverSync::ReceiverSync(std::string displayName) : displayName_(std::move(displayName)) {}

ReceiverSync::~ReceiverSync() = default;

bool ReceiverSync::ensureConnection() {
  // One cut off by a bound (the server stalled for a while) is opened anew.
  if (connection_ && !connection_->lost()) return true;
  connection_.reset();
  if (unavailable_) return false;
  auto opened = X11Connection::open(displayName_);
  if (!opened.ok()) {
    unavailable_ = true;
    return false;
  }
  connection_ = std::move(opened).value();
  Display* display = connection_->display();
  wmProtocols_ = XInternAtom(display, "WM_PROTOCOLS", False);
  netWmPing_ = XInternAtom(display, "_NET_WM_PING", False);
  return true;
}

unsigned long ReceiverSync::pingableClientOf(unsigned long focusWindow) {
  if (focusWindow == None || focusWindow == PointerRoot) return 0;
  // Not behind a confirm() in progress: the answer is needed at once.
  std::unique_lock lock(mutex_, std::chrono::milliseconds(20));
  if (!lock.owns_lock()) return 0;
  if (auto cached = clientByFocus_.find(focusWindow); cached != clientByFocus_.end()) return cached->second;
  if (!ensureConnection()) return 0;
  X11Connection::CutOff bounded(*connection_, std::chrono::seconds(1));
  Display* display = connection_->display();
  const ::Window root = DefaultRootWindow(display);
  unsigned long client = 0;
  // A window that is destroyed on the way raises BadWindow: no client then.
  auto walked = connection_->checked("XQueryTree", [&] {
    for (::Window window = focusWindow; window != None && window != root && client == 0;) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, window, wmProtocols_, 0, 32, False, XA_ATOM, &type, &format, &count, &after,
                             &data) == Success &&
          data != nullptr) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        if (format == 32 && std::find(atoms, atoms + count, netWmPing_) != atoms + count) client = window;
        XFree(data);
      }
      ::Window parentRoot = None;
      ::Window parent = None;
      ::Window* children = nullptr;
      unsigned int childCount = 0;
      if (XQueryTree(display, window, &parentRoot, &parent, &children, &childCount) == 0) break;
      if (children != nullptr) XFree(children);
      window = parent;
    }
  });
  if (!walked.ok()) client = 0;
  if (clientByFocus_.size() >= kClientCacheSize) clientByFocus_.clear();
  clientByFocus_.emplace(focusWindow, client);
  return client;
}

bool ReceiverSync::confirm(std::span<const unsigned long> clients, std::chrono::steady_clock::time_point deadline,
                           const std::atomic<bool>* cancel) {
  if (clients.empty()) return true;
  std::unique_lock lock(mutex_, deadline);
  if (!lock.owns_lock()) return false;
  // Without a connection of our own nothing can be learnt: the callers'
  // grace times are all there is, as for windows that do not answer pings.
  if (!ensureConnection()) return true;
  // Every round trip here ends by the deadline, whatever the server does.
  const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
  X11Connection::CutOff bounded(*connection_, left + std::chrono::milliseconds(100));
  Display* display = connection_->display();
  const ::Window root = DefaultRootWindow(display);
  // Answers come to the root window; a client going away answers nothing.
  // Clients differ in the mask they answer with: GTK sends to those
  // selecting SubstructureNotify on the root, Qt 5 to those selecting
  // StructureNotify (and, either way, to the window manager's
  // SubstructureRedirect), so both are selected.
  std::vector<std::pair<unsigned long, unsigned long>> waiting;  // stamp, client
  auto sent = connection_->checked("XSendEvent", [&] {
    XSelectInput(display, root, SubstructureNotifyMask | StructureNotifyMask);
    for (unsigned long client : clients) {
      if (std::any_of(waiting.begin(), waiting.end(), [&](const auto& w) { return w.second == client; })) continue;
      XSelectInput(display, client, StructureNotifyMask);
      const unsigned long stamp = kStampBase | (++nextStamp_ & 0xffffffUL);
      XEvent ping{};
      ping.xclient.type = ClientMessage;
      ping.xclient.window = client;
      ping.xclient.message_type = wmProtocols_;
      ping.xclient.format = 32;
      ping.xclient.data.l[0] = static_cast<long>(netWmPing_);
      ping.xclient.data.l[1] = static_cast<long>(stamp);
      ping.xclient.data.l[2] = static_cast<long>(client);
      XSendEvent(display, client, False, NoEventMask, &ping);
      waiting.emplace_back(stamp, client);
    }
  });
  if (connection_->lost()) return false;
  if (!sent.ok()) {
    // A client destroyed before its ping went out raised BadWindow: one less to wait for.
    std::erase_if(waiting, [&](const auto& w) {
      XWindowAttributes attributes;
      return !connection_->checked("XGetWindowAttributes", [&] { XGetWindowAttributes(display, w.second, &attributes); })
                  .ok();
    });
  }
  auto answered = [&](unsigned long stamp) {
    std::erase_if(waiting, [&](const auto& w) { return w.first == stamp; });
  };
  auto gone = [&](unsigned long window) {
    std::erase_if(waiting, [&](const auto& w) { return w.second == window; });
  };
  for (;;) {
    while (XEventsQueued(display, QueuedAfterReading) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ClientMessage && event.xclient.message_type == wmProtocols_ &&
          static_cast<unsigned long>(event.xclient.data.l[0]) == netWmPing_) {
        answered(static_cast<unsigned long>(event.xclient.data.l[1]));
      } else if (event.type == DestroyNotify) {
        gone(event.xdestroywindow.window);
      }
    }
    if (waiting.empty() || connection_->lost() || (cancel != nullptr && cancel->load())) break;
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) break;
    pollfd readable{ConnectionNumber(display), POLLIN, 0};
    (void)poll(&readable, 1, static_cast<int>(std::min<long long>(remaining.count(), 100)));
  }
  const bool all = waiting.empty() && !connection_->lost();
  if (!connection_->lost()) {
    XSelectInput(display, root, NoEventMask);
    for (unsigned long client : clients) XSelectInput(display, client, NoEventMask);
    (void)connection_->checked("XSelectInput", [] {});
    // What came in meanwhile is of no use later.
    while (XEventsQueued(display, QueuedAlready) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
  }
  return all;
}

}  // namespace kestrow::x11

#include "x11/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include "x11/x11_library.h"
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kestrow::x11 {
namespace {

// How long closing a connection waits for the server at most.
constexpr auto kCloseBound = std::chrono::seconds(2);

// Xlib keeps one error handler for the whole process, so the connections
// are found again by their Display pointer.
struct HandlerRegistry {
  std::mutex mutex;
  std::unordered_map<Display*, X11Connection*> connections;
  std::mutex installMutex;  // not held while handlers run
  std::atomic<XErrorHandler> previousErrorHandler{nullptr};
  std::atomic<XIOErrorHandler> previousIOHandler{nullptr};
};

HandlerRegistry& registry() {
  static HandlerRegistry instance;
  return instance;
}

X11Connection* findConnection(Display* display) { return connection_registry::find(display); }

std::string describeError(Display* display, const XErrorEvent& event) {
  char text[256] = {};
  XGetErrorText(display, event.error_code, text, sizeof text);
  std::string message = text;
  message += " (request ";
  message += std::to_string(static_cast<int>(event.request_code));
  message += '.';
  message += std::to_string(static_cast<int>(event.minor_code));
  message += ')';
  return message;
}

int onProtocolError(Display* display, XErrorEvent* event) {
  if (X11Connection* connection = findConnection(display)) {
    connection->recordProtocolError(describeError(display, *event));
    return 0;
  }
  // Not one of ours: whoever was there before decides.
  XErrorHandler previous = registry().previousErrorHandler.load();
  return previous != nullptr ? previous(display, event) : 0;
}

int onIOError(Display* display) {
  if (X11Connection* connection = findConnection(display)) {
    connection->markLost();
    // Without the exit handler below (libX11 before 1.7) Xlib calls exit()
    // once this returns, and the exit hooks would wait for the very call
    // that is now inside Xlib: the process ends here, with Xlib's status.
    if (XSetIOErrorExitHandler == nullptr) _exit(1);
    return 0;  // the exit handler below keeps the process alive
  }
  XIOErrorHandler previous = registry().previousIOHandler.load();
  return previous != nullptr ? previous(display) : 0;
}

// Installed per display: returning from it is what keeps Xlib from exiting.
void onIOErrorExit(Display*, void* userData) {
  static_cast<X11Connection*>(userData)->markLost();
}

// Installs our handlers, and again whenever other code has put its own in
// place since: that one then becomes the handler we chain to.
void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] { XInitThreads(); });
  HandlerRegistry& reg = registry();
  std::lock_guard lock(reg.installMutex);
  XErrorHandler previous = XSetErrorHandler(onProtocolError);
  if (previous != onProtocolError) reg.previousErrorHandler = previous;
  XIOErrorHandler previousIO = XSetIOErrorHandler(onIOError);
  if (previousIO != onIOError) reg.previousIOHandler = previousIO;
}


// XTEST's FakeInput request as it goes on the wire, in the client's byte
// order: major and minor opcode, the length (XCB fills it in), the event
// type and detail, the time (0: at once), the root (0: the screen the
// pointer is on), root x and y at bytes 24 and 26, and the device (0: the
// core devices).
constexpr std::uint8_t kFakeInputMinor = 2;
using FakeInputRequest = std::array<std::uint8_t, 36>;

FakeInputRequest fakeInputRequest(std::uint8_t major, const X11Connection::FakeInput& event) {
  FakeInputRequest request{};
  request[0] = major;
  request[1] = kFakeInputMinor;
  request[4] = static_cast<std::uint8_t>(event.kind);
  request[5] = static_cast<std::uint8_t>(event.detail);
  std::memcpy(request.data() + 24, &event.rootX, 2);
  std::memcpy(request.data() + 26, &event.rootY, 2);
  return request;
}

}  // namespace

namespace connection_registry {

void add(Display* display, X11Connection* connection) {
  HandlerRegistry& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.connections[display] = connection;
}

void remove(Display* display, const X11Connection* connection) {
  HandlerRegistry& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto found = reg.connections.find(display);
  if (found != reg.connections.end() && found->second == connection) reg.connections.erase(found);
}

X11Connection* find(Display* display) {
  HandlerRegistry& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto found = reg.connections.find(display);
  return found == reg.connections.end() ? nullptr : found->second;
}

}  // namespace connection_registry

Result<std::unique_ptr<X11Connection>> X11Connection::open(const std::string& displayName) {
  // The X libraries are loaded here, at the first connection, not with the module.
  if (auto library = processX11Library(); !library) return library.error();
  installHandlers();
  std::string resolved = displayName;
  if (resolved.empty()) {
    const char* fromEnvironment = std::getenv("DISPLAY");
    resolved = fromEnvironment != nullptr ? fromEnvironment : "";
  }
  if (resolved.empty()) {
    return Error::backendUnavailable("no X display: DISPLAY is not set");
  }
  Display* display = XOpenDisplay(resolved.c_str());
  if (display == nullptr) {
    return Error::backendUnavailable("cannot open X display \"" + resolved + "\"");
  }
  std::unique_ptr<X11Connection> connection(new X11Connection(display, std::move(resolved)));
  // libX11 before 1.7 lacks it: there Xlib ends the process after onIOError.
  if (XSetIOErrorExitHandler != nullptr) XSetIOErrorExitHandler(display, onIOErrorExit, connection.get());
  if (x11().hasXcbRequests) connection->xcb_ = XGetXCBConnection(display);
  connection_registry::add(display, connection.get());
  return connection;
}

X11Connection::X11Connection(Display* display, std::string displayName)
    : display_(display), displayName_(std::move(displayName)) {}

struct X11Connection::CutOff::State {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
};

X11Connection::CutOff::CutOff(X11Connection& connection, std::chrono::steady_clock::duration after)
    : state_(std::make_shared<State>()) {
  if (connection.lost()) return;
  const int fd = ConnectionNumber(connection.display());
  const auto deadline = std::chrono::steady_clock::now() + after;
  try {
    // The thread holds only the descriptor: the connection may be closed
    // (and the descriptor reused) only after this guard ended, which wakes it.
    std::thread([state = state_, fd, deadline] {
      std::unique_lock lock(state->mutex);
      if (!state->ended.wait_until(lock, deadline, [&] { return state->done; })) shutdown(fd, SHUT_RD);
    }).detach();
  } catch (const std::exception&) {
    // No thread: the waits stay unbounded, as without the guard.
  }
}

X11Connection::CutOff::~CutOff() {
  {
    std::lock_guard lock(state_->mutex);
    state_->done = true;
  }
  state_->ended.notify_all();
}

X11Connection::~X11Connection() {
  // XCloseDisplay makes a round trip first: a server that does not answer
  // must not keep a session's end (or the process's) waiting.
  std::optional<CutOff> bounded;
  if (!lost()) bounded.emplace(*this, kCloseBound);
  // A connection found dead has been through Xlib's I/O-error path, whose
  // exit handler kept the process alive: Xlib then sends nothing more on
  // it, so XCloseDisplay only frees what the connection holds. (Without
  // that handler a lost connection has already ended the process.)
  XCloseDisplay(display_);
  bounded.reset();
  // Unregistered only now, so that errors raised by XCloseDisplay still find
  // us; by now another thread may have opened a display at the freed
  // address, and its entry stays.
  connection_registry::remove(display_, this);
}

Display* X11Connection::display() const noexcept { return display_; }

const std::string& X11Connection::displayName() const noexcept { return displayName_; }

bool X11Connection::lost() const noexcept { return lost_.load(); }

Result<void> X11Connection::ensureAlive() const {
  if (lost_.load()) {
    return Error::backendUnavailable("the connection to X display \"" + displayName_ +
                                     "\" was lost");
  }
  return {};
}

Result<void> X11Connection::checked(const char* what, const std::function<void()>& fn) {
  if (auto alive = ensureAlive(); !alive) return alive;
  installHandlers();
  {
    std::lock_guard lock(errorMutex_);
    if (checkDepth_++ == 0) firstError_.clear();
  }
  fn();
  XSync(display_, False);
  std::string error;
  {
    std::lock_guard lock(errorMutex_);
    if (--checkDepth_ == 0) error = std::exchange(firstError_, {});
  }
  if (auto alive = ensureAlive(); !alive) return alive;
  if (!error.empty()) return Error::platform(std::string(what) + ": " + error);
  return {};
}

Result<void> X11Connection::flush() {
  if (auto alive = ensureAlive(); !alive) return alive;
  XFlush(display_);
  return ensureAlive();
}

Result<void> X11Connection::sendFakeInput(std::span<const FakeInput> events) {
  if (auto alive = ensureAlive(); !alive) return alive;
  if (xcb_ != nullptr && xtestMajor_ == 0) {
    int major = 0;
    int firstEvent = 0;
    int firstError = 0;
    xtestMajor_ = XQueryExtension(display_, "XTEST", &major, &firstEvent, &firstError) != 0 ? major : -1;
  }
  if (xcb_ == nullptr || xtestMajor_ < 0 || events.empty()) {
    for (const FakeInput& event : events) {
      switch (event.kind) {
        case FakeInput::Kind::KeyDown:
        case FakeInput::Kind::KeyUp:
          XTestFakeKeyEvent(display_, event.detail, event.kind == FakeInput::Kind::KeyDown, CurrentTime);
          break;
        case FakeInput::Kind::ButtonDown:
        case FakeInput::Kind::ButtonUp:
          XTestFakeButtonEvent(display_, event.detail, event.kind == FakeInput::Kind::ButtonDown, CurrentTime);
          break;
        case FakeInput::Kind::Motion:
          XTestFakeMotionEvent(display_, -1, event.rootX, event.rootY, CurrentTime);
          break;
      }
    }
    return flush();
  }
  // XCB hands Xlib's buffered requests over before the first of these, so
  // the order on the wire is the order of the calls. Unchecked requests:
  // an error comes back among the events, where Xlib's handler takes it.
  const xcb_protocol_request_t info{1, nullptr, static_cast<std::uint8_t>(xtestMajor_), 1};
  for (const FakeInput& event : events) {
    FakeInputRequest request = fakeInputRequest(static_cast<std::uint8_t>(xtestMajor_), event);
    // XCB may use the two entries before the request's own.
    iovec parts[3] = {{}, {}, {request.data(), request.size()}};
    xcb_send_request(xcb_, 0, parts + 2, &info);
  }
  // A write XCB could not make is the server gone. Xlib is told at once: a
  // round trip on the broken connection fails without waiting and takes its
  // I/O-error path (our handlers mark the connection lost), just as when it
  // finds the loss itself, so the connection ends the same way.
  if (xcb_flush(xcb_) <= 0 || xcb_connection_has_error(xcb_) != 0) {
    XSync(display_, False);
    markLost();
  }
  return ensureAlive();
}

bool X11Connection::hasExtension(const char* name) const {
  if (lost_.load()) return false;
  // An extension whose client library is missing cannot be spoken.
  if (!x11().offersExtension(name)) return false;
  int opcode = 0;
  int firstEvent = 0;
  int firstError = 0;
  return XQueryExtension(display_, name, &opcode, &firstEvent, &firstError) != 0;
}

bool X11Connection::isXWayland() const {
  if (lost_.load()) return false;
  if (hasExtension("XWAYLAND")) return true;
  if (!hasExtension("RANDR")) return false;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, DefaultRootWindow(display_));
  if (resources == nullptr) return false;
  bool named = false;
  for (int i = 0; i < resources->noutput && !named; ++i) {
    XRROutputInfo* output = XRRGetOutputInfo(display_, resources, resources->outputs[i]);
    if (output == nullptr) continue;
    named = std::string_view(output->name, static_cast<std::size_t>(output->nameLen)).starts_with("XWAYLAND");
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(resources);
  return named;
}

void X11Connection::recordProtocolError(std::string text) {
  std::lock_guard lock(errorMutex_);
  // Errors outside checked() belong to requests nobody waits for; they are dropped.
  if (checkDepth_ > 0 && firstError_.empty()) firstError_ = std::move(text);
}

void X11Connection::markLost() noexcept { lost_.store(true); }

}  // namespace kestrow::x11

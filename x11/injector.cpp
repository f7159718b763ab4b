#include "x11/injector.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <unordered_map>

#include "x11/borrowed_keycodes.h"
#include "x11/exit_cleanup.h"

// X headers after the core ones: Xlib's macros collide with core names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include "x11/x11_library.h"

namespace kestrow::x11 {
namespace {

// The most any end (a session's, the process's, a signal's) waits for the
// server, and within it for the windows that got our last characters.
constexpr auto kEndBound = std::chrono::milliseconds(1800);
constexpr auto kReceiverPatienceAtEnd = std::chrono::milliseconds(1500);
// How long the keeper waits for those windows before it tries again later.
constexpr auto kReceiverPatience = std::chrono::seconds(2);

}  // namespace

struct InjectorRegistry {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<X11Injector>> byDisplay;
};

namespace {

InjectorRegistry& registry() {
  static InjectorRegistry instance;
  return instance;
}

std::vector<std::shared_ptr<X11Injector>> liveInjectors() {
  InjectorRegistry& reg = registry();
  std::lock_guard lock(reg.mutex);
  std::vector<std::shared_ptr<X11Injector>> live;
  for (auto& [name, weak] : reg.byDisplay) {
    if (auto injector = weak.lock()) live.push_back(std::move(injector));
  }
  return live;
}

}  // namespace

void releaseAllInjectorsAtExit() {
  for (const auto& injector : liveInjectors()) injector->releaseEverything(false);
}

void releaseAllInjectorsOnSignal() {
  for (const auto& injector : liveInjectors()) injector->releaseEverything(true);
}

void resumeAllInjectorsAfterSignal() {
  for (const auto& injector : liveInjectors()) injector->resumeAfterSignal();
}

Result<std::shared_ptr<X11Injector>> X11Injector::forDisplay(const std::string& displayName) {
  InjectorRegistry& reg = registry();  // before the exit hook: destroyed after it ran
  installExitCleanup(releaseAllInjectorsAtExit, releaseAllInjectorsOnSignal, resumeAllInjectorsAfterSignal);
  std::lock_guard lock(reg.mutex);
  if (auto existing = reg.byDisplay[displayName].lock()) {
    // A server that went away and came back under the same name is a new one.
    const bool alive = existing->run([](X11Connection& connection, KeyboardState&) {
                         return connection.checked("XSync", [] {});
                       }).ok();
    if (alive) return existing;
  }
  auto connection = X11Connection::open(displayName);
  if (!connection) return std::move(connection).error();
  std::shared_ptr<X11Injector> injector;
  try {
    injector.reset(new X11Injector(std::move(connection).value()));
  } catch (const std::exception&) {
    return Error::platform("cannot start the input injection thread");
  }
  reg.byDisplay[displayName] = injector;
  return injector;
}

X11Injector::X11Injector(std::unique_ptr<X11Connection> connection) : connection_(std::move(connection)) {
  Display* display = connection_->display();
  borrower_ = createBorrower(display);
  keyboard_ = std::make_unique<KeyboardState>(*connection_, borrower_);
  // What sessions killed before they could restore left behind.
  keyboard_->restoreOrphans();
  keeper_ = std::thread([this] { keeperLoop(); });
}

X11Injector::~X11Injector() {
  X11Connection::CutOff bounded(*connection_, kEndBound);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  keeperCancel_ = true;
  keeperWake_.notify_all();
  if (keeper_.joinable()) keeper_.join();
  std::lock_guard lock(mutex_);
  if (!ended_ && !connection_->lost()) {
    releaseLocked(held_);
    keyboard_->restoreAll(std::chrono::steady_clock::now() + kReceiverPatienceAtEnd);
  }
}

Error X11Injector::endedError() {
  return Error::platform("input injection has ended: the process is exiting");
}

std::uint64_t X11Injector::newOwner() {
  std::lock_guard lock(mutex_);
  return nextOwner_++;
}

void X11Injector::noteHeld(std::uint64_t owner, Device device, unsigned code, bool down) {
  std::erase_if(held_, [&](const Held& h) { return h.owner == owner && h.device == device && h.code == code; });
  if (down) held_.push_back(Held{owner, device, code});
}

std::vector<KeycodeValue> X11Injector::heldKeycodes() const {
  std::vector<KeycodeValue> keys;
  for (const Held& h : held_) {
    if (h.device == Device::Key) keys.push_back(static_cast<KeycodeValue>(h.code));
  }
  return keys;
}

void X11Injector::releaseLocked(const std::vector<Held>& held) {
  if (connection_->lost() || held.empty()) return;
  Display* display = connection_->display();
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    if (it->device == Device::Key) {
      XTestFakeKeyEvent(display, it->code, False, CurrentTime);
    } else {
      XTestFakeButtonEvent(display, it->code, False, CurrentTime);
    }
  }
  XSync(display, False);
}

void X11Injector::releaseHeldBy(std::uint64_t owner) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  std::vector<Held> mine;
  for (const Held& h : held_) {
    if (h.owner != owner) continue;
    const bool shared = std::any_of(held_.begin(), held_.end(), [&](const Held& other) {
      return other.owner != owner && other.device == h.device && other.code == h.code;
    });
    if (!shared) mine.push_back(h);
  }
  std::erase_if(held_, [owner](const Held& h) { return h.owner == owner; });
  if (mine.empty()) return;
  X11Connection::CutOff bounded(*connection_, kEndBound);
  releaseLocked(mine);
}

void X11Injector::armKeeper() {
  if (keeperArmed_ || !keyboard_->nextIdleRestore()) return;
  keeperArmed_ = true;
  keeperWake_.notify_one();
}

void X11Injector::keeperLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto next = keyboard_->nextIdleRestore();
    if (!next) {
      keeperArmed_ = false;
      keeperWake_.wait(lock);
      continue;
    }
    keeperWake_.wait_until(lock, *next);
    if (stopping_ || ended_ || connection_->lost()) break;
    const auto now = std::chrono::steady_clock::now();
    auto plan = keyboard_->idleGiveBack(now);
    if (!plan) continue;
    // The wait for the receiving windows holds no lock: typing goes on, and
    // finishGiveBack leaves alone what was used meanwhile.
    lock.unlock();
    const bool confirmed = keyboard_->receiverSync().confirm(plan->clients, now + kReceiverPatience, &keeperCancel_);
    lock.lock();
    if (stopping_ || ended_ || connection_->lost()) break;
    keyboard_->finishGiveBack(*plan, confirmed);
  }
}

void X11Injector::releaseEverything(bool freeze) {
  {
    // Bounded from here: a call stuck on an unanswering server inside the
    // lock gives it up when the cut-off ends its wait.
    X11Connection::CutOff bounded(*connection_, kEndBound);
    keeperCancel_ = true;
    ++releaseWaiting_;
    std::unique_lock lock(mutex_);
    --releaseWaiting_;
    if (!ended_) {
      releaseLocked(held_);
      held_.clear();
      keyboard_->restoreAll(std::chrono::steady_clock::now() + kReceiverPatienceAtEnd);
      ended_ = true;
      stopping_ = true;
      frozen_ = freeze;
    }
  }
  frozenWake_.notify_all();
  keeperWake_.notify_all();
  // At exit() the keeper must be gone before static objects it uses are.
  if (!freeze && keeper_.joinable() && keeper_.get_id() != std::this_thread::get_id()) keeper_.join();
}

void X11Injector::resumeAfterSignal() {
  {
    std::lock_guard lock(mutex_);
    if (!frozen_) return;
    frozen_ = false;
    ended_ = false;
    stopping_ = false;
    keeperCancel_ = false;
  }
  // The keeper ended with the clean-up; everything it watched was given back.
  if (keeper_.joinable()) keeper_.join();
  try {
    keeper_ = std::thread([this] { keeperLoop(); });
  } catch (const std::exception&) {
    // No keeper: idle keys are given back at the session's end only.
  }
  frozenWake_.notify_all();
}

}  // namespace kestrow::x11

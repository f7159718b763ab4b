#include "x11/exit_cleanup.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrow::x11 {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
// How long a signal's clean-up may take before the process ends regardless.
constexpr auto kCleanupGrace = std::chrono::seconds(2);
// How often the dispositions are looked at: a handler that someone else put
// in place and took away again (a JavaScript listener removed) leaves the
// default behind, and ours is installed again.
constexpr int kWatchMilliseconds = 100;
// A signal raised again that has not ended the process by then was handled
// by whoever's handler we passed it to: input goes on.
constexpr auto kSurvivalWait = std::chrono::milliseconds(500);

struct Hooks {
  void (*onExit)() = nullptr;
  void (*onSignal)() = nullptr;
  void (*onResume)() = nullptr;
  int wakeRead = -1;
  int wakeWrite = -1;
  struct sigaction previous[kSignalCount] = {};
  bool installed[kSignalCount] = {};
};

Hooks& hooks() {
  static Hooks instance;
  return instance;
}

void runOnExit() {
  if (hooks().onExit != nullptr) hooks().onExit();
}

// Async-signal-safe: one byte to the clean-up thread.
void onSignalCaught(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  (void)!write(hooks().wakeWrite, &byte, 1);
  errno = saved;
}

bool isOurs(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == onSignalCaught;
}

// Whether the handler is code of the main program (Node's own, which runs
// the JavaScript listeners) rather than of a library or native module.
bool inMainProgram(const struct sigaction& action) {
  const void* handler = (action.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<const void*>(action.sa_sigaction)
                                                             : reinterpret_cast<const void*>(action.sa_handler);
  Dl_info mine{};
  Dl_info program{};
  const auto headers = reinterpret_cast<const void*>(getauxval(AT_PHDR));
  if (headers == nullptr || dladdr(handler, &mine) == 0 || dladdr(headers, &program) == 0) return false;
  return mine.dli_fbase == program.dli_fbase;
}

// Whether we take the signal: the default (it ends the process), a handler
// installed to reset itself (Node's own, which restores the terminal and
// raises again), or a handler of a native module, which gets the signal
// after our clean-up. A JavaScript listener (Node's handler) or an ignored
// signal is the program's to decide.
bool ourToTake(const struct sigaction& action) {
  if (isOurs(action)) return false;
  if ((action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN) return false;
  if ((action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL) return true;
  if ((action.sa_flags & SA_RESETHAND) != 0) return true;
  return !inMainProgram(action);
}

// Takes the signal from whatever handles it now, remembering that as the
// disposition to pass it on to.
bool take(int index) {
  Hooks& h = hooks();
  struct sigaction ours {};
  ours.sa_handler = onSignalCaught;
  sigemptyset(&ours.sa_mask);
  ours.sa_flags = SA_RESTART;
  struct sigaction previous {};
  if (sigaction(kSignals[index], &ours, &previous) != 0) return false;
  h.previous[index] = previous;
  h.installed[index] = true;
  return true;
}

void watchDispositions() {
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    if (sigaction(kSignals[i], nullptr, &current) == 0 && ourToTake(current)) (void)take(i);
  }
}

// The outcome the signal would have had: the process ends by it.
void endBy(int signal) {
  Hooks& h = hooks();
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == signal && h.installed[i]) sigaction(signal, &h.previous[i], nullptr);
  }
  kill(getpid(), signal);
}

bool readable(int fd, int milliseconds) {
  pollfd wait{fd, POLLIN, 0};
  return poll(&wait, 1, milliseconds) > 0;
}

void cleanupThread() {
  Hooks& h = hooks();
  for (;;) {
    if (!readable(h.wakeRead, kWatchMilliseconds)) {
      watchDispositions();
      continue;
    }
    unsigned char byte = 0;
    const ssize_t got = read(h.wakeRead, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    const int signal = byte;
    // The clean-up talks to the X server and waits for the injection calls
    // in progress; a server that stopped answering (or a call stuck inside
    // Xlib) must not keep the signal from ending the process.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread([signal, finished] {
        std::this_thread::sleep_for(kCleanupGrace);
        if (!finished->load()) endBy(signal);
      }).detach();
    } catch (const std::exception&) {
      // No watchdog: the clean-up runs unguarded.
    }
    if (h.onSignal != nullptr) h.onSignal();
    finished->store(true);
    endBy(signal);
    // Still here: a handler of someone else's took the signal and the
    // process goes on (the watchdog above would have ended it otherwise
    // only for the default disposition, which never returns).
    std::this_thread::sleep_for(kSurvivalWait);
    watchDispositions();
    if (h.onResume != nullptr) h.onResume();
  }
}

}  // namespace

void installExitCleanup(void (*onExit)(), void (*onSignal)(), void (*onResume)()) {
  static std::once_flag once;
  std::call_once(once, [&] {
    Hooks& h = hooks();
    h.onExit = onExit;
    h.onSignal = onSignal;
    h.onResume = onResume;
    // Threads of ours outlive every session (this one, the keeper's
    // watchdogs, the pixel cache's reaper), and Node unloads an addon when
    // the worker that loaded it ends: the module stays mapped for good.
    Dl_info self{};
    if (dladdr(reinterpret_cast<const void*>(&cleanupThread), &self) != 0 && self.dli_fname != nullptr) {
      (void)dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    std::atexit(runOnExit);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    h.wakeRead = fds[0];
    h.wakeWrite = fds[1];
    for (int i = 0; i < kSignalCount; ++i) {
      struct sigaction current {};
      if (sigaction(kSignals[i], nullptr, &current) == 0 && ourToTake(current)) (void)take(i);
    }
    // The thread runs whether or not a signal was taken now: it takes them
    // when the program lets go of them.
    try {
      std::thread(cleanupThread).detach();
    } catch (const std::exception&) {
      // No thread, no signal clean-up: give the signals back as they were.
      for (int i = 0; i < kSignalCount; ++i) {
        if (h.installed[i]) sigaction(kSignals[i], &h.previous[i], nullptr);
        h.installed[i] = false;
      }
    }
  });
}

}  // namespace kestrow::x11

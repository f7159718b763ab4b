#include "x11/exit_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

namespace kestrow::x11 {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
// How long a signal's clean-up may take before the process ends regardless.
constexpr auto kCleanupGrace = std::chrono::seconds(2);

struct Hooks {
  void (*onExit)() = nullptr;
  void (*onSignal)() = nullptr;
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

// SIG_DFL ends the process for these signals; a handler installed to reset
// itself (Node's own, which restores the terminal and raises again) does too.
bool endsTheProcess(const struct sigaction& action) {
  if ((action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN) return false;
  if ((action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL) return true;
  return (action.sa_flags & SA_RESETHAND) != 0;
}

// The outcome the signal would have had: the process ends by it.
void endBy(int signal) {
  Hooks& h = hooks();
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == signal && h.installed[i]) sigaction(signal, &h.previous[i], nullptr);
  }
  kill(getpid(), signal);
}

void cleanupThread() {
  Hooks& h = hooks();
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = read(h.wakeRead, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    const int signal = byte;
    // The clean-up talks to the X server and waits for the injection calls
    // in progress; a server that stopped answering (or a call stuck inside
    // Xlib) must not keep the signal from ending the process.
    try {
      std::thread([signal] {
        std::this_thread::sleep_for(kCleanupGrace);
        endBy(signal);
      }).detach();
    } catch (const std::exception&) {
      // No watchdog: the clean-up runs unguarded.
    }
    if (h.onSignal != nullptr) h.onSignal();
    endBy(signal);
  }
}

}  // namespace

void installExitCleanup(void (*onExit)(), void (*onSignal)()) {
  static std::once_flag once;
  std::call_once(once, [&] {
    Hooks& h = hooks();
    h.onExit = onExit;
    h.onSignal = onSignal;
    std::atexit(runOnExit);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    h.wakeRead = fds[0];
    h.wakeWrite = fds[1];
    bool any = false;
    for (int i = 0; i < kSignalCount; ++i) {
      struct sigaction current {};
      if (sigaction(kSignals[i], nullptr, &current) != 0 || !endsTheProcess(current)) continue;
      struct sigaction ours {};
      ours.sa_handler = onSignalCaught;
      sigemptyset(&ours.sa_mask);
      ours.sa_flags = SA_RESTART;
      if (sigaction(kSignals[i], &ours, &h.previous[i]) == 0) {
        h.installed[i] = true;
        any = true;
      }
    }
    if (!any) return;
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

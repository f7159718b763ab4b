// The last chance to give back what input injection holds when the process
// ends in a way that runs no destructor: exit() (a normal end of Node, its
// process.exit(), an uncaught exception or unhandled rejection), and
// SIGINT, SIGTERM and SIGHUP while their disposition ends the process.
//
// A signal is caught by a handler that only wakes a thread of our own; that
// thread runs the clean-up (the JavaScript thread may be busy inside a long
// call), then puts the previous disposition back and raises the signal
// again, so that the process ends as it would have: same signal, same exit
// status. A signal that something else already handles (a JavaScript
// listener, an ignored signal) is left alone.
#pragma once

namespace kestrow::x11 {

// Installs the hooks once per process; later calls do nothing. onExit runs
// inside exit(); onSignal runs on the clean-up thread before the signal is
// raised again and must leave every injecting thread unable to go on.
void installExitCleanup(void (*onExit)(), void (*onSignal)());

}  // namespace kestrow::x11

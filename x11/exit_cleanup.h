// The last chance to give back what input injection holds when the process
// ends in a way that runs no destructor: exit() (a normal end of Node, its
// process.exit(), an uncaught exception or unhandled rejection), and
// SIGINT, SIGTERM and SIGHUP while their disposition ends the process.
//
// A signal is caught by a handler that only wakes a thread of our own; that
// thread runs the clean-up (the JavaScript thread may be busy inside a long
// call), then puts the previous disposition back and raises the signal
// again, so that the process ends as it would have: same signal, same exit
// status. A signal a JavaScript listener handles (Node's own handler) or
// that is ignored is left to the program; once the program lets go of it
// (the listener removed: the default again), the thread takes it back within
// a tenth of a second. A handler of a native module, installed before or
// after, is passed the signal after the clean-up; if the process survives
// it, input goes on.
#pragma once

namespace kestrow::x11 {

// Installs the hooks once per process; later calls do nothing. onExit runs
// inside exit(); onSignal runs on the clean-up thread before the signal is
// raised again and must leave every injecting thread unable to go on;
// onResume lets them go on when the process survived the signal.
void installExitCleanup(void (*onExit)(), void (*onSignal)(), void (*onResume)());

}  // namespace kestrow::x11

// One-time initialisations the frameworks make once per process, on first
// use, which the platform does not undo: the window server connection that
// the display services open, and the key translation that the first
// keyboard event sets up. They outlive macstub::control::reset(), as they
// outlive everything in a real process; a test that needs a fresh process
// runs its body in one (a death-test child started with the "threadsafe"
// style, which re-runs the test binary).
#pragma once

namespace macstub::process {

// Any display-services call connects the process to the window server.
void connectWindowServer();
// Traps (aborts with CGS_REQUIRE_INIT) unless some display-services call
// was made in this process before: what the screen-capture framework's
// window filter does on the platform.
void requireWindowServer(const char* function);

// The first keyboard event of the process asks the input-source service,
// which asserts the main queue: made on any other thread it traps.
void initialiseKeyTranslation(const char* function);

}  // namespace macstub::process

namespace macstub::control {

bool windowServerConnected();
bool keyTranslationInitialised();

}  // namespace macstub::control

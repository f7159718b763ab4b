// What the module entry does when the module loads, made here until the
// entry makes the call itself: prepares, on the main thread, what the macOS
// backend may do only there. Runs on the thread that loads the module (a
// worker's load calls it off the main thread, where it does nothing).
#include "core/session.h"

namespace {
[[maybe_unused]] const bool prepared = (kestrow::Session::prepareOnMainThread(), true);
}  // namespace

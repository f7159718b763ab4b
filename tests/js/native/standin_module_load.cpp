// What the module entry does when the module loads, made here until the
// entry makes the call itself: prepares, on the main thread, what the macOS
// backend may do only there. Runs on the thread that loads the module (a
// worker's load calls it off the main thread, where it does nothing).
#include "core/backend/platform_backend.h"

namespace {
[[maybe_unused]] const bool prepared = (kestrow::backend::preparePlatformOnMainThread(), true);
}  // namespace

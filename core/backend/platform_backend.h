#pragma once

#include <memory>

#include "core/backend/clipboard_backend.h"
#include "core/backend/event_tap_backend.h"
#include "core/backend/keyboard_backend.h"
#include "core/backend/mouse_backend.h"
#include "core/backend/screen_backend.h"
#include "core/backend/window_backend.h"
#include "core/error.h"
#include "core/options.h"

namespace kestrow::backend {

// The root of a platform backend, owned by the Session. Each accessor
// returns the same object on every call, owned by this backend.
class IPlatformBackend {
 public:
  virtual ~IPlatformBackend() = default;
  virtual IKeyboardBackend* keyboard() = 0;    // never null
  virtual IMouseBackend* mouse() = 0;          // never null
  virtual IScreenBackend* screen() = 0;        // never null
  virtual IEventTapBackend* eventTap() = 0;    // null without global recording
  virtual IWindowBackend* windows() = 0;       // may be null
  virtual IClipboardBackend* clipboard() { return nullptr; }  // null without a clipboard
  virtual const Capabilities& capabilities() const = 0;
};

// Exactly one definition per platform build (mac/, x11/, or a test fake).
Result<std::unique_ptr<IPlatformBackend>> createPlatformBackend(const SessionOptions& options);

// Called by the module entry on the thread that loads the module, before
// any session exists: does there what the platform allows only on the
// process's main thread (macOS: the first keyboard event, the keyboard
// layout table, the window server connection). Any thread may call it, any
// number of times; off the main thread it does nothing. Exactly one
// definition per platform build, a no-op where nothing is needed.
void preparePlatformOnMainThread();

}  // namespace kestrow::backend

#pragma once

#include <memory>

#include "core/backend/platform_backend.h"
#include "core/clipboard.h"
#include "core/error.h"
#include "core/event_tap.h"
#include "core/keyboard.h"
#include "core/mouse.h"
#include "core/options.h"
#include "core/screen.h"

namespace kestrow {

// Owns one platform backend and hands out the facades bound to it. Must not
// be destroyed while another thread is inside one of its backend's calls.
class Session {
 public:
  class PrivateTag {
    explicit PrivateTag() = default;
    friend class Session;
  };

  static Result<std::unique_ptr<Session>> create(const SessionOptions& options);
  // For the module entry, when the module loads, on the loading thread:
  // prepares what the platform allows only on the process's main thread
  // (backend::preparePlatformOnMainThread). Harmless on any other thread.
  static void prepareOnMainThread();

  Session(PrivateTag, std::unique_ptr<backend::IPlatformBackend> backend);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Keyboard& keyboard() { return keyboard_; }
  Mouse& mouse() { return mouse_; }
  Screen& screen() { return screen_; }
  EventTap& eventTap() { return eventTap_; }
  const Capabilities& capabilities() const { return capabilities_; }
  backend::IWindowBackend* windows() const { return windows_; }
  Clipboard& clipboard() { return clipboard_; }

 private:
  // Declaration order is destruction order in reverse: the backend goes last.
  std::unique_ptr<backend::IPlatformBackend> backend_;
  Capabilities capabilities_;
  Keyboard keyboard_;
  Mouse mouse_;
  Screen screen_;
  EventTap eventTap_;
  backend::IWindowBackend* windows_;
  Clipboard clipboard_;
};

}  // namespace kestrow

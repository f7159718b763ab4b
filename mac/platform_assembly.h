// The macOS backend: the permission checks made at creation and the five
// device backends, built and destroyed in a fixed order.
#pragma once

#include <memory>

#include "core/backend/platform_backend.h"
#include "mac/event_tap.h"
#include "mac/keyboard.h"
#include "mac/mouse.h"
#include "mac/screen.h"
#include "mac/windows.h"

namespace kestrow::mac {

// The capabilities for the two permission answers of creation time.
Capabilities macCapabilities(bool trusted, bool captureAccess);

class MacPlatformBackend final : public backend::IPlatformBackend {
 public:
  explicit MacPlatformBackend(Capabilities capabilities);
  ~MacPlatformBackend() override = default;
  MacPlatformBackend(const MacPlatformBackend&) = delete;
  MacPlatformBackend& operator=(const MacPlatformBackend&) = delete;

  backend::IKeyboardBackend* keyboard() override { return keyboard_.get(); }
  backend::IMouseBackend* mouse() override { return mouse_.get(); }
  backend::IScreenBackend* screen() override { return screen_.get(); }
  backend::IEventTapBackend* eventTap() override { return eventTap_.get(); }
  backend::IWindowBackend* windows() override { return windows_.get(); }
  const Capabilities& capabilities() const override { return capabilities_; }

 private:
  // Declaration order is construction order; the mouse refers to the
  // keyboard, which therefore outlives it.
  Capabilities capabilities_;
  std::unique_ptr<MacKeyboardBackend> keyboard_;
  std::unique_ptr<MacMouseBackend> mouse_;
  std::unique_ptr<MacScreenBackend> screen_;
  std::unique_ptr<MacEventTapBackend> eventTap_;
  std::unique_ptr<MacWindowBackend> windows_;
};

}  // namespace kestrow::mac

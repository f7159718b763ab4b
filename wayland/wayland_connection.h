// One connection to the Wayland compositor named by WAYLAND_DISPLAY, with the
// globals the backend uses and the outputs' geometry kept up to date.
// Every request goes out under mutex(): devices of one session may be used
// from different threads, one at a time each.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/types.h"
#include "wayland/protocols.h"

namespace kestrow::wayland {

struct Output {
  std::uint32_t globalName = 0;  // the registry's name: the monitor's id
  wl_output* output = nullptr;
  zxdg_output_v1* xdgOutput = nullptr;
  std::string name;
  std::string description;
  // Logical bounds in the compositor's layout (points).
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool logicalKnown = false;
  // The current mode (pixels), the scale and the transform.
  std::int32_t modeWidth = 0;
  std::int32_t modeHeight = 0;
  std::int32_t scale = 1;
  std::int32_t transform = 0;
};

struct Globals {
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  std::uint32_t seatCapabilities = 0;
  zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
  zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
  zwlr_screencopy_manager_v1* screencopy = nullptr;
  // Bound by the window backend, which must listen from the start.
  std::uint32_t toplevelManagerName = 0;
  std::uint32_t toplevelManagerVersion = 0;
  zxdg_output_manager_v1* xdgOutputs = nullptr;
};

class WaylandConnection {
 public:
  // BackendUnavailable "no Wayland compositor: WAYLAND_DISPLAY is not set",
  // "cannot connect to Wayland compositor \"NAME\"", or the library's error.
  static Result<std::unique_ptr<WaylandConnection>> open();
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  wl_display* display() const { return display_; }
  wl_registry* registry() const { return registry_; }
  const std::string& displayName() const { return displayName_; }
  const Globals& globals() const { return globals_; }
  std::mutex& mutex() { return mutex_; }

  // The outputs as last announced (call roundtrip() first for fresh ones).
  const std::vector<std::unique_ptr<Output>>& outputs() const { return outputs_; }
  // The bounding box of every output's logical bounds; 0x0 without outputs.
  LogicalRect layoutBounds() const;

  // Sends what is queued; BackendUnavailable once the compositor is gone.
  Result<void> flush();
  // Sends, then waits until the compositor has handled everything before
  // and its answers have been dispatched.
  Result<void> roundtrip();
  // Dispatches what has arrived, waiting up to timeoutMs for something.
  Result<void> dispatchFor(int timeoutMs);
  // BackendUnavailable "the connection to Wayland compositor \"NAME\" was
  // lost" once it is (a protocol error included: the connection is dead then too).
  Result<void> ensureAlive() const;

 private:
  WaylandConnection(wl_display* display, std::string name);
  // Public for the listener table only.
 public:
  static void onGlobalThunk(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version);
  static void onGlobalRemoveThunk(void* data, wl_registry* registry, std::uint32_t name);

 private:
  void addOutput(std::uint32_t name, std::uint32_t version);
  void watchOutput(Output& output);

  wl_display* display_ = nullptr;
  std::string displayName_;
  wl_registry* registry_ = nullptr;
  Globals globals_;
  std::vector<std::unique_ptr<Output>> outputs_;  // stable addresses: listeners hold them
  std::mutex mutex_;
};

// Milliseconds of the monotonic clock, as input events carry them.
std::uint32_t eventTime();

}  // namespace kestrow::wayland

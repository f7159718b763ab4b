// One screen-cast stream read with libpipewire, kept open for the session:
// the compositor sends a frame only when the screen changes, so the newest
// frame held here is the current picture. The stream runs on a PipeWire
// thread of its own; the newest buffer is kept back from the compositor
// until a newer one arrives, so reading it copies nothing first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/error.h"

namespace kestrow::remote_desktop {

// The channel order of a frame's 32-bit pixels.
enum class FrameFormat : std::uint8_t { BGRx, BGRA, RGBx, RGBA };

// A frame as held by the stream; valid during the reader's call only.
struct FrameView {
  const std::uint8_t* pixels = nullptr;
  std::size_t stride = 0;  // bytes per row
  std::int32_t width = 0;
  std::int32_t height = 0;
  FrameFormat format = FrameFormat::BGRx;
  std::uint64_t sequence = 0;     // 1 for the first frame, counting up
  std::int64_t arrivalTime = 0;   // nanoseconds of the steady clock
};

class PipeWireStream {
 public:
  // Connects to the PipeWire node: through `remoteFd` when it is not -1 (a
  // connection the portal opened; taken over, closed here), else through
  // PIPEWIRE_REMOTE or the user's daemon.
  static Result<std::unique_ptr<PipeWireStream>> connect(std::uint32_t node, int remoteFd = -1);
  ~PipeWireStream();
  PipeWireStream(const PipeWireStream&) = delete;
  PipeWireStream& operator=(const PipeWireStream&) = delete;

  // Calls `reader` with the newest frame, waiting up to `waitMs` for the
  // first one (or, with `newerThan` > 0, for one newer than that sequence).
  // CaptureFailed when none came or the stream failed.
  Result<void> readNewest(const std::function<void(const FrameView&)>& reader, int waitMs,
                          std::uint64_t newerThan = 0);
  // Links the compositor's node to this reader through PipeWire's link
  // factory, for when the session manager has not linked it (a reader on
  // the portal's connection, which may not link, does it through the user's
  // own PipeWire daemon); false when this reader has no node yet or no
  // connection may link.
  bool linkDirectly();
  // The newest frame's sequence number, 0 before the first.
  std::uint64_t sequence() const;

  struct State;

 private:
  explicit PipeWireStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kestrow::remote_desktop

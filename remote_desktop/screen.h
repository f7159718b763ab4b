// Monitors from DisplayConfig; captures and pixels from the session's kept
// screen-cast streams (one per monitor, connected on the first capture that
// needs it: that capture pays the stream's start).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/backend/screen_backend.h"
#include "remote_desktop/desktop_session.h"
#include "remote_desktop/pipewire_stream.h"

namespace kestrow::remote_desktop {

// Converts the part of `frame` that lies inside `region` (both in desktop
// pixels, the frame at `frameOrigin`) into `image`, whose top-left is the
// region's; pixels the frame does not cover are left as they are.
void copyFrameIntoImage(const FrameView& frame, PhysicalPoint frameOrigin, PhysicalRect region, Image& image);

// The kept PipeWire streams of the session's monitors; shared by captures
// and monitor streams (any thread).
class FrameSources {
 public:
  // `openRemote` gives a fresh PipeWire connection for each reader (the
  // portal's OpenPipeWireRemote); without it readers reach the user's own
  // PipeWire daemon.
  using OpenRemote = std::function<Result<int>()>;
  FrameSources(const std::vector<MonitorStream>& streams, OpenRemote openRemote);
  // The stream of monitor `index`, connected on first use and returned once
  // it holds a frame (CaptureFailed when none came).
  Result<PipeWireStream*> stream(std::size_t index);
  std::size_t count() const { return monitors_.size(); }
  const MonitorStream& monitor(std::size_t index) const { return monitors_[index]; }

 private:
  std::mutex mutex_;
  std::vector<MonitorStream> monitors_;
  OpenRemote openRemote_;
  std::vector<std::unique_ptr<PipeWireStream>> streams_;
};

class RemoteDesktopScreenBackend final : public backend::IScreenBackend {
 public:
  explicit RemoteDesktopScreenBackend(DesktopSession& session);
  Result<std::vector<Monitor>> enumerateMonitors() override;
  Result<Image> captureRegion(PhysicalRect region) override;

 private:
  DesktopSession& session_;
};

}  // namespace kestrow::remote_desktop

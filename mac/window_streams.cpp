// The two stream operations of the window backend: pick the window or the
// display from the shareable content and start a filtered stream of it.
#include <unistd.h>

#include <string>

#include "mac/shareable_content.h"
#include "mac/window_backend.h"
#include "mac/window_stream.h"

namespace kestrow::mac {

Result<std::unique_ptr<backend::IWindowStreamBackend>> MacWindowBackend::startStream(
    std::uint32_t windowId, const backend::WindowStreamOptions& options, backend::FrameCallback onFrame,
    backend::StreamErrorCallback onError) {
  // Bad options are refused before the content query, which can block for seconds.
  if (auto valid = validateStreamRequest(options, onFrame); !valid.ok()) return std::move(valid).error();
  // Asks for on-screen windows only, so the id of an off-screen window ends in windowNotFound
  // below.
  auto content = fetchShareableContent(true);
  if (!content.ok()) return std::move(content).error();
  std::shared_ptr<SCWindow> window;
  if (*content) {
    for (const auto& candidate : (*content)->windows()) {
      if (candidate->windowID() == windowId) {
        window = candidate;
        break;
      }
    }
  }
  // Null content and an id that matched nothing both arrive here with no window set.
  if (!window) return Error::windowNotFound(windowId);
  return startFilteredStream(SCContentFilter::initWithDesktopIndependentWindow(window), windowId, options,
                             std::move(onFrame), std::move(onError));
}

Result<std::unique_ptr<backend::IWindowStreamBackend>> MacWindowBackend::startMonitorStream(
    std::uint32_t displayId, const backend::WindowStreamOptions& options, backend::FrameCallback onFrame,
    backend::StreamErrorCallback onError) {
  // Same order as in startStream: the cheap check precedes the blocking query.
  if (auto valid = validateStreamRequest(options, onFrame); !valid.ok()) return std::move(valid).error();
  auto content = fetchShareableContent(false);
  if (!content.ok()) return std::move(content).error();
  std::shared_ptr<SCDisplay> display;
  if (*content) {
    for (const auto& candidate : (*content)->displays()) {
      if (candidate->displayID() == displayId) {
        display = candidate;
        break;
      }
    }
  }
  // Also covers null content, which leaves the display unset; the code below relies on that when
  // it dereferences the content again.
  if (!display) return Error::invalidArgument("no monitor with id " + std::to_string(displayId));

  // Stays empty when the option is off or this process isn't among the listed applications; the
  // stream then starts with nothing excluded.
  std::vector<std::shared_ptr<SCRunningApplication>> excluded;
  if (options.excludeOwnApplication) {
    const pid_t self = getpid();
    for (const auto& application : (*content)->applications()) {
      if (application->processID() == self) excluded.push_back(application);
    }
  }
  // The empty last list names no windows to except from the exclusion, so an excluded application
  // disappears with all its windows. The 0 stands in for a window id, since the frames show a
  // whole display.
  return startFilteredStream(SCContentFilter::initWithDisplay(display, std::move(excluded), {}), 0, options,
                             std::move(onFrame), std::move(onError));
}

}  // namespace kestrow::mac

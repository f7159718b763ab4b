/*
 * Refuses every window query, activation and stream request with an unsupported error, so callers
 * get a failure and not an empty list or a missing id that could pass for a real answer. No method
 * here uses the connection handed to the constructor.
 */
#include "linux/windows.h"

#include "linux/x11_connection.h"

namespace kestrow::linux {

X11WindowBackend::X11WindowBackend(X11Connection& connection) : connection_(connection) {}
X11WindowBackend::~X11WindowBackend() = default;

Result<std::vector<backend::Window>> X11WindowBackend::enumerateWindows() { return Error::unsupported("windows"); }
Result<LogicalRect> X11WindowBackend::windowFrame(std::uint32_t) { return Error::unsupported("windows"); }
Result<std::optional<std::uint32_t>> X11WindowBackend::topmostWindowId() { return Error::unsupported("windows"); }
Result<void> X11WindowBackend::activateApplicationForWindow(std::uint32_t) { return Error::unsupported("windows"); }
// The callbacks are dropped uncalled, so the returned error is the sole report.
Result<std::unique_ptr<backend::IWindowStreamBackend>> X11WindowBackend::startStream(
    std::uint32_t, const backend::WindowStreamOptions&, backend::FrameCallback, backend::StreamErrorCallback) {
  return Error::unsupported("windows");
}
Result<std::unique_ptr<backend::IWindowStreamBackend>> X11WindowBackend::startMonitorStream(
    std::uint32_t, const backend::WindowStreamOptions&, backend::FrameCallback, backend::StreamErrorCallback) {
  return Error::unsupported("windows");
}

}  // namespace kestrow::linux

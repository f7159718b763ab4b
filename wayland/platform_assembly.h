// The Wayland backend for wlroots compositors, as linux/ chooses it.
#pragma once

#include <memory>

#include "core/backend/platform_backend.h"

namespace kestrow::wayland {

// BackendUnavailable without a compositor, without the libraries, or when
// the compositor offers none of the wlroots protocols the backend speaks.
Result<std::unique_ptr<backend::IPlatformBackend>> createWaylandBackend(const SessionOptions& options);

}  // namespace kestrow::wayland

// The X11 backend, as linux/ chooses it.
#pragma once

#include <memory>

#include "core/backend/platform_backend.h"

namespace kestrow::x11 {

// BackendUnavailable without an X display or without libX11.
Result<std::unique_ptr<backend::IPlatformBackend>> createX11Backend(const SessionOptions& options);

}  // namespace kestrow::x11

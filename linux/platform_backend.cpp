/*
 * Fails every request for a platform backend with backendUnavailable, whatever the session options
 * say.
 */
#include "core/backend/platform_backend.h"

namespace kestrow::backend {

Result<std::unique_ptr<IPlatformBackend>> createPlatformBackend(const SessionOptions&) {
  return Error::backendUnavailable("no platform backend is available in this build");
}

}  // namespace kestrow::backend

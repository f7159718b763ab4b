#include "core/session.h"

#include <utility>

namespace kestrow {

Result<std::unique_ptr<Session>> Session::create(const SessionOptions& options) {
  auto backend = backend::createPlatformBackend(options);
  if (!backend.ok()) return std::move(backend).error();
  return std::make_unique<Session>(PrivateTag{}, std::move(backend).value());
}

void Session::prepareOnMainThread() { backend::preparePlatformOnMainThread(); }

// The initialisers run in declaration order, which is also the order in which
// the backend's accessors must be queried. backend_ is the first member, so a
// failure while copying the capabilities still destroys the backend.
Session::Session(PrivateTag, std::unique_ptr<backend::IPlatformBackend> backend)
    : backend_(std::move(backend)),
      capabilities_(backend_->capabilities()),
      keyboard_(backend_->keyboard()),
      mouse_(backend_->mouse()),
      screen_(backend_->screen()),
      eventTap_(backend_->eventTap()),
      windows_(backend_->windows()),
      clipboard_(backend_->clipboard()) {}

}  // namespace kestrow

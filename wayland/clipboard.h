// The clipboard on wlroots compositors, through the data-control protocol:
// the regular selection and the primary one (the compositor's version 2),
// text only.
//
// A Wayland compositor keeps no copy of a selection: the client that set it
// answers every paste. Once a session of this process writes text, the
// process's clipboard service for the compositor (a connection and a thread
// of their own, shared by every session of the process) answers for it
// until another client copies something or the process ends; after that
// the text is gone unless a clipboard manager kept a copy.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/backend/clipboard_backend.h"
#include "core/error.h"

namespace kestrow::wayland {

class ClipboardService;

// Called from one thread at a time; the service is opened at the first call.
class WaylandClipboardBackend final : public backend::IClipboardBackend {
 public:
  explicit WaylandClipboardBackend(std::string displayName);
  ~WaylandClipboardBackend() override;

  Result<std::optional<std::string>> readText(backend::Selection selection) override;
  Result<void> writeText(backend::Selection selection, std::string_view utf8) override;

 private:
  Result<std::shared_ptr<ClipboardService>> service();

  std::string displayName_;
};

}  // namespace kestrow::wayland

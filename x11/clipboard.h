// The X11 clipboard: the CLIPBOARD and PRIMARY selections, text only.
//
// X keeps no copy of a selection: its owner answers every request for it.
// Once a session of this process writes text, the process's selection owner
// for the display (a connection, a hidden window and a thread of their
// own, shared by every session of the process on that display) answers
// requests for it, with INCR transfers for large texts, until another
// client takes the selection or the process ends. After that the text is
// gone unless a clipboard manager (most desktops run one) copied it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/backend/clipboard_backend.h"
#include "core/error.h"

namespace kestrow::x11 {

class X11Connection;
class SelectionOwner;

// Called from one thread at a time. Reads through a connection of its own,
// opened at the first read.
class X11ClipboardBackend final : public backend::IClipboardBackend {
 public:
  explicit X11ClipboardBackend(std::string displayName);
  ~X11ClipboardBackend() override;

  Result<std::optional<std::string>> readText(backend::Selection selection) override;
  Result<void> writeText(backend::Selection selection, std::string_view utf8) override;

 private:
  Result<void> ensureReader();

  std::string displayName_;
  std::unique_ptr<X11Connection> reader_;
  unsigned long readerWindow_ = 0;
};

}  // namespace kestrow::x11

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/backend/clipboard_backend.h"
#include "core/error.h"

namespace kestrow {

// The clipboard's text. Without a clipboard device every call is Unsupported.
class Clipboard {
 public:
  explicit Clipboard(backend::IClipboardBackend* backend) : backend_(backend) {}

  // Empty when the clipboard holds no text.
  Result<std::optional<std::string>> readText(backend::Selection selection = backend::Selection::Clipboard);
  // Refuses text that is not UTF-8 (InvalidArgument) before the backend sees it.
  Result<void> writeText(std::string_view utf8, backend::Selection selection = backend::Selection::Clipboard);

 private:
  backend::IClipboardBackend* backend_;
};

}  // namespace kestrow

/*
 * Forwards clipboard text calls to the backend, turning a null backend into an Unsupported error.
 */
#include "core/clipboard.h"

#include "core/keyboard.h"

namespace kestrow {

Result<std::optional<std::string>> Clipboard::readText(backend::Selection selection) {
  if (backend_ == nullptr) return unsupported("the clipboard");
  return backend_->readText(selection);
}

Result<void> Clipboard::writeText(std::string_view utf8, backend::Selection selection) {
  if (backend_ == nullptr) return unsupported("the clipboard");
  // Decoding serves only as validation; the backend receives the original bytes, not the decoded
  // result.
  if (auto decoded = decodeUtf8(utf8); !decoded.ok()) return std::move(decoded).error();
  return backend_->writeText(selection, utf8);
}

}  // namespace kestrow

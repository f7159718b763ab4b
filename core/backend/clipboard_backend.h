#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kestrow::backend {

// Which clipboard. Primary is X11's selection of the most recently selected
// text (pasted with the middle button); other platforms have none.
enum class Selection : std::uint8_t { Clipboard = 0, Primary = 1 };

// Text on the clipboard, UTF-8 both ways. Called from one thread at a time.
class IClipboardBackend {
 public:
  virtual ~IClipboardBackend() = default;
  // Empty when the clipboard holds nothing, or nothing that is text.
  virtual Result<std::optional<std::string>> readText(Selection selection) = 0;
  // The text (already checked as UTF-8) becomes the clipboard's content,
  // for every application, until something else is copied. Where the
  // content lasts after this process ends is the backend's to say.
  virtual Result<void> writeText(Selection selection, std::string_view utf8) = 0;
};

}  // namespace kestrow::backend

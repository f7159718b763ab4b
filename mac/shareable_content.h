// The shareable-content query of the screen-capture framework, made
// synchronous with a bounded wait.
#pragma once

#include <memory>

#include "core/error.h"
#include "mac/objc_seam.h"

namespace kestrow::mac {

// Desktop windows excluded; blocks for at most 5 seconds while the
// framework answers on a thread of its own. A null content (the framework
// delivered neither content nor error) stands for empty content.
Result<std::shared_ptr<objc::ShareableContent>> fetchShareableContent(bool onScreenWindowsOnly);

}  // namespace kestrow::mac

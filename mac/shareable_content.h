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

// Whether the process may record the screen: the preflight check, and when
// that says no, the screen-capture framework as a second opinion (the check
// can say no to a command-line process that has the grant). The second
// opinion blocks for at most 5 seconds.
bool screenCaptureAccess();

}  // namespace kestrow::mac

// The decisions of the X11 event tap as plain functions over plain data, so
// that they can be checked from tables without a server.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/key.h"
#include "core/types.h"

namespace kestrow::x11 {

// Raw button number (as the server reports it) to the recorded event: wheel
// buttons 4 to 7 become one-line scrolls on their press (positive vertical
// is up, positive horizontal is right) and nothing on their release.
std::optional<InputEvent> translateButton(int button, bool down, LogicalPoint position);

// A slave pointer's axis value in root pixels: axes with a range are scaled
// onto the root's extent, axes without one already count root pixels.
double axisToRoot(double value, double axisMin, double axisMax, std::int32_t rootExtent);

}  // namespace kestrow::x11

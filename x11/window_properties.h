// The window properties several x11 files read: lists of 32-bit values
// (window ids, atoms, cardinals) and whether an EWMH window manager runs.
#pragma once

#include <vector>

struct _XDisplay;
typedef struct _XDisplay Display;  // NOLINT(modernize-use-using): must match Xlib

namespace kestrow::x11 {

// The property's values when it has the type and format 32, else empty.
// Tolerates a window that vanished meanwhile: Xlib reports the BadWindow
// through the connection's handler (dropped outside checked()) and the read
// comes back empty.
std::vector<unsigned long> cardinals(Display* display, unsigned long window, unsigned long property,
                                     unsigned long type);

bool hasValue(const std::vector<unsigned long>& values, unsigned long wanted);

// A window manager that follows EWMH announces itself on the root through a
// child window that names itself back (_NET_SUPPORTING_WM_CHECK).
bool windowManagerRuns(Display* display, unsigned long supportingCheck);

}  // namespace kestrow::x11

/*
 * Reads window properties as lists of longs and builds the window manager test on that. A failed
 * read, a missing property and a wrong type all come back as an empty list, so callers check for
 * empty before using the first value.
 */
#include "x11/window_properties.h"

// X headers after the core ones: their macros clash with core names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include "x11/x11_library.h"

namespace kestrow::x11 {

std::vector<unsigned long> cardinals(Display* display, unsigned long window, unsigned long property,
                                     unsigned long type) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  // The length counts 32-bit units, so up to 65536 values are read.
  if (XGetWindowProperty(display, window, property, 0, 1 << 16, False, type, &actualType, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (format == 32 && actualType == type) {
      const auto* longs = reinterpret_cast<const unsigned long*>(data);  // format 32 is long in Xlib
      values.assign(longs, longs + count);
    }
    XFree(data);
  }
  return values;
}

bool hasValue(const std::vector<unsigned long>& values, unsigned long wanted) {
  for (unsigned long v : values) {
    if (v == wanted) return true;
  }
  return false;
}

bool windowManagerRuns(Display* display, unsigned long supportingCheck) {
  const std::vector<unsigned long> check = cardinals(display, DefaultRootWindow(display), supportingCheck, XA_WINDOW);
  if (check.empty() || check[0] == 0) return false;
  // The second read guards against a leftover: a window manager that died may leave its root
  // property behind, naming a window that no longer exists or no longer names itself.
  const std::vector<unsigned long> self = cardinals(display, check[0], supportingCheck, XA_WINDOW);
  return !self.empty() && self[0] == check[0];
}

}  // namespace kestrow::x11

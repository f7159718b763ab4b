#include "linux/borrowed_keycodes.h"

// X headers after the core ones: Xlib's macros collide with core names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kestrow::linux {
namespace {

Atom recordAtom(Display* display) { return XInternAtom(display, "_KESTROW_BORROWED_KEYCODES", False); }
Atom markerAtom(Display* display) { return XInternAtom(display, "_KESTROW_BORROWER", False); }

}  // namespace

std::vector<BorrowedKeycode> readBorrowed(Display* display) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<BorrowedKeycode> record;
  if (XGetWindowProperty(display, DefaultRootWindow(display), recordAtom(display), 0, 1 << 16, False, XA_CARDINAL,
                         &actualType, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32 && actualType == XA_CARDINAL) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);  // format 32 is long in Xlib
      for (unsigned long i = 0; i + 2 < count; i += 3) {
        if (values[i + 1] < 8 || values[i + 1] > 255) continue;
        record.push_back(BorrowedKeycode{values[i], static_cast<KeycodeValue>(values[i + 1]),
                                         static_cast<KeysymValue>(values[i + 2])});
      }
    }
    XFree(data);
  }
  return record;
}

void writeBorrowed(Display* display, const std::vector<BorrowedKeycode>& record) {
  const Window root = DefaultRootWindow(display);
  if (record.empty()) {
    XDeleteProperty(display, root, recordAtom(display));
    return;
  }
  std::vector<unsigned long> values;
  for (const BorrowedKeycode& entry : record) {
    values.push_back(entry.owner);
    values.push_back(entry.keycode);
    values.push_back(entry.keysym);
  }
  XChangeProperty(display, root, recordAtom(display), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
}

unsigned long createBorrower(Display* display) {
  XSetWindowAttributes attributes{};
  const Window window = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, CopyFromParent,
                                      InputOnly, CopyFromParent, 0, &attributes);
  const unsigned long one = 1;
  XChangeProperty(display, window, markerAtom(display), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&one), 1);
  return window;
}

bool borrowerAlive(Display* display, unsigned long owner) {
  if (owner == 0) return false;
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // A missing window raises BadWindow, which the connection's handler takes.
  const int status = XGetWindowProperty(display, owner, markerAtom(display), 0, 1, False, XA_CARDINAL, &actualType,
                                        &format, &count, &after, &data);
  if (data != nullptr) XFree(data);
  return status == Success && actualType == XA_CARDINAL && count == 1;
}

}  // namespace kestrow::linux

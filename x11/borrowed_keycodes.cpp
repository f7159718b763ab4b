#include "x11/borrowed_keycodes.h"

#include <algorithm>

// X headers after the core ones: Xlib's macros collide with core names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include "x11/x11_library.h"

namespace kestrow::x11 {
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

std::vector<unsigned long> liveBorrowers(Display* display, const std::vector<unsigned long>& owners) {
  std::vector<unsigned long> live;
  if (owners.empty()) return live;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return live;
  const Atom marker = markerAtom(display);
  for (unsigned int i = 0; i < count; ++i) {
    if (std::find(owners.begin(), owners.end(), children[i]) == owners.end()) continue;
    // Windows of the tree exist while the server is grabbed: no BadWindow.
    int propertyCount = 0;
    Atom* properties = XListProperties(display, children[i], &propertyCount);
    if (properties == nullptr) continue;
    for (int p = 0; p < propertyCount; ++p) {
      if (properties[p] == marker) live.push_back(children[i]);
    }
    XFree(properties);
  }
  if (children != nullptr) XFree(children);
  return live;
}

}  // namespace kestrow::x11

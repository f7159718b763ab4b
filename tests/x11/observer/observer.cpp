// kestrow_observer: an X client of the tests' own that shows what another
// program receives. It opens a window on $DISPLAY, takes the keyboard focus
// and prints one line per event on stdout:
//   ready <window>                       once mapped and focused
//   key down <keycode> <keysym> <text>   text: the characters the server's
//   key up <keycode> <keysym>            keymap gives, as U+XXXX,... or "-"
//   button down|up <n> <rootX> <rootY>
//   motion <rootX> <rootY>
//   focus out
// Commands on stdin, one per line, each answered when done:
//   sync                       -> synced   (every event the server sent before is printed)
//   fill <x> <y> <w> <h> <rrggbb> -> filled (a rectangle in window coordinates)
//   focus                      -> focused
//   state                      -> held <keycodes|-> <button mask>  (what the server holds down now)
//   quit
// Options: --geometry WxH+X+Y (default 400x300+100+100).
// Characters are decoded by Xlib's own input method in a UTF-8 locale, not by
// any code of the library under test.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Fill {
  int x, y;
  unsigned width, height;
  unsigned long pixel;
};

struct Observer {
  Display* display = nullptr;
  ::Window window = 0;
  GC gc = nullptr;
  XIM im = nullptr;
  XIC ic = nullptr;
  int xkbEventBase = -1;
  std::vector<Fill> fills;
};

void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// UTF-8 to "U+0041,U+00E9"; "-" for nothing.
std::string codePoints(const char* text, int length) {
  std::string out;
  for (int i = 0; i < length;) {
    auto b = static_cast<unsigned char>(text[i]);
    unsigned value = b;
    int extra = 0;
    if (b >= 0xf0) { value = b & 0x07u; extra = 3; }
    else if (b >= 0xe0) { value = b & 0x0fu; extra = 2; }
    else if (b >= 0xc0) { value = b & 0x1fu; extra = 1; }
    for (int k = 1; k <= extra && i + k < length; ++k) {
      value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3fu);
    }
    i += extra + 1;
    char unit[16];
    std::snprintf(unit, sizeof unit, "U+%04X", value);
    if (!out.empty()) out += ',';
    out += unit;
  }
  return out.empty() ? "-" : out;
}

unsigned long pixelFor(Display* display, unsigned rgb) {
  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  auto channel = [](unsigned value8, unsigned long mask) {
    if (mask == 0) return 0ul;
    int shift = 0;
    while (((mask >> shift) & 1ul) == 0) ++shift;
    unsigned long width = 0;
    while (((mask >> (shift + static_cast<int>(width))) & 1ul) != 0) ++width;
    unsigned long scaled = (static_cast<unsigned long>(value8) * ((1ul << width) - 1) + 127) / 255;
    return scaled << shift;
  };
  return channel((rgb >> 16) & 0xff, visual->red_mask) | channel((rgb >> 8) & 0xff, visual->green_mask) |
         channel(rgb & 0xff, visual->blue_mask);
}

void redraw(Observer& o) {
  for (const Fill& f : o.fills) {
    XSetForeground(o.display, o.gc, f.pixel);
    XFillRectangle(o.display, o.window, o.gc, f.x, f.y, f.width, f.height);
  }
}

void takeFocus(Observer& o) {
  XRaiseWindow(o.display, o.window);
  XSetInputFocus(o.display, o.window, RevertToParent, CurrentTime);
  XSync(o.display, False);
}

void report(Observer& o, XEvent& event) {
  if (XFilterEvent(&event, None)) return;
  char line[256];
  switch (event.type) {
    case KeyPress: {
      char text[64] = {};
      KeySym keysym = NoSymbol;
      int length = 0;
      if (o.ic != nullptr) {
        Status status = 0;
        length = Xutf8LookupString(o.ic, &event.xkey, text, sizeof text - 1, &keysym, &status);
        if (status != XLookupChars && status != XLookupBoth) length = 0;
      } else {
        length = XLookupString(&event.xkey, text, sizeof text - 1, &keysym, nullptr);
      }
      std::snprintf(line, sizeof line, "key down %u 0x%lx %s", event.xkey.keycode, keysym,
                    codePoints(text, length).c_str());
      say(line);
      break;
    }
    case KeyRelease:
      std::snprintf(line, sizeof line, "key up %u 0x%lx", event.xkey.keycode,
                    XLookupKeysym(&event.xkey, 0));
      say(line);
      break;
    case ButtonPress:
    case ButtonRelease:
      std::snprintf(line, sizeof line, "button %s %u %d %d", event.type == ButtonPress ? "down" : "up",
                    event.xbutton.button, event.xbutton.x_root, event.xbutton.y_root);
      say(line);
      break;
    case MotionNotify:
      std::snprintf(line, sizeof line, "motion %d %d", event.xmotion.x_root, event.xmotion.y_root);
      say(line);
      break;
    case FocusOut:
      if (event.xfocus.mode == NotifyNormal) say("focus out");
      break;
    case Expose:
      if (event.xexpose.count == 0) redraw(o);
      break;
    case MappingNotify:
      XRefreshKeyboardMapping(&event.xmapping);
      break;
    default:
      // As toolkits do: a changed XKB map is fetched before the next key is decoded.
      if (event.type == o.xkbEventBase) {
        auto& xkb = reinterpret_cast<XkbEvent&>(event);
        if (xkb.any.xkb_type == XkbMapNotify || xkb.any.xkb_type == XkbNewKeyboardNotify) {
          XkbRefreshKeyboardMapping(&xkb.map);
        }
      }
      break;
  }
}

void drain(Observer& o) {
  while (XPending(o.display) > 0) {
    XEvent event;
    XNextEvent(o.display, &event);
    report(o, event);
  }
}

bool command(Observer& o, const std::string& line) {
  if (line == "quit") return false;
  if (line == "sync") {
    XSync(o.display, False);
    drain(o);
    say("synced");
  } else if (line == "focus") {
    takeFocus(o);
    drain(o);
    say("focused");
  } else if (line == "state") {
    char keys[32] = {};
    XQueryKeymap(o.display, keys);
    std::string down;
    for (int code = 0; code < 256; ++code) {
      if ((keys[code / 8] >> (code % 8)) & 1) down += (down.empty() ? "" : ",") + std::to_string(code);
    }
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(o.display, DefaultRootWindow(o.display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    const unsigned buttons = mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
    say("held " + (down.empty() ? std::string("-") : down) + " " + std::to_string(buttons));
  } else if (line.rfind("fill ", 0) == 0) {
    Fill f{};
    unsigned rgb = 0;
    if (std::sscanf(line.c_str(), "fill %d %d %u %u %x", &f.x, &f.y, &f.width, &f.height, &rgb) == 5) {
      f.pixel = pixelFor(o.display, rgb);
      o.fills.push_back(f);
      redraw(o);
      XSync(o.display, False);
    }
    say("filled");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned width = 400, height = 300;
  int x = 100, y = 100;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--geometry") == 0) {
      std::sscanf(argv[i + 1], "%ux%u+%d+%d", &width, &height, &x, &y);
    }
  }
  // Xlib's UTF-8 input method decodes every keysym, the universal ones included.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr || !XSupportsLocale()) {
    std::setlocale(LC_CTYPE, "en_US.UTF-8");
  }
  XSetLocaleModifiers("@im=none");

  Observer o;
  o.display = XOpenDisplay(nullptr);
  if (o.display == nullptr) {
    std::fprintf(stderr, "kestrow_observer: cannot open display\n");
    return 2;
  }
  int xkbOpcode = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
  if (XkbQueryExtension(o.display, &xkbOpcode, &o.xkbEventBase, &xkbError, &xkbMajor, &xkbMinor)) {
    const unsigned long mask = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
    XkbSelectEvents(o.display, XkbUseCoreKbd, mask, mask);
  }
  const int screen = DefaultScreen(o.display);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(o.display, screen);
  attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask | FocusChangeMask | ExposureMask | StructureNotifyMask;
  o.window = XCreateWindow(o.display, RootWindow(o.display, screen), x, y, width, height, 0,
                           CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask,
                           &attributes);
  XStoreName(o.display, o.window, "kestrow observer");
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = static_cast<int>(width);
  hints.height = static_cast<int>(height);
  XSetWMNormalHints(o.display, o.window, &hints);
  o.gc = XCreateGC(o.display, o.window, 0, nullptr);
  o.im = XOpenIM(o.display, nullptr, nullptr, nullptr);
  if (o.im != nullptr) {
    o.ic = XCreateIC(o.im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, o.window,
                     XNFocusWindow, o.window, nullptr);
  }
  if (o.ic == nullptr) std::fprintf(stderr, "kestrow_observer: no input method, Latin-1 only\n");
  XMapRaised(o.display, o.window);
  for (;;) {  // wait until mapped: focus on an unmapped window fails
    XEvent event;
    XNextEvent(o.display, &event);
    if (event.type == MapNotify && event.xmap.window == o.window) break;
  }
  takeFocus(o);
  drain(o);
  char ready[64];
  std::snprintf(ready, sizeof ready, "ready 0x%lx", o.window);
  say(ready);

  std::string pending;
  pollfd fds[2] = {{ConnectionNumber(o.display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  bool running = true;
  while (running) {
    drain(o);
    XFlush(o.display);
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buffer[4096];
      ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0) break;  // the test went away
      pending.append(buffer, static_cast<size_t>(got));
      size_t newline;
      while (running && (newline = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, newline);
        pending.erase(0, newline + 1);
        if (!command(o, line)) running = false;
      }
    }
  }
  if (o.ic != nullptr) XDestroyIC(o.ic);
  if (o.im != nullptr) XCloseIM(o.im);
  XFreeGC(o.display, o.gc);
  XCloseDisplay(o.display);
  return 0;
}

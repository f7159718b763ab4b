/* kestrow_demo_window: the demo's own window. It shows the text it receives
 * from the keyboard, drawn with Xft in a readable font, so that a screenshot
 * of it shows what was typed, and prints each received character to stdout
 * ("text U+XXXX"), a "ready" line once mapped, and answers "sync" on stdin
 * with "synced".
 *
 *   kestrow_demo_window [--geometry WxH+X+Y] [--title TITLE]
 */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <locale.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Counts bytes, not characters. */
enum { kMaxText = 4096 };

/* UTF-8 without a terminator; textLength marks the end. The key handler in main adds a whole
   result of characterOf or nothing, so no sequence is cut in the middle. */
static char text[kMaxText];
static size_t textLength = 0;

/* The character a key press stands for: Unicode keysyms and Latin-1 directly,
 * anything else through the input context. */
static size_t characterOf(XIC ic, XKeyEvent* event, char* out, size_t room) {
  KeySym keysym = NoSymbol;
  Status status = 0;
  int length = 0;
  if (ic != NULL) {
    /* Text from the input context is already in out and may hold several characters. On other
       outcomes the keysym decides; if none was set it is still NoSymbol, which gives 0 below. */
    length = Xutf8LookupString(ic, event, out, (int)room - 1, &keysym, &status);
    if (status == XLookupChars || status == XLookupBoth) return (size_t)length;
  } else {
    /* Only the keysym counts here; the encoding below replaces the bytes this call puts in out. */
    length = XLookupString(event, out, (int)room - 1, &keysym, NULL);
  }
  unsigned long ucs = 0;
  /* Unicode keysyms are the code point plus 0x01000000, so 0x010020ac is U+20AC. Arrows, function
     keys and modifiers lie outside both ranges and yield no text. */
  if (keysym >= 0x01000100 && keysym <= 0x0110ffff) {
    ucs = keysym - 0x01000000;
  } else if (keysym >= 0x20 && keysym <= 0xff) {
    ucs = keysym;
  } else {
    return 0;
  }
  /* UTF-8 by hand: the locale may not be a UTF-8 one. */
  size_t n = 0;
  /* U+00E9 becomes c3 a9 and U+20AC becomes e2 82 ac; no character takes more than four bytes. */
  if (ucs < 0x80) {
    out[n++] = (char)ucs;
  } else if (ucs < 0x800) {
    out[n++] = (char)(0xc0 | (ucs >> 6));
    out[n++] = (char)(0x80 | (ucs & 0x3f));
  } else if (ucs < 0x10000) {
    out[n++] = (char)(0xe0 | (ucs >> 12));
    out[n++] = (char)(0x80 | ((ucs >> 6) & 0x3f));
    out[n++] = (char)(0x80 | (ucs & 0x3f));
  } else {
    out[n++] = (char)(0xf0 | (ucs >> 18));
    out[n++] = (char)(0x80 | ((ucs >> 12) & 0x3f));
    out[n++] = (char)(0x80 | ((ucs >> 6) & 0x3f));
    out[n++] = (char)(0x80 | (ucs & 0x3f));
  }
  (void)length;
  return n;
}

static void say(const char* line) {
  fputs(line, stdout);
  fputc('\n', stdout);
  /* Stdout to a pipe is fully buffered, so without the flush a waiting reader would not see the
     line yet. */
  fflush(stdout);
}

static void reportCodePoints(const char* utf8, size_t length) {
  const unsigned char* p = (const unsigned char*)utf8;
  const unsigned char* end = p + length;
  while (p < end) {
    /* The lead byte tells how many bytes follow, and each of those adds six bits: c3 a9 starts as
       3 and becomes 3 << 6 | 0x29, printed as U+00E9. */
    unsigned long ucs = *p;
    int extra = 0;
    if (ucs >= 0xf0) { ucs &= 0x07; extra = 3; }
    else if (ucs >= 0xe0) { ucs &= 0x0f; extra = 2; }
    else if (ucs >= 0xc0) { ucs &= 0x1f; extra = 1; }
    ++p;
    for (int i = 0; i < extra && p < end; ++i, ++p) ucs = (ucs << 6) | (*p & 0x3f);
    char line[32];
    snprintf(line, sizeof line, "text U+%04lX", ucs);
    say(line);
  }
}

/* Characters the main font lacks (the emoji) come from this one when the
   system has it (Debian's fonts-symbola). */
static XftFont* fallback = NULL;

/* The code point of the UTF-8 sequence at `at` (the text holds whole ones). */
static FcChar32 codePointAt(size_t at, size_t* next) {
  const unsigned char lead = (unsigned char)text[at];
  const int length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
  /* The shift leaves just the lead's payload bits: 0x1f for two bytes, 0x0f for three, 0x07 for
     four. */
  FcChar32 ucs = length == 1 ? lead : (FcChar32)(lead & (0x7f >> length));
  size_t i = at + 1;
  for (; i < at + (size_t)length && i < textLength; ++i) ucs = ucs << 6 | ((unsigned char)text[i] & 0x3f);
  *next = i;
  return ucs;
}

/* Repaints everything from the start of the text, since no layout is kept between calls. */
static void redraw(Display* display, Window window, XftDraw* draw, XftFont* font, XftColor* ink, XftColor* paper,
                   unsigned width, unsigned height) {
  XftDrawRect(draw, paper, 0, 0, width, height);
  /* Drawn character by character, each in the first font that has it,
     wrapped at the window's width. */
  int x = 16;
  int y = font->ascent + 16;
  for (size_t at = 0; at < textLength;) {
    size_t next = at;
    const FcChar32 ucs = codePointAt(at, &next);
    XftFont* face = font;
    /* A character that neither font has stays with the main font. */
    if (!XftCharExists(display, font, ucs) && fallback != NULL && XftCharExists(display, fallback, ucs)) face = fallback;
    XGlyphInfo extents;
    XftTextExtentsUtf8(display, face, (const FcChar8*)(text + at), (int)(next - at), &extents);
    /* xOff is the advance to the next character. At width 720 a character that would end past 704
       starts a new line, unless it is already first on its line, where wrapping would gain
       nothing. */
    if (x + extents.xOff > (int)width - 16 && x > 16) {
      x = 16;
      y += font->height + 4;
    }
    XftDrawStringUtf8(draw, ink, face, x, y, (const FcChar8*)(text + at), (int)(next - at));
    x += extents.xOff;
    at = next;
  }
  /* Xlib buffers requests, and the wait in poll would not send them. */
  XFlush(display);
  (void)window;
}

int main(int argc, char** argv) {
  unsigned width = 720, height = 180;
  int x = 100, y = 100;
  const char* title = "kestrow demo";
  /* Options come in pairs, so a last name without a value is ignored. What sscanf does not reach
     keeps its default: 800x600 changes the size but not the position. */
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--geometry") == 0) sscanf(argv[i + 1], "%ux%u+%d+%d", &width, &height, &x, &y);
    if (strcmp(argv[i], "--title") == 0) title = argv[i + 1];
  }
  /* The locale and its modifiers select the input method, so both are set before XOpenIM. */
  setlocale(LC_ALL, "");
  XSetLocaleModifiers("");
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "kestrow_demo_window: cannot open display\n");
    return 2;
  }
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes;
  memset(&attributes, 0, sizeof attributes);
  attributes.background_pixel = WhitePixel(display, screen);
  attributes.event_mask = KeyPressMask | ExposureMask | StructureNotifyMask | ButtonPressMask;
  Window window = XCreateWindow(display, RootWindow(display, screen), x, y, width, height, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  XStoreName(display, window, title);
  Xutf8SetWMProperties(display, window, title, title, NULL, 0, NULL, NULL, NULL);
  XSizeHints hints;
  memset(&hints, 0, sizeof hints);
  /* Marks the geometry as the user's choice, which window managers tend to respect. */
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = (int)width;
  hints.height = (int)height;
  XSetWMNormalHints(display, window, &hints);
  /* Who owns the window, for window lists. */
  XClassHint classHint = {"kestrow_demo_window", "Kestrow Demo"};
  XSetClassHint(display, window, &classHint);
  /* Xlib takes format 32 data as an array of long, even where long has 64 bits, hence the type. */
  const unsigned long pid = (unsigned long)getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  (const unsigned char*)&pid, 1);

  /* Either step may fail; ic is then NULL and characterOf works from keysyms. */
  XIM im = XOpenIM(display, NULL, NULL, NULL);
  XIC ic = NULL;
  if (im != NULL) {
    ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window, XNFocusWindow,
                   window, NULL);
  }
  Visual* visual = DefaultVisual(display, screen);
  Colormap colormap = DefaultColormap(display, screen);
  XftFont* font = XftFontOpenName(display, screen, "DejaVu Sans:size=18");
  if (font == NULL) font = XftFontOpenName(display, screen, "sans:size=18");
  /* Font matching may return a substitute for a missing font, so redraw checks for each glyph. */
  fallback = XftFontOpenName(display, screen, "Symbola:size=18");
  XftDraw* draw = XftDrawCreate(display, window, visual, colormap);
  XftColor ink, paper;
  XftColorAllocName(display, visual, colormap, "#1a2a6c", &ink);
  XftColorAllocName(display, visual, colormap, "#f4f1e8", &paper);

  XMapRaised(display, window);
  /* Focusing a window that is not viewable is a BadMatch error, so wait until it is mapped. */
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && event.xmap.window == window) break;
  }
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  redraw(display, window, draw, font, &ink, &paper, width, height);
  char ready[64];
  snprintf(ready, sizeof ready, "ready 0x%lx", window);
  say(ready);

  struct pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  char command[256];
  size_t commandLength = 0;
  for (;;) {
    /* Emptied before poll, which cannot see events Xlib has already read from the socket. */
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      /* Events the input method consumes, such as parts of a compose sequence, must not be handled
         as typing too. */
      if (XFilterEvent(&event, None)) continue;
      if (event.type == ConfigureNotify) {
        width = (unsigned)event.xconfigure.width;
        height = (unsigned)event.xconfigure.height;
      } else if (event.type == Expose && event.xexpose.count == 0) {
        /* A count of 0 marks the last of a run of Expose events, so one redraw serves them all. */
        redraw(display, window, draw, font, &ink, &paper, width, height);
      } else if (event.type == ButtonPress) {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
      } else if (event.type == KeyPress) {
        char utf8[16];
        const size_t n = characterOf(ic, &event.xkey, utf8, sizeof utf8);
        /* Input that does not fit is neither stored nor reported. */
        if (n > 0 && textLength + n < kMaxText) {
          memcpy(text + textLength, utf8, n);
          textLength += n;
          reportCodePoints(utf8, n);
          redraw(display, window, draw, font, &ink, &paper, width, height);
        }
      }
    }
    /* An interrupted wait simply starts the round again. */
    if (poll(fds, 2, -1) < 0) continue;
    /* A closed pipe may report only POLLHUP; read then returns 0 and the loop ends as on "quit". */
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char c;
      /* Read without stdio, whose buffer could hold input that poll cannot see. Unread bytes make
         the next poll return at once. */
      const ssize_t got = read(STDIN_FILENO, &c, 1);
      if (got <= 0) break;
      if (c != '\n') {
        /* Keeps one place for the terminator; bytes beyond 255 are dropped until the newline. */
        if (commandLength + 1 < sizeof command) command[commandLength++] = c;
        continue;
      }
      command[commandLength] = '\0';
      commandLength = 0;
      if (strcmp(command, "quit") == 0) break;
      if (strcmp(command, "sync") == 0) {
        /* Waits until the server has processed the drawing requests sent so far, so the reply
           follows them. */
        XSync(display, False);
        while (XPending(display) > 0) {
          XEvent event;
          XPeekEvent(display, &event);
          break;
        }
        say("synced");
      }
    }
  }
  /* The display is closed last because everything released before it needs the connection. */
  XftDrawDestroy(draw);
  if (font != NULL) XftFontClose(display, font);
  if (fallback != NULL) XftFontClose(display, fallback);
  if (ic != NULL) XDestroyIC(ic);
  if (im != NULL) XCloseIM(im);
  XCloseDisplay(display);
  return 0;
}

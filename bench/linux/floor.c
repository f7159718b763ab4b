/* kestrow_floor: the plain-Xlib floor of the Linux benchmark. Each mode does
 * the least a program must do with Xlib, XTest, MIT-SHM and XInput2 for one
 * workload of the table, so that the library's cost can be read as a ratio.
 * Times are CLOCK_MONOTONIC nanoseconds, the clock Node's hrtime reads.
 *
 *   keytaps N [flush|xcb]   N key taps of the key that types "a"; with
 *                           "flush", each event is flushed as it is made,
 *                           as a library call must before it returns; with
 *                           "xcb", each is written through the connection's
 *                           XCB side at once (no read after the write)
 *   type TEXT               types the UTF-8 TEXT exactly (spare keycodes for
 *                           characters on no key, bound before typing); prints them
 *   restore CODE...         unbinds those spare keycodes
 *   moves N [flush|xcb]     N absolute pointer moves, sent as keytaps sends
 *                           its events; checks the final spot
 *   shm W H REPS            MIT-SHM reads of the root's top-left W x H
 *   png REPS                LodePNG encode of a full-screen RGBA capture
 *   record N                prints "ready", then N receipt times of XI2 raw motion
 *   inject N PACE_US        N XTest moves PACE_US apart (0: a burst); prints send times
 */
#define _POSIX_C_SOURCE 200809L
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/Xlib-xcb.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/uio.h>
#include <time.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include "floor_common.h"

#include "lodepng.h"

static int compare_i64(const void* a, const void* b) {
  int64_t x = *(const int64_t*)a, y = *(const int64_t*)b;
  return x < y ? -1 : x > y;
}

static int64_t median(int64_t* values, int count) {
  qsort(values, (size_t)count, sizeof *values, compare_i64);
  return values[count / 2];
}

static Display* open_display(void) {
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "kestrow_floor: cannot open display\n");
    exit(2);
  }
  return display;
}

static void tap(Display* d, unsigned int keycode) {
  XTestFakeKeyEvent(d, keycode, True, 0);
  XTestFakeKeyEvent(d, keycode, False, 0);
}

/* How keytaps and moves send each event: left in Xlib's buffer, flushed by
 * XFlush (which reads the socket after writing), or written through XCB. */
enum send_mode { BUFFERED, FLUSHED, THROUGH_XCB };

struct sender {
  Display* display;
  enum send_mode mode;
  xcb_connection_t* xcb;
  uint8_t xtest_major;
};

static struct sender sender_for(Display* d, enum send_mode mode) {
  struct sender s = {d, mode, XGetXCBConnection(d), 0};
  int major = 0, event = 0, error = 0;
  if (!XQueryExtension(d, "XTEST", &major, &event, &error)) exit(3);
  s.xtest_major = (uint8_t)major;
  /* libXtst looks the extension up at its first call: done here, untimed. */
  int minor = 0;
  XTestQueryExtension(d, &event, &error, &major, &minor);
  return s;
}

/* XTEST FakeInput on the wire: opcodes, length (filled in by XCB), type,
 * detail, time 0, root 0 (the pointer's screen), x and y at bytes 24 and 26. */
static void send_fake(const struct sender* s, uint8_t type, uint8_t detail, int16_t x, int16_t y) {
  if (s->mode != THROUGH_XCB) {
    if (type == MotionNotify) {
      XTestFakeMotionEvent(s->display, -1, x, y, 0);
    } else {
      XTestFakeKeyEvent(s->display, detail, type == KeyPress, 0);
    }
    if (s->mode == FLUSHED) XFlush(s->display);
    return;
  }
  uint8_t request[36] = {0};
  request[1] = 2; /* FakeInput */
  request[4] = type;
  request[5] = detail;
  memcpy(request + 24, &x, 2);
  memcpy(request + 26, &y, 2);
  struct iovec vector[3] = {{0}, {0}, {request, sizeof request}};
  xcb_protocol_request_t info = {1, NULL, s->xtest_major, 1};
  xcb_send_request(s->xcb, 0, vector + 2, &info);
  xcb_flush(s->xcb);
}

static int mode_keytaps(int n, enum send_mode mode) {
  Display* d = open_display();
  struct sender s = sender_for(d, mode);
  uint8_t code = (uint8_t)XKeysymToKeycode(d, XK_a);
  XSync(d, False);
  int64_t start = now_ns();
  for (int i = 0; i < n; ++i) {
    send_fake(&s, KeyPress, code, 0, 0);
    send_fake(&s, KeyRelease, code, 0, 0);
  }
  XSync(d, False);
  printf("ns %lld\n", (long long)(now_ns() - start));
  XCloseDisplay(d);
  return 0;
}

static int mode_type(const char* text) {
  Display* d = open_display();
  uint32_t chars[4096];
  int n = decode_utf8(text, chars, 4096);
  int64_t start = now_ns();
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(d, (KeyCode)min_code, max_code - min_code + 1, &per);
  unsigned int codes[4096];
  int shifted[4096];
  /* Spare keycodes: those with no keysym at all. */
  KeySym need[128];
  int need_count = 0;
  unsigned int bound_code[256];
  int bound_count = 0;
  unsigned int shift = XKeysymToKeycode(d, XK_Shift_L);
  for (int i = 0; i < n; ++i) {
    KeySym sym = keysym_for(chars[i]);
    codes[i] = 0;
    shifted[i] = 0;
    if (i > 0 && chars[i] == chars[i - 1]) {
      codes[i] = codes[i - 1];
      shifted[i] = shifted[i - 1];
      continue;
    }
    for (int level = 0; level < 2 && level < per && codes[i] == 0; ++level) {
      for (int kc = min_code; kc <= max_code; ++kc) {
        if (map[(kc - min_code) * per + level] == sym) {
          codes[i] = (unsigned int)kc;
          shifted[i] = level;
          break;
        }
      }
    }
    if (codes[i] != 0) continue;
    /* Not on the keymap: collected first, bound below. */
    int known = 0;
    for (int b = 0; b < need_count; ++b) known |= need[b] == sym;
    if (!known && need_count < 128) need[need_count++] = sym;
  }
  /* Every missing character bound before the first keystroke: one per spare
   * keycode, or two (plain and shifted) when there are more of them than
   * spare keycodes. */
  int spare_count = 0;
  int spares[256];
  for (int kc = max_code; kc >= min_code; --kc) {
    int empty = 1;
    for (int level = 0; level < per; ++level) empty &= map[(kc - min_code) * per + level] == NoSymbol;
    if (empty) spares[spare_count++] = kc;
  }
  int per_key = need_count > spare_count ? 2 : 1;
  for (int b = 0; b < need_count && b / per_key < spare_count; b += per_key) {
    KeySym syms[2] = {need[b], per_key == 2 && b + 1 < need_count ? need[b + 1] : need[b]};
    XChangeKeyboardMapping(d, spares[b / per_key], 2, syms, 1);
    bound_code[bound_count++] = (unsigned int)spares[b / per_key];
  }
  for (int i = 0; i < n; ++i) {
    if (codes[i] != 0) continue;
    KeySym sym = keysym_for(chars[i]);
    for (int b = 0; b < need_count; ++b) {
      if (need[b] != sym || b / per_key >= spare_count) continue;
      codes[i] = (unsigned int)spares[b / per_key];
      shifted[i] = per_key == 2 && b % 2 == 1;
    }
  }
  XSync(d, False);
  for (int i = 0; i < n; ++i) {
    if (codes[i] == 0) {
      /* Every spare keycode is bound already (by a session that has not
       * given its keycodes back yet): a floor that types less is no floor. */
      fprintf(stderr, "kestrow_floor type: no spare keycode for character %d (U+%04X)\n", i, (unsigned)chars[i]);
      XCloseDisplay(d);
      return 1;
    }
  }
  for (int i = 0; i < n; ++i) {
    if (shifted[i]) XTestFakeKeyEvent(d, shift, True, 0);
    tap(d, codes[i]);
    if (shifted[i]) XTestFakeKeyEvent(d, shift, False, 0);
  }
  XSync(d, False);
  printf("ns %lld\nbound", (long long)(now_ns() - start));
  /* The spare keycodes stay bound until the harness has seen every
   * character: clients read a changed mapping later, so restoring now would
   * make them decode the last characters with the old one ("restore"). */
  for (int b = 0; b < bound_count; ++b) printf(" %u", bound_code[b]);
  printf("\n");
  XFree(map);
  XCloseDisplay(d);
  return 0;
}

static int mode_restore(int argc, char** argv) {
  Display* d = open_display();
  for (int i = 0; i < argc; ++i) {
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(d, atoi(argv[i]), 2, none, 1);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}

static int mode_moves(int n, enum send_mode mode) {
  Display* d = open_display();
  struct sender s = sender_for(d, mode);
  int lastX = 0, lastY = 0;
  XSync(d, False);
  int64_t start = now_ns();
  for (int i = 0; i < n; ++i) {
    lastX = (i * 37) % 1900;
    lastY = (i * 17) % 1060;
    send_fake(&s, MotionNotify, 0, (int16_t)lastX, (int16_t)lastY);
  }
  XSync(d, False);
  int64_t elapsed = now_ns() - start;
  Window root, child;
  int rx, ry, wx, wy;
  unsigned int mask;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  printf("ns %lld\nfinal %s\n", (long long)elapsed, rx == lastX && ry == lastY ? "ok" : "wrong");
  XCloseDisplay(d);
  return 0;
}

static XImage* shm_image(Display* d, XShmSegmentInfo* info, int w, int h) {
  int screen = DefaultScreen(d);
  XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), (unsigned)DefaultDepth(d, screen), ZPixmap, NULL,
                                  info, (unsigned)w, (unsigned)h);
  info->shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * (size_t)h, IPC_CREAT | 0600);
  info->shmaddr = image->data = shmat(info->shmid, NULL, 0);
  info->readOnly = False;
  XShmAttach(d, info);
  XSync(d, False);
  shmctl(info->shmid, IPC_RMID, NULL);
  return image;
}

static int mode_shm(int w, int h, int reps) {
  Display* d = open_display();
  XShmSegmentInfo info;
  XImage* image = shm_image(d, &info, w, h);
  int64_t* times = malloc(sizeof(int64_t) * (size_t)reps);
  for (int r = 0; r < reps; ++r) {
    int64_t start = now_ns();
    XShmGetImage(d, DefaultRootWindow(d), image, 0, 0, AllPlanes);
    times[r] = now_ns() - start;
  }
  printf("ns %lld\n", (long long)median(times, reps));
  return 0;
}

static int mode_png(int reps) {
  Display* d = open_display();
  int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
  XShmSegmentInfo info;
  XImage* image = shm_image(d, &info, w, h);
  XShmGetImage(d, DefaultRootWindow(d), image, 0, 0, AllPlanes);
  unsigned char* rgba = malloc((size_t)w * (size_t)h * 4);
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = (const uint32_t*)(image->data + (size_t)y * (size_t)image->bytes_per_line);
    for (int x = 0; x < w; ++x) {
      unsigned char* p = rgba + ((size_t)y * (size_t)w + (size_t)x) * 4;
      p[0] = (unsigned char)(row[x] >> 16);
      p[1] = (unsigned char)(row[x] >> 8);
      p[2] = (unsigned char)row[x];
      p[3] = 255;
    }
  }
  int64_t* times = malloc(sizeof(int64_t) * (size_t)reps);
  for (int r = 0; r < reps; ++r) {
    unsigned char* png = NULL;
    size_t size = 0;
    int64_t start = now_ns();
    lodepng_encode32(&png, &size, rgba, (unsigned)w, (unsigned)h);
    times[r] = now_ns() - start;
    free(png);
  }
  printf("ns %lld\n", (long long)median(times, reps));
  return 0;
}

static int mode_record(int n) {
  Display* d = open_display();
  int opcode, event, error;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) return 3;
  int major = 2, minor = 2;
  XIQueryVersion(d, &major, &minor);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {0};
  XISetMask(bits, XI_RawMotion);
  XIEventMask mask = {XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  XSync(d, False);
  printf("ready\n");
  fflush(stdout);
  int64_t* received = malloc(sizeof(int64_t) * (size_t)n);
  int count = 0;
  while (count < n) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == GenericEvent && e.xcookie.extension == opcode && XGetEventData(d, &e.xcookie)) {
      if (e.xcookie.evtype == XI_RawMotion) received[count++] = now_ns();
      XFreeEventData(d, &e.xcookie);
    }
  }
  for (int i = 0; i < n; ++i) printf("%lld\n", (long long)received[i]);
  return 0;
}

static int mode_inject(int n, int pace_us) {
  Display* d = open_display();
  int64_t* sent = malloc(sizeof(int64_t) * (size_t)n);
  int64_t next = now_ns();
  for (int i = 0; i < n; ++i) {
    if (pace_us > 0) {
      while (now_ns() < next) {
      }
      next += (int64_t)pace_us * 1000;
    }
    sent[i] = now_ns();
    XTestFakeMotionEvent(d, -1, 1 + (i * 7) % 1900, 1 + (i / 7) % 1000, 0);
    if (pace_us > 0) XFlush(d);
  }
  XSync(d, False);
  for (int i = 0; i < n; ++i) printf("%lld\n", (long long)sent[i]);
  XCloseDisplay(d);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const char* mode = argv[1];
  const enum send_mode send = argc <= 3 ? BUFFERED : !strcmp(argv[3], "flush") ? FLUSHED
                             : !strcmp(argv[3], "xcb") ? THROUGH_XCB : BUFFERED;
  if (!strcmp(mode, "keytaps") && argc > 2) return mode_keytaps(atoi(argv[2]), send);
  if (!strcmp(mode, "type") && argc > 2) return mode_type(argv[2]);
  if (!strcmp(mode, "restore")) return mode_restore(argc - 2, argv + 2);
  if (!strcmp(mode, "moves") && argc > 2) return mode_moves(atoi(argv[2]), send);
  if (!strcmp(mode, "shm") && argc > 4) return mode_shm(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
  if (!strcmp(mode, "png") && argc > 2) return mode_png(atoi(argv[2]));
  if (!strcmp(mode, "record") && argc > 2) return mode_record(atoi(argv[2]));
  if (!strcmp(mode, "inject") && argc > 3) return mode_inject(atoi(argv[2]), atoi(argv[3]));
  fprintf(stderr, "kestrow_floor: unknown mode or missing arguments\n");
  return 1;
}

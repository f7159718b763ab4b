/* The plain-C floor of the Wayland benchmark: the same protocols as the
   backend, nothing around them. One command per run, its time on standard
   output as "ns N" (CLOCK_MONOTONIC):
     floor type TEXT      one keymap with a key per distinct character,
                          uploaded, then the keys, one flush at the end
     floor taps N         N taps of A (evdev 30) on a full keymap, a flush each
     floor moves N        N absolute moves over 1920x1080, a flush each
     floor capture N      N full-output screencopies into one shm buffer (median)
   Devices are created and settled (100 ms) before the clock starts. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <poll.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

/* Connects to the compositor, collects the globals it needs into static pointers and runs the one
   workload named on the command line. main does a roundtrip after adding the registry listener, so
   the pointers are filled before any workload reads them. The typing and tap workloads drive a
   virtual keyboard through raw proxy calls with numeric opcodes, for which only these two
   interface descriptions are needed; pointer and screencopy use generated wrappers. The input
   workloads stop the clock after the last flush and then do another roundtrip, so the compositor
   has handled the requests before the process exits. Capture instead times each frame and reports
   the median. */
extern const struct wl_interface zwp_virtual_keyboard_manager_v1_interface;
extern const struct wl_interface zwp_virtual_keyboard_v1_interface;

/* Null until `global` binds them. main refuses to start a workload while one is missing, so the
   workloads use them unchecked. */
static struct wl_seat* seat;
static struct wl_shm* shm;
static struct wl_output* output;
static struct wl_proxy* keyboard_manager;
static struct zwlr_virtual_pointer_manager_v1* pointer_manager;
static struct zwlr_screencopy_manager_v1* screencopy;

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  /* Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns become
     2000000005. */
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

/* The client library's buffer holds 4 KiB: a request that finds it full
   kills the connection, so a flush that meets a full socket waits for it. */
static void flush_all(struct wl_display* display) {
  /* Only EAGAIN, a full socket, is retried. Any other error ends the loop, so a broken connection
     does not keep it spinning. The poll sleeps for at most one second before the next attempt. */
  while (wl_display_flush(display) < 0 && errno == EAGAIN) {
    struct pollfd fd = {wl_display_get_fd(display), POLLOUT, 0};
    poll(&fd, 1, 1000);
  }
}

/* Called once for each global the compositor announces. Of several outputs the first one announced
   is kept. Screencopy is bound at version 3 at most, the version whose events frame_listener
   covers, and never above what the compositor offers, which would be a protocol error. */
static void global(void* d, struct wl_registry* r, uint32_t name, const char* iface, uint32_t version) {
  (void)d;
  if (strcmp(iface, "wl_seat") == 0) seat = wl_registry_bind(r, name, &wl_seat_interface, 1);
  else if (strcmp(iface, "wl_shm") == 0) shm = wl_registry_bind(r, name, &wl_shm_interface, 1);
  else if (strcmp(iface, "wl_output") == 0 && !output) output = wl_registry_bind(r, name, &wl_output_interface, 1);
  else if (strcmp(iface, "zwp_virtual_keyboard_manager_v1") == 0)
    keyboard_manager = wl_registry_bind(r, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
  else if (strcmp(iface, "zwlr_virtual_pointer_manager_v1") == 0)
    pointer_manager = wl_registry_bind(r, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  else if (strcmp(iface, "zwlr_screencopy_manager_v1") == 0)
    screencopy = wl_registry_bind(r, name, &zwlr_screencopy_manager_v1_interface, version < 3 ? version : 3);
}
static void global_remove(void* d, struct wl_registry* r, uint32_t n) { (void)d; (void)r; (void)n; }
/* Both slots are filled although removals are ignored, because libwayland aborts when an event
   meets a null handler. */
static const struct wl_registry_listener registry_listener = {global, global_remove};

static struct wl_proxy* new_keyboard(void) {
  /* Opcode 0 of the manager creates a keyboard for the seat. The trailing NULL holds the place of
     the new object's id, which the library fills in. */
  return wl_proxy_marshal_flags(keyboard_manager, 0, &zwp_virtual_keyboard_v1_interface, 1, 0, seat, NULL);
}
static void upload(struct wl_proxy* kb, const char* text) {
  /* The terminating zero is counted, as the keymap is handed over as a zero-terminated string in
     shared memory. */
  size_t size = strlen(text) + 1;
  int fd = memfd_create("floor-keymap", MFD_CLOEXEC);
  if (write(fd, text, size) != (ssize_t)size) exit(1);
  /* Opcode 0 is the keymap request and 1u the xkb text format. The library duplicates the
     descriptor while marshalling, so closing this one straight afterwards is fine. */
  wl_proxy_marshal_flags(kb, 0, NULL, 1, 0, 1u, fd, (uint32_t)size);
  close(fd);
}
static void key(struct wl_proxy* kb, uint32_t code, uint32_t state) {
  /* Opcode 1 is the key request, sent with time 0. `code` is an evdev code, 8 less than the xkb
     keycode in the keymap; state 1 presses and 0 releases. */
  wl_proxy_marshal_flags(kb, 1, NULL, 1, 0, 0u, code, state);
}

/* The UTF-8 text's code points. */
static size_t decode(const char* s, uint32_t* out, size_t max) {
  size_t n = 0;
  const unsigned char* p = (const unsigned char*)s;
  while (*p && n < max) {
    uint32_t c = *p++;
    /* The lead byte tells how many bytes follow, and the mask below strips its length bits. For C3
       A9, `more` is 1, the mask 0x1f leaves 3, and (3 << 6) | 0x29 gives 0xE9. */
    int more = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
    if (more) c &= 0x3f >> more;
    while (more-- > 0 && *p) c = (c << 6) | (*p++ & 0x3f);
    out[n++] = c;
  }
  return n;
}

/* Gives each distinct character a key of its own, so no modifiers are needed and every character
   is one press and one release. `slots` holds the key index for each position of the text: "hello"
   has the symbols h, e, l, o and the slots 0, 1, 2, 2, 3. */
static int type_text(struct wl_display* display, const char* text) {
  uint32_t cps[4096], syms[247];
  uint32_t slots[4096];
  size_t n = decode(text, cps, 4096), distinct = 0;
  for (size_t i = 0; i < n; ++i) {
    /* A newline is typed as the Return key, so it bypasses the general lookup. */
    uint32_t sym = cps[i] == '\n' ? 0xff0d : xkb_utf32_to_keysym(cps[i]);
    size_t k = 0;
    while (k < distinct && syms[k] != sym) ++k;
    if (k == distinct) {
      /* Keycodes start at 9 and end at 255, which leaves room for 247 keys. A text with more
         distinct symbols is refused before a keyboard is created. */
      if (distinct == 247) return 1;
      syms[distinct++] = sym;
    }
    slots[i] = (uint32_t)k;
  }
  struct wl_proxy* kb = new_keyboard();
  /* A settled device with a keymap before the clock starts. */
  upload(kb, "xkb_keymap { xkb_keycodes { minimum = 8; maximum = 255; <K9> = 9; }; xkb_types { type \"ONE_LEVEL\" "
             "{ modifiers = none; level_name[Level1] = \"Any\"; }; }; xkb_compatibility { }; xkb_symbols { key <K9> "
             "{ [ space ] }; }; };");
  /* The roundtrip makes sure the compositor has processed the device and its first keymap before
     the settling pause begins. */
  wl_display_roundtrip(display);
  usleep(100000);
  int64_t start = now_ns();
  printf("start %lld\n", (long long)start);
  static char map[65536];
  /* Building and uploading the real keymap happens after the clock has started, so it is part of
     the reported time. */
  int len = snprintf(map, sizeof map, "xkb_keymap {\nxkb_keycodes {\nminimum = 8;\nmaximum = 255;\n");
  for (size_t k = 0; k < distinct; ++k) len += snprintf(map + len, sizeof map - len, "<K%zu> = %zu;\n", k + 9, k + 9);
  len += snprintf(map + len, sizeof map - len,
                  "};\nxkb_types { type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; }; };\n"
                  "xkb_compatibility { };\nxkb_symbols {\n");
  for (size_t k = 0; k < distinct; ++k) {
    char name[64];
    /* The symbols section takes keysym names rather than characters, so a semicolon is written as
       "semicolon". */
    xkb_keysym_get_name(syms[k], name, sizeof name);
    len += snprintf(map + len, sizeof map - len, "key <K%zu> { [ %s ] };\n", k + 9, name);
  }
  snprintf(map + len, sizeof map - len, "};\n};\n");
  upload(kb, map);
  for (size_t i = 0; i < n; ++i) {
    /* Slot k has xkb keycode k + 9, which is evdev code k + 1: the first symbol is keycode 9 and
       is sent as 1. */
    key(kb, slots[i] + 1, 1);
    key(kb, slots[i] + 1, 0);
    /* A key request takes 20 bytes, so 64 characters queue 2560 bytes, which stays below the
       client buffer's 4 KiB. */
    if (i % 64 == 63) flush_all(display);
  }
  flush_all(display);
  printf("ns %lld\n", (long long)(now_ns() - start));
  wl_display_roundtrip(display);
  return 0;
}

static int taps(struct wl_display* display, int count) {
  struct xkb_context* ctx = xkb_context_new(0);
  /* Null names select xkbcommon's default rules and layout. The keymap goes out as text, the form
     `upload` expects. */
  struct xkb_keymap* km = xkb_keymap_new_from_names(ctx, NULL, 0);
  char* text = xkb_keymap_get_as_string(km, XKB_KEYMAP_FORMAT_TEXT_V1);
  struct wl_proxy* kb = new_keyboard();
  upload(kb, text);
  wl_display_roundtrip(display);
  usleep(100000);
  int64_t start = now_ns();
  for (int i = 0; i < count; ++i) {
    key(kb, 30, 1);
    /* Press and release are flushed separately, so ten taps make twenty calls of flush_all. */
    flush_all(display);
    key(kb, 30, 0);
    flush_all(display);
  }
  printf("ns %lld\n", (long long)(now_ns() - start));
  wl_display_roundtrip(display);
  return 0;
}

static int moves(struct wl_display* display, int count) {
  struct zwlr_virtual_pointer_v1* p = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointer_manager, seat);
  wl_display_roundtrip(display);
  usleep(100000);
  int64_t start = now_ns();
  for (int i = 0; i < count; ++i) {
    /* The remainders keep x within 100 to 1099 and y within 100 to 799, inside the 1920x1080
       extent. Step 1500 goes to (600, 200). The frame request after it closes the group of pointer
       events. */
    zwlr_virtual_pointer_v1_motion_absolute(p, 0, (uint32_t)(100 + i % 1000), (uint32_t)(100 + i % 700), 1920, 1080);
    zwlr_virtual_pointer_v1_frame(p);
    flush_all(display);
  }
  printf("ns %lld\n", (long long)(now_ns() - start));
  wl_display_roundtrip(display);
  return 0;
}

/* Filled by the listener callbacks while capture dispatches events; a fresh zeroed one serves each
   frame. A stride of 0 means that no usable format has been offered yet. */
struct frame_state {
  uint32_t format, width, height, stride;
  int described, ready, failed;
};
static void f_buffer(void* d, struct zwlr_screencopy_frame_v1* f, uint32_t format, uint32_t w, uint32_t h,
                     uint32_t stride) {
  (void)f;
  struct frame_state* s = d;
  /* XRGB8888 wins in whichever order the formats arrive: it replaces an ARGB8888 offer, while
     ARGB8888 is taken only when nothing was stored before. */
  if (format == WL_SHM_FORMAT_XRGB8888 || (format == WL_SHM_FORMAT_ARGB8888 && !s->stride)) {
    s->format = format; s->width = w; s->height = h; s->stride = stride;
  }
}
static void f_flags(void* d, struct zwlr_screencopy_frame_v1* f, uint32_t fl) { (void)d; (void)f; (void)fl; }
static void f_ready(void* d, struct zwlr_screencopy_frame_v1* f, uint32_t a, uint32_t b, uint32_t c) {
  (void)f; (void)a; (void)b; (void)c;
  ((struct frame_state*)d)->ready = 1;
}
static void f_failed(void* d, struct zwlr_screencopy_frame_v1* f) { (void)f; ((struct frame_state*)d)->failed = 1; }
static void f_damage(void* d, struct zwlr_screencopy_frame_v1* f, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  (void)d; (void)f; (void)x; (void)y; (void)w; (void)h;
}
static void f_dmabuf(void* d, struct zwlr_screencopy_frame_v1* f, uint32_t a, uint32_t b, uint32_t c) {
  (void)d; (void)f; (void)a; (void)b; (void)c;
}
/* The compositor has listed its buffer types, so capture may now choose the buffer and ask for the
   copy. */
static void f_done(void* d, struct zwlr_screencopy_frame_v1* f) { (void)f; ((struct frame_state*)d)->described = 1; }
static const struct zwlr_screencopy_frame_v1_listener frame_listener = {f_buffer, f_flags,  f_ready, f_failed,
                                                                        f_damage, f_dmabuf, f_done};

static int cmp(const void* a, const void* b) {
  int64_t x = *(const int64_t*)a, y = *(const int64_t*)b;
  /* Compares instead of subtracting, since a 64-bit difference might not fit the int that qsort
     expects. */
  return x < y ? -1 : x > y;
}

static int capture(struct wl_display* display, int count) {
  struct wl_buffer* buffer = NULL;
  int64_t times[256];
  if (count > 256) count = 256;
  for (int i = 0; i < count; ++i) {
    /* Each sample runs from the capture request to the ready event, including the wait for the
       buffer description. The first also pays for creating the buffer, which the median hides in a
       longer run. */
    int64_t start = now_ns();
    struct frame_state s = {0};
    struct zwlr_screencopy_frame_v1* f = zwlr_screencopy_manager_v1_capture_output(screencopy, 0, output);
    zwlr_screencopy_frame_v1_add_listener(f, &frame_listener, &s);
    while (!s.described && !s.failed && wl_display_dispatch(display) != -1) {
    }
    /* Made once from the first frame's description and reused, so later frames are expected to
       keep that size and format. A 1920x1080 frame with a stride of 7680 needs 8294400 bytes. */
    if (!buffer) {
      size_t size = (size_t)s.stride * s.height;
      int fd = memfd_create("floor-shm", MFD_CLOEXEC);
      if (ftruncate(fd, (off_t)size) != 0) return 1;
      struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, (int32_t)size);
      buffer = wl_shm_pool_create_buffer(pool, 0, (int32_t)s.width, (int32_t)s.height, (int32_t)s.stride, s.format);
      /* The buffer keeps the pool's memory alive in the compositor, so neither the pool object nor
         the descriptor is needed any longer. */
      wl_shm_pool_destroy(pool);
      close(fd);
    }
    zwlr_screencopy_frame_v1_copy(f, buffer);
    while (!s.ready && !s.failed && wl_display_dispatch(display) != -1) {
    }
    zwlr_screencopy_frame_v1_destroy(f);
    if (s.failed) return 1;
    times[i] = now_ns() - start;
  }
  qsort(times, (size_t)count, sizeof times[0], cmp);
  /* The upper median: with 40 samples this is index 20, the 21st smallest. */
  printf("ns %lld\n", (long long)times[count / 2]);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: floor type TEXT | taps N | moves N | capture N\n");
    return 2;
  }
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) return 1;
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  /* Every command requires all six globals, even those it does not use itself. */
  if (!seat || !keyboard_manager || !pointer_manager || !screencopy || !output || !shm) return 1;
  if (strcmp(argv[1], "type") == 0) return type_text(display, argv[2]);
  if (strcmp(argv[1], "taps") == 0) return taps(display, atoi(argv[2]));
  if (strcmp(argv[1], "moves") == 0) return moves(display, atoi(argv[2]));
  if (strcmp(argv[1], "capture") == 0) return capture(display, atoi(argv[2]));
  return 2;
}

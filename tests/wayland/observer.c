/* A Wayland window that reports what it receives, one line per event on
   standard output, and paints itself one known colour:
     observer TITLE APP_ID RRGGBB
   Lines: "ready W H" once the first frame is shown, "focus in|out",
   "text UTF8" for each key press that types, "key EVDEV 1|0",
   "button CODE 1|0", "axis AXIS VALUE", "discrete AXIS STEPS",
   "motion X Y" (surface coordinates), "source N". With KESTROW_OBSERVER_TIMES
   set, each key line is followed by "at NS" (CLOCK_MONOTONIC), for the
   benchmark's end-to-end times. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "xdg-shell-client-protocol.h"

static struct wl_compositor* compositor;
static struct wl_shm* shm;
static struct wl_seat* seat;
static struct xdg_wm_base* wm_base;
static struct wl_surface* surface;
static struct xdg_surface* xdg_surface;
static struct xdg_toplevel* toplevel;
static struct xkb_context* xkb;
static struct xkb_keymap* keymap;
static struct xkb_state* state;
static uint32_t colour;
static int width = 640, height = 480, shown, times;

static void paint(void) {
  int stride = width * 4, size = stride * height;
  int fd = memfd_create("observer", 0);
  if (ftruncate(fd, size) != 0) exit(1);
  uint32_t* pixels = mmap(NULL, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  for (int i = 0; i < width * height; ++i) pixels[i] = 0xff000000u | colour;
  munmap(pixels, (size_t)size);
  struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
  struct wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  wl_surface_attach(surface, buffer, 0, 0);
  wl_surface_damage_buffer(surface, 0, 0, width, height);
  wl_surface_commit(surface);
}

static void frame_done(void* data, struct wl_callback* cb, uint32_t t) {
  (void)data; (void)t;
  wl_callback_destroy(cb);
  if (!shown) {
    shown = 1;
    printf("ready %d %d\n", width, height);
    fflush(stdout);
  }
}
static const struct wl_callback_listener frame_listener = {frame_done};

static void xdg_surface_configure(void* data, struct xdg_surface* s, uint32_t serial) {
  (void)data;
  xdg_surface_ack_configure(s, serial);
  struct wl_callback* cb = wl_surface_frame(surface);
  wl_callback_add_listener(cb, &frame_listener, NULL);
  paint();
}
static const struct xdg_surface_listener xdg_surface_listener = {xdg_surface_configure};

static void toplevel_configure(void* data, struct xdg_toplevel* t, int32_t w, int32_t h, struct wl_array* states) {
  (void)data; (void)t; (void)states;
  if (w > 0 && h > 0) { width = w; height = h; }
}
static void toplevel_close(void* data, struct xdg_toplevel* t) { (void)data; (void)t; exit(0); }
static const struct xdg_toplevel_listener toplevel_listener = {toplevel_configure, toplevel_close};

static void ping(void* data, struct xdg_wm_base* b, uint32_t serial) { (void)data; xdg_wm_base_pong(b, serial); }
static const struct xdg_wm_base_listener wm_base_listener = {ping};

static void kb_keymap(void* data, struct wl_keyboard* k, uint32_t format, int32_t fd, uint32_t size) {
  (void)data; (void)k; (void)format;
  char* text = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (text == MAP_FAILED) return;
  struct xkb_keymap* next = xkb_keymap_new_from_string(xkb, text, XKB_KEYMAP_FORMAT_TEXT_V1, 0);
  munmap(text, size);
  if (next == NULL) return;
  if (state) xkb_state_unref(state);
  if (keymap) xkb_keymap_unref(keymap);
  keymap = next;
  state = xkb_state_new(keymap);
}
static void kb_enter(void* d, struct wl_keyboard* k, uint32_t s, struct wl_surface* f, struct wl_array* keys) {
  (void)d; (void)k; (void)s; (void)f; (void)keys;
  printf("focus in\n");
  fflush(stdout);
}
static void kb_leave(void* d, struct wl_keyboard* k, uint32_t s, struct wl_surface* f) {
  (void)d; (void)k; (void)s; (void)f;
  printf("focus out\n");
  fflush(stdout);
}
static void kb_key(void* d, struct wl_keyboard* k, uint32_t s, uint32_t t, uint32_t key, uint32_t pressed) {
  (void)d; (void)k; (void)s; (void)t;
  printf("key %u %u\n", key, pressed);
  if (times) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    printf("at %lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  }
  if (pressed && state) {
    char text[64];
    xkb_state_key_get_utf8(state, key + 8, text, sizeof text);
    if (text[0] != '\0' && (unsigned char)text[0] >= 0x20) printf("text %s\n", text);
  }
  fflush(stdout);
}
static void kb_modifiers(void* d, struct wl_keyboard* k, uint32_t s, uint32_t dep, uint32_t lat, uint32_t lock,
                         uint32_t group) {
  (void)d; (void)k; (void)s;
  if (state) xkb_state_update_mask(state, dep, lat, lock, 0, 0, group);
  printf("modifiers %u %u %u %u\n", dep, lat, lock, group);
  fflush(stdout);
}
static void kb_repeat(void* d, struct wl_keyboard* k, int32_t r, int32_t delay) { (void)d; (void)k; (void)r; (void)delay; }
static const struct wl_keyboard_listener keyboard_listener = {kb_keymap, kb_enter, kb_leave, kb_key, kb_modifiers,
                                                              kb_repeat};

static void p_enter(void* d, struct wl_pointer* p, uint32_t s, struct wl_surface* f, wl_fixed_t x, wl_fixed_t y) {
  (void)d; (void)p; (void)s; (void)f;
  printf("motion %d %d\n", wl_fixed_to_int(x), wl_fixed_to_int(y));
  fflush(stdout);
}
static void p_leave(void* d, struct wl_pointer* p, uint32_t s, struct wl_surface* f) { (void)d; (void)p; (void)s; (void)f; }
static void p_motion(void* d, struct wl_pointer* p, uint32_t t, wl_fixed_t x, wl_fixed_t y) {
  (void)d; (void)p; (void)t;
  printf("motion %d %d\n", wl_fixed_to_int(x), wl_fixed_to_int(y));
  fflush(stdout);
}
static void p_button(void* d, struct wl_pointer* p, uint32_t s, uint32_t t, uint32_t button, uint32_t st) {
  (void)d; (void)p; (void)s; (void)t;
  printf("button %u %u\n", button, st);
  fflush(stdout);
}
static void p_axis(void* d, struct wl_pointer* p, uint32_t t, uint32_t axis, wl_fixed_t value) {
  (void)d; (void)p; (void)t;
  printf("axis %u %.2f\n", axis, wl_fixed_to_double(value));
  fflush(stdout);
}
static void p_frame(void* d, struct wl_pointer* p) { (void)d; (void)p; }
static void p_source(void* d, struct wl_pointer* p, uint32_t source) {
  (void)d; (void)p;
  printf("source %u\n", source);
  fflush(stdout);
}
static void p_stop(void* d, struct wl_pointer* p, uint32_t t, uint32_t a) { (void)d; (void)p; (void)t; (void)a; }
static void p_discrete(void* d, struct wl_pointer* p, uint32_t axis, int32_t steps) {
  (void)d; (void)p;
  printf("discrete %u %d\n", axis, steps);
  fflush(stdout);
}
static const struct wl_pointer_listener pointer_listener = {p_enter, p_leave, p_motion, p_button, p_axis,
                                                            p_frame, p_source, p_stop, p_discrete};

static struct wl_keyboard* keyboard;
static struct wl_pointer* pointer;
static void seat_capabilities(void* d, struct wl_seat* s, uint32_t caps) {
  (void)d;
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !keyboard) {
    keyboard = wl_seat_get_keyboard(s);
    wl_keyboard_add_listener(keyboard, &keyboard_listener, NULL);
  }
  if ((caps & WL_SEAT_CAPABILITY_POINTER) && !pointer) {
    pointer = wl_seat_get_pointer(s);
    wl_pointer_add_listener(pointer, &pointer_listener, NULL);
  }
}
static void seat_name(void* d, struct wl_seat* s, const char* n) { (void)d; (void)s; (void)n; }
static const struct wl_seat_listener seat_listener = {seat_capabilities, seat_name};

static void global(void* d, struct wl_registry* r, uint32_t name, const char* iface, uint32_t version) {
  (void)d;
  if (strcmp(iface, "wl_compositor") == 0) compositor = wl_registry_bind(r, name, &wl_compositor_interface, 4);
  else if (strcmp(iface, "wl_shm") == 0) shm = wl_registry_bind(r, name, &wl_shm_interface, 1);
  else if (strcmp(iface, "xdg_wm_base") == 0) {
    wm_base = wl_registry_bind(r, name, &xdg_wm_base_interface, 1);
    xdg_wm_base_add_listener(wm_base, &wm_base_listener, NULL);
  } else if (strcmp(iface, "wl_seat") == 0) {
    seat = wl_registry_bind(r, name, &wl_seat_interface, version < 5 ? version : 5);
    wl_seat_add_listener(seat, &seat_listener, NULL);
  }
}
static void global_remove(void* d, struct wl_registry* r, uint32_t name) { (void)d; (void)r; (void)name; }
static const struct wl_registry_listener registry_listener = {global, global_remove};

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: observer TITLE APP_ID RRGGBB\n");
    return 2;
  }
  colour = (uint32_t)strtoul(argv[3], NULL, 16);
  times = getenv("KESTROW_OBSERVER_TIMES") != NULL;
  xkb = xkb_context_new(0);
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "observer: no compositor\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!compositor || !shm || !wm_base) return 1;
  surface = wl_compositor_create_surface(compositor);
  xdg_surface = xdg_wm_base_get_xdg_surface(wm_base, surface);
  xdg_surface_add_listener(xdg_surface, &xdg_surface_listener, NULL);
  toplevel = xdg_surface_get_toplevel(xdg_surface);
  xdg_toplevel_add_listener(toplevel, &toplevel_listener, NULL);
  xdg_toplevel_set_title(toplevel, argv[1]);
  xdg_toplevel_set_app_id(toplevel, argv[2]);
  wl_surface_commit(surface);
  while (wl_display_dispatch(display) != -1) {
  }
  return 0;
}

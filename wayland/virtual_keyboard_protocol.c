/* The virtual keyboard protocol's interface descriptions, written from its
   documented requests (no events):
     zwp_virtual_keyboard_manager_v1 (version 1)
       0 create_virtual_keyboard(seat: object wl_seat, id: new_id zwp_virtual_keyboard_v1)
     zwp_virtual_keyboard_v1 (version 1)
       0 keymap(format: uint, fd: fd, size: uint)
       1 key(time: uint, key: uint, state: uint)
       2 modifiers(mods_depressed: uint, mods_latched: uint, mods_locked: uint, group: uint)
       3 destroy (destructor) */
#include <stddef.h>

#include <wayland-util.h>

#include "wayland/virtual_keyboard_protocol.h"

extern struct wl_interface wl_seat_interface; /* wayland/core_interfaces.c */

static const struct wl_interface* create_types[] = {&wl_seat_interface, &zwp_virtual_keyboard_v1_interface};
static const struct wl_interface* no_types[] = {NULL, NULL, NULL, NULL};

static const struct wl_message manager_requests[] = {
    {"create_virtual_keyboard", "on", create_types},
};

static const struct wl_message keyboard_requests[] = {
    {"keymap", "uhu", no_types},
    {"key", "uuu", no_types},
    {"modifiers", "uuuu", no_types},
    {"destroy", "", no_types},
};

__attribute__((visibility("hidden"))) const struct wl_interface zwp_virtual_keyboard_manager_v1_interface = {
    "zwp_virtual_keyboard_manager_v1", 1, 1, manager_requests, 0, NULL,
};

__attribute__((visibility("hidden"))) const struct wl_interface zwp_virtual_keyboard_v1_interface = {
    "zwp_virtual_keyboard_v1", 1, 4, keyboard_requests, 0, NULL,
};

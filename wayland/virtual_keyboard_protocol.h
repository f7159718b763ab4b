/* The virtual keyboard protocol (see virtual_keyboard_protocol.c), with its
   requests as inline functions. Include after wayland/wayland_library.h. */
#ifndef KESTROW_WAYLAND_VIRTUAL_KEYBOARD_PROTOCOL_H
#define KESTROW_WAYLAND_VIRTUAL_KEYBOARD_PROTOCOL_H

#include <stdint.h>

#include <wayland-util.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const struct wl_interface zwp_virtual_keyboard_manager_v1_interface;
extern const struct wl_interface zwp_virtual_keyboard_v1_interface;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct wl_seat;

/* The format argument for zwp_virtual_keyboard_v1_keymap when the descriptor holds XKB text, the
   kind textKeymap builds. */
enum { ZWP_VIRTUAL_KEYBOARD_V1_KEYMAP_FORMAT_XKB_V1 = 1 };

/* Opcode 0 of the manager. The nullptr stands in the place of the new object's id: libwayland
   allocates the proxy, fills in the id and returns the proxy, which takes over the manager's
   version. */
inline zwp_virtual_keyboard_v1* zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
    zwp_virtual_keyboard_manager_v1* manager, wl_seat* seat) {
  auto* proxy = reinterpret_cast<wl_proxy*>(manager);
  return reinterpret_cast<zwp_virtual_keyboard_v1*>(wl_proxy_marshal_flags(
      proxy, 0, &zwp_virtual_keyboard_v1_interface, wl_proxy_get_version(proxy), 0, seat, nullptr));
}

/* The manager has no destructor request, so this frees the client's proxy and sends nothing to the
   compositor. */
inline void zwp_virtual_keyboard_manager_v1_destroy(zwp_virtual_keyboard_manager_v1* manager) {
  wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
}

/* The arguments travel as varargs, so their types and order must match the signature "uhu" in
   keyboard_requests, where h is the file descriptor. */
inline void zwp_virtual_keyboard_v1_keymap(zwp_virtual_keyboard_v1* keyboard, uint32_t format, int32_t fd,
                                           uint32_t size) {
  auto* proxy = reinterpret_cast<wl_proxy*>(keyboard);
  wl_proxy_marshal_flags(proxy, 0, nullptr, wl_proxy_get_version(proxy), 0, format, fd, size);
}

/* The opcode is the request's position in keyboard_requests, here 1; reordering that table would
   send a different request. */
inline void zwp_virtual_keyboard_v1_key(zwp_virtual_keyboard_v1* keyboard, uint32_t time, uint32_t key,
                                        uint32_t state) {
  auto* proxy = reinterpret_cast<wl_proxy*>(keyboard);
  wl_proxy_marshal_flags(proxy, 1, nullptr, wl_proxy_get_version(proxy), 0, time, key, state);
}

inline void zwp_virtual_keyboard_v1_modifiers(zwp_virtual_keyboard_v1* keyboard, uint32_t depressed,
                                              uint32_t latched, uint32_t locked, uint32_t group) {
  auto* proxy = reinterpret_cast<wl_proxy*>(keyboard);
  wl_proxy_marshal_flags(proxy, 2, nullptr, wl_proxy_get_version(proxy), 0, depressed, latched, locked, group);
}

/* The flag destroys the proxy in the same call that sends the request, so the pointer must not be
   used afterwards. */
inline void zwp_virtual_keyboard_v1_destroy(zwp_virtual_keyboard_v1* keyboard) {
  auto* proxy = reinterpret_cast<wl_proxy*>(keyboard);
  wl_proxy_marshal_flags(proxy, 3, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}
#endif

#endif

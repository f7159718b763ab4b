/* Stand-ins for the core protocol's interface descriptions, which the
   protocol headers' inline functions and the generated tables of the other
   protocols name (wl_seat_interface and the others). Loading the Wayland
   client library fills each with a copy of the library's own: its name,
   version and message tables. Hidden: no other module of the process sees
   them. */
#include <stddef.h>
#include <string.h>

#include <wayland-util.h>

#include "wayland/core_interfaces.h"

#define KESTROW_CORE_INTERFACE_DEFINE(name) __attribute__((visibility("hidden"))) struct wl_interface name##_interface;
KESTROW_CORE_INTERFACES(KESTROW_CORE_INTERFACE_DEFINE)
#undef KESTROW_CORE_INTERFACE_DEFINE

const char* kestrow_fill_core_interfaces(void* (*find)(void* handle, const char* symbol), void* handle) {
#define KESTROW_CORE_INTERFACE_FILL(name)                                          \
  {                                                                                \
    const struct wl_interface* found = (const struct wl_interface*)find(handle, #name "_interface"); \
    if (found == NULL) return #name "_interface";                                  \
    memcpy(&name##_interface, found, sizeof name##_interface);                     \
  }
  KESTROW_CORE_INTERFACES(KESTROW_CORE_INTERFACE_FILL)
#undef KESTROW_CORE_INTERFACE_FILL
  return NULL;
}

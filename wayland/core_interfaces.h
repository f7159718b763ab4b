/* The stand-ins of wayland/core_interfaces.c and the one call that fills them. */
#ifndef KESTROW_WAYLAND_CORE_INTERFACES_H
#define KESTROW_WAYLAND_CORE_INTERFACES_H

#ifdef __cplusplus
extern "C" {
#endif

#define KESTROW_CORE_INTERFACES(I)                                                                        \
  I(wl_registry) I(wl_callback) I(wl_compositor) I(wl_shm_pool) I(wl_shm) I(wl_buffer) I(wl_data_offer)     \
  I(wl_data_source) I(wl_data_device) I(wl_data_device_manager) I(wl_shell) I(wl_shell_surface) I(wl_surface) \
  I(wl_seat) I(wl_pointer) I(wl_keyboard) I(wl_touch) I(wl_output) I(wl_region) I(wl_subcompositor)         \
  I(wl_subsurface)

/* Copies each description from the library `handle` through `find` (dlsym);
   returns the name of the first one the library lacks, or NULL. Called once,
   before any proxy exists. */
const char* kestrow_fill_core_interfaces(void* (*find)(void* handle, const char* symbol), void* handle);

#ifdef __cplusplus
}
#endif

#endif

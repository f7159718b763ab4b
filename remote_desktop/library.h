// The libraries of the GNOME backend, loaded with dlopen when a session asks
// for them, never linked: the module loads on machines without them, and a
// session there fails with BackendUnavailable naming the Debian package.
//
//   systemd    sd-bus, the D-Bus connection that owns the remote-desktop session
//   pipewire   the screen-cast streams (captures, pixels, monitor streams)
//   wayland    a wl_keyboard of the seat, for the keymap the compositor uses
//   xkbcommon  reading that keymap
//
// Each library is loaded on its own: without libpipewire the keyboard and
// pointer still work and captures say what is missing.
#pragma once

#include <functional>
#include <string>

#include "core/error.h"

#include <pipewire/pipewire.h>
#include <systemd/sd-bus.h>
#include <wayland-client-core.h>
#include <xkbcommon/xkbcommon.h>

// KESTROW_RD_LIBRARIES(LIB): id, soname, Debian package.
#define KESTROW_RD_LIBRARIES(LIB)                              \
  LIB(systemd, "libsystemd.so.0", "libsystemd0")               \
  LIB(pipewire, "libpipewire-0.3.so.0", "libpipewire-0.3-0")   \
  LIB(wayland, "libwayland-client.so.0", "libwayland-client0") \
  LIB(xkbcommon, "libxkbcommon.so.0", "libxkbcommon0")

// KESTROW_RD_FUNCTIONS(F): F(library, function) for every entry point called.
#define KESTROW_RD_FUNCTIONS(F)                                                                        \
  F(systemd, sd_bus_open_user) F(systemd, sd_bus_flush_close_unref) F(systemd, sd_bus_call_method)      \
  F(systemd, sd_bus_call_method_async) F(systemd, sd_bus_message_read)                                 \
  F(systemd, sd_bus_message_read_basic) F(systemd, sd_bus_message_enter_container)                     \
  F(systemd, sd_bus_message_exit_container) F(systemd, sd_bus_message_peek_type)                       \
  F(systemd, sd_bus_message_skip) F(systemd, sd_bus_message_unref) F(systemd, sd_bus_message_get_error) \
  F(systemd, sd_bus_error_free) F(systemd, sd_bus_get_property_string) F(systemd, sd_bus_match_signal)  \
  F(systemd, sd_bus_process) F(systemd, sd_bus_wait) F(systemd, sd_bus_slot_unref)                      \
  F(systemd, sd_bus_get_unique_name) F(systemd, sd_bus_message_get_sender)                               \
  F(systemd, sd_bus_message_get_path) F(systemd, sd_bus_message_ref) F(systemd, sd_bus_call)            \
  F(systemd, sd_bus_message_new_method_call) F(systemd, sd_bus_message_append)                           \
  F(systemd, sd_bus_message_open_container) F(systemd, sd_bus_message_close_container)                   \
  F(pipewire, pw_init) F(pipewire, pw_thread_loop_new) F(pipewire, pw_thread_loop_destroy)              \
  F(pipewire, pw_thread_loop_start) F(pipewire, pw_thread_loop_stop) F(pipewire, pw_thread_loop_lock)   \
  F(pipewire, pw_thread_loop_unlock) F(pipewire, pw_thread_loop_get_loop)                               \
  F(pipewire, pw_context_new) F(pipewire, pw_context_destroy) F(pipewire, pw_context_connect)           \
  F(pipewire, pw_context_connect_fd)                                                                    \
  F(pipewire, pw_core_disconnect) F(pipewire, pw_properties_new) F(pipewire, pw_stream_new)             \
  F(pipewire, pw_stream_add_listener) F(pipewire, pw_stream_connect) F(pipewire, pw_stream_destroy)     \
  F(pipewire, pw_stream_dequeue_buffer) F(pipewire, pw_stream_queue_buffer)                             \
  F(pipewire, pw_stream_update_params) F(pipewire, pw_stream_disconnect)                                \
  F(pipewire, pw_stream_get_node_id) F(pipewire, pw_properties_free) F(pipewire, pw_proxy_destroy)      \
  F(wayland, wl_display_connect) F(wayland, wl_display_disconnect)                                      \
  F(wayland, wl_display_dispatch_pending) F(wayland, wl_display_flush)                                  \
  F(wayland, wl_display_prepare_read) F(wayland, wl_display_read_events)                                \
  F(wayland, wl_display_cancel_read) F(wayland, wl_display_get_fd)                                      \
  F(wayland, wl_proxy_marshal_flags) F(wayland, wl_proxy_add_listener) F(wayland, wl_proxy_destroy)     \
  F(wayland, wl_proxy_get_version)                                                                      \
  F(xkbcommon, xkb_context_new) F(xkbcommon, xkb_context_unref)                                         \
  F(xkbcommon, xkb_keymap_new_from_string) F(xkbcommon, xkb_keymap_new_from_names)                      \
  F(xkbcommon, xkb_keymap_unref) F(xkbcommon, xkb_keymap_min_keycode)                                   \
  F(xkbcommon, xkb_keymap_max_keycode) F(xkbcommon, xkb_keymap_num_levels_for_key)                      \
  F(xkbcommon, xkb_keymap_key_get_syms_by_level) F(xkbcommon, xkb_keymap_key_by_name)                   \
  F(xkbcommon, xkb_keymap_layout_get_name) F(xkbcommon, xkb_utf32_to_keysym)

// KESTROW_RD_DATA(D): D(library, type, symbol) for the data symbols used.
#define KESTROW_RD_DATA(D)                                 \
  D(wayland, wl_interface, wl_registry_interface)          \
  D(wayland, wl_interface, wl_seat_interface)              \
  D(wayland, wl_interface, wl_keyboard_interface)

namespace kestrow::remote_desktop {

enum class Lib {
#define KESTROW_RD_LIBRARY_ENUM(id, soname, package) id,
  KESTROW_RD_LIBRARIES(KESTROW_RD_LIBRARY_ENUM)
#undef KESTROW_RD_LIBRARY_ENUM
};

// The entry points; each library's are filled together or not at all.
struct Library {
#define KESTROW_RD_ENTRY(library, name) decltype(&::name) name = nullptr;
  KESTROW_RD_FUNCTIONS(KESTROW_RD_ENTRY)
#undef KESTROW_RD_ENTRY
#define KESTROW_RD_DATA_ENTRY(library, type, name) const type* name = nullptr;
  KESTROW_RD_DATA(KESTROW_RD_DATA_ENTRY)
#undef KESTROW_RD_DATA_ENTRY
};

// Where entry points come from: dlopen and dlsym for the process; tests hand
// in their own to take a library or a symbol away.
struct SymbolSource {
  std::function<void*(const char* soname)> open;  // a handle, or null with error() saying why
  std::function<void*(void* handle, const char* symbol)> find;
  std::function<std::string()> error;
};

// Fills `table`'s entries of `library` from `source`: BackendUnavailable
// "<what> needs <soname> (Debian package <package>): <reason>" when the
// library or one of its symbols is missing (the entries then stay null).
Result<void> loadLibrary(Library& table, Lib library, const SymbolSource& source, const char* what);

// The process's table with `library` loaded (by dlopen, once per library;
// later calls give the first outcome). `what` names the feature for the
// message ("the GNOME remote-desktop backend", "screen capture").
Result<const Library*> requireLibrary(Lib library, const char* what);

// The process's table; the entries of a library are set once requireLibrary
// for it succeeded.
const Library& lib();

}  // namespace kestrow::remote_desktop

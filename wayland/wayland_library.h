// The Wayland client library and xkbcommon, loaded with dlopen when the
// first Wayland connection is opened, never linked: the module loads on a
// machine without them, and only creating a Wayland session there fails
// (BackendUnavailable naming the library and its Debian package).
//
// Every function the backend calls is one entry of the table below, and the
// macros at the end of this header send each call through it, the inline
// request functions of the protocol headers included: include this header
// where the Wayland and xkbcommon headers would go, before the protocol
// headers (wayland/protocols.h does both).
//
// The core protocol's interface descriptions (wl_seat_interface and the
// others) are the library's data. The protocol headers' inline functions and
// the generated tables of the other protocols name them as objects of this
// program, some in static initialisers, which cannot wait for dlopen: they
// refer to stand-ins of this module's own (wayland/core_interfaces.c, hidden
// from every other module) that loading fills with a copy of the library's
// descriptions: name, version and its own message tables.
#pragma once

#include <cstdint>

#include "core/error.h"

#include <wayland-client-core.h>
#include <xkbcommon/xkbcommon.h>

// KESTROW_WAYLAND_FUNCTIONS(F): F(library, function) for every entry point.
#define KESTROW_WAYLAND_FUNCTIONS(F)                                                               \
  F(wayland, wl_display_connect) F(wayland, wl_display_disconnect) F(wayland, wl_display_get_fd)   \
  F(wayland, wl_display_dispatch) F(wayland, wl_display_dispatch_pending)                          \
  F(wayland, wl_display_roundtrip) F(wayland, wl_display_flush) F(wayland, wl_display_get_error)   \
  F(wayland, wl_display_prepare_read) F(wayland, wl_display_read_events)                           \
  F(wayland, wl_display_cancel_read) F(wayland, wl_proxy_marshal_flags)                            \
  F(wayland, wl_proxy_add_listener) F(wayland, wl_proxy_destroy) F(wayland, wl_proxy_get_version)  \
  F(wayland, wl_proxy_set_user_data) F(wayland, wl_proxy_get_user_data)                            \
  F(xkb, xkb_context_new) F(xkb, xkb_context_unref) F(xkb, xkb_keymap_new_from_names)              \
  F(xkb, xkb_keymap_new_from_string) F(xkb, xkb_keymap_get_as_string) F(xkb, xkb_keymap_unref)     \
  F(xkb, xkb_keymap_key_by_name) F(xkb, xkb_keymap_min_keycode) F(xkb, xkb_keymap_max_keycode)     \
  F(xkb, xkb_keymap_key_get_syms_by_level) F(xkb, xkb_keymap_num_layouts_for_key)                  \
  F(xkb, xkb_state_new) F(xkb, xkb_state_unref) F(xkb, xkb_state_update_key)                       \
  F(xkb, xkb_state_serialize_mods) F(xkb, xkb_state_serialize_layout) F(xkb, xkb_utf32_to_keysym)  \
  F(xkb, xkb_keysym_get_name)

namespace kestrow::wayland {

struct WaylandLibrary {
#define KESTROW_WAYLAND_ENTRY(library, name) decltype(&::name) name = nullptr;
  KESTROW_WAYLAND_FUNCTIONS(KESTROW_WAYLAND_ENTRY)
#undef KESTROW_WAYLAND_ENTRY
};

// The process's table, loaded on the first call (later calls give the first
// outcome): BackendUnavailable "the Wayland backend needs libwayland-client.so.0
// (Debian package libwayland-client0), which cannot be loaded: ..." and the
// like for xkbcommon.
Result<const WaylandLibrary*> processWaylandLibrary();

// The table for the backend's calls; valid once processWaylandLibrary() succeeded.
const WaylandLibrary& wl();

}  // namespace kestrow::wayland

#ifndef KESTROW_WAYLAND_NO_REDIRECT
#define wl_display_connect (::kestrow::wayland::wl().wl_display_connect)
#define wl_display_disconnect (::kestrow::wayland::wl().wl_display_disconnect)
#define wl_display_get_fd (::kestrow::wayland::wl().wl_display_get_fd)
#define wl_display_dispatch (::kestrow::wayland::wl().wl_display_dispatch)
#define wl_display_dispatch_pending (::kestrow::wayland::wl().wl_display_dispatch_pending)
#define wl_display_roundtrip (::kestrow::wayland::wl().wl_display_roundtrip)
#define wl_display_flush (::kestrow::wayland::wl().wl_display_flush)
#define wl_display_get_error (::kestrow::wayland::wl().wl_display_get_error)
#define wl_display_prepare_read (::kestrow::wayland::wl().wl_display_prepare_read)
#define wl_display_read_events (::kestrow::wayland::wl().wl_display_read_events)
#define wl_display_cancel_read (::kestrow::wayland::wl().wl_display_cancel_read)
#define wl_proxy_marshal_flags (::kestrow::wayland::wl().wl_proxy_marshal_flags)
#define wl_proxy_add_listener (::kestrow::wayland::wl().wl_proxy_add_listener)
#define wl_proxy_destroy (::kestrow::wayland::wl().wl_proxy_destroy)
#define wl_proxy_get_version (::kestrow::wayland::wl().wl_proxy_get_version)
#define wl_proxy_set_user_data (::kestrow::wayland::wl().wl_proxy_set_user_data)
#define wl_proxy_get_user_data (::kestrow::wayland::wl().wl_proxy_get_user_data)
#define xkb_context_new (::kestrow::wayland::wl().xkb_context_new)
#define xkb_context_unref (::kestrow::wayland::wl().xkb_context_unref)
#define xkb_keymap_new_from_names (::kestrow::wayland::wl().xkb_keymap_new_from_names)
#define xkb_keymap_new_from_string (::kestrow::wayland::wl().xkb_keymap_new_from_string)
#define xkb_keymap_get_as_string (::kestrow::wayland::wl().xkb_keymap_get_as_string)
#define xkb_keymap_unref (::kestrow::wayland::wl().xkb_keymap_unref)
#define xkb_keymap_key_by_name (::kestrow::wayland::wl().xkb_keymap_key_by_name)
#define xkb_keymap_min_keycode (::kestrow::wayland::wl().xkb_keymap_min_keycode)
#define xkb_keymap_max_keycode (::kestrow::wayland::wl().xkb_keymap_max_keycode)
#define xkb_keymap_key_get_syms_by_level (::kestrow::wayland::wl().xkb_keymap_key_get_syms_by_level)
#define xkb_keymap_num_layouts_for_key (::kestrow::wayland::wl().xkb_keymap_num_layouts_for_key)
#define xkb_state_new (::kestrow::wayland::wl().xkb_state_new)
#define xkb_state_unref (::kestrow::wayland::wl().xkb_state_unref)
#define xkb_state_update_key (::kestrow::wayland::wl().xkb_state_update_key)
#define xkb_state_serialize_mods (::kestrow::wayland::wl().xkb_state_serialize_mods)
#define xkb_state_serialize_layout (::kestrow::wayland::wl().xkb_state_serialize_layout)
#define xkb_utf32_to_keysym (::kestrow::wayland::wl().xkb_utf32_to_keysym)
#define xkb_keysym_get_name (::kestrow::wayland::wl().xkb_keysym_get_name)
#endif

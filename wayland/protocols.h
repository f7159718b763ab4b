// Every protocol the backend speaks, in the one order that works: the
// library table and its redirecting macros first, then the core protocol's
// header and the generated ones (whose inline requests then call through
// the table), then the virtual keyboard's own description.
#pragma once

#include "wayland/wayland_library.h"

#include <wayland-client-protocol.h>

#include "protocols/wlr-data-control-unstable-v1-client.h"
#include "protocols/wlr-foreign-toplevel-management-unstable-v1-client.h"
#include "protocols/wlr-screencopy-unstable-v1-client.h"
#include "protocols/wlr-virtual-pointer-unstable-v1-client.h"
#include "protocols/xdg-output-unstable-v1-client.h"
#include "wayland/virtual_keyboard_protocol.h"

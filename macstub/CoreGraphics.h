// Umbrella for the stand-in's graphics framework pieces.
#pragma once

#include "macstub/CoreFoundation.h"
#include "macstub/cg_event.h"
#include "macstub/cg_geometry.h"
#include "macstub/cg_display.h"
#include "macstub/cg_image.h"
#include "macstub/cg_window_list.h"

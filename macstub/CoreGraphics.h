// Umbrella for the stand-in's graphics framework pieces.
#pragma once

#include "macstub/CoreFoundation.h"
#include "macstub/cg_geometry.h"

// Umbrella for the stand-in's application services: graphics (events,
// taps, displays), accessibility trust.
#pragma once

#include "macstub/CoreGraphics.h"
#include "macstub/accessibility.h"

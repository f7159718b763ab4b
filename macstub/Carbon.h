// Umbrella for the stand-in's Carbon pieces: text input sources and
// Unicode keyboard layouts.
#pragma once

#include "macstub/CoreFoundation.h"
#include "macstub/text_input_sources.h"

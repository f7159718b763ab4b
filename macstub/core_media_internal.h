// Internal to the stand-in: building sample buffers for frame delivery.
#pragma once

#include "macstub/CoreMedia.h"

namespace macstub::media {

// A new sample buffer owned by the caller. attachments (may be null) is a
// dictionary that becomes attachment 0; imageBuffer (may be null) is
// retained by the sample buffer.
CMSampleBufferRef makeSampleBuffer(bool valid, CFDictionaryRef attachments, CVPixelBufferRef imageBuffer,
                                   CMTime presentationTime);

}  // namespace macstub::media

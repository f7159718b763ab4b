// Stand-in for the CoreMedia pieces of frame streams: rational times, the
// host clock, and sample buffers with attachment dictionaries and a pixel
// buffer. The host clock and the host tick counter read the stand-in clock
// (stub_clock.h).
#pragma once

#include <cstdint>

#include "macstub/CoreFoundation.h"
#include "macstub/CoreVideo.h"

typedef std::int64_t CMTimeValue;
typedef std::int32_t CMTimeScale;
typedef std::uint32_t CMTimeFlags;
typedef std::int64_t CMTimeEpoch;

enum : CMTimeFlags {
  kCMTimeFlags_Valid = 1,
  kCMTimeFlags_HasBeenRounded = 2,
  kCMTimeFlags_PositiveInfinity = 4,
  kCMTimeFlags_NegativeInfinity = 8,
  kCMTimeFlags_Indefinite = 16,
};

struct CMTime {
  CMTimeValue value;
  CMTimeScale timescale;
  CMTimeFlags flags;
  CMTimeEpoch epoch;
};

typedef struct MacstubCMClock* CMClockRef;
typedef struct MacstubCMSampleBuffer* CMSampleBufferRef;

extern "C" {

extern const CMTime kCMTimeInvalid;
CMTime CMTimeMake(std::int64_t value, std::int32_t timescale);
// Invalid when either operand is; otherwise exact at the finer time scale.
CMTime CMTimeSubtract(CMTime lhs, CMTime rhs);
// NaN for an invalid time.
double CMTimeGetSeconds(CMTime time);

// Not owned by the caller.
CMClockRef CMClockGetHostTimeClock(void);
// In nanoseconds (time scale 1000000000).
CMTime CMClockGetTime(CMClockRef clock);

Boolean CMSampleBufferIsValid(CMSampleBufferRef buffer);
// The per-sample attachment dictionaries (not owned by the caller), or null
// when the buffer has none and createIfNecessary is false.
CFArrayRef CMSampleBufferGetSampleAttachmentsArray(CMSampleBufferRef buffer, Boolean createIfNecessary);
// The image buffer (not owned by the caller), or null.
CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef buffer);
CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef buffer);

}  // extern "C"

// Host ticks and the tick-to-nanosecond ratio (125/3: ticks of 41.67 ns).
typedef std::uint32_t kern_return_t;
struct mach_timebase_info_data_t {
  std::uint32_t numer;
  std::uint32_t denom;
};
typedef mach_timebase_info_data_t* mach_timebase_info_t;

extern "C" {
std::uint64_t mach_absolute_time(void);
kern_return_t mach_timebase_info(mach_timebase_info_t info);
}

namespace macstub::control {
// Host ticks of the stand-in clock's now plus offsetNanoseconds.
std::int64_t hostTicksFromNow(std::int64_t offsetNanoseconds);
// Sample buffers alive now.
long liveSampleBufferCount();
}  // namespace macstub::control

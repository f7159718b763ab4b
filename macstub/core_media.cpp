/*
 * Provides sample buffers, rational time arithmetic and the host clock. The clock and
 * mach_absolute_time both read nowNanoseconds; the first reports nanoseconds, the second converts
 * them to ticks, and mach_timebase_info gives the ratio for converting back. A sample buffer holds
 * references to its attachments array and image until it is destroyed, and a process-wide count
 * follows the buffers alive.
 */
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>

#include "macstub/cf_object.h"
#include "macstub/core_media_internal.h"
#include "macstub/stub_clock.h"

namespace {

CFTypeID clockTypeId() {
  static const CFTypeID id = macstub::cf::nextTypeId();
  return id;
}
CFTypeID sampleBufferTypeId() {
  static const CFTypeID id = macstub::cf::nextTypeId();
  return id;
}

std::atomic<long> liveSampleBuffers{0};

// One tick lasts 125/3 nanoseconds, so 1000 ns are 24 ticks.
constexpr std::uint32_t kTimebaseNumer = 125;
constexpr std::uint32_t kTimebaseDenom = 3;

// Rounds toward zero: 200 ns give 3 ticks for the whole 125 and 75 * 3 / 125 = 1 for the rest, 4
// in all.
std::int64_t ticksFromNanoseconds(std::int64_t ns) {
  // Split so that the product cannot overflow.
  return ns / kTimebaseNumer * kTimebaseDenom + ns % kTimebaseNumer * kTimebaseDenom / kTimebaseNumer;
}

}  // namespace

struct MacstubCMClock : macstub::cf::Object {
  MacstubCMClock() : Object(clockTypeId(), macstub::cf::Counted::No) { makeImmortal(); }
};

struct MacstubCMSampleBuffer : macstub::cf::Object {
  MacstubCMSampleBuffer() : Object(sampleBufferTypeId(), macstub::cf::Counted::Yes) { ++liveSampleBuffers; }
  // The image needs no null check here because CVPixelBufferRelease does its own.
  ~MacstubCMSampleBuffer() override {
    if (attachments != nullptr) CFRelease(attachments);
    CVPixelBufferRelease(imageBuffer);
    --liveSampleBuffers;
  }
  bool valid = true;
  CFArrayRef attachments = nullptr;
  CVPixelBufferRef imageBuffer = nullptr;
  CMTime presentationTime{};
};

namespace {
MacstubCMSampleBuffer* sampleArg(CMSampleBufferRef buffer, const char* function) {
  return macstub::cf::as<MacstubCMSampleBuffer>(buffer, sampleBufferTypeId(), function);
}
}  // namespace

namespace macstub::media {

CMSampleBufferRef makeSampleBuffer(bool valid, CFDictionaryRef attachments, CVPixelBufferRef imageBuffer,
                                   CMTime presentationTime) {
  auto* buffer = new MacstubCMSampleBuffer;
  buffer->valid = valid;
  if (attachments != nullptr) {
    const void* values[1] = {attachments};
    // The array retains the dictionary through its callbacks, so the caller still owns and
    // releases its own reference.
    buffer->attachments = CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
  }
  buffer->imageBuffer = CVPixelBufferRetain(imageBuffer);
  buffer->presentationTime = presentationTime;
  return buffer;
}

}  // namespace macstub::media

namespace macstub::control {
// The offset is added before the conversion, so rounding happens once; a negative offset gives a
// time in the past.
std::int64_t hostTicksFromNow(std::int64_t offsetNanoseconds) {
  return ticksFromNanoseconds(static_cast<std::int64_t>(nowNanoseconds()) + offsetNanoseconds);
}
long liveSampleBufferCount() { return liveSampleBuffers.load(); }
}  // namespace macstub::control

extern "C" {

const CMTime kCMTimeInvalid = {0, 0, 0, 0};

CMTime CMTimeMake(std::int64_t value, std::int32_t timescale) {
  if (timescale <= 0) return kCMTimeInvalid;
  return CMTime{value, timescale, kCMTimeFlags_Valid, 0};
}

// Subtracts exactly over a common timescale where that fits, and otherwise falls back to a rounded
// result. An invalid operand makes the result invalid.
CMTime CMTimeSubtract(CMTime lhs, CMTime rhs) {
  if ((lhs.flags & kCMTimeFlags_Valid) == 0 || (rhs.flags & kCMTimeFlags_Valid) == 0 || lhs.timescale <= 0 ||
      rhs.timescale <= 0) {
    return kCMTimeInvalid;
  }
  // For 1/30 - 1/24 the scale is 120, the values become 4 and 5, and the result is -1/120. The
  // 64-bit type keeps the multiple of two 32-bit scales from overflowing.
  const std::int64_t scale = std::lcm<std::int64_t>(lhs.timescale, rhs.timescale);
  std::int64_t left = 0;
  std::int64_t right = 0;
  std::int64_t value = 0;
  // Timescales of 1,000,000,000 and 90,000 have the common multiple 9,000,000,000, which does not
  // fit a 32-bit timescale, so they end up in this branch.
  if (scale > std::numeric_limits<std::int32_t>::max() || __builtin_mul_overflow(lhs.value, scale / lhs.timescale, &left) ||
      __builtin_mul_overflow(rhs.value, scale / rhs.timescale, &right) || __builtin_sub_overflow(left, right, &value)) {
    // Too fine to share: settle for the finer of the two, rounded.
    const CMTimeScale finer = std::max(lhs.timescale, rhs.timescale);
    const double difference =
        static_cast<double>(lhs.value) / lhs.timescale - static_cast<double>(rhs.value) / rhs.timescale;
    // The flag lets callers tell this result from an exact one.
    return CMTime{static_cast<CMTimeValue>(std::llround(difference * finer)), finer,
                  kCMTimeFlags_Valid | kCMTimeFlags_HasBeenRounded, 0};
  }
  return CMTime{value, static_cast<CMTimeScale>(scale), kCMTimeFlags_Valid, 0};
}

// NaN makes ordered comparisons false, so callers should test for it before comparing times.
double CMTimeGetSeconds(CMTime time) {
  if ((time.flags & kCMTimeFlags_Valid) == 0 || time.timescale <= 0) return std::nan("");
  return static_cast<double>(time.value) / static_cast<double>(time.timescale);
}

CMClockRef CMClockGetHostTimeClock(void) {
  static MacstubCMClock* clock = new MacstubCMClock;
  return clock;
}

CMTime CMClockGetTime(CMClockRef clock) {
  macstub::cf::as<MacstubCMClock>(clock, clockTypeId(), "CMClockGetTime");
  return CMTime{static_cast<CMTimeValue>(macstub::nowNanoseconds()), 1'000'000'000, kCMTimeFlags_Valid, 0};
}

Boolean CMSampleBufferIsValid(CMSampleBufferRef buffer) { return sampleArg(buffer, "CMSampleBufferIsValid")->valid; }

CFArrayRef CMSampleBufferGetSampleAttachmentsArray(CMSampleBufferRef buffer, Boolean createIfNecessary) {
  auto* sample = sampleArg(buffer, "CMSampleBufferGetSampleAttachmentsArray");
  // The created array is stored, so later calls return the same one and changes to its dictionary
  // persist. The sample buffer owns it, and the caller must not release it. Without
  // createIfNecessary the result may be null.
  if (sample->attachments == nullptr && createIfNecessary) {
    CFMutableDictionaryRef empty =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    const void* values[1] = {empty};
    sample->attachments = CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
    // The array holds its own reference by now, so the one from creation is dropped.
    CFRelease(empty);
  }
  return sample->attachments;
}

CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef buffer) {
  return sampleArg(buffer, "CMSampleBufferGetImageBuffer")->imageBuffer;
}

CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef buffer) {
  return sampleArg(buffer, "CMSampleBufferGetPresentationTimeStamp")->presentationTime;
}

// Uses the same clock and conversion as hostTicksFromNow, so the two values can be compared
// directly.
std::uint64_t mach_absolute_time(void) {
  return static_cast<std::uint64_t>(ticksFromNanoseconds(static_cast<std::int64_t>(macstub::nowNanoseconds())));
}

// Nanoseconds are ticks * numer / denom: 24 * 125 / 3 = 1000.
kern_return_t mach_timebase_info(mach_timebase_info_t info) {
  if (info == nullptr) return 4;  // invalid argument
  info->numer = kTimebaseNumer;
  info->denom = kTimebaseDenom;
  return 0;
}

}  // extern "C"

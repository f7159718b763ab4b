// Test controls of the stand-in's screen-capture framework: how and when
// shareable content, stream starts and stream stops are answered, frames
// to deliver, and the two ways a stream dies. Delays are on the stand-in
// clock (stub_clock.h); kNever means the answer never comes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "macstub/ScreenCaptureKit.h"
#include "macstub/stub_clock.h"

namespace macstub::control {

struct ErrorAnswer {
  NSInteger code = 0;
  std::string description;
};

struct Answer {
  std::uint64_t delayNanoseconds = 0;
  std::optional<ErrorAnswer> error;  // the completion's error, if any
};

struct ContentAnswer {
  std::uint64_t delayNanoseconds = 0;
  std::optional<ErrorAnswer> error;  // replaces the content; without access it is -3801 anyway
  bool nothing = false;              // neither content nor error
};

// Builders, for brace-free call sites.
inline Answer answerAfter(std::uint64_t delayNanoseconds, std::optional<ErrorAnswer> error = std::nullopt) {
  Answer answer;
  answer.delayNanoseconds = delayNanoseconds;
  answer.error = std::move(error);
  return answer;
}
inline ContentAnswer contentAfter(std::uint64_t delayNanoseconds, std::optional<ErrorAnswer> error = std::nullopt,
                                  bool nothing = false) {
  ContentAnswer answer;
  answer.delayNanoseconds = delayNanoseconds;
  answer.error = std::move(error);
  answer.nothing = nothing;
  return answer;
}

// All three persist until reset (immediate success; shareable content
// fails with -3801 while screen capture access is missing).
void setShareableContentAnswer(const ContentAnswer& answer);
void setStreamStartAnswer(const Answer& answer);
void setStreamStopAnswer(const Answer& answer);
// While set, addStreamOutput fails with this description.
void failAddStreamOutput(std::optional<std::string> description);

struct ContentQuery {
  bool excludeDesktopWindows;
  bool onScreenWindowsOnly;
};
std::vector<ContentQuery> shareableContentQueries();

// stopCaptureWithCompletionHandler calls on any stream since reset.
int streamStopRequests();

// Streams not yet destroyed, oldest first.
std::vector<std::shared_ptr<SCStream>> liveStreams();

struct FrameInfo {
  std::optional<std::int32_t> status = 0;  // SCFrameStatus; nullopt: no status key
  std::optional<double> scaleFactor;
  std::optional<double> contentScale;
  std::optional<CGRect> contentRect;
  std::optional<std::int64_t> displayTime;  // host ticks
};

struct Frame {
  std::size_t width = 4;
  std::size_t height = 2;
  std::uint8_t bgra[4] = {10, 20, 30, 255};
  std::optional<FrameInfo> info = FrameInfo{};  // nullopt: no attachments at all
  bool hasImageBuffer = true;
  bool valid = true;
  CMTime presentationTime = kCMTimeInvalid;  // e.g. CMClockGetTime(CMClockGetHostTimeClock())
  SCStreamOutputType type = SCStreamOutputTypeScreen;
};

// Delivers the frame to every output of its type on the output's queue, as
// the framework does while the stream runs; false (nothing sent) when the
// stream is not running, or when all of its queueDepth surfaces are still
// held by someone (the frame's pixel buffer is one of those surfaces; the
// platform's stream stalls then). With wait, returns once the stand-in is idle (the
// output has handled the frame). The pixel buffer created for the frame is
// returned through pixelBuffer (not retained) when given.
bool deliverFrame(const std::shared_ptr<SCStream>& stream, const Frame& frame, bool wait = true,
                  CVPixelBufferRef* pixelBuffer = nullptr);

// The stream's surfaces held by anyone but the stream itself.
int heldSurfaceCount(const std::shared_ptr<SCStream>& stream);

// The stream dies: its delegate hears streamDidBecomeInactive or
// streamDidStopWithError on a framework thread. Returns once the stand-in
// is idle. Both may be sent, in any order and more than once. A stream
// that stops with an error is stopped; an inactive one keeps running (and
// taking frames) until it is asked to stop, as on the platform.
void streamBecomesInactive(const std::shared_ptr<SCStream>& stream);
void streamStopsWithError(const std::shared_ptr<SCStream>& stream, const ErrorAnswer& error);

}  // namespace macstub::control

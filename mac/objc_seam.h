// The seam between the backend and the Objective-C frameworks (screen
// capture, Foundation, the application framework): what the window and
// stream code needs of them, in plain C++ and C types. It is implemented
// twice: in Objective-C++ for Apple builds (objc_seam.mm) and by the
// stand-in for ours (macstub/objc_seam.cpp). Nothing of Objective-C shows
// here, so every other file of the backend stays plain C++.
//
// This header includes only C framework headers, so that the Objective-C++
// side can include it beside the Objective-C ones.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <CoreMedia/CoreMedia.h>
#else
#include "macstub/CoreFoundation.h"
#include "macstub/CoreMedia.h"
#include "macstub/cg_display.h"
#include "macstub/cg_geometry.h"
#include "macstub/cg_window_list.h"
#endif

namespace kestrow::mac::objc {

// An error a framework reported: its code and localized description (UTF-8,
// ending at the first NUL).
struct FrameworkError {
  long code = 0;
  std::string description;
};

// The screen-capture framework's code for a user who declined Screen
// Recording.
inline constexpr long kStreamErrorUserDeclined = -3801;

struct RunningApplication {
  pid_t processId = 0;
  std::string name;              // empty for nil
  std::string bundleIdentifier;  // empty for nil
};

struct ContentWindow {
  CGWindowID windowId = 0;
  long layer = 0;
  bool hasTitle = false;         // false for a nil title
  std::string title;             // UTF-8, ending at the first NUL
  std::size_t titleLength = 0;   // UTF-16 units of the whole title
  std::optional<RunningApplication> owner;
  CGRect frame{};                // points
  bool onScreen = false;
};

struct ContentDisplay {
  CGDirectDisplayID displayId = 0;
  CGRect frame{};  // points
};

// What a filter selects, with the two values the stream size comes from.
class ContentFilter {
 public:
  virtual ~ContentFilter() = default;
  virtual float pointPixelScale() const = 0;
  virtual CGRect contentRect() const = 0;  // points
};

// One answer of the shareable-content query. The lists are copied out of
// the platform objects; the content keeps those objects for its filters.
class ShareableContent {
 public:
  virtual ~ShareableContent() = default;
  virtual const std::vector<ContentWindow>& windows() const = 0;
  virtual const std::vector<ContentDisplay>& displays() const = 0;
  virtual const std::vector<RunningApplication>& applications() const = 0;
  // The window at this index of windows(), alone.
  virtual std::shared_ptr<ContentFilter> filterForWindow(std::size_t window) const = 0;
  // The display at this index of displays(), without the applications at
  // these indexes of applications().
  virtual std::shared_ptr<ContentFilter> filterForDisplay(std::size_t display,
                                                         const std::vector<std::size_t>& excludedApplications) const = 0;
};

// Called once, on a framework thread: content, or an error, or neither.
using ContentHandler = std::function<void(std::shared_ptr<ShareableContent>, std::optional<FrameworkError>)>;
void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly, ContentHandler handler);

struct StreamConfiguration {
  std::size_t width = 0;   // pixels
  std::size_t height = 0;  // pixels
  std::uint32_t pixelFormat = 0;
  CMTime minimumFrameInterval{};
  long queueDepth = 3;
  bool showsCursor = true;
};

// Receives what a stream delivers: sample buffers on the queue given to
// addScreenOutput (valid only during the call), the two ends on framework
// threads. Held by the stream's output until the stream goes.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual void didOutputSampleBuffer(CMSampleBufferRef sampleBuffer, bool isScreen) = 0;
  virtual void didStopWithError(std::optional<FrameworkError> error) = 0;
  virtual void didBecomeInactive() = 0;
};

using CompletionHandler = std::function<void(std::optional<FrameworkError>)>;

class Stream {
 public:
  // Null when the framework refuses the stream.
  static std::shared_ptr<Stream> create(const ContentFilter& filter, const StreamConfiguration& configuration,
                                        std::shared_ptr<StreamSink> sink);
  virtual ~Stream() = default;
  // Screen frames go to the sink on `queue` (a dispatch_queue_t, which the
  // stream retains). False, with *error, when the framework refuses.
  virtual bool addScreenOutput(void* queue, FrameworkError* error) = 0;
  // Each handler runs once, on a framework thread.
  virtual void startCapture(CompletionHandler handler) = 0;
  virtual void stopCapture(CompletionHandler handler) = 0;
};

// The keys of a frame's information dictionary (attachment 0 of a sample
// buffer), valid for the life of the process.
struct FrameInfoKeys {
  CFStringRef status;
  CFStringRef scaleFactor;
  CFStringRef contentScale;
  CFStringRef contentRect;
  CFStringRef displayTime;
};
const FrameInfoKeys& frameInfoKeys();
// The frame status of a new frame.
inline constexpr std::int32_t kFrameStatusComplete = 0;

enum class Activation {
  NotRunning,  // no application with this process id, or it has quit
  Refused,     // the system did not accept the request
  Requested,   // accepted (the application may still not come forward)
};
// Asks the application with this process id to come forward, on behalf of
// the frontmost application when there is one.
Activation activateApplication(pid_t processId);

}  // namespace kestrow::mac::objc

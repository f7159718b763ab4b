// Stand-in for ScreenCaptureKit through the C++ seam (see Foundation.h):
// shareable content, content filters, stream configuration, streams with
// their output and delegate protocols, and the frame information keys.
// Answers come on the stand-in's framework thread, after delays that tests
// set (stream_control.h), measured on the stand-in clock.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "macstub/CoreMedia.h"
#include "macstub/Foundation.h"
#include "macstub/cg_display.h"
#include "macstub/cg_geometry.h"
#include "macstub/cg_window_list.h"
#include "macstub/dispatch.h"

// ScreenCaptureKit's error code for a user who declined the permission.
inline constexpr NSInteger SCStreamErrorUserDeclined = -3801;

class SCRunningApplication : public NSObject {
 public:
  SCRunningApplication(pid_t pid, std::shared_ptr<NSString> name, std::shared_ptr<NSString> bundleIdentifier)
      : pid_(pid), name_(std::move(name)), bundleIdentifier_(std::move(bundleIdentifier)) {}
  pid_t processID() const { return pid_; }
  std::shared_ptr<NSString> applicationName() const { return name_; }
  std::shared_ptr<NSString> bundleIdentifier() const { return bundleIdentifier_; }

 private:
  pid_t pid_;
  std::shared_ptr<NSString> name_;
  std::shared_ptr<NSString> bundleIdentifier_;
};

class SCWindow : public NSObject {
 public:
  SCWindow(CGWindowID id, NSInteger layer, std::shared_ptr<NSString> title,
           std::shared_ptr<SCRunningApplication> owner, CGRect frame, bool onScreen)
      : id_(id), layer_(layer), title_(std::move(title)), owner_(std::move(owner)), frame_(frame), onScreen_(onScreen) {}
  CGWindowID windowID() const { return id_; }
  NSInteger windowLayer() const { return layer_; }
  std::shared_ptr<NSString> title() const { return title_; }  // may be nil
  std::shared_ptr<SCRunningApplication> owningApplication() const { return owner_; }  // may be nil
  CGRect frame() const { return frame_; }  // points
  bool isOnScreen() const { return onScreen_; }

 private:
  CGWindowID id_;
  NSInteger layer_;
  std::shared_ptr<NSString> title_;
  std::shared_ptr<SCRunningApplication> owner_;
  CGRect frame_;
  bool onScreen_;
};

class SCDisplay : public NSObject {
 public:
  SCDisplay(CGDirectDisplayID id, CGRect frame, double backingScale)
      : id_(id), frame_(frame), backingScale_(backingScale) {}
  CGDirectDisplayID displayID() const { return id_; }
  NSInteger width() const { return static_cast<NSInteger>(frame_.size.width); }    // points
  NSInteger height() const { return static_cast<NSInteger>(frame_.size.height); }  // points
  CGRect frame() const { return frame_; }
  double macstubBackingScale() const { return backingScale_; }  // the stand-in's own

 private:
  CGDirectDisplayID id_;
  CGRect frame_;
  double backingScale_;
};

class SCShareableContent : public NSObject {
 public:
  using CompletionHandler =
      std::function<void(std::shared_ptr<SCShareableContent> content, std::shared_ptr<NSError> error)>;

  // The handler runs once, on a framework thread, with the content or an error.
  static void getShareableContentExcludingDesktopWindows(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                                         CompletionHandler completionHandler);

  SCShareableContent(std::vector<std::shared_ptr<SCWindow>> windows, std::vector<std::shared_ptr<SCDisplay>> displays,
                     std::vector<std::shared_ptr<SCRunningApplication>> applications)
      : windows_(std::move(windows)), displays_(std::move(displays)), applications_(std::move(applications)) {}
  const std::vector<std::shared_ptr<SCWindow>>& windows() const { return windows_; }
  const std::vector<std::shared_ptr<SCDisplay>>& displays() const { return displays_; }
  const std::vector<std::shared_ptr<SCRunningApplication>>& applications() const { return applications_; }

 private:
  std::vector<std::shared_ptr<SCWindow>> windows_;
  std::vector<std::shared_ptr<SCDisplay>> displays_;
  std::vector<std::shared_ptr<SCRunningApplication>> applications_;
};

class SCContentFilter : public NSObject {
 public:
  // A filter for that window alone.
  static std::shared_ptr<SCContentFilter> initWithDesktopIndependentWindow(std::shared_ptr<SCWindow> window);
  static std::shared_ptr<SCContentFilter> initWithDisplay(
      std::shared_ptr<SCDisplay> display, std::vector<std::shared_ptr<SCRunningApplication>> excludingApplications,
      std::vector<std::shared_ptr<SCWindow>> exceptingWindows);

  float pointPixelScale() const { return pointPixelScale_; }
  CGRect contentRect() const { return contentRect_; }  // points

  // The stand-in's own accessors, for tests.
  std::shared_ptr<SCWindow> macstubWindow() const { return window_; }
  std::shared_ptr<SCDisplay> macstubDisplay() const { return display_; }
  const std::vector<std::shared_ptr<SCRunningApplication>>& macstubExcludedApplications() const { return excluded_; }
  const std::vector<std::shared_ptr<SCWindow>>& macstubExceptedWindows() const { return excepted_; }

  SCContentFilter() = default;

 private:
  float pointPixelScale_ = 1.0f;
  CGRect contentRect_{{0, 0}, {0, 0}};
  std::shared_ptr<SCWindow> window_;
  std::shared_ptr<SCDisplay> display_;
  std::vector<std::shared_ptr<SCRunningApplication>> excluded_;
  std::vector<std::shared_ptr<SCWindow>> excepted_;
};

class SCStreamConfiguration : public NSObject {
 public:
  void setWidth(std::size_t width) { width_ = width; }
  void setHeight(std::size_t height) { height_ = height; }
  void setPixelFormat(OSType format) { pixelFormat_ = format; }
  void setMinimumFrameInterval(CMTime interval) { minimumFrameInterval_ = interval; }
  void setQueueDepth(NSInteger depth) { queueDepth_ = depth; }
  void setShowsCursor(bool shows) { showsCursor_ = shows; }
  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  OSType pixelFormat() const { return pixelFormat_; }
  CMTime minimumFrameInterval() const { return minimumFrameInterval_; }
  NSInteger queueDepth() const { return queueDepth_; }
  bool showsCursor() const { return showsCursor_; }

 private:
  std::size_t width_ = 0;
  std::size_t height_ = 0;
  OSType pixelFormat_ = kCVPixelFormatType_32BGRA;
  CMTime minimumFrameInterval_ = kCMTimeInvalid;
  NSInteger queueDepth_ = 8;
  bool showsCursor_ = true;
};

typedef NSInteger SCStreamOutputType;
inline constexpr SCStreamOutputType SCStreamOutputTypeScreen = 0;
inline constexpr SCStreamOutputType SCStreamOutputTypeAudio = 1;

typedef NSInteger SCFrameStatus;
inline constexpr SCFrameStatus SCFrameStatusComplete = 0;
inline constexpr SCFrameStatus SCFrameStatusIdle = 1;
inline constexpr SCFrameStatus SCFrameStatusBlank = 2;
inline constexpr SCFrameStatus SCFrameStatusSuspended = 3;
inline constexpr SCFrameStatus SCFrameStatusStarted = 4;
inline constexpr SCFrameStatus SCFrameStatusStopped = 5;

class SCStream;

// The output protocol: sample buffers arrive on the queue given with
// addStreamOutput, and are valid only during the call.
class SCStreamOutput {
 public:
  virtual ~SCStreamOutput() = default;
  virtual void streamDidOutputSampleBufferOfType(SCStream* stream, CMSampleBufferRef sampleBuffer,
                                                 SCStreamOutputType type) = 0;
};

// The delegate protocol: the stream ended on its own. Called on a
// framework thread.
class SCStreamDelegate {
 public:
  virtual ~SCStreamDelegate() = default;
  virtual void streamDidStopWithError(SCStream* stream, NSError* error) = 0;
  virtual void streamDidBecomeInactive(SCStream* stream) = 0;
};

class SCStream : public NSObject, public std::enable_shared_from_this<SCStream> {
 public:
  using CompletionHandler = std::function<void(std::shared_ptr<NSError> error)>;

  // The stream holds its delegate weakly, as the platform does.
  static std::shared_ptr<SCStream> initWithFilter(std::shared_ptr<SCContentFilter> filter,
                                                  std::shared_ptr<SCStreamConfiguration> configuration,
                                                  std::shared_ptr<SCStreamDelegate> delegate);
  // Retains the output and the queue until the stream goes. False with
  // *error set when the output cannot be added.
  bool addStreamOutput(std::shared_ptr<SCStreamOutput> output, SCStreamOutputType type,
                       dispatch_queue_t sampleHandlerQueue, std::shared_ptr<NSError>* error);
  void startCaptureWithCompletionHandler(CompletionHandler completionHandler);
  void stopCaptureWithCompletionHandler(CompletionHandler completionHandler);

  ~SCStream() override;

  // The stand-in's own side, for stream_control.h.
  enum class MacstubState { Idle, Running, Stopped };
  struct MacstubOutput {
    std::shared_ptr<SCStreamOutput> output;
    SCStreamOutputType type;
    dispatch_queue_t queue;
  };
  SCStream(std::shared_ptr<SCContentFilter> filter, std::shared_ptr<SCStreamConfiguration> configuration,
           std::weak_ptr<SCStreamDelegate> delegate);
  std::shared_ptr<SCContentFilter> macstubFilter() const { return filter_; }
  std::shared_ptr<SCStreamConfiguration> macstubConfiguration() const { return configuration_; }
  std::shared_ptr<SCStreamDelegate> macstubDelegate() const { return delegate_.lock(); }
  MacstubState macstubState() const;
  std::vector<MacstubOutput> macstubOutputs() const;
  int macstubStopRequests() const;
  void macstubSetState(MacstubState state);
  // A sample handler runs for this stream from begin to end. The framework
  // completes a stop only once none runs: `action` runs then (at once, or
  // when the last running handler ends).
  void macstubBeginDelivery();
  void macstubEndDelivery();
  void macstubAfterDeliveries(std::function<void()> action);
  // The stream's surfaces: at most queueDepth, each reused once nobody but
  // the stream holds it. A new surface for the next frame, or null while
  // every one is held elsewhere (the stream stalls).
  CVPixelBufferRef macstubTakeSurface(std::size_t width, std::size_t height, const std::uint8_t bgra[4]);
  int macstubHeldSurfaces() const;

 private:
  std::shared_ptr<SCContentFilter> filter_;
  std::shared_ptr<SCStreamConfiguration> configuration_;
  std::weak_ptr<SCStreamDelegate> delegate_;
  mutable std::mutex mutex_;
  std::vector<MacstubOutput> outputs_;  // guarded by mutex_
  MacstubState state_ = MacstubState::Idle;
  int stopRequests_ = 0;
  int deliveriesRunning_ = 0;                        // guarded by mutex_
  std::vector<std::function<void()>> afterDeliveries_;  // guarded by mutex_
  std::vector<CVPixelBufferRef> surfaces_;           // retained; guarded by mutex_
};

extern "C" {
// Frame information keys of attachment dictionary 0: status (SInt32
// number), scale factor and content scale (Float64 numbers), content
// rectangle (rectangle dictionary), display time (SInt64 host ticks).
extern const CFStringRef SCStreamFrameInfoStatus;
extern const CFStringRef SCStreamFrameInfoScaleFactor;
extern const CFStringRef SCStreamFrameInfoContentScale;
extern const CFStringRef SCStreamFrameInfoContentRect;
extern const CFStringRef SCStreamFrameInfoDisplayTime;
}

// The Objective-C side of the seam (objc_seam.h) for Apple builds: the
// screen-capture framework, Foundation strings and errors, and the running-
// application service. Built with ARC: every Objective-C object here is
// managed by the compiler; CF objects (sample buffers, the frame-info keys)
// only cross the seam borrowed, through __bridge casts that change no
// ownership. Completion handlers are blocks that copy the C++ handler.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#import <ScreenCaptureKit/ScreenCaptureKit.h>

#include "mac/objc_seam.h"

#if !__has_feature(objc_arc)
#error "objc_seam.mm must be built with -fobjc-arc"
#endif

using kestrow::mac::objc::Activation;
using kestrow::mac::objc::CompletionHandler;
using kestrow::mac::objc::ContentDisplay;
using kestrow::mac::objc::ContentFilter;
using kestrow::mac::objc::ContentHandler;
using kestrow::mac::objc::ContentWindow;
using kestrow::mac::objc::FrameInfoKeys;
using kestrow::mac::objc::FrameworkError;
using kestrow::mac::objc::RunningApplication;
using kestrow::mac::objc::ShareableContent;
using kestrow::mac::objc::Stream;
using kestrow::mac::objc::StreamConfiguration;
using kestrow::mac::objc::StreamSink;

namespace {

std::string utf8(NSString* _Nullable text) {
  if (text == nil) return {};
  const char* bytes = text.UTF8String;
  return bytes != nullptr ? std::string(bytes) : std::string();
}

std::optional<FrameworkError> errorFrom(NSError* _Nullable error) {
  if (error == nil) return std::nullopt;
  return FrameworkError{static_cast<long>(error.code), utf8(error.localizedDescription)};
}

RunningApplication applicationFrom(SCRunningApplication* application) {
  return {application.processID, utf8(application.applicationName), utf8(application.bundleIdentifier)};
}

}  // namespace

// The stream's output and its delegate in one object. Frames arrive on the
// sample-handler queue, the ends on framework threads; all go to the sink.
// The stream holds it strongly as output and weakly as delegate; the seam's
// stream object keeps it too.
@interface KestrowStreamOutput : NSObject <SCStreamOutput, SCStreamDelegate>
- (instancetype)initWithSink:(std::shared_ptr<StreamSink>)sink;
@end

@implementation KestrowStreamOutput {
  std::shared_ptr<StreamSink> _sink;
}

- (instancetype)initWithSink:(std::shared_ptr<StreamSink>)sink {
  self = [super init];
  if (self != nil) _sink = std::move(sink);
  return self;
}

- (void)stream:(SCStream*)stream didOutputSampleBuffer:(CMSampleBufferRef)sampleBuffer ofType:(SCStreamOutputType)type {
  (void)stream;
  _sink->didOutputSampleBuffer(sampleBuffer, type == SCStreamOutputTypeScreen);
}

- (void)stream:(SCStream*)stream didStopWithError:(NSError*)error {
  (void)stream;
  _sink->didStopWithError(errorFrom(error));
}

// Sent from macOS 15.2 on; earlier systems do not tell.
- (void)streamDidBecomeInactive:(SCStream*)stream {
  (void)stream;
  _sink->didBecomeInactive();
}

@end

namespace {

class AppleFilter final : public ContentFilter {
 public:
  explicit AppleFilter(SCContentFilter* filter) : filter_(filter) {}
  float pointPixelScale() const override { return filter_.pointPixelScale; }
  CGRect contentRect() const override { return filter_.contentRect; }
  SCContentFilter* filter() const { return filter_; }

 private:
  SCContentFilter* filter_;  // strong
};

class AppleContent final : public ShareableContent {
 public:
  explicit AppleContent(SCShareableContent* content) : content_(content) {
    for (SCWindow* window in content.windows) {
      ContentWindow entry;
      entry.windowId = window.windowID;
      entry.layer = static_cast<long>(window.windowLayer);
      if (NSString* title = window.title) {
        entry.hasTitle = true;
        entry.title = utf8(title);
        entry.titleLength = title.length;
      }
      if (SCRunningApplication* owner = window.owningApplication) entry.owner = applicationFrom(owner);
      entry.frame = window.frame;
      entry.onScreen = window.onScreen;
      windows_.push_back(std::move(entry));
    }
    for (SCDisplay* display in content.displays) {
      ContentDisplay entry;
      entry.displayId = display.displayID;
      entry.frame = display.frame;
      displays_.push_back(entry);
    }
    for (SCRunningApplication* application in content.applications) applications_.push_back(applicationFrom(application));
  }

  const std::vector<ContentWindow>& windows() const override { return windows_; }
  const std::vector<ContentDisplay>& displays() const override { return displays_; }
  const std::vector<RunningApplication>& applications() const override { return applications_; }

  std::shared_ptr<ContentFilter> filterForWindow(std::size_t window) const override {
    @autoreleasepool {
      NSArray<SCWindow*>* windows = content_.windows;
      if (window >= windows.count) return nullptr;
      SCContentFilter* filter = [[SCContentFilter alloc] initWithDesktopIndependentWindow:windows[window]];
      return std::make_shared<AppleFilter>(filter);
    }
  }

  std::shared_ptr<ContentFilter> filterForDisplay(std::size_t display,
                                                 const std::vector<std::size_t>& excludedApplications) const override {
    @autoreleasepool {
      NSArray<SCDisplay*>* displays = content_.displays;
      if (display >= displays.count) return nullptr;
      NSArray<SCRunningApplication*>* applications = content_.applications;
      NSMutableArray<SCRunningApplication*>* excluded = [NSMutableArray<SCRunningApplication*> array];
      for (std::size_t index : excludedApplications) {
        if (index < applications.count) [excluded addObject:applications[index]];
      }
      SCContentFilter* filter = [[SCContentFilter alloc] initWithDisplay:displays[display]
                                                   excludingApplications:excluded
                                                        exceptingWindows:[NSArray<SCWindow*> array]];
      return std::make_shared<AppleFilter>(filter);
    }
  }

 private:
  SCShareableContent* content_;  // strong: the filters are made from its objects
  std::vector<ContentWindow> windows_;
  std::vector<ContentDisplay> displays_;
  std::vector<RunningApplication> applications_;
};

class AppleStream final : public Stream {
 public:
  AppleStream(KestrowStreamOutput* output, SCStream* stream) : output_(output), stream_(stream) {}

  bool addScreenOutput(void* queue, FrameworkError* error) override {
    @autoreleasepool {
      NSError* refused = nil;
      if ([stream_ addStreamOutput:output_
                              type:SCStreamOutputTypeScreen
                sampleHandlerQueue:(__bridge dispatch_queue_t)queue
                             error:&refused]) {
        return true;
      }
      if (error != nullptr) *error = errorFrom(refused).value_or(FrameworkError{});
      return false;
    }
  }

  // Called on threads of ours (a session's, a stream's queue), which have
  // no autorelease pool of their own: each call drains its own.
  void startCapture(CompletionHandler handler) override {
    auto shared = std::make_shared<CompletionHandler>(std::move(handler));
    @autoreleasepool {
      [stream_ startCaptureWithCompletionHandler:^(NSError* _Nullable error) {
        (*shared)(errorFrom(error));
      }];
    }
  }

  void stopCapture(CompletionHandler handler) override {
    auto shared = std::make_shared<CompletionHandler>(std::move(handler));
    @autoreleasepool {
      [stream_ stopCaptureWithCompletionHandler:^(NSError* _Nullable error) {
        (*shared)(errorFrom(error));
      }];
    }
  }

 private:
  KestrowStreamOutput* output_;  // strong: the stream holds its delegate weakly
  SCStream* stream_;             // strong
};

}  // namespace

namespace kestrow::mac::objc {

void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly, ContentHandler handler) {
  auto shared = std::make_shared<ContentHandler>(std::move(handler));
  @autoreleasepool {
    [SCShareableContent
        getShareableContentExcludingDesktopWindows:excludeDesktopWindows ? YES : NO
                               onScreenWindowsOnly:onScreenWindowsOnly ? YES : NO
                                 completionHandler:^(SCShareableContent* _Nullable content, NSError* _Nullable error) {
                                   std::shared_ptr<ShareableContent> copied;
                                   if (content != nil) copied = std::make_shared<AppleContent>(content);
                                   (*shared)(std::move(copied), errorFrom(error));
                                 }];
  }
}

std::shared_ptr<Stream> Stream::create(const ContentFilter& filter, const StreamConfiguration& configuration,
                                       std::shared_ptr<StreamSink> sink) {
  const auto* apple = dynamic_cast<const AppleFilter*>(&filter);
  if (apple == nullptr) return nullptr;
  @autoreleasepool {
    SCStreamConfiguration* platformConfiguration = [[SCStreamConfiguration alloc] init];
    platformConfiguration.width = configuration.width;
    platformConfiguration.height = configuration.height;
    platformConfiguration.pixelFormat = configuration.pixelFormat;
    platformConfiguration.minimumFrameInterval = configuration.minimumFrameInterval;
    platformConfiguration.queueDepth = configuration.queueDepth;
    platformConfiguration.showsCursor = configuration.showsCursor ? YES : NO;
    KestrowStreamOutput* output = [[KestrowStreamOutput alloc] initWithSink:std::move(sink)];
    SCStream* stream = [[SCStream alloc] initWithFilter:apple->filter()
                                          configuration:platformConfiguration
                                               delegate:output];
    if (stream == nil) return nullptr;
    return std::make_shared<AppleStream>(output, stream);
  }
}

const FrameInfoKeys& frameInfoKeys() {
  static const FrameInfoKeys keys{
      (__bridge CFStringRef)SCStreamFrameInfoStatus,       (__bridge CFStringRef)SCStreamFrameInfoScaleFactor,
      (__bridge CFStringRef)SCStreamFrameInfoContentScale, (__bridge CFStringRef)SCStreamFrameInfoContentRect,
      (__bridge CFStringRef)SCStreamFrameInfoDisplayTime,
  };
  return keys;
}

Activation activateApplication(pid_t processId) {
  @autoreleasepool {
    NSRunningApplication* application = [NSRunningApplication runningApplicationWithProcessIdentifier:processId];
    if (application == nil || application.terminated) return Activation::NotRunning;
    // Since macOS 14 activation is a request, which a process that is not
    // frontmost itself (Node under Terminal) cannot make alone: it is made
    // on behalf of the frontmost application, which may hand activation on.
    const auto none = static_cast<NSApplicationActivationOptions>(0);
    NSRunningApplication* frontmost = NSWorkspace.sharedWorkspace.frontmostApplication;
    const BOOL accepted = frontmost != nil ? [application activateFromApplication:frontmost options:none]
                                           : [application activateWithOptions:none];
    return accepted ? Activation::Requested : Activation::Refused;
  }
}

}  // namespace kestrow::mac::objc

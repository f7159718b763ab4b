// The stand-in's side of the backend's Objective-C seam (mac/objc_seam.h):
// the same calls as mac/objc_seam.mm makes on an Apple host, made on the
// stand-in's model of the frameworks (ScreenCaptureKit.h, Foundation.h,
// AppKit.h), which only the stand-in and its tests see.
#include "mac/objc_seam.h"

#include "macstub/AppKit.h"
#include "macstub/Foundation.h"
#include "macstub/ScreenCaptureKit.h"

namespace kestrow::mac::objc {
namespace {

// Copies the bytes, so the result does not depend on the NSString's lifetime. A null string, an
// unconvertible string and an empty one all give an empty result; a caller that must tell them
// apart has to look at the pointer or the length.
std::string utf8(const std::shared_ptr<NSString>& text) {
  if (!text) return {};
  const char* bytes = text->UTF8String();
  return bytes != nullptr ? std::string(bytes) : std::string();
}

FrameworkError errorFrom(const NSError& error) { return {static_cast<long>(error.code()), utf8(error.localizedDescription())}; }

// Keeps "no error" apart from an error whose code is 0: a null pointer becomes nullopt, and any
// NSError object becomes a value.
std::optional<FrameworkError> errorFrom(const std::shared_ptr<NSError>& error) {
  if (!error) return std::nullopt;
  return errorFrom(*error);
}

RunningApplication applicationFrom(const SCRunningApplication& application) {
  return {application.processID(), utf8(application.applicationName()), utf8(application.bundleIdentifier())};
}

// Carries the framework's filter through the backend's ContentFilter interface. Stream::create
// casts back to this exact class to reach filter(), so another ContentFilter cannot be used to
// make a stream.
class StandInFilter final : public ContentFilter {
 public:
  explicit StandInFilter(std::shared_ptr<SCContentFilter> filter) : filter_(std::move(filter)) {}
  float pointPixelScale() const override { return filter_->pointPixelScale(); }
  CGRect contentRect() const override { return filter_->contentRect(); }
  const std::shared_ptr<SCContentFilter>& filter() const { return filter_; }

 private:
  std::shared_ptr<SCContentFilter> filter_;
};

// Copies one content answer into the seam's own value types. The copies keep the order and number
// of the framework's lists, because filterForWindow and filterForDisplay use a position in them as
// an index into content_; skipping or sorting an entry here would select the wrong window.
class StandInContent final : public ShareableContent {
 public:
  explicit StandInContent(std::shared_ptr<SCShareableContent> content) : content_(std::move(content)) {
    for (const auto& window : content_->windows()) {
      ContentWindow entry;
      entry.windowId = window->windowID();
      entry.layer = static_cast<long>(window->windowLayer());
      // hasTitle separates a missing title from an empty one. The length is asked of the NSString,
      // so a title that has no UTF-8 form ends up as empty text with its length still reported.
      if (const auto title = window->title()) {
        entry.hasTitle = true;
        entry.title = utf8(title);
        entry.titleLength = title->length();
      }
      if (const auto owner = window->owningApplication()) entry.owner = applicationFrom(*owner);
      entry.frame = window->frame();
      entry.onScreen = window->isOnScreen();
      windows_.push_back(std::move(entry));
    }
    for (const auto& display : content_->displays()) displays_.push_back({display->displayID(), display->frame()});
    for (const auto& application : content_->applications()) applications_.push_back(applicationFrom(*application));
  }

  const std::vector<ContentWindow>& windows() const override { return windows_; }
  const std::vector<ContentDisplay>& displays() const override { return displays_; }
  const std::vector<RunningApplication>& applications() const override { return applications_; }

  std::shared_ptr<ContentFilter> filterForWindow(std::size_t window) const override {
    if (window >= content_->windows().size()) return nullptr;
    return std::make_shared<StandInFilter>(
        SCContentFilter::initWithDesktopIndependentWindow(content_->windows()[window]));
  }

  std::shared_ptr<ContentFilter> filterForDisplay(std::size_t display,
                                                 const std::vector<std::size_t>& excludedApplications) const override {
    if (display >= content_->displays().size()) return nullptr;
    std::vector<std::shared_ptr<SCRunningApplication>> excluded;
    for (std::size_t index : excludedApplications) {
      // An index past the end is skipped and does not fail the filter: with three applications,
      // {1, 7} excludes only the one at index 1.
      if (index < content_->applications().size()) excluded.push_back(content_->applications()[index]);
    }
    return std::make_shared<StandInFilter>(
        SCContentFilter::initWithDisplay(content_->displays()[display], std::move(excluded), {}));
  }

 private:
  std::shared_ptr<SCShareableContent> content_;
  std::vector<ContentWindow> windows_;
  std::vector<ContentDisplay> displays_;
  std::vector<RunningApplication> applications_;
};

// The stream's output and delegate, handing everything to the sink.
class StreamOutput final : public NSObject, public SCStreamOutput, public SCStreamDelegate {
 public:
  explicit StreamOutput(std::shared_ptr<StreamSink> sink) : sink_(std::move(sink)) {}
  void streamDidOutputSampleBufferOfType(SCStream*, CMSampleBufferRef sampleBuffer, SCStreamOutputType type) override {
    sink_->didOutputSampleBuffer(sampleBuffer, type == SCStreamOutputTypeScreen);
  }
  void streamDidStopWithError(SCStream*, NSError* error) override {
    // The error belongs to the caller and may be gone after the call, so its code and text are
    // copied into a value.
    sink_->didStopWithError(error != nullptr ? std::optional<FrameworkError>(errorFrom(*error)) : std::nullopt);
  }
  void streamDidBecomeInactive(SCStream*) override { sink_->didBecomeInactive(); }

 private:
  const std::shared_ptr<StreamSink> sink_;
};

class StandInStream final : public Stream {
 public:
  StandInStream(std::shared_ptr<StreamOutput> output, std::shared_ptr<SCStream> stream)
      : output_(std::move(output)), stream_(std::move(stream)) {}

  // Leaves *error untouched on success. On refusal it is overwritten, with a default
  // FrameworkError if the framework gave no reason, and a null error pointer means the caller does
  // not want the reason.
  bool addScreenOutput(void* queue, FrameworkError* error) override {
    std::shared_ptr<NSError> refused;
    if (stream_->addStreamOutput(output_, SCStreamOutputTypeScreen, static_cast<dispatch_queue_t>(queue), &refused))
      return true;
    if (error != nullptr) *error = refused ? errorFrom(*refused) : FrameworkError{};
    return false;
  }
  void startCapture(CompletionHandler handler) override {
    stream_->startCaptureWithCompletionHandler(
        [handler = std::move(handler)](std::shared_ptr<NSError> error) { handler(errorFrom(error)); });
  }
  void stopCapture(CompletionHandler handler) override {
    stream_->stopCaptureWithCompletionHandler(
        [handler = std::move(handler)](std::shared_ptr<NSError> error) { handler(errorFrom(error)); });
  }

 private:
  // The stream goes first: it holds the output weakly as its delegate.
  std::shared_ptr<StreamOutput> output_;
  // Members are destroyed in reverse order of declaration, so keeping this one after output_ is
  // what makes the stream go first.
  std::shared_ptr<SCStream> stream_;
};

}  // namespace

void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly, ContentHandler handler) {
  SCShareableContent::getShareableContentExcludingDesktopWindows(
      excludeDesktopWindows, onScreenWindowsOnly,
      [handler = std::move(handler)](std::shared_ptr<SCShareableContent> content, std::shared_ptr<NSError> error) {
        // Content and error are converted independently. Both can be empty at once, when the
        // framework answers with nothing, so a handler cannot take a missing error as proof of
        // content.
        handler(content ? std::make_shared<StandInContent>(std::move(content)) : nullptr, errorFrom(error));
      });
}

std::shared_ptr<Stream> Stream::create(const ContentFilter& filter, const StreamConfiguration& configuration,
                                       std::shared_ptr<StreamSink> sink) {
  const auto* standIn = dynamic_cast<const StandInFilter*>(&filter);
  // A null result covers both a filter of a foreign class and a stream the framework refused to
  // make.
  if (standIn == nullptr) return nullptr;
  auto platformConfiguration = std::make_shared<SCStreamConfiguration>();
  platformConfiguration->setWidth(configuration.width);
  platformConfiguration->setHeight(configuration.height);
  platformConfiguration->setPixelFormat(configuration.pixelFormat);
  platformConfiguration->setMinimumFrameInterval(configuration.minimumFrameInterval);
  platformConfiguration->setQueueDepth(configuration.queueDepth);
  platformConfiguration->setShowsCursor(configuration.showsCursor);
  auto output = std::make_shared<StreamOutput>(std::move(sink));
  // Here the output becomes the delegate only, which brings stop and inactivity notices; samples
  // need a later addScreenOutput. Since the stream holds it weakly, StandInStream has to own it.
  std::shared_ptr<SCStream> stream = SCStream::initWithFilter(standIn->filter(), platformConfiguration, output);
  if (!stream) return nullptr;
  return std::make_shared<StandInStream>(std::move(output), std::move(stream));
}

const FrameInfoKeys& frameInfoKeys() {
  // The values are matched by position and share one type, so two swapped keys would still compile
  // and make the backend read the wrong attachment.
  static const FrameInfoKeys keys{SCStreamFrameInfoStatus, SCStreamFrameInfoScaleFactor, SCStreamFrameInfoContentScale,
                                  SCStreamFrameInfoContentRect, SCStreamFrameInfoDisplayTime};
  return keys;
}

Activation activateApplication(pid_t processId) {
  const auto application = NSRunningApplication::runningApplicationWithProcessIdentifier(processId);
  // An application object can outlive its process, so finding one is not enough and the terminated
  // flag is checked too.
  if (!application || application->isTerminated()) return Activation::NotRunning;
  // A request on behalf of the frontmost application, the one that may
  // hand activation on (since macOS 14 a request of a process that is not
  // frontmost itself does nothing); without one, a plain request.
  const std::shared_ptr<NSRunningApplication> frontmost = NSWorkspace::sharedWorkspace()->frontmostApplication();
  const bool accepted =
      frontmost ? application->activateFromApplication(frontmost, 0) : application->activateWithOptions(0);
  // Requested means the request was accepted, not that the application is already frontmost.
  return accepted ? Activation::Requested : Activation::Refused;
}

}  // namespace kestrow::mac::objc

// The screen-capture framework over the simulated displays and window
// server. Every answer is scheduled on the stand-in clock and runs on its
// framework thread.
#include <algorithm>
#include <mutex>
#include <utility>

#include "macstub/cf_object.h"
#include "macstub/control.h"
#include "macstub/core_media_internal.h"
#include "macstub/display_state.h"
#include "macstub/permissions_internal.h"
#include "macstub/process_init.h"
#include "macstub/stream_control.h"
#include "macstub/window_server_state.h"

namespace {

using macstub::control::Answer;
using macstub::control::ContentAnswer;
using macstub::control::ErrorAnswer;

// The scripted answers and the record of calls, shared by the framework's methods and the test
// controls. The mutex guards every other field. Framework methods copy the answer they need under
// the lock and go on without it, so no completion handler runs while it is held.
struct Framework {
  std::mutex mutex;
  ContentAnswer contentAnswer;
  Answer startAnswer;
  Answer stopAnswer;
  std::optional<std::string> addOutputFailure;
  std::vector<macstub::control::ContentQuery> queries;
  // Weak, so that listing a stream for tests does not prolong its life. Entries of destroyed
  // streams stay until the reset; liveStreams() skips them.
  std::vector<std::weak_ptr<SCStream>> streams;
  int stopRequests = 0;
};

// Created at first use, so it is ready even when another static initialiser gets here early.
Framework& framework() {
  static Framework instance;
  return instance;
}

void resetFramework() {
  // Done before the lock is taken, so nothing it sets off can find f.mutex already held by this
  // thread.
  macstub::control::dropPendingAnswers();
  Framework& f = framework();
  std::lock_guard lock(f.mutex);
  f.contentAnswer = ContentAnswer{};
  f.startAnswer = Answer{};
  f.stopAnswer = Answer{};
  f.addOutputFailure.reset();
  f.queries.clear();
  f.streams.clear();
  f.stopRequests = 0;
}
const macstub::control::ResetRegistration registration{&resetFramework};

std::shared_ptr<NSError> declinedError() {
  return std::make_shared<NSError>(SCStreamErrorUserDeclined,
                                   "The user declined TCCs for application, window, display capture");
}

std::shared_ptr<NSError> errorFrom(const std::optional<ErrorAnswer>& answer) {
  if (!answer) return nullptr;
  return std::make_shared<NSError>(answer->code, answer->description);
}

// A missing text becomes a null pointer and an empty one a real, empty string, so the two stay
// distinguishable.
std::shared_ptr<NSString> stringOrNil(const std::optional<std::string>& text) {
  return text ? std::make_shared<NSString>(*text) : nullptr;
}

// Builds a content object from the simulated state at the moment of the call. The window server
// and the displays are locked one after the other, not together, which avoids any lock order
// between them but lets a change slip in between the two halves.
std::shared_ptr<SCShareableContent> snapshotContent(bool excludeDesktopWindows, bool onScreenWindowsOnly) {
  std::vector<std::shared_ptr<SCRunningApplication>> applications;
  std::vector<std::shared_ptr<SCWindow>> windows;
  {
    auto& server = macstub::windowserver::state();
    std::lock_guard lock(server.mutex);
    for (const auto& app : server.applications) {
      if (app.exited) continue;
      applications.push_back(std::make_shared<SCRunningApplication>(app.pid, std::make_shared<NSString>(app.name),
                                                                    std::make_shared<NSString>(app.bundleIdentifier)));
    }
    for (const auto& window : server.windows) {
      if (onScreenWindowsOnly && !window.onScreen) continue;
      if (excludeDesktopWindows && window.desktopElement) continue;
      std::shared_ptr<SCRunningApplication> owner;
      if (window.ownerPid) {
        for (const auto& app : applications) {
          // The owner is the same object that goes into the application list. Exited applications
          // were left out above, so a window that still names one gets a null owner.
          if (app->processID() == *window.ownerPid) owner = app;
        }
      }
      windows.push_back(std::make_shared<SCWindow>(window.id, window.layer.value_or(0), stringOrNil(window.title), owner,
                                                   window.frame, window.onScreen));
    }
  }
  std::vector<std::shared_ptr<SCDisplay>> displays;
  {
    auto& screens = macstub::displays::state();
    std::lock_guard lock(screens.mutex);
    for (const auto& display : screens.list) {
      displays.push_back(
          std::make_shared<SCDisplay>(display.config.id, display.config.bounds, display.config.scale));
    }
  }
  return std::make_shared<SCShareableContent>(std::move(windows), std::move(displays), std::move(applications));
}

// The backing scale under the middle of a window, 1.0 off every display.
double scaleUnder(const CGRect& frame) {
  // The middle decides, not the larger part or the origin: a window at x 1900 that is 200 wide has
  // its middle at 2000, so with displays meeting at 1920 it takes the scale of the right-hand one.
  const double x = frame.origin.x + frame.size.width / 2;
  const double y = frame.origin.y + frame.size.height / 2;
  auto& screens = macstub::displays::state();
  std::lock_guard lock(screens.mutex);
  for (const auto& display : screens.list) {
    const CGRect& b = display.config.bounds;
    // The right and bottom edges are exclusive, so a point on the border between two displays
    // belongs to one of them. Where displays overlap, the first in the list wins.
    if (x >= b.origin.x && x < b.origin.x + b.size.width && y >= b.origin.y && y < b.origin.y + b.size.height) {
      return display.config.scale;
    }
  }
  return 1.0;
}

}  // namespace

void SCShareableContent::getShareableContentExcludingDesktopWindows(bool excludeDesktopWindows,
                                                                    bool onScreenWindowsOnly,
                                                                    CompletionHandler completionHandler) {
  ContentAnswer answer;
  {
    Framework& f = framework();
    std::lock_guard lock(f.mutex);
    // Recorded before the permission check, so refused queries show up in
    // shareableContentQueries() too.
    f.queries.push_back({excludeDesktopWindows, onScreenWindowsOnly});
    answer = f.contentAnswer;
  }
  std::shared_ptr<SCShareableContent> content;
  std::shared_ptr<NSError> error;
  // Missing permission outranks a scripted error, and that outranks an answer of nothing, which
  // leaves both content and error null.
  if (!macstub::permissions::screenCaptureGranted()) {
    error = declinedError();
  } else if (answer.error) {
    error = errorFrom(answer.error);
  } else if (!answer.nothing) {
    // Taken now and not when the answer arrives: with a delay set, a window opened in the meantime
    // is missing from the content.
    content = snapshotContent(excludeDesktopWindows, onScreenWindowsOnly);
  }
  macstub::runAfter(answer.delayNanoseconds,
                    [handler = std::move(completionHandler), content = std::move(content),
                     error = std::move(error)]() mutable { handler(std::move(content), std::move(error)); });
}

std::shared_ptr<SCContentFilter> SCContentFilter::initWithDesktopIndependentWindow(std::shared_ptr<SCWindow> window) {
  // Comes before the null check, so without an earlier display-services call even a null window
  // aborts. The display filter below makes no such demand.
  macstub::process::requireWindowServer("initWithDesktopIndependentWindow:");
  if (!window) return nullptr;
  auto filter = std::make_shared<SCContentFilter>();
  // The rectangle is relative to the captured content: a window of 800 by 600 at (300, 200) gives
  // an origin of (0, 0) and a size of 800 by 600.
  filter->contentRect_ = CGRect{{0, 0}, window->frame().size};
  filter->pointPixelScale_ = static_cast<float>(scaleUnder(window->frame()));
  // Moved last, because the two lines above still read the window's frame.
  filter->window_ = std::move(window);
  return filter;
}

std::shared_ptr<SCContentFilter> SCContentFilter::initWithDisplay(
    std::shared_ptr<SCDisplay> display, std::vector<std::shared_ptr<SCRunningApplication>> excludingApplications,
    std::vector<std::shared_ptr<SCWindow>> exceptingWindows) {
  if (!display) return nullptr;
  auto filter = std::make_shared<SCContentFilter>();
  filter->contentRect_ = CGRect{{0, 0}, display->frame().size};
  filter->pointPixelScale_ = static_cast<float>(display->macstubBackingScale());
  filter->display_ = std::move(display);
  filter->excluded_ = std::move(excludingApplications);
  filter->excepted_ = std::move(exceptingWindows);
  return filter;
}

SCStream::SCStream(std::shared_ptr<SCContentFilter> filter, std::shared_ptr<SCStreamConfiguration> configuration,
                   std::weak_ptr<SCStreamDelegate> delegate)
    : filter_(std::move(filter)), configuration_(std::move(configuration)), delegate_(std::move(delegate)) {}

std::shared_ptr<SCStream> SCStream::initWithFilter(std::shared_ptr<SCContentFilter> filter,
                                                   std::shared_ptr<SCStreamConfiguration> configuration,
                                                   std::shared_ptr<SCStreamDelegate> delegate) {
  if (!filter || !configuration) return nullptr;
  // The stream keeps a copy of the configuration, as the platform does.
  auto copied = std::make_shared<SCStreamConfiguration>();
  // Changes to the caller's object after this point do not reach the stream. The copy goes
  // property by property, so a new property of SCStreamConfiguration has to be added here or
  // streams will run with its default.
  copied->setWidth(configuration->width());
  copied->setHeight(configuration->height());
  copied->setPixelFormat(configuration->pixelFormat());
  copied->setMinimumFrameInterval(configuration->minimumFrameInterval());
  copied->setQueueDepth(configuration->queueDepth());
  copied->setShowsCursor(configuration->showsCursor());
  // Must be owned by a shared_ptr: the start and stop calls use weak_from_this(), which would
  // otherwise yield an empty pointer and leave the state unchanged.
  auto stream = std::make_shared<SCStream>(std::move(filter), std::move(copied), delegate);
  Framework& f = framework();
  std::lock_guard lock(f.mutex);
  f.streams.push_back(stream);
  return stream;
}

SCStream::~SCStream() {
  // Balances the dispatch_retain in addStreamOutput. The surfaces lose only the stream's own
  // reference, so one that a handler kept remains valid after the stream is gone.
  for (const auto& output : outputs_) dispatch_release(output.queue);
  for (CVPixelBufferRef surface : surfaces_) CVPixelBufferRelease(surface);
}

void SCStream::macstubBeginDelivery() {
  std::lock_guard lock(mutex_);
  ++deliveriesRunning_;
}

void SCStream::macstubEndDelivery() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    // With handlers running on two queues, the first to end takes the count from 2 to 1 and
    // releases nothing; the second takes it to 0 and collects the waiting actions. They are
    // swapped out so that they are handled without the lock.
    if (--deliveriesRunning_ == 0) due.swap(afterDeliveries_);
  }
  // Scheduled and not called directly, so a stop completes on the framework thread and not on the
  // sample handler's queue.
  for (auto& action : due) macstub::runAfter(0, std::move(action));
}

void SCStream::macstubAfterDeliveries(std::function<void()> action) {
  {
    std::lock_guard lock(mutex_);
    if (deliveriesRunning_ > 0) {
      afterDeliveries_.push_back(std::move(action));
      return;
    }
  }
  // Runs after the lock's scope has ended, because the action of a stop locks mutex_ itself
  // through macstubSetState.
  action();
}

int SCStream::macstubHeldSurfaces() const {
  std::lock_guard lock(mutex_);
  // The stream holds one reference to each surface, so a count above 1 means somebody else still
  // has it.
  return static_cast<int>(
      std::count_if(surfaces_.begin(), surfaces_.end(), [](CVPixelBufferRef s) { return CFGetRetainCount(s) > 1; }));
}

// Returns a surface on which the stream keeps the only reference, so the caller must retain it
// before it can be mistaken for a free one. Null means that as many surfaces as the queue depth
// allows are still held.
CVPixelBufferRef SCStream::macstubTakeSurface(std::size_t width, std::size_t height, const std::uint8_t bgra[4]) {
  std::lock_guard lock(mutex_);
  // A surface only the stream holds is free; the stand-in makes a fresh one
  // in its place rather than repainting it.
  auto free = std::find_if(surfaces_.begin(), surfaces_.end(),
                           [](CVPixelBufferRef s) { return CFGetRetainCount(s) == 1; });
  if (free != surfaces_.end()) {
    CVPixelBufferRelease(*free);
    surfaces_.erase(free);
  }
  // A depth of zero or less counts as 1. With a depth of 3 and three held surfaces the result is
  // null; once one is let go, it is dropped above, the count falls to 2 and a new one fits.
  const auto depth = static_cast<std::size_t>(std::max<NSInteger>(configuration_->queueDepth(), 1));
  if (surfaces_.size() >= depth) return nullptr;
  CVPixelBufferRef surface = macstub::control::createPixelBuffer(width, height, bgra);
  surfaces_.push_back(surface);
  return surface;
}

bool SCStream::addStreamOutput(std::shared_ptr<SCStreamOutput> output, SCStreamOutputType type,
                               dispatch_queue_t sampleHandlerQueue, std::shared_ptr<NSError>* error) {
  std::optional<std::string> failure;
  {
    Framework& f = framework();
    std::lock_guard lock(f.mutex);
    failure = f.addOutputFailure;
  }
  if (failure || !output || sampleHandlerQueue == nullptr) {
    if (error != nullptr) *error = std::make_shared<NSError>(-3802, failure.value_or("invalid stream output"));
    return false;
  }
  // The stream needs its own reference, as the caller may release the queue straight away. The
  // refusal above returns before this, so it has nothing to undo.
  dispatch_retain(sampleHandlerQueue);
  std::lock_guard lock(mutex_);
  outputs_.push_back({std::move(output), type, sampleHandlerQueue});
  return true;
}

void SCStream::startCaptureWithCompletionHandler(CompletionHandler completionHandler) {
  Answer answer;
  {
    Framework& f = framework();
    std::lock_guard lock(f.mutex);
    answer = f.startAnswer;
  }
  // Permission and scripted answer are settled when the start is requested; changing either during
  // the delay has no effect on this start.
  std::shared_ptr<NSError> error =
      macstub::permissions::screenCaptureGranted() ? errorFrom(answer.error) : declinedError();
  // The pending answer holds the stream weakly and does not keep it alive. If the stream has gone
  // by then, the handler is called all the same.
  macstub::runAfter(answer.delayNanoseconds, [self = weak_from_this(), handler = std::move(completionHandler),
                                              error = std::move(error)]() mutable {
    if (auto stream = self.lock(); stream && !error) {
      std::lock_guard lock(stream->mutex_);
      // Only an idle stream starts running. If a stop completes before a delayed start does, the
      // state is already Stopped and the late start leaves it so, though its handler still hears
      // of no error.
      if (stream->state_ == MacstubState::Idle) stream->state_ = MacstubState::Running;
    }
    handler(std::move(error));
  });
}

void SCStream::stopCaptureWithCompletionHandler(CompletionHandler completionHandler) {
  Answer answer;
  {
    Framework& f = framework();
    std::lock_guard lock(f.mutex);
    answer = f.stopAnswer;
    // Counts stops over all streams, while stopRequests_ below counts those of this one. Both
    // count the request, whether or not it ever completes.
    ++f.stopRequests;
  }
  {
    std::lock_guard lock(mutex_);
    ++stopRequests_;
  }
  // The framework completes the stop once no sample handler of the stream
  // runs any more: a stop asked for from inside one completes only after
  // that handler has returned.
  macstub::runAfter(answer.delayNanoseconds, [self = weak_from_this(), handler = std::move(completionHandler),
                                              error = errorFrom(answer.error)]() mutable {
    auto complete = [self, handler = std::move(handler), error = std::move(error)]() mutable {
      // Set before the handler runs, so the handler already finds the stream stopped. A scripted
      // stop error is reported but does not keep the stream running.
      if (auto stream = self.lock()) stream->macstubSetState(MacstubState::Stopped);
      if (handler) handler(std::move(error));
    };
    if (auto stream = self.lock()) {
      stream->macstubAfterDeliveries(std::move(complete));
    } else {
      // Without a stream there is no delivery to wait for, and the caller still gets its answer.
      complete();
    }
  });
}

SCStream::MacstubState SCStream::macstubState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::vector<SCStream::MacstubOutput> SCStream::macstubOutputs() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so deliverFrame can go through the outputs without holding the lock while it
  // queues work.
  return outputs_;
}

int SCStream::macstubStopRequests() const {
  std::lock_guard lock(mutex_);
  return stopRequests_;
}

void SCStream::macstubSetState(MacstubState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

extern "C" {
const CFStringRef SCStreamFrameInfoStatus = CFSTR("SCStreamFrameInfoStatus");
const CFStringRef SCStreamFrameInfoScaleFactor = CFSTR("SCStreamFrameInfoScaleFactor");
const CFStringRef SCStreamFrameInfoContentScale = CFSTR("SCStreamFrameInfoContentScale");
const CFStringRef SCStreamFrameInfoContentRect = CFSTR("SCStreamFrameInfoContentRect");
const CFStringRef SCStreamFrameInfoDisplayTime = CFSTR("SCStreamFrameInfoDisplayTime");
}

namespace macstub::control {

// Applies to queries made from now on; one already scheduled carries the answer it copied. The
// start and stop setters below work the same way.
void setShareableContentAnswer(const ContentAnswer& answer) {
  std::lock_guard lock(framework().mutex);
  framework().contentAnswer = answer;
}

void setStreamStartAnswer(const Answer& answer) {
  std::lock_guard lock(framework().mutex);
  framework().startAnswer = answer;
}

void setStreamStopAnswer(const Answer& answer) {
  std::lock_guard lock(framework().mutex);
  framework().stopAnswer = answer;
}

// The failure applies to every addStreamOutput until it is cleared with nullopt or by the reset.
void failAddStreamOutput(std::optional<std::string> description) {
  std::lock_guard lock(framework().mutex);
  framework().addOutputFailure = std::move(description);
}

std::vector<ContentQuery> shareableContentQueries() {
  std::lock_guard lock(framework().mutex);
  return framework().queries;
}

int streamStopRequests() {
  std::lock_guard lock(framework().mutex);
  return framework().stopRequests;
}

std::vector<std::shared_ptr<SCStream>> liveStreams() {
  std::lock_guard lock(framework().mutex);
  std::vector<std::shared_ptr<SCStream>> result;
  for (const auto& weak : framework().streams) {
    if (auto stream = weak.lock()) result.push_back(std::move(stream));
  }
  return result;
}

namespace {

void setNumber(CFMutableDictionaryRef dict, CFStringRef key, CFNumberType type, const void* value) {
  CFNumberRef number = CFNumberCreate(nullptr, type, value);
  CFDictionarySetValue(dict, key, number);
  // The dictionary was created with the CFType callbacks and retains the number, so the creating
  // reference is given up here.
  CFRelease(number);
}

// The caller owns the returned dictionary. A field that is not set leaves its key out altogether,
// which lets a test present a frame with missing attachments.
CFDictionaryRef attachmentsFor(const FrameInfo& info) {
  CFMutableDictionaryRef dict =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // CFNumberCreate reads raw memory in the width the type constant names, so each constant has to
  // match the type of the field behind the pointer.
  if (info.status) setNumber(dict, SCStreamFrameInfoStatus, kCFNumberSInt32Type, &*info.status);
  if (info.scaleFactor) setNumber(dict, SCStreamFrameInfoScaleFactor, kCFNumberFloat64Type, &*info.scaleFactor);
  if (info.contentScale) setNumber(dict, SCStreamFrameInfoContentScale, kCFNumberFloat64Type, &*info.contentScale);
  if (info.displayTime) setNumber(dict, SCStreamFrameInfoDisplayTime, kCFNumberSInt64Type, &*info.displayTime);
  if (info.contentRect) {
    CFDictionaryRef rect = CGRectCreateDictionaryRepresentation(*info.contentRect);
    CFDictionarySetValue(dict, SCStreamFrameInfoContentRect, rect);
    CFRelease(rect);
  }
  return dict;
}

// One queued handler call. It holds the stream strongly and owns one reference to the sample, so
// both last until the handler has returned, even if the test lets go of them.
struct Delivery {
  std::shared_ptr<SCStream> stream;
  std::shared_ptr<SCStreamOutput> output;
  CMSampleBufferRef sample;
  SCStreamOutputType type;
};

void deliver(void* raw) {
  auto* delivery = static_cast<Delivery*>(raw);
  // The handler runs between begin and end, so that a stop requested inside it completes only
  // afterwards. The end must come before the delete, which may drop the last reference to the
  // stream.
  delivery->stream->macstubBeginDelivery();
  delivery->output->streamDidOutputSampleBufferOfType(delivery->stream.get(), delivery->sample, delivery->type);
  delivery->stream->macstubEndDelivery();
  CFRelease(delivery->sample);
  delete delivery;
}

void notifyDelegate(const std::shared_ptr<SCStream>& stream, std::optional<ErrorAnswer> error) {
  // The capture is strong, so the raw stream pointer passed to the delegate stays valid for the
  // whole call.
  runAfter(0, [stream, error = std::move(error)] {
    // A stream that stops with an error has stopped; one that became
    // inactive goes on capturing (frames of what is left) until stopped.
    if (error) stream->macstubSetState(SCStream::MacstubState::Stopped);
    auto delegate = stream->macstubDelegate();
    if (!delegate) return;
    if (error) {
      // Lives on the stack for the length of the callback, so a delegate has to copy what it wants
      // to keep.
      NSError platformError(error->code, error->description);
      delegate->streamDidStopWithError(stream.get(), &platformError);
    } else {
      delegate->streamDidBecomeInactive(stream.get());
    }
  });
  waitUntilIdle();
}

}  // namespace

// False means nothing was queued: no stream, one that is not running, or no surface left. True
// does not promise that a handler ran, since the stream may have no output of the frame's type.
bool deliverFrame(const std::shared_ptr<SCStream>& stream, const Frame& frame, bool wait,
                  CVPixelBufferRef* pixelBuffer) {
  if (!stream || stream->macstubState() != SCStream::MacstubState::Running) return false;
  CVPixelBufferRef buffer = nullptr;
  if (frame.hasImageBuffer) {
    buffer = stream->macstubTakeSurface(frame.width, frame.height, frame.bgra);
    if (buffer == nullptr) return false;  // every surface is held: the stream stalls
    // Keeps the count above 1 while the sample is built; otherwise another call could take the
    // surface for a free one and release it.
    CVPixelBufferRetain(buffer);
  }
  // Lent without a retain, and null for a frame without an image. When the function returns false
  // the pointer is not written.
  if (pixelBuffer != nullptr) *pixelBuffer = buffer;
  CFDictionaryRef attachments = frame.info ? attachmentsFor(*frame.info) : nullptr;
  CMSampleBufferRef sample = media::makeSampleBuffer(frame.valid, attachments, buffer, frame.presentationTime);
  if (attachments != nullptr) CFRelease(attachments);
  CVPixelBufferRelease(buffer);
  for (const auto& output : stream->macstubOutputs()) {
    if (output.type != frame.type) continue;
    // Each queued delivery gets a reference that deliver() releases. With two matching outputs the
    // count goes from 1 to 3, and the release after the loop gives up the creating reference.
    CFRetain(sample);
    dispatch_async_f(output.queue, new Delivery{stream, output.output, sample, frame.type}, &deliver);
  }
  CFRelease(sample);
  if (wait) waitUntilIdle();
  return true;
}

int heldSurfaceCount(const std::shared_ptr<SCStream>& stream) { return stream->macstubHeldSurfaces(); }

void streamBecomesInactive(const std::shared_ptr<SCStream>& stream) { notifyDelegate(stream, std::nullopt); }

void streamStopsWithError(const std::shared_ptr<SCStream>& stream, const ErrorAnswer& error) {
  notifyDelegate(stream, error);
}

}  // namespace macstub::control

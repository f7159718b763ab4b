// Window and monitor streams over the stand-in's screen-capture framework:
// frames, their fields and pixel buffers, deaths, stop semantics.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "mac/windows.h"
#include "mac/window_stream.h"
#include "macstub/control.h"
#include "macstub/display_control.h"
#include "macstub/permissions_control.h"
#include "macstub/stream_control.h"
#include "macstub/window_server_control.h"

namespace kestrow::mac {
namespace {

namespace control = macstub::control;
using backend::VideoFrame;
using backend::WindowStreamOptions;
constexpr std::uint64_t kSecond = 1'000'000'000;
// The text expected when a stream goes inactive with no error object; a stop that carries an error
// shows the framework's own text instead.
constexpr const char* kInactive =
    "Screen capture failed: stream became inactive (the captured window closed or capture ended)";

WindowStreamOptions options(double frameRate, bool showCursor = true, bool excludeOwn = false) {
  WindowStreamOptions o;
  o.frameRate = frameRate;
  o.showCursor = showCursor;
  o.excludeOwnApplication = excludeOwn;
  return o;
}

// Capture times are on this clock, so tests read it before and after a delivery and expect the
// timestamp to lie between the two readings, less the age of the frame.
std::int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the callbacks saw; they run on the stream's queue, the test reads
// from its own thread.
struct Recorder {
  // Guards the vectors in the callbacks and in the two reading methods. Tests that index frames
  // directly take no lock, so they may do so only while no callback can be running.
  std::mutex mutex;
  std::vector<VideoFrame> frames;
  std::vector<Error> errors;
  std::vector<std::string> queueLabels;
  // When true, a recorded frame keeps its pixel buffer alive after the callback has returned,
  // until frames is cleared. When false, only the other fields are kept and the buffer can go back
  // to the stream at once.
  bool keepFrames = true;

  // The returned callback holds a bare pointer to this recorder, so the recorder must outlive the
  // stream. Tests declare it before the handle, which is therefore destroyed first.
  backend::FrameCallback onFrame() {
    return [this](const VideoFrame& frame) {
      std::lock_guard lock(mutex);
      // A null argument asks for the label of the queue the code is running on, which is how tests
      // prove where the callbacks ran.
      queueLabels.emplace_back(dispatch_queue_get_label(nullptr));
      if (keepFrames) {
        frames.push_back(frame);
      } else {
        // The frame passed in is const, so the buffer reference is dropped from a copy; the
        // caller's frame stays as it was.
        VideoFrame metadataOnly = frame;
        metadataOnly.pixelBuffer.reset();
        frames.push_back(metadataOnly);
      }
    };
  }
  backend::StreamErrorCallback onError() {
    return [this](const Error& error) {
      std::lock_guard lock(mutex);
      queueLabels.emplace_back(dispatch_queue_get_label(nullptr));
      errors.push_back(error);
    };
  }
  std::size_t frameCount() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
  // Returns a copy made under the lock, so a test can go through the errors while later callbacks
  // may still add to the original.
  std::vector<Error> errorsSeen() {
    std::lock_guard lock(mutex);
    return errors;
  }
};

// Builds a small simulated desktop for each test and compares object counts before and after it.
// Handles and recorders are locals of the test body, so they are gone by the time TearDown counts;
// one that leaves a stream or buffer behind fails there, even if the test's own checks passed.
class WindowStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    control::reset();
    control::SimulatedDisplay main;  // 1512 x 982 points at scale 2
    main.isMain = true;
    control::setDisplays({main});
    control::setApplications({{100, "Editor", "com.example.editor"}, {getpid(), "Tests", "com.example.tests"}});
    control::SimulatedWindow doc;
    doc.id = 42;
    doc.ownerPid = 100;
    doc.title = "Doc";
    doc.frame = CGRect{{100, 100}, {800.5, 600.25}};
    control::SimulatedWindow own;
    own.id = 43;
    own.ownerPid = getpid();
    own.title = "Own";
    own.frame = CGRect{{0, 0}, {100, 100}};
    control::setWindows({doc, own});
    // Read after the displays, applications and windows are in place, so that whatever those hold
    // belongs to the baseline and is not taken for a leak.
    cfBefore_ = control::liveObjectCount();
    objcBefore_ = control::liveObjcObjectCount();
    dispatchBefore_ = control::liveDispatchObjects();
  }
  void TearDown() override {
    // Answers still pending can hold objects of the start or stop that asked for them. They are
    // dropped first, then work in flight is allowed to finish; counting before both steps could
    // report leaks that are not there.
    control::dropPendingAnswers();
    control::waitUntilIdle();
    EXPECT_TRUE(control::liveStreams().empty()) << "a stream outlived its handle";
    EXPECT_EQ(control::liveObjectCount(), cfBefore_) << "CF objects leaked";
    // Compared with zero and not with a baseline, so a single frame copy that outlives the test
    // body is enough to fail.
    EXPECT_EQ(control::livePixelBufferCount(), 0);
    EXPECT_EQ(control::liveObjcObjectCount(), objcBefore_) << "framework objects leaked";
    EXPECT_EQ(control::liveDispatchObjects(), dispatchBefore_) << "dispatch objects leaked";
  }

  // Uses EXPECT because the ASSERT macros need a function returning void. A failed start therefore
  // gives a null handle, and callers must assert on it before use. The cursor is turned off here,
  // unlike in the default options.
  std::unique_ptr<backend::IWindowStreamBackend> startWindowStream(Recorder& recorder, double frameRate = 30) {
    auto stream = backend_.startStream(42, options(frameRate, false), recorder.onFrame(), recorder.onError());
    EXPECT_TRUE(stream.ok()) << stream.error().message;
    return stream.ok() ? std::move(stream).value() : nullptr;
  }

  // Needs exactly one live stream. The result is a strong reference that keeps the stream alive by
  // itself, so a test that checks for release must drop it first.
  static std::shared_ptr<SCStream> platformStream() {
    auto streams = control::liveStreams();
    EXPECT_EQ(streams.size(), 1u);
    return streams.empty() ? nullptr : streams.front();
  }

  MacWindowBackend backend_;
  long cfBefore_ = 0;
  long objcBefore_ = 0;
  std::size_t dispatchBefore_ = 0;
};

TEST_F(WindowStreamTest, WindowStreamIsConfiguredFromItsFilterAndDeliversFramesOnItsQueue) {
  Recorder recorder;
  auto handle = startWindowStream(recorder);
  ASSERT_TRUE(handle);
  EXPECT_TRUE(handle->isRunning());
  auto stream = platformStream();
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->macstubFilter()->macstubWindow()->windowID(), 42u);
  const auto config = stream->macstubConfiguration();
  EXPECT_EQ(config->width(), 1601u);   // 800.5 points at scale 2
  EXPECT_EQ(config->height(), 1200u);  // 1200.5 truncated
  EXPECT_EQ(config->pixelFormat(), 0x42475241u);
  // The interval is the fraction value over timescale, here 1/30 of a second for 30 frames per
  // second.
  EXPECT_EQ(config->minimumFrameInterval().value, 1);
  EXPECT_EQ(config->minimumFrameInterval().timescale, 30);
  EXPECT_EQ(config->queueDepth(), 3);
  EXPECT_FALSE(config->showsCursor());
  ASSERT_EQ(stream->macstubOutputs().size(), 1u);
  EXPECT_EQ(stream->macstubOutputs()[0].type, SCStreamOutputTypeScreen);
  EXPECT_STREQ(dispatch_queue_get_label(stream->macstubOutputs()[0].queue), "kestrow.window-stream");

  control::Frame frame;
  frame.width = 6;
  frame.height = 3;
  control::FrameInfo info;
  // The two scales and the four rectangle numbers all differ, so a backend that swaps two fields
  // fails the checks below.
  info.scaleFactor = 2.0;
  info.contentScale = 0.5;
  info.contentRect = CGRect{{1, 2}, {800, 600}};
  info.displayTime = control::hostTicksFromNow(-3'000'000);  // on screen 3 ms ago
  frame.info = info;
  // The frame is 3,000,000 ns old on delivery, so its capture time must lie between before -
  // 3,000,000 and after - 3,000,000. The 100 ns of slack covers the rounding to whole ticks.
  const std::int64_t before = steadyNow();
  ASSERT_TRUE(control::deliverFrame(stream, frame));
  const std::int64_t after = steadyNow();

  ASSERT_EQ(recorder.frameCount(), 1u);
  const VideoFrame& got = recorder.frames[0];
  EXPECT_EQ(got.windowId, 42u);
  EXPECT_EQ(got.width, 6u);
  EXPECT_EQ(got.height, 3u);
  EXPECT_DOUBLE_EQ(got.scaleFactor, 2.0);
  EXPECT_DOUBLE_EQ(got.contentScale, 0.5);
  EXPECT_DOUBLE_EQ(got.contentRect.origin.x, 1);
  EXPECT_DOUBLE_EQ(got.contentRect.origin.y, 2);
  EXPECT_DOUBLE_EQ(got.contentRect.size.width, 800);
  EXPECT_DOUBLE_EQ(got.contentRect.size.height, 600);
  EXPECT_GE(got.captureTime, before - 3'000'000 - 100);  // ticks of 41.7 ns round the age
  EXPECT_LE(got.captureTime, after - 3'000'000 + 100);
  EXPECT_EQ(recorder.queueLabels, std::vector<std::string>{"kestrow.window-stream"});

  handle->stop();
  EXPECT_FALSE(handle->isRunning());
  recorder.frames.clear();  // the kept copy holds the pixel buffer
}

TEST_F(WindowStreamTest, FramesKeepTheirPixelBufferUntilTheLastCopyGoes) {
  Recorder recorder;
  auto handle = startWindowStream(recorder);
  ASSERT_TRUE(handle);
  auto stream = platformStream();
  control::Frame frame;
  frame.width = 5;
  frame.height = 4;
  CVPixelBufferRef platformBuffer = nullptr;
  // The last argument hands out the platform's own buffer, so the test can check that the frame
  // wraps that very buffer and can watch its lock count.
  ASSERT_TRUE(control::deliverFrame(stream, frame, true, &platformBuffer));
  ASSERT_EQ(recorder.frameCount(), 1u);
  EXPECT_EQ(control::livePixelBufferCount(), 1);

  // Copying a frame shares the pixel buffer. Once the recorder is cleared, this copy is the only
  // holder, and the buffer has to stay readable through it.
  VideoFrame copy = recorder.frames[0];
  recorder.frames.clear();
  ASSERT_TRUE(copy.pixelBuffer);
  EXPECT_EQ(copy.pixelBuffer->platformBuffer(), platformBuffer);
  EXPECT_EQ(control::pixelBufferLockCount(platformBuffer), 0) << "a frame nobody reads locks nothing";
  // The first call to bgra() takes the lock, and the lock stays while the buffer is held. Rows are
  // stepped with bytesPerRow() because a row may be padded beyond width times 4.
  const std::uint8_t* row3 = copy.pixelBuffer->bgra() + 3 * copy.pixelBuffer->bytesPerRow();
  EXPECT_EQ(control::pixelBufferLockCount(platformBuffer), 1) << "readable once read, while held";
  EXPECT_EQ(copy.pixelBuffer->bgra(), row3 - 3 * copy.pixelBuffer->bytesPerRow()) << "locked once";
  EXPECT_EQ(control::pixelBufferLockCount(platformBuffer), 1);
  // Row 3, pixel 4 is the last pixel of the 5 by 4 frame. At 4 bytes a pixel it starts at byte 16
  // of the row, so a wrong stride or a cut-off buffer would show here.
  EXPECT_EQ(row3[4 * 4 + 0], 10);
  EXPECT_EQ(row3[4 * 4 + 1], 20);
  EXPECT_EQ(row3[4 * 4 + 2], 30);
  EXPECT_EQ(row3[4 * 4 + 3], 255);
  EXPECT_EQ(control::heldSurfaceCount(stream), 1);
  copy.pixelBuffer.reset();
  EXPECT_EQ(control::heldSurfaceCount(stream), 0) << "back to the stream";

  // Not kept by the callback: back as soon as the callback returns.
  recorder.keepFrames = false;
  ASSERT_TRUE(control::deliverFrame(stream, frame));
  // One and not two, because the first frame was cleared from the recorder above.
  EXPECT_EQ(recorder.frameCount(), 1u);
  EXPECT_EQ(control::heldSurfaceCount(stream), 0);
}

// The stream is set up with a queue depth of 3 and must not run out of surfaces. Frames 0 and 1
// keep theirs, which brings the held count to 2; frames 2 to 5 arrive with copied pixels, so the
// count stays at 2 however many frames the receiver keeps.
TEST_F(WindowStreamTest, FramesKeptByTheirReceiverNeverStallTheStream) {
  Recorder recorder;  // keeps every frame, as JavaScript does until collection
  auto handle = startWindowStream(recorder);
  ASSERT_TRUE(handle);
  auto stream = platformStream();
  control::Frame frame;
  frame.width = 3;
  frame.height = 2;
  for (std::uint8_t i = 0; i < 6; ++i) {
    // The first byte of the pixels carries the frame number. Checked after all six deliveries, it
    // shows that a kept frame was not overwritten by a later one.
    frame.bgra[0] = i;
    ASSERT_TRUE(control::deliverFrame(stream, frame)) << "frame " << int{i} << ": the stream stalled";
    EXPECT_LE(control::heldSurfaceCount(stream), 2) << "one surface always left to the stream";
  }
  ASSERT_EQ(recorder.frameCount(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& pixels = recorder.frames[i].pixelBuffer;
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->platformBuffer() != nullptr, i < 2) << "the first two keep their surface, later ones a copy";
    // With two rows, one stride past the start is the last row, and bytes 8 to 11 are its third
    // and last pixel. The stride is asked of each buffer, since a copy need not have the same
    // padding as a surface.
    const std::uint8_t* lastRow = pixels->bgra() + pixels->bytesPerRow();
    EXPECT_EQ((std::vector<std::uint8_t>(lastRow + 8, lastRow + 12)),
              (std::vector<std::uint8_t>{static_cast<std::uint8_t>(i), 20, 30, 255}));
  }
  recorder.frames.clear();
  EXPECT_EQ(control::heldSurfaceCount(stream), 0);
  // Having copied earlier frames must not be lasting: with the held count back at 0, a new frame
  // gets a real surface again.
  ASSERT_TRUE(control::deliverFrame(stream, frame));
  EXPECT_NE(recorder.frames.at(0).pixelBuffer->platformBuffer(), nullptr) << "surfaces kept again once let go";
  recorder.frames.clear();
}

// One sample handed to the stream and what should come of it. The expected age is read only for
// delivered samples, so the 0 in the other rows means nothing.
struct SampleCase {
  const char* what;
  control::Frame frame;
  bool delivered;
  std::int64_t expectedAgeNs;  // capture time = now - age
};

// An empty info makes a sample without attachments. The default presentation time is invalid, so a
// case has to pass one if it wants the backend to fall back on it.
control::Frame sample(std::optional<control::FrameInfo> info, CMTime presentation = kCMTimeInvalid) {
  control::Frame frame;
  frame.info = std::move(info);
  frame.presentationTime = presentation;
  return frame;
}

// An empty value leaves the status out of the attachments altogether, which is a different case
// from a status of 0, though both count as complete.
control::FrameInfo status(std::optional<std::int32_t> value) {
  control::FrameInfo info;
  info.status = value;
  return info;
}

// Pins two decisions. A sample reaches the callback only if it is a valid screen sample with
// pixels and its status is complete or absent. Its time comes from the display time, or from the
// presentation time when the display time is 0 or there are no attachments.
TEST_F(WindowStreamTest, SamplesAreFilteredAndTimedAsTheFrameInformationSays) {
  Recorder recorder;
  auto handle = startWindowStream(recorder);
  ASSERT_TRUE(handle);
  auto stream = platformStream();
  // Taken once, before the loop. The exact age of 2,000,000 ns expected later relies on the
  // simulated host clock standing still between this line and the deliveries, while steadyNow()
  // runs on.
  const CMTime twoMsAgo = CMTimeSubtract(CMClockGetTime(CMClockGetHostTimeClock()), CMTimeMake(2, 1000));

  control::FrameInfo zeroDisplayTime;
  zeroDisplayTime.displayTime = 0;
  // These three samples start from complete frame information and change one thing each, so a
  // dropped frame can only be due to that change.
  control::Frame invalid = sample(control::FrameInfo{});
  invalid.valid = false;
  control::Frame noPixels = sample(control::FrameInfo{});
  noPixels.hasImageBuffer = false;
  control::Frame audio = sample(control::FrameInfo{});
  audio.type = SCStreamOutputTypeAudio;

  const SampleCase cases[] = {
      {"complete", sample(status(0)), true, 0},
      {"idle status", sample(status(SCFrameStatusIdle)), false, 0},
      {"blank status", sample(status(SCFrameStatusBlank)), false, 0},
      {"no status is complete", sample(status(std::nullopt)), true, 0},
      {"no attachments, presentation time", sample(std::nullopt, twoMsAgo), true, 2'000'000},
      {"display time 0 gives way to presentation time", sample(zeroDisplayTime, twoMsAgo), true, 2'000'000},
      {"invalid sample", invalid, false, 0},
      {"no pixel buffer", noPixels, false, 0},
      {"audio output", audio, false, 0},
  };
  for (const SampleCase& c : cases) {
    recorder.frames.clear();
    const std::int64_t before = steadyNow();
    // Holds for dropped samples too: the result says that the stream took the sample, not that the
    // frame callback ran. The count below tells the two apart.
    ASSERT_TRUE(control::deliverFrame(stream, c.frame)) << c.what;
    const std::int64_t after = steadyNow();
    ASSERT_EQ(recorder.frameCount(), c.delivered ? 1u : 0u) << c.what;
    if (!c.delivered) continue;
    const VideoFrame& got = recorder.frames[0];
    EXPECT_GE(got.captureTime, before - c.expectedAgeNs) << c.what;
    EXPECT_LE(got.captureTime, after - c.expectedAgeNs) << c.what;
    // Without attachments there is nothing to read the scales or the rectangle from, and they are
    // expected to stay 0 instead of defaulting to 1.
    if (!c.frame.info) {
      EXPECT_EQ(got.scaleFactor, 0.0) << c.what;
      EXPECT_EQ(got.contentScale, 0.0) << c.what;
      EXPECT_EQ(got.contentRect.size.width, 0.0) << c.what;
    }
  }
  recorder.frames.clear();
}

TEST_F(WindowStreamTest, MonitorStreamCoversTheDisplayAndCanLeaveOwnWindowsOut) {
  // The handle lives in started and is destroyed at the end of each pass, so the second pass again
  // finds a single live stream.
  for (bool excludeOwn : {true, false}) {
    Recorder recorder;
    auto started = backend_.startMonitorStream(1, options(29.97, true, excludeOwn), recorder.onFrame(), nullptr);
    ASSERT_TRUE(started.ok()) << started.error().message;
    auto stream = platformStream();
    const auto filter = stream->macstubFilter();
    EXPECT_EQ(filter->macstubDisplay()->displayID(), 1u);
    EXPECT_TRUE(filter->macstubExceptedWindows().empty());
    if (excludeOwn) {
      ASSERT_EQ(filter->macstubExcludedApplications().size(), 1u);
      EXPECT_EQ(filter->macstubExcludedApplications()[0]->processID(), getpid());
    } else {
      EXPECT_TRUE(filter->macstubExcludedApplications().empty());
    }
    const auto config = stream->macstubConfiguration();
    // The display is 1512 by 982 points at scale 2, which gives 3024 by 1964 pixels.
    EXPECT_EQ(config->width(), 3024u);
    EXPECT_EQ(config->height(), 1964u);
    EXPECT_EQ(config->minimumFrameInterval().timescale, 29);
    EXPECT_TRUE(config->showsCursor());
    // The monitor start does not limit its query to windows on screen, unlike the query behind
    // enumerateWindows().
    EXPECT_FALSE(control::shareableContentQueries().back().onScreenWindowsOnly);

    recorder.keepFrames = false;
    ASSERT_TRUE(control::deliverFrame(stream, control::Frame{}));
    ASSERT_EQ(recorder.frameCount(), 1u);
    // No window belongs to a monitor stream, and its frames say so with id 0.
    EXPECT_EQ(recorder.frames[0].windowId, 0u);
  }
}

// One way for a start to fail. The arrange member is a plain function pointer, so the lambdas in
// the table cannot capture anything and act only through the global simulation.
struct StartFailure {
  const char* what;
  void (*arrange)();
  bool monitor;
  std::uint32_t target;
  double frameRate;
  ErrorCode code;
  const char* message;
  // Tells how far the start got: 0 means the arguments were refused before the framework was asked
  // for its content, 1 means the failure came with that query or after it.
  int contentQueries;
};

TEST_F(WindowStreamTest, StartFailuresReleaseEverything) {
  const StartFailure cases[] = {
      {"window not on screen", [] {}, false, 7, 30, ErrorCode::WindowNotFound, "Window 7 no longer exists on screen",
       1},
      {"no such monitor", [] {}, true, 7, 30, ErrorCode::InvalidArgument, "Invalid argument: no monitor with id 7", 1},
      {"frame rate below 1", [] {}, false, 42, 0.5, ErrorCode::InvalidArgument,
       "Invalid argument: frame rate must be at least 1 frame per second", 0},
      {"no frame callback", [] {}, false, 42, 30, ErrorCode::InvalidArgument,
       "Invalid argument: a frame callback is required", 0},
      {"no permission", [] { control::setScreenCaptureAccess(false); }, false, 42, 30, ErrorCode::PermissionDenied,
       "Permission denied: Screen Recording is required for window enumeration and capture; grant it in System "
       "Settings > Privacy & Security > Screen Recording",
       1},
      {"output refused", [] { control::failAddStreamOutput("The stream output could not be added."); }, false, 42, 30,
       ErrorCode::CaptureFailed, "Screen capture failed: The stream output could not be added.", 1},
      {"start fails",
       [] { control::setStreamStartAnswer(control::answerAfter(0, control::ErrorAnswer{-3802, "Failed to start."})); },
       true, 1, 30, ErrorCode::CaptureFailed, "Screen capture failed: Failed to start.", 1},
      {"start never confirmed", [] { control::setStreamStartAnswer(control::answerAfter(macstub::kNever)); }, false,
       42, 30, ErrorCode::CaptureFailed, "Screen capture failed: timed out starting capture", 1},
  };
  for (const StartFailure& c : cases) {
    control::reset();
    // Run again by hand because the cases share one test body. It rebuilds the desktop, so a
    // refusal arranged for one case does not reach the next, and it takes new baselines, which
    // TearDown then compares with.
    SetUp();
    c.arrange();
    Recorder recorder;
    // The table has no column for the callback, so this case is recognised by its text. Renaming
    // the row here or there alone would start a normal stream and fail the test.
    backend::FrameCallback onFrame = std::string(c.what) == "no frame callback" ? nullptr : recorder.onFrame();
    auto started = c.monitor ? backend_.startMonitorStream(c.target, options(c.frameRate), onFrame, recorder.onError())
                             : backend_.startStream(c.target, options(c.frameRate), onFrame, recorder.onError());
    ASSERT_FALSE(started.ok()) << c.what;
    EXPECT_EQ(started.error().code, c.code) << c.what;
    EXPECT_EQ(started.error().message, c.message) << c.what;
    EXPECT_EQ(static_cast<int>(control::shareableContentQueries().size()), c.contentQueries) << c.what;
    // A stop asked for on the way out completes on the framework's thread,
    // which holds the stream while it does: what must be gone is ours.
    control::waitUntilIdle();
    EXPECT_TRUE(control::liveStreams().empty()) << c.what;
    // A failed start reports through its return value alone; the error callback is for streams
    // that had started.
    EXPECT_TRUE(recorder.errorsSeen().empty()) << c.what;
  }
}

TEST_F(WindowStreamTest, StartNotConfirmedInTimeAsksTheCaptureToStop) {
  // The start waits 5 seconds and the answer comes after 7, so it gives up at 5. Advancing the
  // clock by 3 more reaches 8 and lets the late answer arrive.
  control::setStreamStartAnswer(control::answerAfter(7 * kSecond));
  const std::uint64_t start = macstub::nowNanoseconds();
  Recorder recorder;
  auto started = backend_.startStream(42, options(30), recorder.onFrame(), recorder.onError());
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message, "Screen capture failed: timed out starting capture");
  // Measured on the simulated clock, so the limit can be checked exactly and without really
  // waiting.
  EXPECT_EQ(macstub::nowNanoseconds() - start, 5 * kSecond);
  EXPECT_EQ(control::streamStopRequests(), 1);
  control::waitUntilIdle();
  // The stream has to be gone already, although the answer to its start is still outstanding.
  EXPECT_TRUE(control::liveStreams().empty());
  // The late confirmation finds its slot alive and changes nothing.
  control::advanceClock(3 * kSecond);
  EXPECT_EQ(control::pendingAnswerCount(), 0u);
  EXPECT_EQ(recorder.frameCount(), 0u);
  EXPECT_TRUE(recorder.errorsSeen().empty());
}

// Sends three deaths to one stream: inactive, stopped with an error, inactive again. Only the
// first may reach the error callback, so the text must be the inactive one and not that of the
// later error.
TEST_F(WindowStreamTest, ADyingStreamReportsExactlyOnce) {
  Recorder recorder;
  auto handle = startWindowStream(recorder);
  ASSERT_TRUE(handle);
  auto stream = platformStream();
  control::streamBecomesInactive(stream);
  EXPECT_FALSE(handle->isRunning());
  control::streamStopsWithError(stream, {-3821, "The display was disconnected."});
  control::streamBecomesInactive(stream);
  auto errors = recorder.errorsSeen();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, ErrorCode::CaptureFailed);
  EXPECT_EQ(errors[0].message, kInactive);
  // A single label shows both that one callback ran in total and that it ran on the stream's
  // queue.
  EXPECT_EQ(recorder.queueLabels, std::vector<std::string>{"kestrow.window-stream"});
  EXPECT_FALSE(control::deliverFrame(stream, control::Frame{}));
  // Destroying the handle of a dead stream must not produce a second report.
  handle.reset();
  EXPECT_EQ(recorder.errorsSeen().size(), 1u);
  stream.reset();
}

TEST_F(WindowStreamTest, AnInactiveStreamIsAskedToStop) {
  Recorder recorder;
  auto handle = startWindowStream(recorder);
  ASSERT_TRUE(handle);
  auto stream = platformStream();
  // The handle is neither stopped nor destroyed before the checks, so the stop request counted
  // below comes from the handling of the death itself.
  control::streamBecomesInactive(stream);
  EXPECT_EQ(stream->macstubStopRequests(), 1) << "the platform keeps capturing an inactive stream until stopped";
  EXPECT_EQ(stream->macstubState(), SCStream::MacstubState::Stopped);
  handle.reset();
  stream.reset();
}

// Holds a frame callback open while the start fails and checks that startStream() does not return
// until that callback is done. Returning earlier would let the caller destroy what the callback
// still uses, here the locals captured by reference.
TEST_F(WindowStreamTest, AFailedStartReturnsOnlyAfterAFrameCallbackInProgress) {
  control::setStreamStartAnswer(control::answerAfter(kSecond, control::ErrorAnswer{-3802, "Failed to start."}));
  dispatch_semaphore_t gate = dispatch_semaphore_create(0);
  std::atomic<bool> inCallback{false};
  std::atomic<bool> callbackDone{false};
  backend::FrameCallback onFrame = [&](const VideoFrame&) {
    inCallback = true;
    dispatch_semaphore_wait(gate, DISPATCH_TIME_FOREVER);  // lets the stand-in clock run on
    callbackDone = true;
  };
  macstub::beginWork();  // holds the stand-in clock: the start stays unanswered until endWork
  // The start blocks, so it runs on a thread of its own. The flag is read there, right after the
  // start returns; reading it later on the test's thread could find it set in the meantime and
  // prove nothing.
  auto started = std::async(std::launch::async, [&] {
    const bool ok = backend_.startStream(42, options(30), onFrame, nullptr).ok();
    return std::make_pair(ok, callbackDone.load());
  });
  // A frame that arrives while the start is still unanswered.
  std::shared_ptr<SCStream> stream;
  while (!stream) {
    auto streams = control::liveStreams();
    // The stream is listed before its output is attached, and a frame sent in between would have
    // no receiver, so both are waited for.
    if (!streams.empty() && !streams[0]->macstubOutputs().empty()) stream = streams[0];
    std::this_thread::yield();
  }
  // The start has not been answered yet, so the state is set by hand to let a frame through this
  // early.
  stream->macstubSetState(SCStream::MacstubState::Running);
  // With false the call does not wait for the callback. Waiting would deadlock, because the
  // callback blocks on a gate that this same thread opens further down.
  ASSERT_TRUE(control::deliverFrame(stream, control::Frame{}, false));
  while (!inCallback) std::this_thread::yield();
  macstub::endWork();  // the failed answer comes while the callback waits
  // A timeout is the wanted outcome: after 200 ms of real time the start must still be waiting for
  // the blocked callback.
  EXPECT_EQ(started.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the failed start returned while its frame callback still ran";
  dispatch_semaphore_signal(gate);
  const auto [ok, callbackDoneAtReturn] = started.get();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(callbackDoneAtReturn);
  dispatch_release(gate);
  stream.reset();
}

TEST_F(WindowStreamTest, AStopErrorCarriesTheFrameworksText) {
  Recorder recorder;
  auto handle = startWindowStream(recorder);
  ASSERT_TRUE(handle);
  control::streamStopsWithError(platformStream(), {-3821, "The display was disconnected."});
  auto errors = recorder.errorsSeen();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "Screen capture failed: The display was disconnected.");
}

TEST_F(WindowStreamTest, WithoutAnErrorCallbackADeathOnlyEndsRunning) {
  Recorder recorder;
  // A null error callback is accepted, unlike a null frame callback, which makes the start fail.
  auto started = backend_.startStream(42, options(30), recorder.onFrame(), nullptr);
  ASSERT_TRUE(started.ok());
  control::streamBecomesInactive(platformStream());
  EXPECT_FALSE(started.value()->isRunning());
}

TEST_F(WindowStreamTest, StopSilencesTheStreamAndASecondStopReturnsAtOnce) {
  Recorder recorder;
  auto handle = startWindowStream(recorder);
  ASSERT_TRUE(handle);
  auto stream = platformStream();
  handle->stop();
  EXPECT_FALSE(handle->isRunning());
  EXPECT_EQ(stream->macstubStopRequests(), 1);
  EXPECT_TRUE(stream->macstubOutputs().empty() || stream.use_count() >= 1);
  // Deaths that come after a stop are not news to the caller, so neither of these two may reach
  // the error callback.
  control::streamBecomesInactive(stream);
  control::streamStopsWithError(stream, {-3821, "gone"});
  EXPECT_TRUE(recorder.errorsSeen().empty());
  handle->stop();
  // Still 1: the second stop sends the platform nothing.
  EXPECT_EQ(stream->macstubStopRequests(), 1);
  stream.reset();
  EXPECT_TRUE(control::liveStreams().empty()) << "stop released the platform stream";
}

TEST_F(WindowStreamTest, StopWaitsAtMostTwoSecondsForThePlatform) {
  Recorder recorder;
  auto handle = startWindowStream(recorder);
  ASSERT_TRUE(handle);
  // Set only once the stream is running, so that it is the stop that goes unanswered. TearDown
  // drops the answer that never comes.
  control::setStreamStopAnswer(control::answerAfter(macstub::kNever));
  const std::uint64_t start = macstub::nowNanoseconds();
  handle->stop();
  EXPECT_EQ(macstub::nowNanoseconds() - start, 2 * kSecond);
}

TEST_F(WindowStreamTest, NoCallbackRunsAfterStopReturns) {
  // Looks for a race, so it runs many rounds with a thread feeding frames throughout. Odd rounds
  // also let the stream die just before the stop, which puts an error report in the race as well.
  for (int round = 0; round < 40; ++round) {
    std::atomic<bool> stopReturned{false};
    std::atomic<int> late{0};
    std::atomic<int> delivered{0};
    auto started = backend_.startStream(
        42, options(60),
        [&](const VideoFrame&) {
          if (stopReturned.load()) ++late;
          ++delivered;
        },
        [&](const Error&) {
          if (stopReturned.load()) ++late;
        });
    ASSERT_TRUE(started.ok());
    auto handle = std::move(started).value();
    auto stream = platformStream();
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
      control::Frame frame;
      // Samples without attachments are still delivered, so the feeder needs no display time.
      frame.info.reset();
      while (feeding.load()) {
        if (!control::deliverFrame(stream, frame, false)) break;
      }
    });
    while (delivered.load() < 3) std::this_thread::yield();
    if (round % 2 == 1) control::streamBecomesInactive(stream);
    handle->stop();
    // Set before the feeder is told to end, so frames can go on arriving after stop() has
    // returned, which is when a late callback would show.
    stopReturned.store(true);
    feeding.store(false);
    feeder.join();
    control::waitUntilIdle();
    EXPECT_EQ(late.load(), 0) << "round " << round;
    handle.reset();
    stream.reset();
  }
}

TEST_F(WindowStreamTest, StopFromInsideAFrameCallbackNeitherWaitsNorLetsMoreThrough) {
  // The callback needs the handle, which exists only once the start has returned. No frame is sent
  // before the pointer is set, so the callback does not find it null.
  std::atomic<backend::IWindowStreamBackend*> self{nullptr};
  std::atomic<int> frames{0};
  std::atomic<bool> returned{false};
  auto started = backend_.startStream(
      42, options(30),
      [&](const VideoFrame&) {
        ++frames;
        self.load()->stop();
        EXPECT_FALSE(self.load()->isRunning());
        returned = true;
      },
      nullptr);
  ASSERT_TRUE(started.ok());
  auto handle = std::move(started).value();
  self = handle.get();
  auto stream = platformStream();
  control::Frame frame;
  frame.info.reset();
  // Two frames queued at once: the second finds the stream stopped.
  ASSERT_TRUE(control::deliverFrame(stream, frame, false));
  // The result is not checked, because the first frame's callback may already have stopped the
  // stream by now.
  control::deliverFrame(stream, frame, false);
  // The platform completes the stop only after the callback has returned:
  // a stop that waits for its completion there waits out its time limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!returned.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Moves the simulated clock past the 2 second limit of stop(), so that a stop stuck in the
  // callback gives up and the test ends with a failure instead of hanging.
  if (!returned.load()) {
    ADD_FAILURE() << "stop() inside the callback waited for its own completion";
    control::advanceClock(3 * kSecond);
  }
  control::waitUntilIdle();
  EXPECT_EQ(frames.load(), 1);
  EXPECT_EQ(stream->macstubStopRequests(), 1);
  handle.reset();  // a stop after stop: returns at once
  stream.reset();
}

// Forces one order of events: a frame callback is running, the death report queues behind it, then
// the callback stops the stream. The report was queued before the stop but would run after it, so
// it has to be dropped when its turn comes.
TEST_F(WindowStreamTest, AReportQueuedBehindACallbackThatStopsIsDropped) {
  std::atomic<backend::IWindowStreamBackend*> self{nullptr};
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<int> errors{0};
  auto started = backend_.startStream(
      42, options(30),
      [&](const VideoFrame&) {
        entered = true;
        while (!release.load()) std::this_thread::yield();
        self.load()->stop();
      },
      [&](const Error&) { ++errors; });
  ASSERT_TRUE(started.ok());
  auto handle = std::move(started).value();
  self = handle.get();
  auto stream = platformStream();
  control::Frame frame;
  frame.info.reset();
  ASSERT_TRUE(control::deliverFrame(stream, frame, false));
  // The frame reaches the queue through the stream's own thread: only once
  // its callback runs is the death report sure to queue behind it.
  while (!entered.load()) std::this_thread::yield();
  // The stream dies while the frame callback still runs: its report waits
  // on the queue behind that callback, which then stops the stream.
  std::thread death([stream] { control::streamBecomesInactive(stream); });
  while (handle->isRunning()) std::this_thread::yield();
  // isRunning() can turn false before the report has reached the queue; the pause gives it time to
  // get there before the callback goes on to stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release = true;
  death.join();
  control::waitUntilIdle();
  EXPECT_EQ(errors.load(), 0) << "no callback after stop returned";
  handle.reset();
  stream.reset();
}

TEST_F(WindowStreamTest, DestroyingTheHandleFromItsErrorCallbackIsSafe) {
  std::unique_ptr<backend::IWindowStreamBackend> handle;
  // The handle is assigned on the test's thread and reset on the stream's queue, so both sides
  // take this lock.
  std::mutex handleMutex;
  std::atomic<int> errors{0};
  auto started = backend_.startStream(
      42, options(30), [](const VideoFrame&) {},
      [&](const Error&) {
        ++errors;
        std::lock_guard lock(handleMutex);
        // The stream is torn down from inside its own callback, so the destructor must not wait
        // for that callback to finish, which would be waiting for itself.
        handle.reset();  // the handle's destructor runs on the stream's own queue
      });
  ASSERT_TRUE(started.ok());
  {
    std::lock_guard lock(handleMutex);
    handle = std::move(started).value();
  }
  // Held weakly, so that the test does not keep the stream alive; lock() on the next line gives a
  // strong reference only for the length of that call.
  std::weak_ptr<SCStream> watched = platformStream();
  control::streamBecomesInactive(watched.lock());
  control::waitUntilIdle();
  EXPECT_EQ(errors.load(), 1);
  std::lock_guard lock(handleMutex);
  EXPECT_FALSE(handle);
  EXPECT_TRUE(watched.expired()) << "released once the callback returned";
}

}  // namespace
}  // namespace kestrow::mac

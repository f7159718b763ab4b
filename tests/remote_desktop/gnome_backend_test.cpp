// The GNOME backend under headless mutter (scripts/with-mutter.sh), seen by a
// GTK3 window under GDK_BACKEND=wayland: what it was typed, where it was
// clicked, what it painted.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/session.h"
#include "gtk_observer.h"
#include "remote_desktop/remote_desktop.h"

namespace kestrow::testing {
namespace {

// These cases drive a live session through the public Session interface and check its effects in a
// separate GTK process that reports text lines. The fixture opens a new session for each case
// after the shared observer has been cleared. Input calls return before the window has its events,
// so checks wait with observer().text() or sees(), while seen() only returns lines already
// collected and needs a waiting call before it. Cases that need another backend, a default choice
// or a second process close the fixture's session first.
SessionOptions gnome(std::uint8_t backend = remote_desktop::kGnomeBackend) {
  SessionOptions options;
  options.linuxBackend = backend;
  return options;
}

class GnomeBackend : public ObservedTest {
 protected:
  // A fatal assertion in the base SetUp only returns from that function, so HasFatalFailure() is
  // what stops a session from being opened without an observer. A fatal failure here makes
  // GoogleTest skip the case body, so the bodies can use session_ without a null check.
  void SetUp() override {
    ObservedTest::SetUp();
    if (HasFatalFailure()) return;
    auto created = Session::create(gnome());
    ASSERT_TRUE(created.ok()) << created.error().message;
    session_ = std::move(created).value();
  }

  std::unique_ptr<Session> session_;
};

// Builds the JSON string the observer is expected to print, quotes included. Only line breaks,
// quotes and backslashes are escaped, so test texts must hold no other control characters; bytes
// above ASCII pass through as UTF-8.
std::string json(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out + "\"";
}

TEST_F(GnomeBackend, TypesTheLayoutsCharactersAndKeysMeanWhatTheLayoutMakesOfThem) {
  const std::string text = "Hello, World! 5% $ ~`|{}<>?\nnext line";
  ASSERT_TRUE(session_->keyboard().typeText(text).ok());
  EXPECT_EQ(observer().text(json(text)), json(text));
  // Shortcuts on physical keys after the text: select all, then delete.
  ASSERT_TRUE(session_->keyboard().tap(Key::A, Modifiers::Control).ok());
  ASSERT_TRUE(session_->keyboard().tap(Key::Backspace, Modifiers::None).ok());
  // An exact "q" also proves that the shortcut and Backspace emptied the view, since leftover text
  // would stand before it.
  ASSERT_TRUE(session_->keyboard().typeText("q").ok());
  EXPECT_EQ(observer().text(json("q")), json("q"));
  // The physical key A with Shift held gives what the layout puts there.
  ASSERT_TRUE(session_->keyboard().tap(Key::A, Modifiers::Shift).ok());
  EXPECT_EQ(observer().text(json("qA")), json("qA"));
}

TEST_F(GnomeBackend, RefusesATextWithCharactersOffTheLayoutBeforeTypingAnyOfIt) {
  auto refused = session_->keyboard().typeText("abc \xD0\xB6 x \xF0\x9F\x98\x80 \xD0\xB6");  // ж, 😀
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::UnmappableInput);
  EXPECT_EQ(refused.error().message,
            "Cannot map input: the keyboard layout \"English (US)\" cannot type U+0436 '\xD0\xB6', U+1F600 "
            "'\xF0\x9F\x98\x80'");
  // The view must hold exactly "ok": had the refused call typed its leading "abc ", that would
  // show up here.
  ASSERT_TRUE(session_->keyboard().typeText("ok").ok());
  EXPECT_EQ(observer().text(json("ok")), json("ok"));
}

TEST_F(GnomeBackend, UnicodeEntryTypesWhatTheLayoutCannotWhenAskedFor) {
  session_.reset();
  auto created = Session::create(gnome(remote_desktop::kGnomeUnicodeEntryBackend));
  ASSERT_TRUE(created.ok()) << created.error().message;
  EXPECT_TRUE(created.value()->capabilities().canTypeUnicode);
  // The characters take one to four bytes in UTF-8, and the plain letters at both ends check that
  // ordinary typing works before and after the special entries.
  const std::string text = "a\xD0\xB6\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80z";  // aжé €😀z
  ASSERT_TRUE(created.value()->keyboard().typeText(text).ok());
  EXPECT_EQ(observer().text(json(text)), json(text));
}

TEST_F(GnomeBackend, PointerClicksWhereItWasPlacedAndScrolls) {
  Mouse& mouse = session_->mouse();
  ASSERT_TRUE(mouse.move({640, 480}).ok());
  ASSERT_TRUE(mouse.click(MouseButton::Left).ok());
  ASSERT_TRUE(mouse.move({5000, -20}).ok());  // off the monitor: its nearest edge
  ASSERT_TRUE(mouse.click(MouseButton::Right).ok());
  // The relative move starts from the clamped point: 1919 - 19 = 1900 and 0 + 30 = 30. Counting
  // from the requested 5000, -20 would end at the right edge instead.
  ASSERT_TRUE(mouse.moveBy(-19, 30).ok());
  ASSERT_TRUE(mouse.click(MouseButton::Middle).ok());
  auto position = mouse.position();
  ASSERT_TRUE(position.ok());
  EXPECT_NEAR(position->x, 1900, 1.0);
  EXPECT_NEAR(position->y, 30, 1.0);
  ASSERT_TRUE(mouse.scroll({0, 2, ScrollUnit::Line}).ok());    // up, two steps
  ASSERT_TRUE(mouse.scroll({-1, 0, ScrollUnit::Line}).ok());   // left
  ASSERT_TRUE(mouse.scroll({0, -20, ScrollUnit::Pixel}).ok());  // down, smoothly: GTK counts 10 pixels a step
  // Waiting for the last scroll comes first, because the seen() calls below do not read from the
  // observer and would miss lines still on their way.
  EXPECT_TRUE(observer().sees("scroll smooth 0 2"));
  EXPECT_EQ(observer().seen("button"),
            (std::vector<std::string>{"button 1 640 480 1", "button 3 1919 0 1", "button 2 1900 30 1"}));
  // seen() merges equal neighbours, so the two "scroll up" lines stay apart only because a smooth
  // line lies between them. The smooth lines must therefore be dropped after seen() has run, not
  // before.
  std::vector<std::string> discrete;
  for (const std::string& l : observer().seen("scroll")) {
    if (l.rfind("scroll smooth", 0) != 0) discrete.push_back(l);
  }
  EXPECT_EQ(discrete, (std::vector<std::string>{"scroll up 0 0", "scroll up 0 0", "scroll left 0 0"}));
}

TEST_F(GnomeBackend, CapturesWhatTheWindowPainted) {
  ASSERT_TRUE(observer().paint(200, 30, 90));
  auto shot = session_->screen().capture({{600, 400}, {50, 40}});
  ASSERT_TRUE(shot.ok()) << shot.error().message;
  ASSERT_EQ(shot->width, 50);
  // The fatal assertion ends the case at the first wrong pixel instead of reporting up to 2000 of
  // them.
  for (const Rgba& p : shot->pixels) {
    ASSERT_EQ((std::array<int, 4>{p.r, p.g, p.b, p.a}), (std::array<int, 4>{200, 30, 90, 255}));
  }
  // The kept stream follows the screen: a change shows within a few frames.
  ASSERT_TRUE(observer().paint(10, 220, 40));
  std::array<int, 3> seen{};
  // At most 100 reads with 10 ms pauses; the loop ends as soon as the new colour is read, and the
  // check after it decides.
  for (int i = 0; i < 100 && seen != std::array<int, 3>{10, 220, 40}; ++i) {
    auto pixel = session_->screen().pixel({1000, 900});
    ASSERT_TRUE(pixel.ok());
    seen = {pixel->r, pixel->g, pixel->b};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen, (std::array<int, 3>{10, 220, 40}));
  // A region partly off the monitor: what lies outside is transparent.
  auto edge = session_->screen().capture({{1910, 1070}, {20, 20}});
  ASSERT_TRUE(edge.ok());
  // The region starts at 1910, 1070 on a 1920 by 1080 monitor, so 5, 5 is screen point 1915, 1075
  // and inside, while 15, 15 is 1925, 1085 and outside.
  EXPECT_EQ(edge->at(5, 5)->g, 220);
  EXPECT_EQ(edge->at(5, 5)->a, 255);
  EXPECT_EQ(edge->at(15, 15)->a, 0);
}

TEST_F(GnomeBackend, ListsTheMonitorAndStreamsItsFrames) {
  auto monitors = session_->screen().monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error().message;
  ASSERT_EQ(monitors->size(), 1u);
  const Monitor& m = monitors->front();
  EXPECT_TRUE(m.isPrimary);
  EXPECT_EQ(m.id, 1u);
  EXPECT_EQ(m.physicalBounds.size.width, 1920);
  EXPECT_EQ(m.physicalBounds.size.height, 1080);
  EXPECT_EQ(m.logicalBounds.size.width, 1920.0);
  EXPECT_EQ(m.scaleFactor, 1.0);

  // The frame callback and the loop below share centres under this mutex. Both are declared before
  // the stream, so they outlive it even when an assertion leaves the case early.
  std::mutex mutex;
  std::vector<std::array<int, 3>> centres;
  backend::WindowStreamOptions options;
  options.frameRate = 30;
  auto stream = session_->windows()->startMonitorStream(
      m.id, options,
      [&](const backend::VideoFrame& frame) {
        // The centre pixel: row 540, column 960, four bytes a pixel. Rows are stepped by
        // bytesPerRow(), which may be larger than width times four.
        const std::uint8_t* p = frame.pixelBuffer->bgra() + 540 * frame.pixelBuffer->bytesPerRow() + 960 * 4;
        std::lock_guard lock(mutex);
        // The buffer is in BGRA order, so the bytes are swapped to compare with the red, green,
        // blue order of paint().
        centres.push_back({p[2], p[1], p[0]});
      },
      nullptr);
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  ASSERT_TRUE(observer().paint(120, 5, 250));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  bool shown = false;
  while (!shown && std::chrono::steady_clock::now() < deadline) {
    // The pause comes before the lock is taken, so the callback is not kept waiting while this
    // thread sleeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex);
    shown = !centres.empty() && centres.back() == std::array<int, 3>{120, 5, 250};
  }
  (*stream)->stop();
  EXPECT_TRUE(shown) << "no frame showed the new colour";
  EXPECT_FALSE((*stream)->isRunning());
  // The one monitor listed has id 1, so 7 names none and the call must fail instead of falling
  // back to another.
  EXPECT_EQ(session_->windows()->startMonitorStream(7, options, [](const backend::VideoFrame&) {}, nullptr)
                .error()
                .code,
            ErrorCode::MonitorNotFound);
}

TEST_F(GnomeBackend, WindowsAndRecordingAreRefusedAndSaidSo) {
  const Capabilities& caps = session_->capabilities();
  EXPECT_EQ(caps.backendName, "GNOME remote desktop (Mutter)");
  EXPECT_FALSE(caps.canEnumerateWindows);
  EXPECT_FALSE(caps.canCaptureWindows);
  EXPECT_FALSE(caps.canRecordEvents);
  EXPECT_FALSE(caps.canReadCursorPosition);
  EXPECT_FALSE(caps.canTypeUnicode);
  // The call must fail instead of returning an empty list, which a caller could take for a desktop
  // without windows.
  auto windows = session_->windows()->enumerateWindows();
  ASSERT_FALSE(windows.ok());
  EXPECT_EQ(windows.error().code, ErrorCode::Unsupported);
  EXPECT_NE(windows.error().message.find("offers other programs no window list"), std::string::npos);
  EXPECT_EQ(session_->windows()->activateApplicationForWindow(1).error().code, ErrorCode::Unsupported);
  auto recording = session_->eventTap().start([](const InputEvent&) {});
  EXPECT_EQ(recording.error().code, ErrorCode::Unsupported);
}

TEST_F(GnomeBackend, TheAutomaticChoiceOnAGnomeWaylandSessionIsThisBackend) {
  session_.reset();
  auto automatic = Session::create(SessionOptions{});
  ASSERT_TRUE(automatic.ok()) << automatic.error().message;
  EXPECT_EQ(automatic.value()->capabilities().backendName, "GNOME remote desktop (Mutter)");
}

TEST_F(GnomeBackend, ClosingTheSessionLetsGoOfHeldKeysAndButtons) {
  ASSERT_TRUE(session_->mouse().move({300, 700}).ok());
  ASSERT_TRUE(session_->keyboard().press(Key::LeftShift).ok());
  ASSERT_TRUE(session_->mouse().press(MouseButton::Left).ok());
  // Waits until the window has the button press, so the releases checked below cannot be missed
  // because the session closed too early.
  ASSERT_TRUE(observer().sees("button 1 300 700 1"));
  session_.reset();
  EXPECT_TRUE(observer().sees("key release Shift_L 50"));
  EXPECT_TRUE(observer().sees("release 1 300 700"));
}

TEST_F(GnomeBackend, AProcessKilledWithKeysHeldLeavesNoneHeld) {
  // Closed before the fork, so the child inherits no open session and makes its own.
  session_.reset();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    auto created = Session::create(gnome());
    // _exit skips the exit handlers and static destructors copied from the test process. It also
    // closes the child's end of the pipe, which the parent notices as end of file.
    if (!created.ok()) _exit(1);
    (void)created.value()->mouse().move({320, 710});
    (void)created.value()->keyboard().press(Key::LeftShift);
    (void)created.value()->mouse().press(MouseButton::Left);
    (void)!write(ready[1], "x", 1);
    // Keeps the session open with the key and button down until the parent kills the process.
    pause();
    _exit(0);
  }
  // Without closing the parent's own write end, the read below would block forever if the child
  // exited before writing its byte.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  ASSERT_TRUE(observer().sees("button 1 320 710 1"));
  // SIGKILL cannot be caught, so no destructor in the child runs and the releases must come from
  // outside it.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(observer().sees("key release Shift_L 50"));
  EXPECT_TRUE(observer().sees("release 1 320 710"));
  // And a new session types lower case.
  auto next = Session::create(gnome());
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(next.value()->keyboard().typeText("b").ok());
  // A Shift still held would give "B" here.
  EXPECT_EQ(observer().text(json("b")), json("b"));
}

}  // namespace
}  // namespace kestrow::testing

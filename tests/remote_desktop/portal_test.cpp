// The desktop portal route under headless mutter with xdg-desktop-portal and
// xdg-desktop-portal-gnome (scripts/with-mutter.sh, MUTTER_PORTAL=1). The
// portal's dialog is an ordinary window of the same mutter: the tests answer
// it as a user would, with keys sent through a session of GNOME's own
// services (linuxBackend 3) once a capture shows the dialog. What a real
// application receives is seen by the GTK3 observer window.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/session.h"
#include "gtk_observer.h"
#include "remote_desktop/remote_desktop.h"
#include "remote_desktop/token_store.h"

namespace kestrow::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

SessionOptions portal() {
  SessionOptions options;
  options.linuxBackend = remote_desktop::kPortalBackend;
  return options;
}

// The dialogs' keys, in xdg-desktop-portal-gnome 43's focus order.
// Remote desktop: monitor row, "Allow remote interaction" row, its switch,
// Cancel, Share. Screen share: "Remember this selection", monitor row,
// Cancel, Share.
const std::vector<Key> kShareWithInteraction = {Key::Tab, Key::Tab, Key::Space, Key::Tab, Key::Tab, Key::Space};
const std::vector<Key> kShareScreen = {Key::Tab, Key::Space, Key::Tab, Key::Tab, Key::Space};
const std::vector<Key> kShareWithoutInteraction = {Key::Tab, Key::Tab, Key::Tab, Key::Tab, Key::Space};
const std::vector<Key> kRefuse = {Key::Escape};

class Portal : public ObservedTest {
 protected:
  void SetUp() override {
    ObservedTest::SetUp();
    if (HasFatalFailure()) return;
    SessionOptions direct;
    direct.linuxBackend = remote_desktop::kGnomeBackend;
    auto user = Session::create(direct);
    ASSERT_TRUE(user.ok()) << user.error().message;
    user_ = std::move(user).value();
  }
  void TearDown() override {
    if (answerer_.joinable()) answerer_.join();
  }

  // The dialog's body lies over the screen's centre, near white; the
  // observer beneath is painted in colours well away from it.
  bool dialogShown() {
    auto p = user_->screen().pixel({960, 560});
    return p.ok() && p->r > 235 && p->g > 235 && p->b > 235;
  }
  bool waitForDialog(bool shown, milliseconds within) {
    const auto deadline = steady_clock::now() + within;
    while (dialogShown() != shown) {
      if (steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return true;
  }
  // Answers the next dialog with `keys`, on a thread of its own (the portal
  // session's call waits meanwhile); with `impostor`, another client first
  // answers every request it can guess with a refusal.
  void answer(std::vector<Key> keys, bool impostor = false) {
    answered_ = false;
    answerer_ = std::thread([this, keys, impostor] {
      if (!waitForDialog(true, milliseconds(15000))) return;
      if (impostor && std::system("/usr/bin/python3 " KESTROW_RESPONSE_IMPOSTOR_PATH " >/dev/null") != 0) return;
      std::this_thread::sleep_for(milliseconds(300));  // the dialog takes the focus
      for (Key key : keys) {
        if (!user_->keyboard().tap(key, Modifiers::None).ok()) return;
        std::this_thread::sleep_for(milliseconds(100));
      }
      answered_ = true;
    });
  }

  std::unique_ptr<Session> user_;  // the user, at the keyboard
  std::thread answerer_;
  std::atomic<bool> answered_{false};
};

std::string json(const std::string& text) { return "\"" + text + "\""; }

TEST_F(Portal, TheAnsweredDialogLetsTypingClicksAndCapturesThrough) {
  EXPECT_TRUE(remote_desktop::portalRemoteDesktopAvailable());
  auto created = Session::create(portal());
  ASSERT_TRUE(created.ok()) << created.error().message;
  Session& session = *created.value();
  const Capabilities& caps = session.capabilities();
  EXPECT_EQ(caps.backendName, "Desktop portal (RemoteDesktop, ScreenCast)");
  EXPECT_FALSE(caps.canEnumerateWindows);
  EXPECT_FALSE(caps.canRecordEvents);
  EXPECT_FALSE(caps.canTypeUnicode);
  // Nothing asked the user yet: creation opens no dialog.
  EXPECT_FALSE(dialogShown());

  // Refusals from another client while the dialog is up are not the portal's answer.
  answer(kShareWithInteraction, true);
  auto typed = session.keyboard().typeText("Hello, portal!");
  ASSERT_TRUE(typed.ok()) << typed.error().message;
  answerer_.join();
  EXPECT_TRUE(answered_);
  EXPECT_EQ(observer().text(json("Hello, portal!")), json("Hello, portal!"));
  // Off the layout: refused whole, nothing of it typed.
  auto refused = session.keyboard().typeText("ab\xD0\xB6");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::UnmappableInput);
  EXPECT_EQ(refused.error().message, "Cannot map input: the keyboard layout \"English (US)\" cannot type U+0436 '\xD0\xB6'");

  auto moved = session.mouse().move({640, 480});
  ASSERT_TRUE(moved.ok()) << moved.error().message;
  ASSERT_TRUE(session.mouse().click(MouseButton::Left).ok());
  EXPECT_TRUE(observer().sees("button 1 640 480 1"));
  ASSERT_TRUE(session.mouse().scroll({0, 1, ScrollUnit::Line}).ok());
  ASSERT_TRUE(session.mouse().scroll({0, -20, ScrollUnit::Pixel}).ok());  // GTK counts 10 pixels a step
  EXPECT_TRUE(observer().sees("scroll up 0 0"));
  EXPECT_TRUE(observer().sees("scroll smooth 0 2"));

  // Captures come from the input session's streams: no second dialog.
  // A kept stream shows a change with its next frames (76 ms measured).
  ASSERT_TRUE(observer().paint(200, 30, 90));
  std::array<int, 3> seen{};
  for (int i = 0; i < 100 && seen != std::array<int, 3>{200, 30, 90}; ++i) {
    auto pixel = session.screen().pixel({610, 410});
    ASSERT_TRUE(pixel.ok()) << pixel.error().message;
    seen = {pixel->r, pixel->g, pixel->b};
    std::this_thread::sleep_for(milliseconds(10));
  }
  auto shot = session.screen().capture({{600, 400}, {40, 30}});
  ASSERT_TRUE(shot.ok()) << shot.error().message;
  for (const Rgba& p : shot->pixels) {
    ASSERT_EQ((std::array<int, 3>{p.r, p.g, p.b}), (std::array<int, 3>{200, 30, 90}));
  }
  EXPECT_FALSE(dialogShown());
  auto monitors = session.screen().monitors();
  ASSERT_TRUE(monitors.ok());
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ(monitors->front().physicalBounds.size.width, 1920);
  EXPECT_EQ(session.windows()->enumerateWindows().error().code, ErrorCode::Unsupported);
  EXPECT_EQ(session.eventTap().start([](const InputEvent&) {}).error().code, ErrorCode::Unsupported);
}

TEST_F(Portal, ACaptureOnlySessionKeepsItsTokenAndTheNextStartsWithoutADialog) {
  // Tokens the portal refuses: one it calls malformed (SelectSources fails),
  // one it does not know (the dialog comes). Either is dropped, the dialog
  // answered, and the new token kept.
  const std::string name = remote_desktop::screenCastTokenName("GNOME");
  ASSERT_TRUE(observer().paint(10, 220, 40));
  for (const char* refused : {"not-a-token", "0a1b2c3d-0000-4000-8000-000000000000"}) {
    ASSERT_TRUE(remote_desktop::writeToken(name, refused).ok());
    auto first = Session::create(portal());
    ASSERT_TRUE(first.ok()) << first.error().message;
    answer(kShareScreen);
    auto shot = first.value()->screen().pixel({1000, 900});
    answerer_.join();
    ASSERT_TRUE(shot.ok()) << refused << ": " << shot.error().message;
    EXPECT_TRUE(answered_) << refused;
    EXPECT_EQ((std::array<int, 3>{shot->r, shot->g, shot->b}), (std::array<int, 3>{10, 220, 40}));
    auto kept = remote_desktop::readToken(name);
    ASSERT_TRUE(kept.has_value()) << refused;
    EXPECT_NE(*kept, refused);
    first.value().reset();
    ASSERT_TRUE(waitForDialog(false, milliseconds(3000)));
  }
  auto directory = remote_desktop::tokenDirectory();
  ASSERT_TRUE(directory.ok());
  struct stat st {};
  ASSERT_EQ(stat(directory->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((*directory + "/" + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next sessions, with nobody to answer and a dialog bound of 5 s (a
  // dialog would end them with PermissionDenied): the kept token starts them.
  setenv("KESTROW_PORTAL_DIALOG_TIMEOUT_MS", "5000", 1);
  ASSERT_TRUE(observer().paint(120, 5, 250));
  auto next = Session::create(portal());
  ASSERT_TRUE(next.ok());
  auto shot = next.value()->screen().capture({{900, 500}, {20, 20}});
  ASSERT_TRUE(shot.ok()) << shot.error().message;
  EXPECT_EQ((std::array<int, 3>{shot->pixels[0].r, shot->pixels[0].g, shot->pixels[0].b}),
            (std::array<int, 3>{120, 5, 250}));
  next.value().reset();

  // Asked for at creation, the screen cast starts there, on the same token.
  SessionOptions now = portal();
  now.requireCapturePermission = true;
  auto eager = Session::create(now);
  unsetenv("KESTROW_PORTAL_DIALOG_TIMEOUT_MS");
  ASSERT_TRUE(eager.ok()) << eager.error().message;
  EXPECT_FALSE(dialogShown());
}

TEST_F(Portal, ARefusedDialogIsPermissionDeniedAndNotAskedAgain) {
  const std::pair<const std::vector<Key>*, const char*> cases[] = {
      {&kRefuse, "Permission denied: the user refused the desktop portal's remote-desktop dialog"},
      {&kShareWithoutInteraction,
       "Permission denied: the user shared the screen but did not allow remote interaction in the desktop portal's "
       "dialog"},
  };
  for (const auto& [keys, message] : cases) {
    auto created = Session::create(portal());
    ASSERT_TRUE(created.ok());
    answer(*keys);
    auto typed = created.value()->keyboard().typeText("x");
    answerer_.join();
    ASSERT_FALSE(typed.ok()) << message;
    EXPECT_EQ(typed.error().code, ErrorCode::PermissionDenied);
    EXPECT_EQ(typed.error().message, message);
    // Asked again, a dialog left unanswered would end with another message.
    setenv("KESTROW_PORTAL_DIALOG_TIMEOUT_MS", "3000", 1);
    EXPECT_EQ(created.value()->mouse().click(MouseButton::Left).error().message, typed.error().message);
    unsetenv("KESTROW_PORTAL_DIALOG_TIMEOUT_MS");
    ASSERT_TRUE(waitForDialog(false, milliseconds(3000)));
  }
  EXPECT_EQ(observer().text(json("")), json(""));
}

TEST_F(Portal, ADialogLeftUnansweredEndsWithinTheBound) {
  setenv("KESTROW_PORTAL_DIALOG_TIMEOUT_MS", "1500", 1);
  auto created = Session::create(portal());
  ASSERT_TRUE(created.ok());
  const auto started = steady_clock::now();
  auto typed = created.value()->keyboard().typeText("x");
  const auto waited = steady_clock::now() - started;
  unsetenv("KESTROW_PORTAL_DIALOG_TIMEOUT_MS");
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error().code, ErrorCode::PermissionDenied);
  EXPECT_EQ(typed.error().message,
            "Permission denied: the user did not answer the desktop portal's remote-desktop dialog within 2 s");
  EXPECT_GE(waited, milliseconds(1500));
  EXPECT_LT(waited, milliseconds(10000));  // the bound, not the default 120 s
  // The dialog went with its request.
  EXPECT_TRUE(waitForDialog(false, milliseconds(3000)));
}

}  // namespace
}  // namespace kestrow::testing

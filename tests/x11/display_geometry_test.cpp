// The desktop scale: read from what the settings daemon announces, followed
// when it changes, and never taken from a font setting.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/session.h"
#include "input_fixture.h"
#include "x11/display_geometry.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kestrow::testing {
namespace {

using x11::windowScaleFromXsettings;

// One setting of an XSETTINGS value: an integer, a string or a colour.
struct Setting {
  std::string name;
  int type = 0;  // 0 integer, 1 string, 2 colour
  std::int32_t integer = 0;
  std::string text;
};

// The XSETTINGS wire format as a settings daemon writes it.
std::vector<std::uint8_t> encodeSettings(const std::vector<Setting>& settings, bool msbFirst = false) {
  std::vector<std::uint8_t> out;
  auto card = [&](std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
      const int shift = 8 * (msbFirst ? width - 1 - i : i);
      out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  };
  auto padded = [&](const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    while (out.size() % 4 != 0) out.push_back(0);
  };
  card(msbFirst ? 1 : 0, 1);
  card(0, 3);
  card(7, 4);  // serial
  card(static_cast<std::uint32_t>(settings.size()), 4);
  for (const Setting& s : settings) {
    card(static_cast<std::uint32_t>(s.type), 1);
    card(0, 1);
    card(static_cast<std::uint32_t>(s.name.size()), 2);
    padded(s.name);
    card(3, 4);  // last-change serial
    if (s.type == 0) card(static_cast<std::uint32_t>(s.integer), 4);
    if (s.type == 1) {
      card(static_cast<std::uint32_t>(s.text.size()), 4);
      padded(s.text);
    }
    if (s.type == 2) card(0, 4), card(0, 4);
  }
  return out;
}

Setting windowScale(std::int32_t value) { return Setting{"Gdk/WindowScalingFactor", 0, value, {}}; }

TEST(DesktopScale, ComesFromTheAnnouncedWindowScaleOnly) {
  const Setting fontDpi{"Xft/DPI", 0, 120 * 1024, {}};
  const Setting theme{"Net/ThemeName", 1, 0, "Adwaita-dark"};
  const Setting colour{"Gtk/Colour", 2, 0, {}};
  struct Row {
    const char* label;
    std::vector<std::uint8_t> bytes;
    std::optional<double> expected;
  };
  std::vector<std::uint8_t> truncated = encodeSettings({theme, windowScale(2)});
  truncated.resize(truncated.size() - 2);
  const Row rows[] = {
      {"empty", {}, std::nullopt},
      {"no settings", encodeSettings({}), std::nullopt},
      {"scale 2", encodeSettings({windowScale(2)}), 2.0},
      {"most significant byte first", encodeSettings({windowScale(3)}, true), 3.0},
      {"after a string and a colour", encodeSettings({theme, colour, fontDpi, windowScale(2)}), 2.0},
      {"font DPI alone is not a scale", encodeSettings({fontDpi, theme}), std::nullopt},
      {"zero", encodeSettings({windowScale(0)}), std::nullopt},
      {"negative", encodeSettings({windowScale(-2)}), std::nullopt},
      {"implausible", encodeSettings({windowScale(17)}), std::nullopt},
      {"truncated value", truncated, std::nullopt},
      {"bad byte order", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(windowScaleFromXsettings(row.bytes), row.expected) << row.label;
  }
}

// A settings daemon of our own: owns the screen's XSETTINGS selection and
// writes the settings property, as the desktops' daemons do.
class SettingsManager {
 public:
  SettingsManager(const std::string& displayName, std::int32_t scale) {
    display_ = XOpenDisplay(displayName.c_str());
    if (display_ == nullptr) return;
    const Window root = DefaultRootWindow(display_);
    window_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
    settings_ = XInternAtom(display_, "_XSETTINGS_SETTINGS", False);
    write(scale);
    const Atom selection = XInternAtom(display_, "_XSETTINGS_S0", False);
    XSetSelectionOwner(display_, selection, window_, CurrentTime);
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = root;
    message.xclient.message_type = XInternAtom(display_, "MANAGER", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = CurrentTime;
    message.xclient.data.l[1] = static_cast<long>(selection);
    message.xclient.data.l[2] = static_cast<long>(window_);
    XSendEvent(display_, root, False, StructureNotifyMask, &message);
    XSync(display_, False);
  }
  ~SettingsManager() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  SettingsManager(const SettingsManager&) = delete;
  SettingsManager& operator=(const SettingsManager&) = delete;

  void write(std::int32_t scale) {
    const std::vector<std::uint8_t> bytes =
        encodeSettings({Setting{"Xft/DPI", 0, 192 * 1024, {}}, windowScale(scale)});
    XChangeProperty(display_, window_, settings_, settings_, 8, PropModeReplace, bytes.data(),
                    static_cast<int>(bytes.size()));
    XSync(display_, False);
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  Atom settings_ = 0;
};

// Font resolution as xrdb leaves it in the resource database.
void setFontDpi(const std::string& displayName, int dpi) {
  Display* display = XOpenDisplay(displayName.c_str());
  ASSERT_NE(display, nullptr);
  const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\nXft.antialias:\t1\n";
  XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
  XCloseDisplay(display);
}

std::vector<std::string> motions(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    if (line.rfind("motion", 0) == 0) kept.push_back(line);
  }
  return kept;
}

// Longer than the interval at which a session looks for announcements.
void letAnnouncementArrive() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }

TEST_F(InputTest, AFontOnlySettingNeverMovesThePointer) {
  setFontDpi(server_->displayName(), 120);
  auto fresh = Session::create(SessionOptions{});
  ASSERT_TRUE(fresh.ok());
  for (Session* session : {session_.get(), fresh->get()}) {
    ASSERT_TRUE(session->mouse().move({100, 200}).ok());
    EXPECT_EQ(motions(received()), std::vector<std::string>{"motion 100 200"});
    auto monitors = session->screen().monitors();
    ASSERT_TRUE(monitors.ok());
    EXPECT_EQ(monitors->at(0).scaleFactor, 1.0);
  }
}

TEST_F(InputTest, TheAnnouncedScaleIsFollowedWhileTheSessionLives) {
  {
    SettingsManager manager(server_->displayName(), 2);
    letAnnouncementArrive();
    ASSERT_TRUE(session_->mouse().move({100, 200}).ok());
    EXPECT_EQ(motions(received()), std::vector<std::string>{"motion 200 400"});
    auto position = session_->mouse().position();
    ASSERT_TRUE(position.ok());
    EXPECT_EQ(position->x, 100);
    EXPECT_EQ(position->y, 200);
    auto monitors = session_->screen().monitors();
    ASSERT_TRUE(monitors.ok());
    EXPECT_EQ(monitors->at(0).scaleFactor, 2.0);
    EXPECT_EQ(monitors->at(0).logicalBounds.size.width, 960);

    // A session that starts while the daemon runs reads it at once.
    auto fresh = Session::create(SessionOptions{});
    ASSERT_TRUE(fresh.ok());
    ASSERT_TRUE((*fresh)->mouse().move({10, 20}).ok());
    EXPECT_EQ(motions(received()), std::vector<std::string>{"motion 20 40"});

    manager.write(1);
    letAnnouncementArrive();
    ASSERT_TRUE(session_->mouse().move({100, 200}).ok());
    EXPECT_EQ(motions(received()), std::vector<std::string>{"motion 100 200"});
    manager.write(3);
    letAnnouncementArrive();
  }
  // The daemon is gone with its window: no announced scale, so 1.
  letAnnouncementArrive();
  ASSERT_TRUE(session_->mouse().move({100, 200}).ok());
  EXPECT_EQ(motions(received()), std::vector<std::string>{"motion 100 200"});
}

}  // namespace
}  // namespace kestrow::testing

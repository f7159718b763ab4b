// What a separate X client receives when the session types and presses keys.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/keyboard.h"
#include "input_fixture.h"

namespace kestrow::testing {
namespace {

// The keyboard's group count (XKB controls), read on a connection of its own;
// defined at the end of the file, after the X headers.
int keyboardGroupCount(const std::string& displayName);

std::vector<std::string> expectedFor(const std::string& utf8) {
  auto decoded = decodeUtf8(utf8);
  EXPECT_TRUE(decoded.ok());
  return codePointNames(decoded.value());
}

struct TypingCase {
  const char* label;
  const char* text;
};

const TypingCase kTexts[] = {
    {"ascii", "Hello, World! 1+1=2 ~`!@#$%^&*()_{}|:\"<>?[]\\;',./"},
    {"latin1", "\xC3\xA9\xC3\xBC\xC3\x9F\xC3\x80"},          // é ü ß À
    {"euro", "\xE2\x82\xAC 5"},                             // € 5
    {"cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},  // Привет
    {"cjk", "\xE6\xBC\xA2\xE5\xAD\x97"},                    // 漢字
    {"emoji", "a\xF0\x9F\x98\x80z"},                        // a😀z
    {"repeated_offkeymap", "\xE2\x82\xAC\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82\xAC"},
};

class TypingTest : public InputTest, public ::testing::WithParamInterface<std::tuple<TypingCase, bool>> {};

TEST_P(TypingTest, ArrivesExactlyWhateverTheCallerHolds) {
  const auto& [typingCase, shiftHeld] = GetParam();
  if (shiftHeld) {
    ASSERT_TRUE(session_->keyboard().press(Key::LeftShift).ok());
  }
  auto result = session_->keyboard().typeText(typingCase.text);
  ASSERT_TRUE(result.ok()) << result.error().message;
  if (shiftHeld) {
    ASSERT_TRUE(session_->keyboard().release(Key::LeftShift).ok());
  }
  EXPECT_EQ(typed(), expectedFor(typingCase.text));
}

INSTANTIATE_TEST_SUITE_P(Texts, TypingTest,
                         ::testing::Combine(::testing::ValuesIn(kTexts), ::testing::Bool()),
                         [](const auto& testInfo) {
                           return std::string(std::get<0>(testInfo.param).label) +
                                  (std::get<1>(testInfo.param) ? "_shift_held" : "");
                         });

TEST_F(InputTest, TypesExactlyWithCapsLockOnAndControlHeld) {
  ASSERT_TRUE(session_->keyboard().tap(Key::CapsLock, Modifiers::None).ok());
  ASSERT_TRUE(session_->keyboard().press(Key::LeftControl).ok());
  ASSERT_TRUE(session_->keyboard().typeText("aB1!").ok());
  ASSERT_TRUE(session_->keyboard().release(Key::LeftControl).ok());
  EXPECT_EQ(typed(), expectedFor("aB1!"));
  // Caps Lock is still on for the user afterwards: a plain key shows it.
  ASSERT_TRUE(session_->keyboard().tap(Key::A, Modifiers::None).ok());
  EXPECT_EQ(typed(), expectedFor("A"));
}

TEST_F(InputTest, KeysArriveOnTheKeycodeTheServersKeymapNames) {
  // A fixed keycode offset would miss under the old xfree86 keycode set,
  // where the arrows and the keypad sit elsewhere than under evdev.
  for (const char* keycodes : {"evdev", "xfree86"}) {
    run(std::string("setxkbmap -keycodes ") + keycodes + " -layout us");
    struct Row {
      Key key;
      const char* keysym;
    };
    const Row rows[] = {{Key::A, "0x61"},      {Key::Digit1, "0x31"},       {Key::Enter, "0xff0d"},
                        {Key::UpArrow, "0xff52"}, {Key::KeypadEnter, "0xff8d"}, {Key::F1, "0xffbe"},
                        {Key::LeftShift, "0xffe1"}, {Key::RightAlt, "0xffea"}, {Key::Space, "0x20"}};
    for (const Row& row : rows) {
      ASSERT_TRUE(session_->keyboard().tap(row.key, Modifiers::None).ok()) << toString(row.key);
      auto lines = received();
      ASSERT_FALSE(lines.empty()) << keycodes << " " << toString(row.key);
      EXPECT_NE(lines.front().find(std::string(" ") + row.keysym + " "), std::string::npos)
          << keycodes << " " << toString(row.key) << ": " << lines.front();
    }
  }
}

TEST_F(InputTest, FindsCharactersInEveryGroupAndKeepsTheUsersGroup) {
  run("setxkbmap -layout us,ru");
  // Cyrillic sits in group 2 of this keymap: typed there, not through a spare key.
  ASSERT_TRUE(session_->keyboard().typeText("a\xD0\x96z").ok());  // aЖz
  EXPECT_EQ(typed(), expectedFor("a\xD0\x96z"));
  // The plain key afterwards still types the first group's letter.
  ASSERT_TRUE(session_->keyboard().tap(Key::F, Modifiers::None).ok());
  EXPECT_EQ(typed(), expectedFor("f"));
}

TEST_F(InputTest, RejectsWhatNoKeyCanType) {
  auto control = session_->keyboard().typeChar(0x01);
  ASSERT_FALSE(control.ok());
  EXPECT_EQ(control.error().code, ErrorCode::UnmappableInput);
  EXPECT_EQ(control.error().message, "Cannot map input: character U+0001");
  auto key = session_->keyboard().press(static_cast<Key>(200));
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().code, ErrorCode::UnmappableInput);
}

TEST_F(InputTest, TypesNewlineAndTabAsTheirKeys) {
  ASSERT_TRUE(session_->keyboard().typeText("a\tb\n").ok());
  auto lines = received();
  std::vector<std::string> keysyms;
  for (const auto& line : lines) {
    if (line.rfind("key down", 0) == 0) keysyms.push_back(line.substr(0, line.rfind(' ')));
  }
  ASSERT_EQ(keysyms.size(), 4u);
  EXPECT_NE(keysyms[1].find("0xff09"), std::string::npos);  // Tab
  EXPECT_NE(keysyms[3].find("0xff0d"), std::string::npos);  // Return
}

}  // namespace
}  // namespace kestrow::testing

namespace kestrow::testing {
namespace {

TEST_F(InputTest, MoreDistinctCharactersThanFreeKeycodesStillArriveExactly) {
  // Forty CJK characters: more than the keymap has free keycodes, so slots
  // are rebound while earlier characters may still be on their way.
  std::string text;
  for (std::uint32_t c = 0x4E00; c < 0x4E00 + 40; ++c) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  text += text.substr(0, 9);  // and a few again, now on rebound slots
  ASSERT_TRUE(session_->keyboard().typeText(text).ok());
  EXPECT_EQ(typed(), expectedFor(text));
}

TEST_F(InputTest, FurtherGroupsOfBorrowedKeysCarryTheRestAndAreGivenBackWhole) {
  // Sixty Cyrillic letters with Shift held: more than one per free keycode,
  // so borrowed keys carry characters in further groups (locked around each
  // keystroke, whatever the caller holds). Once idle, the whole keyboard
  // description is as before, group count included.
  const std::string before = run("xkbcomp -xkb \"$DISPLAY\" - 2>/dev/null");
  ASSERT_FALSE(before.empty());
  const int groupsBefore = keyboardGroupCount(server_->displayName());
  std::string text;
  for (std::uint32_t c = 0x410; c < 0x410 + 60; ++c) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  text += "a" + text.substr(0, 20);
  ASSERT_TRUE(session_->keyboard().press(Key::LeftShift).ok());
  auto result = session_->keyboard().typeText(text);
  ASSERT_TRUE(result.ok()) << result.error().message;
  ASSERT_TRUE(session_->keyboard().release(Key::LeftShift).ok());
  EXPECT_EQ(typed(), expectedFor(text));
  EXPECT_GT(keyboardGroupCount(server_->displayName()), groupsBefore);
  std::this_thread::sleep_for(std::chrono::milliseconds(3400));
  EXPECT_EQ(run("xkbcomp -xkb \"$DISPLAY\" - 2>/dev/null"), before);
  EXPECT_EQ(keyboardGroupCount(server_->displayName()), groupsBefore);
}

}  // namespace
}  // namespace kestrow::testing

namespace kestrow::testing {
namespace {

TEST_F(InputTest, AnIdleSpareKeyGetsItsEmptyMappingBackWhileTheSessionGoesOn) {
  const std::string keymapBefore = run("xmodmap -pke");
  ASSERT_TRUE(session_->keyboard().typeText("\xE2\x82\xAC").ok());  // € on a spare key
  received();
  EXPECT_NE(run("xmodmap -pke"), keymapBefore);
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  ASSERT_TRUE(session_->keyboard().typeText("a\xE2\x82\xAC").ok());  // restores, then binds again
  EXPECT_EQ(typed(), expectedFor("a\xE2\x82\xAC"));
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  ASSERT_TRUE(session_->keyboard().tap(Key::A, Modifiers::None).ok());
  received();
  EXPECT_EQ(run("xmodmap -pke"), keymapBefore);
}

}  // namespace
}  // namespace kestrow::testing

namespace kestrow::testing {
namespace {

// The keycode whose mapping line in `xmodmap -pke` names the keysym.
int keycodeCarrying(const std::string& keymap, const std::string& keysym) {
  std::size_t at = keymap.find(" " + keysym);
  if (at == std::string::npos) return -1;
  std::size_t line = keymap.rfind("keycode", at);
  return std::atoi(keymap.c_str() + line + 7);
}

TEST_F(InputTest, AnIdleBorrowedKeyIsGivenBackByTimeWithoutAnotherCall) {
  const std::string keymapBefore = run("xmodmap -pke");
  ASSERT_TRUE(session_->keyboard().typeText("\xE2\x82\xAC").ok());  // € on a spare key
  EXPECT_EQ(typed(), expectedFor("\xE2\x82\xAC"));
  EXPECT_NE(run("xmodmap -pke"), keymapBefore);
  std::this_thread::sleep_for(std::chrono::milliseconds(3400));
  EXPECT_EQ(run("xmodmap -pke"), keymapBefore);
}

TEST_F(InputTest, ABorrowedKeyAnotherClientTookOverIsNeitherTypedOnNorRestored) {
  ASSERT_TRUE(session_->keyboard().typeText("\xE2\x82\xAC").ok());
  EXPECT_EQ(typed(), expectedFor("\xE2\x82\xAC"));
  const int keycode = keycodeCarrying(run("xmodmap -pke"), "EuroSign");
  ASSERT_GT(keycode, 0);
  run("xmodmap -e 'keycode " + std::to_string(keycode) + " = ssharp ssharp'");
  // Right away: the takeover is noticed before the next keystroke on the key.
  ASSERT_TRUE(session_->keyboard().typeText("\xE2\x82\xAC\xE2\x82\xAC").ok());
  EXPECT_EQ(typed(), expectedFor("\xE2\x82\xAC\xE2\x82\xAC"));
  session_.reset();
  EXPECT_EQ(keycodeCarrying(run("xmodmap -pke"), "ssharp"), keycode) << "the other client's binding stays";
}

}  // namespace
}  // namespace kestrow::testing

// Last: Xlib's macros (None, Success) collide with names used above.
#include <X11/XKBlib.h>

namespace kestrow::testing {
namespace {

int keyboardGroupCount(const std::string& displayName) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (display == nullptr) return -1;
  int groups = -1;
  if (XkbDescPtr xkb = XkbGetMap(display, 0, XkbUseCoreKbd)) {
    if (XkbGetControls(display, XkbGroupsWrapMask, xkb) == Success && xkb->ctrls != nullptr) {
      groups = xkb->ctrls->num_groups;
    }
    XkbFreeKeyboard(xkb, 0, True);
  }
  XCloseDisplay(display);
  return groups;
}

}  // namespace
}  // namespace kestrow::testing

// Keyboard injection, checked against what the stand-in saw posted.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mac/keyboard.h"
#include "macstub/layouts_control.h"
#include "posted_events.h"
#include "standin_fixture.h"

namespace kestrow::mac {
namespace {

namespace control = macstub::control;
using testing::KeyPost;
using testing::postedKeys;
using ::testing::ElementsAre;

constexpr std::uint32_t kDown = 10, kUp = 11;

class MacKeyboardBackendTest : public testing::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    keyboard.emplace();
  }
  void releaseObjectsUnderTest() override { keyboard.reset(); }
  std::optional<MacKeyboardBackend> keyboard;
};

struct Step {
  Key key;
  bool down;
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
  std::vector<KeyPost> posted;
  std::uint64_t heldAfter;
};

TEST_F(MacKeyboardBackendTest, EveryEventCarriesTheFlagsOfTheModifiersHeldAfterIt) {
  const Scenario scenarios[] = {
      {"shift press carries its own flag", {{Key::LeftShift, true}}, {{kDown, 0x38, 0x20000}}, 0x20000},
      {"shifted letter, then shift release without it",
       {{Key::LeftShift, true}, {Key::A, true}, {Key::A, false}, {Key::LeftShift, false}},
       {{kDown, 0x38, 0x20000}, {kDown, 0x00, 0x20000}, {kUp, 0x00, 0x20000}, {kUp, 0x38, 0}},
       0},
      {"releasing one shift while the other is held",
       {{Key::LeftShift, true}, {Key::RightShift, true}, {Key::LeftShift, false}},
       {{kDown, 0x38, 0x20000}, {kDown, 0x3C, 0x20000}, {kUp, 0x38, 0x20000}},
       0x20000},
      {"control and command together",
       {{Key::LeftControl, true}, {Key::LeftMeta, true}},
       {{kDown, 0x3B, 0x40000}, {kDown, 0x37, 0x140000}},
       0x140000},
      {"release without a press keeps the others",
       {{Key::LeftShift, true}, {Key::LeftAlt, false}},
       {{kDown, 0x38, 0x20000}, {kUp, 0x3A, 0x20000}},
       0x20000},
      {"a second press doesn't need a second release",
       {{Key::LeftShift, true}, {Key::LeftShift, true}, {Key::LeftShift, false}, {Key::B, true}},
       {{kDown, 0x38, 0x20000}, {kDown, 0x38, 0x20000}, {kUp, 0x38, 0}, {kDown, 0x0B, 0}},
       0},
      {"caps lock is held, not toggled",
       {{Key::CapsLock, true}, {Key::CapsLock, false}},
       {{kDown, 0x39, 0x10000}, {kUp, 0x39, 0}},
       0},
  };
  for (const auto& s : scenarios) {
    keyboard.emplace();
    control::clearPostedEvents();
    for (const auto& step : s.steps) {
      const auto result = step.down ? keyboard->keyDown(step.key) : keyboard->keyUp(step.key);
      ASSERT_TRUE(result.ok()) << s.name << ": " << result.error().message;
    }
    EXPECT_EQ(postedKeys(), s.posted) << s.name;
    EXPECT_EQ(keyboard->heldModifierFlags(), s.heldAfter) << s.name;
  }
}

TEST_F(MacKeyboardBackendTest, EventsComeFromAPrivateSourceThatSuppressesNothing) {
  ASSERT_TRUE(keyboard->keyDown(Key::Space).ok());
  ASSERT_TRUE(keyboard->typeUnicode('x').ok());
  const auto posted = control::postedEvents();
  ASSERT_EQ(posted.size(), 3u);
  for (const auto& e : posted) {
    EXPECT_EQ(e.tapLocation, kCGHIDEventTap);
    EXPECT_NE(e.sourceSerial, 0u);
    EXPECT_EQ(e.sourceSerial, posted[0].sourceSerial);
    EXPECT_EQ(e.sourceStateId, kCGEventSourceStatePrivate);
    EXPECT_EQ(e.sourceSuppressionInterval, 0.0);
  }
}

TEST_F(MacKeyboardBackendTest, WithoutAnEventSourceEventsArePostedAnyway) {
  control::failEventCreation(control::EventCreation::Source, 1);
  keyboard.emplace();
  ASSERT_TRUE(keyboard->keyDown(Key::Q).ok());
  const auto posted = control::postedEvents();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].sourceSerial, 0u);
  EXPECT_EQ(posted[0].keyCode(), 0x0C);
}

TEST_F(MacKeyboardBackendTest, DestructionReleasesNothingHeld) {
  ASSERT_TRUE(keyboard->keyDown(Key::LeftControl).ok());
  control::clearPostedEvents();
  keyboard.reset();
  EXPECT_TRUE(control::postedEvents().empty()) << "no key-up for the held control key";
}

TEST_F(MacKeyboardBackendTest, KeysWithoutACodeAreRefusedAndChangeNothing) {
  ASSERT_TRUE(keyboard->keyDown(Key::LeftAlt).ok());
  control::clearPostedEvents();
  for (Key key : {Key::Insert, Key::PrintScreen, Key::Unknown}) {
    const auto result = keyboard->keyDown(key);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, ErrorCode::UnmappableInput);
    EXPECT_EQ(result.error().message, "Cannot map input: " + std::string(toString(key)));
  }
  EXPECT_EQ(keyboard->keyUp(Key::Insert).error().message, "Cannot map input: Insert");
  EXPECT_TRUE(control::postedEvents().empty());
  EXPECT_EQ(keyboard->heldModifierFlags(), 0x80000u);
}

TEST_F(MacKeyboardBackendTest, RefusedEventCreationPostsNothingButTheModifierCountsAsHeld) {
  control::failEventCreation(control::EventCreation::Keyboard, 1);
  const auto result = keyboard->keyDown(Key::RightMeta);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ErrorCode::PlatformError);
  EXPECT_EQ(result.error().message, "CGEventCreateKeyboardEvent");
  EXPECT_TRUE(control::postedEvents().empty());
  EXPECT_EQ(keyboard->heldModifierFlags(), 0x100000u);
}

struct Typed {
  std::uint32_t codePoint;
  std::int64_t keyCode;
  std::uint64_t flags;
  std::u16string text;
};

TEST_F(MacKeyboardBackendTest, TypedCharactersTravelAsTextOnTheirStroke) {
  const Typed cases[] = {
      {'A', 0x00, 0x20000, u"A"},
      {'a', 0x00, 0, u"a"},
      {u'å', 0x00, 0x80000, u"å"},
      {0x1F600, 0x5A, 0, u"\U0001F600"},  // no key: F20's code, no flags, a surrogate pair
      {'\n', 0x24, 0, u"\n"},             // on Return, whatever the layout
      {0x01, 0x5A, 0, u"\x01"},            // other control characters have no stroke
      {0xFFFF, 0x5A, 0, std::u16string(1, u'\xFFFF')},
  };
  for (const auto& c : cases) {
    control::clearPostedEvents();
    ASSERT_TRUE(keyboard->typeUnicode(c.codePoint).ok());
    const auto posted = control::postedEvents();
    ASSERT_EQ(posted.size(), 2u) << c.codePoint;
    EXPECT_EQ(posted[0].type, kDown);
    EXPECT_EQ(posted[1].type, kUp);
    for (const auto& e : posted) {
      EXPECT_EQ(e.keyCode(), c.keyCode) << c.codePoint;
      EXPECT_EQ(e.flags, c.flags) << c.codePoint;
      EXPECT_EQ(e.text, c.text) << c.codePoint;
    }
  }
}

TEST_F(MacKeyboardBackendTest, ApplicationsReceiveNewlinesTabsAndBackspacesAsTyped) {
  struct Case {
    std::u16string typed;
    std::vector<std::int64_t> pressed;  // key codes of the presses
    std::u16string received;
  };
  const Case cases[] = {
      {u"\nab", {0x24, 0x00, 0x0B}, u"\nab"},
      {u"a\rb\tc", {0x00, 0x24, 0x0B, 0x30, 0x08}, u"a\nb\tc"},
      {u"ab\bc", {0x00, 0x0B, 0x33, 0x08}, u"ac"},
  };
  for (const auto& c : cases) {
    control::clearPostedEvents();
    for (char16_t unit : c.typed) ASSERT_TRUE(keyboard->typeUnicode(unit).ok());
    std::vector<std::int64_t> pressed;
    for (const auto& e : control::postedEvents()) {
      if (e.type == kDown) pressed.push_back(e.keyCode());
    }
    EXPECT_EQ(pressed, c.pressed);
    EXPECT_EQ(control::textReceivedByApplication(), c.received);
  }
}

TEST_F(MacKeyboardBackendTest, EachTypedKeyStaysDownLongEnoughForApplicationsToSeeIt) {
  for (char c : std::string("hello")) ASSERT_TRUE(keyboard->typeUnicode(static_cast<std::uint32_t>(c)).ok());
  EXPECT_EQ(control::textReceivedByApplication(), u"hello");
}

TEST_F(MacKeyboardBackendTest, TypingFollowsTheCurrentLayoutAlsoWhenItChangesWhileTheProcessRuns) {
  control::setCurrentLayout(control::BuiltinLayout::German);
  ASSERT_TRUE(keyboard->typeUnicode('@').ok());
  ASSERT_TRUE(keyboard->typeUnicode('z').ok());
  // The switch reaches the process only as a notification on the main run
  // loop, which nothing else runs here.
  control::setCurrentLayout(control::BuiltinLayout::US);
  ASSERT_TRUE(keyboard->typeUnicode('z').ok());
  EXPECT_THAT(postedKeys(), ElementsAre(KeyPost{kDown, 0x25, 0x80000}, KeyPost{kUp, 0x25, 0x80000},
                                        KeyPost{kDown, 0x10, 0}, KeyPost{kUp, 0x10, 0}, KeyPost{kDown, 0x06, 0},
                                        KeyPost{kUp, 0x06, 0}));
}

TEST_F(MacKeyboardBackendTest, TypingIgnoresAndKeepsHeldModifiers) {
  ASSERT_TRUE(keyboard->keyDown(Key::LeftShift).ok());
  control::clearPostedEvents();
  ASSERT_TRUE(keyboard->typeUnicode('a').ok());
  EXPECT_THAT(postedKeys(), ElementsAre(KeyPost{kDown, 0x00, 0}, KeyPost{kUp, 0x00, 0}));
  EXPECT_EQ(keyboard->heldModifierFlags(), 0x20000u);
}

TEST_F(MacKeyboardBackendTest, TypingPostsNothingWhenEitherEventIsRefused) {
  for (int skip : {0, 1}) {
    control::failEventCreation(control::EventCreation::Keyboard, 1, skip);
    const auto result = keyboard->typeUnicode('k');
    ASSERT_FALSE(result.ok()) << "skip " << skip;
    EXPECT_EQ(result.error().message, "CGEventCreateKeyboardEvent");
    EXPECT_TRUE(control::postedEvents().empty()) << "skip " << skip;
  }
  // The event that was created before the refusal was released: TearDown's
  // leak check covers it.
}

}  // namespace
}  // namespace kestrow::mac

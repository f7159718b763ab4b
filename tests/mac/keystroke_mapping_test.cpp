// Character-to-keystroke lookup over the stand-in's layouts: tie-breaks,
// skipped characters, dead keys, and when the per-layout table is rebuilt.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "mac/keystroke_mapping.h"
#include "macstub/layouts_control.h"
#include "standin_fixture.h"

namespace kestrow::mac {
namespace {

namespace control = macstub::control;
constexpr std::uint64_t kShift = 0x20000, kOption = 0x80000;
constexpr int kTranslationsPerRebuild = 4 * 128;

class KeyStrokeMappingTest : public testing::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    // The table is process-wide; a layout no test uses makes the next
    // lookup rebuild whatever an earlier test left behind.
    control::KeyboardLayout primer;
    primer.identifier = "com.example.keylayout.Primer";
    control::setCurrentLayout(primer);
    (void)keyStrokeForCharacter('a');
  }
  int translationsDuring(auto&& action) {
    const int before = control::keyTranslateCallCount();
    action();
    return control::keyTranslateCallCount() - before;
  }
};

struct Expectation {
  const char* what;
  std::uint32_t character;
  std::optional<KeyStroke> stroke;
};

void expectStrokes(const Expectation* begin, const Expectation* end) {
  for (const auto* e = begin; e != end; ++e) {
    const auto got = keyStrokeForCharacter(e->character);
    ASSERT_EQ(got.has_value(), e->stroke.has_value()) << e->what;
    if (got) {
      EXPECT_EQ(got->keyCode, e->stroke->keyCode) << e->what;
      EXPECT_EQ(got->flags, e->stroke->flags) << e->what;
    }
  }
}

TEST_F(KeyStrokeMappingTest, UsLayout) {
  control::setCurrentLayout(control::BuiltinLayout::US);
  const Expectation cases[] = {
      {"a unshifted", 'a', KeyStroke{0x00, 0}},
      {"A with shift on the same key", 'A', KeyStroke{0x00, kShift}},
      {"1 from the digit row, not the keypad (lower code)", '1', KeyStroke{0x12, 0}},
      {"+ unshifted on the keypad beats shift on 0x18 (pass order first)", '+', KeyStroke{0x45, 0}},
      {"option layer", u'å', KeyStroke{0x00, kOption}},
      {"shift and option", u'Å', KeyStroke{0x00, kShift | kOption}},
      {"space", ' ', KeyStroke{0x31, 0}},
      {"tab on Tab", '\t', KeyStroke{0x30, 0}},
      {"return on Return", '\r', KeyStroke{0x24, 0}},
      {"line feed on Return", '\n', KeyStroke{0x24, 0}},
      {"escape", 0x1B, std::nullopt},
      {"backspace on Delete", 0x08, KeyStroke{0x33, 0}},
      {"delete", 0x7F, std::nullopt},
      {"private use U+F8FF on shift-option-K", 0xF8FF, std::nullopt},
      {"é needs a dead key first", u'é', std::nullopt},
      {"emoji", 0x1F600, std::nullopt},
  };
  expectStrokes(std::begin(cases), std::end(cases));
}

TEST_F(KeyStrokeMappingTest, GermanLayoutPlacesCharactersOnOtherKeys) {
  control::setCurrentLayout(control::BuiltinLayout::German);
  const Expectation cases[] = {
      {"z where US has y", 'z', KeyStroke{0x10, 0}},
      {"y where US has z", 'y', KeyStroke{0x06, 0}},
      {"@ on option-L", '@', KeyStroke{0x25, kOption}},
      {"umlaut", u'ö', KeyStroke{0x29, 0}},
      {"0x0A is dead unshifted but types ° with shift", u'°', KeyStroke{0x0A, kShift}},
      {"^ only through the dead key", '^', std::nullopt},
      {"< on 0x32", '<', KeyStroke{0x32, 0}},
  };
  expectStrokes(std::begin(cases), std::end(cases));
}

TEST_F(KeyStrokeMappingTest, OnlySingleCharactersAndWorkingKeysCount) {
  control::KeyboardLayout fixture;
  fixture.identifier = "com.example.keylayout.Fixture";
  fixture.keys = {
      {0x00, 0, u"\U0001F600"},                     // a surrogate pair: one character
      {0x01, 0, u"ab"},                             // two characters: no stroke
      {0x02, 0, std::u16string(1, u'\xD83D') + u"x"},  // half a pair: no stroke
      {0x03, 0, u"q", 0, -50},                      // translation fails: left out
      {0x04, control::kShiftState, u"q"},           // so q comes from here
      {0x05, 0, u"xyz"},
      {0x06, control::kOptionState, u"", 7},        // dead on option...
      {0x06, 0, u"d"},                              // ...but types d unshifted
  };
  control::setCurrentLayout(fixture);
  const Expectation cases[] = {
      {"surrogate pair", 0x1F600, KeyStroke{0x00, 0}},
      {"first of two characters", 'a', std::nullopt},
      {"lone high surrogate", 0xD83D, std::nullopt},
      {"failing key skipped", 'q', KeyStroke{0x04, kShift}},
      {"three units", 'x', std::nullopt},
      {"dead in one state, a stroke in another", 'd', KeyStroke{0x06, 0}},
  };
  expectStrokes(std::begin(cases), std::end(cases));
}

TEST_F(KeyStrokeMappingTest, TableIsBuiltOncePerLayoutAndKeyboardType) {
  control::setCurrentLayout(control::BuiltinLayout::US);
  EXPECT_EQ(translationsDuring([] { (void)keyStrokeForCharacter('a'); }), kTranslationsPerRebuild);
  EXPECT_EQ(translationsDuring([] {
              (void)keyStrokeForCharacter('b');
              (void)keyStrokeForCharacter('c');
            }),
            0);

  control::setCurrentLayout(control::BuiltinLayout::German);
  EXPECT_EQ(translationsDuring([] { EXPECT_EQ(keyStrokeForCharacter('z')->keyCode, 0x10); }),
            kTranslationsPerRebuild);

  control::setKeyboardType(43);
  EXPECT_EQ(translationsDuring([] { (void)keyStrokeForCharacter('z'); }), kTranslationsPerRebuild);
  EXPECT_EQ(control::lastKeyTranslateKeyboardType(), 43u) << "the keyboard type is passed to the translation";
}

TEST_F(KeyStrokeMappingTest, UnreadableIdentifierRebuildsOnEveryCall) {
  control::setCurrentLayout(control::BuiltinLayout::UnreadableIdentifier);
  EXPECT_EQ(translationsDuring([] {
              EXPECT_EQ(keyStrokeForCharacter('a')->keyCode, 0x00);
              EXPECT_EQ(keyStrokeForCharacter('s')->keyCode, 0x01);
            }),
            2 * kTranslationsPerRebuild);

  // An identifier too long for the 256-byte buffer is treated the same way.
  auto longName = control::usLayout();
  longName.identifier = "com.example.keylayout." + std::string(300, 'x');
  control::setCurrentLayout(longName);
  EXPECT_EQ(translationsDuring([] {
              (void)keyStrokeForCharacter('a');
              (void)keyStrokeForCharacter('a');
            }),
            2 * kTranslationsPerRebuild);
}

TEST_F(KeyStrokeMappingTest, LayoutWithoutUnicodeDataCachesAnEmptyTable) {
  control::setCurrentLayout(control::BuiltinLayout::WithoutUnicodeData);
  EXPECT_EQ(translationsDuring([] {
              EXPECT_FALSE(keyStrokeForCharacter('a'));
              EXPECT_FALSE(keyStrokeForCharacter(' '));
            }),
            0);
  control::setCurrentLayout(control::BuiltinLayout::US);
  EXPECT_EQ(keyStrokeForCharacter('a')->keyCode, 0x00) << "a real layout afterwards is built again";
}

TEST_F(KeyStrokeMappingTest, NoCurrentLayoutLeavesTheCacheAlone) {
  control::setCurrentLayout(control::BuiltinLayout::US);
  (void)keyStrokeForCharacter('a');
  control::removeCurrentLayout();
  EXPECT_FALSE(keyStrokeForCharacter('a'));
  control::setCurrentLayout(control::BuiltinLayout::US);
  EXPECT_EQ(translationsDuring([] { EXPECT_EQ(keyStrokeForCharacter('A')->flags, kShift); }), 0)
      << "the US table survived the call without a layout";
}

}  // namespace
}  // namespace kestrow::mac

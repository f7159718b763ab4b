// The plain decisions behind typing: which key/group/level, which modifier
// changes around it, the keysym <-> Unicode tables, and who holds a
// borrowed keycode by its claims.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/key.h"
#include "x11/borrowed_keycodes.h"
#include "x11/key_codes.h"
#include "x11/keymap.h"
#include "x11/keysym_unicode.h"

namespace kestrow::testing {
namespace {

using x11::chooseStroke;
using x11::KeyCodeTable;
using x11::HeldModifierKey;
using x11::KeyStroke;
using x11::planStroke;

constexpr unsigned kShift = 1u << 0;
constexpr unsigned kLock = 1u << 1;
constexpr unsigned kControl = 1u << 2;
constexpr unsigned kNumLock = 1u << 4;
constexpr unsigned kLevel3 = 1u << 7;

// The keyboard presses keycodeFor(key); the recorder reports keyFor(code):
// both come from one table, so what one presses the other names alike.
TEST(KeyCodeTable, FollowsTheServersNamesAndAliasesNotFixedNumbers) {
  const KeyCodeTable keys({
      {"AC01", 38},  // A where evdev puts it
      {"ESC", 9},
      {"AB01", 200},  // Z on an unusual keycode
      {"BKSL", 51},   // shared by Backslash and NonUsHash
      {"XXXX", 77},   // no key of ours
      {"MENU", 135},  // the real name of the key ...
      {"COMP", 135},  // ... and the alias the key set knows it by
  });
  struct Row {
    Key key;
    int keycode;
  };
  const Row rows[] = {{Key::A, 38}, {Key::Escape, 9}, {Key::Z, 200}, {Key::Backslash, 51}, {Key::Application, 135}};
  for (const Row& row : rows) {
    EXPECT_EQ(keys.keycodeFor(row.key), std::optional<std::uint8_t>(row.keycode)) << toString(row.key);
    EXPECT_EQ(keys.keyFor(row.keycode), row.key) << row.keycode;
  }
  EXPECT_EQ(keys.keycodeFor(Key::NonUsHash), std::optional<std::uint8_t>(51));  // pressed on the shared key
  EXPECT_EQ(keys.keyFor(77), Key::Unknown);
  EXPECT_EQ(keys.keyFor(52), Key::Unknown);  // Z's usual keycode, unnamed here
  EXPECT_EQ(keys.keyFor(-1), Key::Unknown);
  EXPECT_EQ(keys.keyFor(256), Key::Unknown);
  EXPECT_FALSE(keys.keycodeFor(Key::Menu).has_value());
  EXPECT_FALSE(KeyCodeTable().keycodeFor(Key::A).has_value());
}

TEST(ChooseStroke, PrefersTheCurrentGroupThenFewerModifiersThenLowerKeycode) {
  const KeyStroke plainHigh{60, 0, 0, 0, kShift};
  const KeyStroke plainLow{40, 0, 0, 0, kShift};
  const KeyStroke shifted{20, 0, 1, kShift, kShift};
  const KeyStroke otherGroup{10, 1, 0, 0, kShift};
  struct Row {
    std::vector<KeyStroke> candidates;
    unsigned group;
    std::uint8_t keycode;
  };
  const Row rows[] = {
      {{plainHigh, plainLow, shifted}, 0, 40},
      {{shifted, otherGroup}, 0, 20},    // a shift is cheaper than a group switch
      {{shifted, otherGroup}, 1, 10},    // in group 2, its own key needs nothing
      {{otherGroup}, 0, 10},
  };
  for (const Row& row : rows) {
    auto chosen = chooseStroke(row.candidates, row.group);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->keycode, row.keycode);
  }
  EXPECT_FALSE(chooseStroke({}, 0).has_value());
}

TEST(PlanStroke, GivesTheKeystrokeExactlyItsLevelModifiers) {
  const KeyStroke lower{38, 0, 0, 0, kShift | kLock};     // "a" on an alphabetic key
  const KeyStroke upper{38, 0, 1, kShift, kShift | kLock};  // "A"
  const KeyStroke level3{26, 0, 2, kLevel3, kShift | kLevel3};  // "€" on a four-level key
  const KeyStroke keypad{87, 0, 1, kNumLock, kShift | kNumLock};
  const HeldModifierKey shift{50, kShift};
  const HeldModifierKey control{37, kControl};
  const HeldModifierKey capsKey{66, kLock};
  struct Row {
    const char* label;
    KeyStroke stroke;
    std::vector<HeldModifierKey> held;
    unsigned locked;
    std::vector<std::uint8_t> release;
    unsigned unlock;
    unsigned latch;
  };
  const Row rows[] = {
      {"nothing to do", lower, {}, 0, {}, 0, 0},
      {"shift latched", upper, {}, 0, {}, 0, kShift},
      {"held shift serves", upper, {shift}, 0, {}, 0, 0},
      {"held shift let go of", lower, {shift}, 0, {50}, 0, 0},
      {"control let go of", upper, {control}, 0, {37}, 0, kShift},
      {"caps lock unlocked", lower, {}, kLock, {}, kLock, 0},
      {"caps key never released", lower, {capsKey}, kLock, {}, kLock, 0},
      {"num lock irrelevant to letters", lower, {}, kNumLock, {}, 0, 0},
      {"num lock gives the keypad level", keypad, {}, kNumLock, {}, 0, 0},
      {"level three latched, shift let go", level3, {shift}, 0, {50}, 0, kLevel3},
  };
  for (const Row& row : rows) {
    auto plan = planStroke(row.stroke, row.held, row.locked, 0);
    EXPECT_EQ(plan.releaseKeys, row.release) << row.label;
    EXPECT_EQ(plan.unlockModifiers, row.unlock) << row.label;
    EXPECT_EQ(plan.latchModifiers, row.latch) << row.label;
    EXPECT_FALSE(plan.lockGroup.has_value()) << row.label;
  }
  auto switched = planStroke(KeyStroke{40, 1, 0, 0, kShift}, {}, 0, 0);
  ASSERT_TRUE(switched.lockGroup.has_value());
  EXPECT_EQ(*switched.lockGroup, 1u);
}

TEST(KeysymUnicode, LegacyUniversalAndControlKeysymsRoundTrip) {
  struct Row {
    std::uint32_t codePoint;
    std::uint32_t preferredKeysym;
  };
  const Row rows[] = {{'a', 0x61},        {0xE9, 0xE9},     {0x20AC, 0x20AC},  // EuroSign
                      {0x0430, 0x6C1},    // Cyrillic_a
                      {0x03B1, 0x7E1},    // Greek_alpha
                      {0x1F600, 0x0101F600}, {0x6F22, 0x01006F22},
                      {'\n', 0xFF0D},     {'\t', 0xFF09}};
  for (const Row& row : rows) {
    auto keysyms = x11::keysymsForCodePoint(row.codePoint);
    ASSERT_FALSE(keysyms.empty()) << row.codePoint;
    EXPECT_EQ(keysyms.front(), row.preferredKeysym) << row.codePoint;
    for (auto keysym : keysyms) {
      if (row.codePoint >= 0x20) {
        EXPECT_EQ(x11::codePointForKeysym(keysym), row.codePoint) << keysym;
      }
    }
  }
  EXPECT_TRUE(x11::keysymsForCodePoint(0x01).empty());
  EXPECT_EQ(x11::codePointForKeysym(0xFFE1), 0u);  // Shift_L types nothing
}

TEST(KeyNames, EveryKeyButUnknownHasAnXkbNameAndOnlyTheIsoHashSharesOne) {
  std::vector<std::string_view> seen;
  for (Key key : allKeys()) {
    auto name = x11::xkbKeyName(key);
    if (key == Key::Unknown) {
      EXPECT_TRUE(name.empty());
      continue;
    }
    EXPECT_FALSE(name.empty()) << toString(key);
    EXPECT_LE(name.size(), 4u) << toString(key);
    if (key != Key::NonUsHash) {
      EXPECT_EQ(std::count(seen.begin(), seen.end(), name), 0) << toString(key) << " " << name;
    }
    seen.push_back(name);
  }
}

// Claims on a spare keycode, as the record lists them after appends that
// raced: every reader must find the same holder, and a claim that lost a
// race must change nothing.
TEST(KeycodeClaims, TheHolderIsTheClaimThatSucceededTheHolderBeforeIt) {
  const x11::Borrower none{};
  const x11::Borrower a{0x200001, 7};
  const x11::Borrower b{0x400001, 9};
  const x11::Borrower c{0x600001, 11};
  const x11::Borrower aReused{0x200001, 8};  // a dead connection's window id, given out again
  auto list = [](std::initializer_list<x11::KeycodeClaim> claims) {
    std::vector<unsigned long> values;
    for (const auto& claim : claims) {
      auto encoded = x11::encodeClaim(claim);
      values.insert(values.end(), encoded.begin(), encoded.end());
    }
    return values;
  };
  struct Case {
    const char* label;
    std::vector<unsigned long> values;
    std::optional<x11::Borrower> holder;
  };
  const Case cases[] = {
      {"no claim", {}, std::nullopt},
      {"one claim of a free key", list({{a, none, {0x20ac}}}), a},
      {"a second claim of the free key lost the race", list({{a, none, {0x20ac}}, {b, none, {0x6c49}}}), a},
      {"a claim naming the dead holder succeeds it", list({{a, none, {0x20ac}}, {b, a, {0x20ac, 0x6c49}}}), b},
      {"of two claims naming the dead holder the first wins",
       list({{a, none, {}}, {b, a, {}}, {c, a, {}}}), b},
      {"a claim naming a holder no longer on the list changes nothing", list({{b, a, {0x20ac}}}), std::nullopt},
      {"a claim naming another borrower under the same window id changes nothing",
       list({{a, none, {}}, {b, aReused, {}}}), a},
      {"a torn claim at the end is left out", [&] {
         auto values = list({{a, none, {0x20ac}}});
         values.insert(values.end(), {b.window, b.nonce, 0, 0, 3, 0x41});
         return values;
       }(), a},
  };
  for (const Case& row : cases) {
    const auto claims = x11::parseClaims(row.values);
    const auto holder = x11::holderOf(claims);
    ASSERT_EQ(holder.has_value(), row.holder.has_value()) << row.label;
    if (holder) {
      EXPECT_EQ(holder->borrower, *row.holder) << row.label;
    }
  }
  // A claim keeps what it says the key may carry (a successor empties the
  // key only when it carries nothing else).
  const auto claims = x11::parseClaims(list({{a, none, {}}, {b, a, {0x20ac, 0x6c49, 0x1000416}}}));
  ASSERT_EQ(claims.size(), 2u);
  EXPECT_EQ(x11::holderOf(claims)->keysyms, (std::vector<x11::KeysymValue>{0x20ac, 0x6c49, 0x1000416}));
}

}  // namespace
}  // namespace kestrow::testing

// The key code table is checked by rules over every row, plus anchors that
// catch a code moved to the wrong key.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "mac/key_codes.h"

namespace kestrow::mac {
namespace {

TEST(MacKeyCodeTable, IsOneToOneAndBothLookupsAgreeWithIt) {
  const auto table = macKeyCodeTable();
  ASSERT_EQ(table.size(), 114u);
  std::set<Key> keys;
  std::set<std::uint16_t> codes;
  for (const auto& row : table) {
    EXPECT_TRUE(keys.insert(row.key).second) << toString(row.key) << " appears twice";
    EXPECT_TRUE(codes.insert(row.code).second) << "code " << row.code << " appears twice";
    EXPECT_LE(row.code, 0x7F);
    EXPECT_EQ(keyToMacKeycode(row.key), row.code) << toString(row.key);
    EXPECT_EQ(macKeycodeToKey(row.code), row.key) << "code " << row.code;
  }
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const auto& a, const auto& b) { return a.key < b.key; }));
}

TEST(MacKeyCodeTable, ExactlyThirteenKeysHaveNoCode) {
  std::set<Key> withoutCode;
  for (Key key : allKeys())
    if (!keyToMacKeycode(key)) withoutCode.insert(key);
  const std::set<Key> expected{Key::Unknown, Key::NonUsHash, Key::PrintScreen, Key::ScrollLock, Key::Pause,
                               Key::Insert,  Key::Application, Key::Power, Key::F21, Key::F22,
                               Key::F23,     Key::F24,       Key::Menu};
  EXPECT_EQ(withoutCode, expected);
  EXPECT_FALSE(keyToMacKeycode(static_cast<Key>(116))) << "a value that is no key";
  EXPECT_FALSE(keyToMacKeycode(static_cast<Key>(0xFFFF)));
}

TEST(MacKeyCodeTable, UnclaimedCodesGiveUnknown) {
  std::set<std::uint16_t> unclaimed;
  for (std::uint16_t code = 0; code <= 0x7F; ++code)
    if (macKeycodeToKey(code) == Key::Unknown) unclaimed.insert(code);
  const std::set<std::uint16_t> expected{0x34, 0x3F, 0x42, 0x44, 0x46, 0x48, 0x49, 0x4A,
                                         0x4D, 0x5F, 0x6C, 0x6E, 0x70, 0x7F};
  EXPECT_EQ(unclaimed, expected);
  for (std::uint32_t code = 0x80; code <= 0xFFFF; ++code)
    ASSERT_EQ(macKeycodeToKey(static_cast<std::uint16_t>(code)), Key::Unknown) << code;
}

TEST(MacKeyCodeTable, AnchorsOnKeysThatAreEasyToMixUp) {
  struct Anchor {
    Key key;
    std::uint16_t code;
  };
  const Anchor anchors[] = {
      {Key::A, 0x00},          {Key::Z, 0x06},         {Key::Y, 0x10},          {Key::Digit5, 0x17},
      {Key::Digit6, 0x16},     {Key::Digit0, 0x1D},    {Key::Delete, 0x75},     {Key::Backspace, 0x33},
      {Key::Help, 0x72},       {Key::NumLock, 0x47},   {Key::F20, 0x5A},        {Key::F17, 0x40},
      {Key::NonUsBackslash, 0x0A}, {Key::KeypadEqual, 0x51}, {Key::Keypad0, 0x52}, {Key::Lang1, 0x68},
      {Key::Lang2, 0x66},      {Key::LeftMeta, 0x37},  {Key::RightMeta, 0x36},  {Key::RightArrow, 0x7C},
      {Key::LeftArrow, 0x7B},
  };
  for (const auto& a : anchors) {
    EXPECT_EQ(keyToMacKeycode(a.key), a.code) << toString(a.key);
    EXPECT_EQ(macKeycodeToKey(a.code), a.key) << toString(a.key);
  }
}

TEST(MacModifierFlags, ModifiersAreExactlyTheKeysWithAFlagAndSidesShareIt) {
  const std::pair<Key, std::uint64_t> modifiers[] = {
      {Key::CapsLock, 0x10000},     {Key::LeftShift, 0x20000}, {Key::RightShift, 0x20000},
      {Key::LeftControl, 0x40000},  {Key::RightControl, 0x40000}, {Key::LeftAlt, 0x80000},
      {Key::RightAlt, 0x80000},     {Key::LeftMeta, 0x100000}, {Key::RightMeta, 0x100000},
  };
  for (const auto& [key, flag] : modifiers) {
    EXPECT_EQ(macModifierFlag(key), flag) << toString(key);
    EXPECT_TRUE(isModifierKey(key)) << toString(key);
  }
  for (std::uint32_t value = 0; value <= 0xFFFF; ++value) {
    const auto key = static_cast<Key>(value);
    ASSERT_EQ(isModifierKey(key), macModifierFlag(key) != 0) << value;
  }
}

}  // namespace
}  // namespace kestrow::mac

/*
 * Pins key codes, their names and the membership check against each other. The first test walks
 * the whole key list, the next two compare chosen codes with literal names, and the last tries
 * every 16-bit value. A row added or dropped breaks the count of 127, which two of the tests
 * check.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <set>
#include <string>

#include "core/key.h"

namespace kestrow {
namespace {

TEST(KeyTest, TableRulesHoldOverEveryRow) {
  const auto keys = allKeys();
  // Stops on a wrong count, so front() is not called on an empty list.
  ASSERT_EQ(keys.size(), 127u);
  EXPECT_EQ(keys.front(), Key::Unknown);

  std::set<std::string> names;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto value = static_cast<std::uint16_t>(keys[i]);
    if (i > 0) {
      EXPECT_LT(static_cast<std::uint16_t>(keys[i - 1]), value) << "values ascend and are unique";
    }
    EXPECT_TRUE(isKey(value)) << value;
    const std::string name(toString(keys[i]));
    ASSERT_FALSE(name.empty()) << value;
    // The cast is needed because isupper and isalnum are undefined for a negative char.
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(name[0]))) << name;
    for (char c : name) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    EXPECT_TRUE(names.insert(name).second) << "duplicate name " << name;
  }
}

// One offset covers each run: 4 + 25 = 29 is Z, and 88 + 9 = 97 is Keypad9. F1 to F12 take 58 to
// 69, but F13 starts again at 104.
TEST(KeyTest, RunsOfLettersDigitsKeypadAndFunctionKeysAreComplete) {
  for (int i = 0; i < 26; ++i) {
    EXPECT_EQ(toString(static_cast<Key>(4 + i)), std::string(1, static_cast<char>('A' + i)));
  }
  // Starts at 1 because zero comes after nine: Digit0 is 39 and Keypad0 is 98, both checked in
  // NamedValues.
  for (int d = 1; d <= 9; ++d) {
    EXPECT_EQ(toString(static_cast<Key>(29 + d)), "Digit" + std::to_string(d));
    EXPECT_EQ(toString(static_cast<Key>(88 + d)), "Keypad" + std::to_string(d));
  }
  for (int f = 1; f <= 12; ++f) EXPECT_EQ(toString(static_cast<Key>(57 + f)), "F" + std::to_string(f));
  for (int f = 13; f <= 24; ++f) EXPECT_EQ(toString(static_cast<Key>(91 + f)), "F" + std::to_string(f));
}

TEST(KeyTest, NamedValues) {
  const struct {
    std::uint16_t value;
    const char* name;
  } table[] = {
      {0, "Unknown"},         {4, "A"},
      {29, "Z"},              {27, "X"},
      {30, "Digit1"},         {39, "Digit0"},
      {42, "Backspace"},      {57, "CapsLock"},
      {76, "Delete"},         {98, "Keypad0"},
      {99, "KeypadDecimal"},  {100, "NonUsBackslash"},
      {103, "KeypadEqual"},   {117, "Help"},
      {118, "Menu"},          {135, "IntlRo"},
      {137, "IntlYen"},       {144, "Lang1"},
      {145, "Lang2"},         {224, "LeftControl"},
      {227, "LeftMeta"},      {231, "RightMeta"},
  };
  for (const auto& row : table) EXPECT_EQ(toString(static_cast<Key>(row.value)), row.name) << row.value;
}

TEST(KeyTest, ValuesOutsideTheSetAreNotKeysAndGetAReadableText) {
  std::size_t keyCount = 0;
  // The counter is wider than 16 bits because a uint16_t would wrap from 65535 to 0 and the loop
  // would not end.
  for (std::uint32_t v = 0; v <= 0xFFFF; ++v) {
    const auto value = static_cast<std::uint16_t>(v);
    if (isKey(value)) {
      ++keyCount;
      continue;
    }
    // Read inside "Cannot map input: {}", so it must not be empty or a key name.
    EXPECT_EQ(toString(static_cast<Key>(value)), "key code not in the key set") << v;
  }
  // The first test finds 127 distinct codes that pass isKey, so an equal count here means isKey
  // accepts nothing outside allKeys.
  EXPECT_EQ(keyCount, 127u);
  for (int gap : {1, 3, 116, 119, 136, 146, 223, 232, 65535}) EXPECT_FALSE(isKey(static_cast<std::uint16_t>(gap))) << gap;
}

}  // namespace
}  // namespace kestrow

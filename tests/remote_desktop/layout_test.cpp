// What a layout can type, decided on keymaps compiled by xkbcommon from
// Debian's layouts; and the loader's message for a missing library.
#include <gtest/gtest.h>

#include <cstring>

#include "core/keyboard.h"
#include "remote_desktop/keyboard.h"
#include "remote_desktop/library.h"
#include "remote_desktop/seat_keymap.h"

namespace kestrow::remote_desktop {
namespace {

// These cases need no compositor: they check which characters and keys a compiled keymap offers,
// the key events of Unicode entry, and the errors of the library loader. Texts are written as
// UTF-8 and turned by this helper into code points, the form the layout functions take. The loader
// gets a fake symbol source, so its failures do not depend on what is installed.
std::vector<std::uint32_t> decode(const char* utf8) { return decodeUtf8(utf8).value(); }

// An empty outside means the layout types the whole text. It is compared as a list of code points,
// so order and repeats count.
struct LayoutCase {
  const char* layout;
  const char* text;
  const char* outside;  // the characters refused, in order, each once
};

TEST(LayoutKeysyms, FindsWhatEachLayoutCannotType) {
  const LayoutCase cases[] = {
      {"us", "Hello, World! 5% $ ~`|{}\n\t", ""},
      {"us", "ja \xD0\xB6 \xD0\xB6 \xC3\xBC", "\xD0\xB6\xC3\xBC"},             // ж twice, ü
      {"de", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC @ |", ""},                       // Grüß € on the German layout
      {"de", "\xD0\xB6 \xF0\x9F\x98\x80", "\xD0\xB6\xF0\x9F\x98\x80"},          // ж and an emoji are not
      {"ru", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 1", ""},        // привет
      {"ru", "hi", "hi"},                                                      // the first layout only
  };
  for (const LayoutCase& c : cases) {
    auto layout = keymapFromNames(c.layout, "");
    ASSERT_TRUE(layout.ok()) << layout.error().message;
    const auto text = decode(c.text);
    // A mismatch does not end the loop, so the layout and text are printed to tell which row
    // failed.
    EXPECT_EQ(charactersOutsideLayout(text, **layout), decode(c.outside)) << c.layout << ": " << c.text;
  }
}

TEST(LayoutKeysyms, RefusesTheWholeTextNamingEachCharacterOnce) {
  auto us = keymapFromNames("us", "");
  ASSERT_TRUE(us.ok());
  // The text holds one typeable letter, then U+0436, U+0001 and U+0436 again. The message lists
  // the repeated one once and shows the control character by number only, without a quoted glyph.
  auto refused = keysymsForText(decode("a\xD0\xB6\x01\xD0\xB6"), **us);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::UnmappableInput);
  EXPECT_EQ(refused.error().message,
            "Cannot map input: the keyboard layout \"English (US)\" cannot type U+0436 '\xD0\xB6', U+0001");
  auto typed = keysymsForText(decode("A\n"), **us);
  ASSERT_TRUE(typed.ok());
  // One keysym per character: the capital is the single keysym 'A', with no separate entry for
  // Shift.
  EXPECT_EQ(*typed, (std::vector<std::uint32_t>{'A', 0xff0d}));  // a line break is Return
}

TEST(LayoutKeysyms, PhysicalKeysAreFoundByTheirXkbNames) {
  auto us = keymapFromNames("us", "");
  ASSERT_TRUE(us.ok());
  // The numbers are evdev key codes, which lie 8 below the X keycodes for the same keys.
  const std::pair<Key, std::uint32_t> keys[] = {
      {Key::A, 30}, {Key::Z, 44}, {Key::Digit1, 2}, {Key::Enter, 28}, {Key::LeftShift, 42},
      {Key::Backspace, 14}, {Key::F12, 88}, {Key::RightArrow, 106}, {Key::LeftMeta, 125}};
  for (const auto& [key, evdev] : keys) EXPECT_EQ((*us)->evdevCode(xkbKeyName(key)), evdev) << toString(key);
  // A key without an XKB name gives 0, which is no real key's code.
  EXPECT_EQ((*us)->evdevCode(xkbKeyName(Key::Unknown)), 0u);
}

TEST(UnicodeEntry, IsControlShiftUTheHexDigitsAndSpace) {
  using E = std::pair<std::uint32_t, bool>;
  // Each pair is a keysym and whether it goes down. Shift and Control (0xffe1, 0xffe3) are
  // released before the digits, so those are typed plain: 0x1F600 becomes 1, f, 6, 0, 0 in lower
  // case without leading zeros, and the space ends the entry.
  EXPECT_EQ(unicodeEntryEvents(0x1F600),
            (std::vector<E>{{0xffe3, true}, {0xffe1, true}, {'u', true}, {'u', false}, {0xffe1, false},
                            {0xffe3, false}, {'1', true}, {'1', false}, {'f', true}, {'f', false}, {'6', true},
                            {'6', false}, {'0', true}, {'0', false}, {'0', true}, {'0', false}, {' ', true},
                            {' ', false}}));
}

TEST(Library, AMissingLibraryOrSymbolNamesItsDebianPackage) {
  struct Row {
    Lib library;
    bool libraryThere;
    const char* expected;
  };
  const Row rows[] = {
      {Lib::systemd, false, "the GNOME backend needs libsystemd.so.0 (Debian package libsystemd0): no such file"},
      {Lib::pipewire, false,
       "the GNOME backend needs libpipewire-0.3.so.0 (Debian package libpipewire-0.3-0): no such file"},
      {Lib::wayland, true,
       "the GNOME backend needs libwayland-client.so.0 (Debian package libwayland-client0): it has no "
       "wl_display_connect"},
      {Lib::xkbcommon, true,
       "the GNOME backend needs libxkbcommon.so.0 (Debian package libxkbcommon0): it has no xkb_context_new"},
  };
  // Only its address is used, as a non-null handle that stands for an opened library.
  static int handle = 0;
  for (const Row& row : rows) {
    // With libraryThere false the open fails and the error text ends the message; with true the
    // open succeeds but each symbol lookup returns null, so the message names a missing symbol.
    SymbolSource source{
        [&](const char*) -> void* { return row.libraryThere ? &handle : nullptr; },
        [](void*, const char*) -> void* { return nullptr; },
        [] { return std::string("no such file"); },
    };
    // A new table for each row, so the null check below cannot be affected by an earlier row.
    Library table;
    auto loaded = loadLibrary(table, row.library, source, "the GNOME backend");
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().code, ErrorCode::BackendUnavailable);
    EXPECT_EQ(loaded.error().message, row.expected);
    EXPECT_EQ(table.sd_bus_open_user, nullptr);
  }
}

}  // namespace
}  // namespace kestrow::remote_desktop

/*
 * Turns characters into keysyms, and a run of keysyms into the text of an XKB keymap. Code points
 * go through keysymForText first; the results then go to textKeymap, where a keysym's position in
 * the span decides its keycode. Both call xkbcommon through the loaded library table, so the
 * library has to be loaded by then.
 */
#include "wayland/text_keymap.h"

#include <cstdio>

#include "wayland/wayland_library.h"

namespace kestrow::wayland {

Result<std::uint32_t> keysymForText(std::uint32_t codePoint) {
  switch (codePoint) {
    case 0x0a:
    case 0x0d: return std::uint32_t{0xff0d};  // Return
    case 0x08: return std::uint32_t{0xff08};  // BackSpace
    case 0x09: return std::uint32_t{0xff09};  // Tab
    case 0x1b: return std::uint32_t{0xff1b};  // Escape
    case 0x7f: return std::uint32_t{0xffff};  // Delete
    default: break;
  }
  // Control characters below 0x20 that the switch did not take are refused without asking the
  // library: 0x01 ends as the error "character U+0001".
  const std::uint32_t keysym = codePoint < 0x20 ? 0 : xkb_utf32_to_keysym(codePoint);
  if (keysym == 0) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", codePoint);
    return Error::unmappableInput(std::string("character ") + name);
  }
  return keysym;
}

std::string textKeymap(std::span<const std::uint32_t> keysyms) {
  std::string keycodes;
  std::string symbols;
  char line[96];
  // Keysyms past the 247th are dropped without an error. The last one kept, i = 246, gets keycode
  // 9 + 246 = 255, the maximum declared below.
  for (std::size_t i = 0; i < keysyms.size() && i < kTextKeysPerKeymap; ++i) {
    const auto keycode = static_cast<unsigned>(kFirstTextKeycode + i);
    std::snprintf(line, sizeof line, "    <K%u> = %u;\n", keycode, keycode);
    keycodes += line;
    char name[64] = "NoSymbol";
    xkb_keysym_get_name(keysyms[i], name, sizeof name);
    std::snprintf(line, sizeof line, "    key <K%u> { [ %s ] };\n", keycode, name);
    symbols += line;
  }
  return "xkb_keymap {\n"
         "  xkb_keycodes \"kestrow-text\" {\n    minimum = 8;\n    maximum = 255;\n" +
         keycodes +
         "  };\n"
         "  xkb_types \"kestrow-text\" {\n"
         "    type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n"
         "  };\n"
         "  xkb_compatibility \"kestrow-text\" { };\n"
         "  xkb_symbols \"kestrow-text\" {\n" +
         symbols + "  };\n};\n";
}

}  // namespace kestrow::wayland

// The built-in layouts: a US layout and a German-style one, each with its
// option layer and dead keys.
#include "macstub/layouts_control.h"

namespace macstub::control {
namespace {

// Both bits are set, so these entries stand apart from the kOptionState ones: in the US layout
// code 0x00 gives å under option and Å here.
constexpr std::uint32_t kShiftOption = kShiftState | kOptionState;

// Appends entries to the layout in call order without looking for an earlier one, so listing the
// same code and state twice leaves both in place.
struct Builder {
  KeyboardLayout layout;
  // A key giving `plain` unshifted and `shifted` with shift (either may be empty).
  void pair(std::uint16_t code, std::u16string plain, std::u16string shifted) {
    // Empty text adds no entry, so the key is simply missing for that state; key() and dead()
    // append in every case.
    if (!plain.empty()) layout.keys.push_back({code, 0, std::move(plain)});
    if (!shifted.empty()) layout.keys.push_back({code, kShiftState, std::move(shifted)});
  }
  // Same text with and without shift (space, return, keypad, control keys).
  void same(std::uint16_t code, std::u16string text) { pair(code, text, text); }
  void key(std::uint16_t code, std::uint32_t state, std::u16string text) {
    layout.keys.push_back({code, state, std::move(text)});
  }
  // Empty text with a state number marks a pending accent. The accent becomes text only through
  // complete() entries that carry the same number in the same layout.
  void dead(std::uint16_t code, std::uint32_t state, std::uint32_t deadKeyState) {
    layout.keys.push_back({code, state, u"", deadKeyState});
  }
  // The pending number comes first, then the second key press: (kAcute, 0x0E, 0) is an unshifted E
  // after the acute. Each key and shift state needs its own entry.
  void complete(std::uint32_t deadKeyState, std::uint16_t code, std::uint32_t state, std::u16string text) {
    layout.completions.push_back({deadKeyState, code, state, std::move(text)});
  }
  // Keys whose text is the same on both layouts.
  void common() {
    same(0x24, u"\r");
    same(0x30, u"\t");
    same(0x31, u" ");
    same(0x33, std::u16string(1, u'\x08'));
    same(0x35, std::u16string(1, u'\x1B'));
    same(0x75, std::u16string(1, u'\x7F'));
    same(0x4C, std::u16string(1, u'\x03'));  // keypad enter
    same(0x7B, std::u16string(1, u'\x1C'));
    same(0x7C, std::u16string(1, u'\x1D'));
    same(0x7D, std::u16string(1, u'\x1F'));
    same(0x7E, std::u16string(1, u'\x1E'));
    // All twelve codes carry the same character, so only the key code tells these keys apart.
    for (int f : {0x7A, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62, 0x64, 0x65, 0x6D, 0x67, 0x6F})
      same(static_cast<std::uint16_t>(f), std::u16string(1, u'\x10'));  // function keys
    // The keypad's decimal key, 0x41, is left to the callers because it differs: a full stop in
    // the US layout, a comma in the German one.
    same(0x43, u"*");
    same(0x45, u"+");
    same(0x4B, u"/");
    same(0x4E, u"-");
    same(0x51, u"=");
    same(0x52, u"0");
    same(0x53, u"1");
    same(0x54, u"2");
    same(0x55, u"3");
    same(0x56, u"4");
    same(0x57, u"5");
    same(0x58, u"6");
    same(0x59, u"7");
    // The digits skip 0x5A: 7 is 0x59 but 8 is 0x5B, so adding the digit to 0x52 would misplace 8
    // and 9.
    same(0x5B, u"8");
    same(0x5C, u"9");
  }
};

// Dead-key states of the accents.
enum : std::uint32_t { kAcute = 1, kGrave = 2, kUmlaut = 3, kCircumflex = 4, kTilde = 5 };

}  // namespace

KeyboardLayout usLayout() {
  Builder b;
  b.layout.identifier = "com.apple.keylayout.US";
  const char16_t* letters = u"asdfhgzxcv";  // codes 0x00-0x09 except 0x0A
  // The index doubles as the key code, so the order of the string matters: i = 6 puts z on 0x06.
  for (std::uint16_t i = 0; i < 10; ++i) {
    const char16_t c = letters[i];
    // Subtracting 32 gives the capital only for ASCII a to z (a is 97, A is 65), so the string
    // must hold nothing else.
    b.pair(i, std::u16string(1, c), std::u16string(1, static_cast<char16_t>(c - 32)));
  }
  b.pair(0x0A, u"§", u"±");
  b.pair(0x0B, u"b", u"B");
  b.pair(0x0C, u"q", u"Q");
  b.pair(0x0D, u"w", u"W");
  b.pair(0x0E, u"e", u"E");
  b.pair(0x0F, u"r", u"R");
  b.pair(0x10, u"y", u"Y");
  b.pair(0x11, u"t", u"T");
  b.pair(0x12, u"1", u"!");
  b.pair(0x13, u"2", u"@");
  b.pair(0x14, u"3", u"#");
  b.pair(0x15, u"4", u"$");
  // Codes don't follow the digits here: 0x16 is 6 and 0x17 is 5.
  b.pair(0x16, u"6", u"^");
  b.pair(0x17, u"5", u"%");
  b.pair(0x18, u"=", u"+");
  b.pair(0x19, u"9", u"(");
  b.pair(0x1A, u"7", u"&");
  b.pair(0x1B, u"-", u"_");
  b.pair(0x1C, u"8", u"*");
  b.pair(0x1D, u"0", u")");
  b.pair(0x1E, u"]", u"}");
  b.pair(0x1F, u"o", u"O");
  b.pair(0x20, u"u", u"U");
  b.pair(0x21, u"[", u"{");
  b.pair(0x22, u"i", u"I");
  b.pair(0x23, u"p", u"P");
  // 0x24 is passed over, as are 0x30 and 0x31 further on, because common() fills them.
  b.pair(0x25, u"l", u"L");
  b.pair(0x26, u"j", u"J");
  b.pair(0x27, u"'", u"\"");
  b.pair(0x28, u"k", u"K");
  b.pair(0x29, u";", u":");
  b.pair(0x2A, u"\\", u"|");
  b.pair(0x2B, u",", u"<");
  b.pair(0x2C, u"/", u"?");
  b.pair(0x2D, u"n", u"N");
  b.pair(0x2E, u"m", u"M");
  b.pair(0x2F, u".", u">");
  b.pair(0x32, u"`", u"~");
  b.common();
  b.same(0x41, u".");
  // Option layer.
  b.key(0x00, kOptionState, u"å");
  b.key(0x01, kOptionState, u"ß");
  b.key(0x02, kOptionState, u"∂");
  b.key(0x03, kOptionState, u"ƒ");
  b.key(0x05, kOptionState, u"©");
  b.key(0x06, kOptionState, u"Ω");
  b.key(0x08, kOptionState, u"ç");
  b.key(0x13, kOptionState, u"™");
  b.key(0x14, kOptionState, u"£");
  b.key(0x1F, kOptionState, u"ø");
  b.key(0x23, kOptionState, u"π");
  b.key(0x00, kShiftOption, u"Å");
  b.key(0x1F, kShiftOption, u"Ø");
  b.key(0x28, kShiftOption, u"\uF8FF");  // private use
  // Direct text, with no accent left pending; option alone on the same key is the dead acute
  // below.
  b.key(0x0E, kShiftOption, u"´");
  b.dead(0x0E, kOptionState, kAcute);
  b.dead(0x32, kOptionState, kGrave);
  b.dead(0x20, kOptionState, kUmlaut);
  b.dead(0x22, kOptionState, kCircumflex);
  b.dead(0x2D, kOptionState, kTilde);
  b.complete(kAcute, 0x0E, 0, u"é");
  // The only capital among this layout's completions; the other accents are listed for unshifted
  // keys alone.
  b.complete(kAcute, 0x0E, kShiftState, u"É");
  b.complete(kAcute, 0x00, 0, u"á");
  // Space after the dead key brings out the accent itself.
  b.complete(kAcute, 0x31, 0, u"´");
  b.complete(kGrave, 0x00, 0, u"à");
  b.complete(kGrave, 0x0E, 0, u"è");
  b.complete(kUmlaut, 0x20, 0, u"ü");
  b.complete(kUmlaut, 0x1F, 0, u"ö");
  b.complete(kUmlaut, 0x00, 0, u"ä");
  b.complete(kCircumflex, 0x0E, 0, u"ê");
  b.complete(kTilde, 0x2D, 0, u"ñ");
  return b.layout;
}

KeyboardLayout germanLayout() {
  Builder b;
  b.layout.identifier = "com.apple.keylayout.German";
  const char16_t* letters = u"asdfhgyxcv";  // y where US has z
  for (std::uint16_t i = 0; i < 10; ++i) {
    const char16_t c = letters[i];
    b.pair(i, std::u16string(1, c), std::u16string(1, static_cast<char16_t>(c - 32)));
  }
  // pair() can't describe this key, as one state is dead and the other gives text.
  b.dead(0x0A, 0, kCircumflex);  // dead only unshifted
  b.key(0x0A, kShiftState, u"°");
  b.pair(0x0B, u"b", u"B");
  b.pair(0x0C, u"q", u"Q");
  b.pair(0x0D, u"w", u"W");
  b.pair(0x0E, u"e", u"E");
  b.pair(0x0F, u"r", u"R");
  b.pair(0x10, u"z", u"Z");
  b.pair(0x11, u"t", u"T");
  b.pair(0x12, u"1", u"!");
  b.pair(0x13, u"2", u"\"");
  b.pair(0x14, u"3", u"§");
  b.pair(0x15, u"4", u"$");
  b.pair(0x16, u"6", u"&");
  b.pair(0x17, u"5", u"%");
  // Both states are dead but with different accents: 0x18 then 0x0E gives é, and shift with 0x18
  // then 0x0E gives è.
  b.dead(0x18, 0, kAcute);
  b.dead(0x18, kShiftState, kGrave);
  b.pair(0x19, u"9", u")");
  b.pair(0x1A, u"7", u"/");
  b.pair(0x1B, u"ß", u"?");
  b.pair(0x1C, u"8", u"(");
  b.pair(0x1D, u"0", u"=");
  b.pair(0x1E, u"+", u"*");
  b.pair(0x1F, u"o", u"O");
  b.pair(0x20, u"u", u"U");
  b.pair(0x21, u"ü", u"Ü");
  b.pair(0x22, u"i", u"I");
  b.pair(0x23, u"p", u"P");
  b.pair(0x25, u"l", u"L");
  b.pair(0x26, u"j", u"J");
  b.pair(0x27, u"ä", u"Ä");
  b.pair(0x28, u"k", u"K");
  b.pair(0x29, u"ö", u"Ö");
  b.pair(0x2A, u"#", u"'");
  b.pair(0x2B, u",", u";");
  b.pair(0x2C, u"-", u"_");
  b.pair(0x2D, u"n", u"N");
  b.pair(0x2E, u"m", u"M");
  b.pair(0x2F, u".", u":");
  b.pair(0x32, u"<", u">");
  b.common();
  b.same(0x41, u",");
  // Option layer.
  b.key(0x25, kOptionState, u"@");
  b.key(0x0E, kOptionState, u"€");
  b.key(0x17, kOptionState, u"[");
  b.key(0x16, kOptionState, u"]");
  b.key(0x1A, kOptionState, u"|");
  b.key(0x1C, kOptionState, u"{");
  b.key(0x19, kOptionState, u"}");
  b.key(0x0C, kOptionState, u"«");
  // Fourth layer of the same key: 7 plain, / with shift, | with option and the backslash here.
  b.key(0x1A, kShiftOption, u"\\");
  b.dead(0x2D, kOptionState, kTilde);
  b.dead(0x20, kOptionState, kUmlaut);
  b.complete(kAcute, 0x0E, 0, u"é");
  b.complete(kAcute, 0x00, 0, u"á");
  b.complete(kGrave, 0x0E, 0, u"è");
  b.complete(kGrave, 0x00, 0, u"à");
  b.complete(kCircumflex, 0x0E, 0, u"ê");
  b.complete(kCircumflex, 0x00, 0, u"â");
  // The one entry that yields ^ in this layout, since 0x0A has no text of its own and shift with 6
  // is &.
  b.complete(kCircumflex, 0x31, 0, u"^");
  b.complete(kTilde, 0x2D, 0, u"ñ");
  // A second way to ü, which 0x21 also gives directly; a search by text can therefore meet two
  // answers.
  b.complete(kUmlaut, 0x20, 0, u"ü");
  return b.layout;
}

}  // namespace macstub::control

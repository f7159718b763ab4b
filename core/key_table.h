// The one table of physical keys: every list of keys in the project (the Key
// enumeration, the macOS virtual key codes, the XKB key names, the JavaScript
// constants) is derived from it or checked against it.
#pragma once

// KEY(enumerator, hid, macVirtualKey, xkbName), one row per key in value order:
// - hid: the USB HID usage ID (page 0x07); the number crosses the JavaScript
//   boundary and is part of the interface.
// - macVirtualKey: the macOS virtual key code, -1 where the Mac keyboard has
//   no such key.
// - xkbName: the XKB key name on a PC keyboard, "" where there is none. The
//   alphanumeric block is named by row and column (AE = digits row, AD = Q
//   row, AC = A row, AB = Z row), the rest by function. NonUsHash is the ISO
//   key beside Enter: XKB files it under the same name as the ANSI backslash
//   key, as the kernel's USB keyboard driver does. Names, not keycodes, are the
//   stable part of an X keymap: the server's keycodes section assigns numbers.
// The parameter is not called X: a key is, and X(X, ...) would expand the
// parameter in the enumerator's place.
#define KESTROW_KEY_TABLE(KEY) \
  KEY(Unknown,        0,   -1,   "")     \
  KEY(A,              4,   0x00, "AC01") \
  KEY(B,              5,   0x0B, "AB05") \
  KEY(C,              6,   0x08, "AB03") \
  KEY(D,              7,   0x02, "AC03") \
  KEY(E,              8,   0x0E, "AD03") \
  KEY(F,              9,   0x03, "AC04") \
  KEY(G,              10,  0x05, "AC05") \
  KEY(H,              11,  0x04, "AC06") \
  KEY(I,              12,  0x22, "AD08") \
  KEY(J,              13,  0x26, "AC07") \
  KEY(K,              14,  0x28, "AC08") \
  KEY(L,              15,  0x25, "AC09") \
  KEY(M,              16,  0x2E, "AB07") \
  KEY(N,              17,  0x2D, "AB06") \
  KEY(O,              18,  0x1F, "AD09") \
  KEY(P,              19,  0x23, "AD10") \
  KEY(Q,              20,  0x0C, "AD01") \
  KEY(R,              21,  0x0F, "AD04") \
  KEY(S,              22,  0x01, "AC02") \
  KEY(T,              23,  0x11, "AD05") \
  KEY(U,              24,  0x20, "AD07") \
  KEY(V,              25,  0x09, "AB04") \
  KEY(W,              26,  0x0D, "AD02") \
  KEY(X,              27,  0x07, "AB02") \
  KEY(Y,              28,  0x10, "AD06") \
  KEY(Z,              29,  0x06, "AB01") \
  KEY(Digit1,         30,  0x12, "AE01") \
  KEY(Digit2,         31,  0x13, "AE02") \
  KEY(Digit3,         32,  0x14, "AE03") \
  KEY(Digit4,         33,  0x15, "AE04") \
  KEY(Digit5,         34,  0x17, "AE05") \
  KEY(Digit6,         35,  0x16, "AE06") \
  KEY(Digit7,         36,  0x1A, "AE07") \
  KEY(Digit8,         37,  0x1C, "AE08") \
  KEY(Digit9,         38,  0x19, "AE09") \
  KEY(Digit0,         39,  0x1D, "AE10") \
  KEY(Enter,          40,  0x24, "RTRN") \
  KEY(Escape,         41,  0x35, "ESC")  \
  KEY(Backspace,      42,  0x33, "BKSP") \
  KEY(Tab,            43,  0x30, "TAB")  \
  KEY(Space,          44,  0x31, "SPCE") \
  KEY(Minus,          45,  0x1B, "AE11") \
  KEY(Equal,          46,  0x18, "AE12") \
  KEY(LeftBracket,    47,  0x21, "AD11") \
  KEY(RightBracket,   48,  0x1E, "AD12") \
  KEY(Backslash,      49,  0x2A, "BKSL") \
  KEY(NonUsHash,      50,  -1,   "BKSL") \
  KEY(Semicolon,      51,  0x29, "AC10") \
  KEY(Quote,          52,  0x27, "AC11") \
  KEY(Grave,          53,  0x32, "TLDE") \
  KEY(Comma,          54,  0x2B, "AB08") \
  KEY(Period,         55,  0x2F, "AB09") \
  KEY(Slash,          56,  0x2C, "AB10") \
  KEY(CapsLock,       57,  0x39, "CAPS") \
  KEY(F1,             58,  0x7A, "FK01") \
  KEY(F2,             59,  0x78, "FK02") \
  KEY(F3,             60,  0x63, "FK03") \
  KEY(F4,             61,  0x76, "FK04") \
  KEY(F5,             62,  0x60, "FK05") \
  KEY(F6,             63,  0x61, "FK06") \
  KEY(F7,             64,  0x62, "FK07") \
  KEY(F8,             65,  0x64, "FK08") \
  KEY(F9,             66,  0x65, "FK09") \
  KEY(F10,            67,  0x6D, "FK10") \
  KEY(F11,            68,  0x67, "FK11") \
  KEY(F12,            69,  0x6F, "FK12") \
  KEY(PrintScreen,    70,  -1,   "PRSC") \
  KEY(ScrollLock,     71,  -1,   "SCLK") \
  KEY(Pause,          72,  -1,   "PAUS") \
  KEY(Insert,         73,  -1,   "INS")  \
  KEY(Home,           74,  0x73, "HOME") \
  KEY(PageUp,         75,  0x74, "PGUP") \
  KEY(Delete,         76,  0x75, "DELE") \
  KEY(End,            77,  0x77, "END")  \
  KEY(PageDown,       78,  0x79, "PGDN") \
  KEY(RightArrow,     79,  0x7C, "RGHT") \
  KEY(LeftArrow,      80,  0x7B, "LEFT") \
  KEY(DownArrow,      81,  0x7D, "DOWN") \
  KEY(UpArrow,        82,  0x7E, "UP")   \
  KEY(NumLock,        83,  0x47, "NMLK") \
  KEY(KeypadDivide,   84,  0x4B, "KPDV") \
  KEY(KeypadMultiply, 85,  0x43, "KPMU") \
  KEY(KeypadMinus,    86,  0x4E, "KPSU") \
  KEY(KeypadPlus,     87,  0x45, "KPAD") \
  KEY(KeypadEnter,    88,  0x4C, "KPEN") \
  KEY(Keypad1,        89,  0x53, "KP1")  \
  KEY(Keypad2,        90,  0x54, "KP2")  \
  KEY(Keypad3,        91,  0x55, "KP3")  \
  KEY(Keypad4,        92,  0x56, "KP4")  \
  KEY(Keypad5,        93,  0x57, "KP5")  \
  KEY(Keypad6,        94,  0x58, "KP6")  \
  KEY(Keypad7,        95,  0x59, "KP7")  \
  KEY(Keypad8,        96,  0x5B, "KP8")  \
  KEY(Keypad9,        97,  0x5C, "KP9")  \
  KEY(Keypad0,        98,  0x52, "KP0")  \
  KEY(KeypadDecimal,  99,  0x41, "KPDL") \
  KEY(NonUsBackslash, 100, 0x0A, "LSGT") \
  KEY(Application,    101, -1,   "COMP") \
  KEY(Power,          102, -1,   "POWR") \
  KEY(KeypadEqual,    103, 0x51, "KPEQ") \
  KEY(F13,            104, 0x69, "FK13") \
  KEY(F14,            105, 0x6B, "FK14") \
  KEY(F15,            106, 0x71, "FK15") \
  KEY(F16,            107, 0x6A, "FK16") \
  KEY(F17,            108, 0x40, "FK17") \
  KEY(F18,            109, 0x4F, "FK18") \
  KEY(F19,            110, 0x50, "FK19") \
  KEY(F20,            111, 0x5A, "FK20") \
  KEY(F21,            112, -1,   "FK21") \
  KEY(F22,            113, -1,   "FK22") \
  KEY(F23,            114, -1,   "FK23") \
  KEY(F24,            115, -1,   "FK24") \
  KEY(Help,           117, 0x72, "HELP") \
  KEY(Menu,           118, -1,   "I147") \
  KEY(IntlRo,         135, 0x5E, "AB11") \
  KEY(IntlYen,        137, 0x5D, "AE13") \
  KEY(Lang1,          144, 0x68, "HNGL") \
  KEY(Lang2,          145, 0x66, "HJCV") \
  KEY(LeftControl,    224, 0x3B, "LCTL") \
  KEY(LeftShift,      225, 0x38, "LFSH") \
  KEY(LeftAlt,        226, 0x3A, "LALT") \
  KEY(LeftMeta,       227, 0x37, "LWIN") \
  KEY(RightControl,   228, 0x3E, "RCTL") \
  KEY(RightShift,     229, 0x3C, "RTSH") \
  KEY(RightAlt,       230, 0x3D, "RALT") \
  KEY(RightMeta,      231, 0x36, "RWIN")

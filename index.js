'use strict';
// kestrow: desktop automation for Node.js. The native module does the work;
// this file loads it and adds the numbers that cross the boundary as named,
// frozen constants. openSession is the promise-based surface (lib/session.js
// over the module's promise surface); createSession is the synchronous one.

// A module built here from source comes first (the developer build, or the
// install's own build when no prebuilt module fitted); otherwise node-gyp-build
// picks the prebuilt one for this platform from prebuilds/<platform>-<arch>/.
// The one file carries both surfaces (lib/native.js).
const builtModule = require('node:path').join(__dirname, 'build', 'kestrow_ts_native.node');
function nativeModulePath() {
  if (require('node:fs').existsSync(builtModule)) return builtModule;
  try {
    return require('node-gyp-build').path(__dirname);
  } catch (error) {
    if (!/^No native build was found/.test(error.message)) throw error;
    throw new Error(`kestrow-ts: no prebuilt module for ${process.platform}-${process.arch} and none built from `
      + 'source; the package\'s install script builds one (allow it with `npm install-scripts approve kestrow-ts`, '
      + 'then run `npm rebuild kestrow-ts`)');
  }
}
const { native, promiseNative } = require('./lib/native.js').loadSurfaces(nativeModulePath());

const { bind, MouseButton, ButtonAction, ScrollUnit, Modifier, Image, Session, FrameStream, Recording } =
  require('./lib/session.js');
const { openSession } = bind(promiseNative);

// Physical keys by their USB HID usage IDs; keyDown/keyUp take these numbers
// and recorded key events carry them.
const Key = Object.freeze({
  Unknown: 0,
  A: 4,
  B: 5,
  C: 6,
  D: 7,
  E: 8,
  F: 9,
  G: 10,
  H: 11,
  I: 12,
  J: 13,
  K: 14,
  L: 15,
  M: 16,
  N: 17,
  O: 18,
  P: 19,
  Q: 20,
  R: 21,
  S: 22,
  T: 23,
  U: 24,
  V: 25,
  W: 26,
  X: 27,
  Y: 28,
  Z: 29,
  Digit1: 30,
  Digit2: 31,
  Digit3: 32,
  Digit4: 33,
  Digit5: 34,
  Digit6: 35,
  Digit7: 36,
  Digit8: 37,
  Digit9: 38,
  Digit0: 39,
  Enter: 40,
  Escape: 41,
  Backspace: 42,
  Tab: 43,
  Space: 44,
  Minus: 45,
  Equal: 46,
  LeftBracket: 47,
  RightBracket: 48,
  Backslash: 49,
  NonUsHash: 50,
  Semicolon: 51,
  Quote: 52,
  Grave: 53,
  Comma: 54,
  Period: 55,
  Slash: 56,
  CapsLock: 57,
  F1: 58,
  F2: 59,
  F3: 60,
  F4: 61,
  F5: 62,
  F6: 63,
  F7: 64,
  F8: 65,
  F9: 66,
  F10: 67,
  F11: 68,
  F12: 69,
  PrintScreen: 70,
  ScrollLock: 71,
  Pause: 72,
  Insert: 73,
  Home: 74,
  PageUp: 75,
  Delete: 76,
  End: 77,
  PageDown: 78,
  RightArrow: 79,
  LeftArrow: 80,
  DownArrow: 81,
  UpArrow: 82,
  NumLock: 83,
  KeypadDivide: 84,
  KeypadMultiply: 85,
  KeypadMinus: 86,
  KeypadPlus: 87,
  KeypadEnter: 88,
  Keypad1: 89,
  Keypad2: 90,
  Keypad3: 91,
  Keypad4: 92,
  Keypad5: 93,
  Keypad6: 94,
  Keypad7: 95,
  Keypad8: 96,
  Keypad9: 97,
  Keypad0: 98,
  KeypadDecimal: 99,
  NonUsBackslash: 100,
  Application: 101,
  Power: 102,
  KeypadEqual: 103,
  F13: 104,
  F14: 105,
  F15: 106,
  F16: 107,
  F17: 108,
  F18: 109,
  F19: 110,
  F20: 111,
  F21: 112,
  F22: 113,
  F23: 114,
  F24: 115,
  Help: 117,
  Menu: 118,
  IntlRo: 135,
  IntlYen: 137,
  Lang1: 144,
  Lang2: 145,
  LeftControl: 224,
  LeftShift: 225,
  LeftAlt: 226,
  LeftMeta: 227,
  RightControl: 228,
  RightShift: 229,
  RightAlt: 230,
  RightMeta: 231,
});

require('./lib/conveniences.js').useKeyTable(Key);

// Plain names only, so that `import { ... } from 'kestrow-ts'` finds each one.
const { createSession } = native;

module.exports = {
  openSession,
  createSession,
  Key,
  MouseButton,
  ButtonAction,
  ScrollUnit,
  Modifier,
  Image,
  Session,
  FrameStream,
  Recording,
};

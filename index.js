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

// Physical keys by their USB HID usage IDs (lib/key_table.js).
const { Key } = require('./lib/key_table.js');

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

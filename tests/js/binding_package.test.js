'use strict';
// The package as users load it: index.js over the product module.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { loadPackage, productModulePath, fake, root } = require('./helpers/flavours');
const { runScript } = require('./helpers/child');

const loaded = loadPackage();
const { pkg } = loaded;
const fakeFlavour = fake();

describe('index.js', { skip: loaded.skip }, () => {
  it('exports both surfaces and the five constant objects, frozen', () => {
    assert.deepEqual(Object.keys(pkg).sort(), ['ButtonAction', 'FrameStream', 'Image', 'Key', 'Modifier', 'MouseButton',
      'Recording', 'ScrollUnit', 'Session', 'createSession', 'openSession']);
    assert.equal(pkg.createSession, require(productModulePath()).createSession);
    assert.deepEqual(Reflect.ownKeys(require(productModulePath())), ['createSession']);
    for (const name of ['Key', 'MouseButton', 'ButtonAction', 'ScrollUnit', 'Modifier']) {
      assert.ok(Object.isFrozen(pkg[name]), name);
      assert.throws(() => { 'use strict'; pkg[name].Left = 9; }, TypeError);
    }
    assert.deepEqual(pkg.MouseButton, { Left: 0, Right: 1, Middle: 2, Extra1: 3, Extra2: 4 });
    // Read by the module's button(button, down) as their names say.
    assert.deepEqual(pkg.ButtonAction, { Press: true, Release: false });
    assert.deepEqual(pkg.Modifier, { Shift: 1, Control: 2, Alt: 4, Meta: 8, CapsLock: 16 });
    assert.deepEqual(pkg.ScrollUnit, { Line: 0, Pixel: 1 });
  });

  it('gives every export by name to an ES module import as well as to require', () => {
    const names = Object.keys(pkg);
    const result = runScript(`
      import * as byName from ${JSON.stringify(loaded.indexPath)};
      import whole from ${JSON.stringify(loaded.indexPath)};
      console.log(JSON.stringify({ names: ${JSON.stringify(names)}.filter((n) => byName[n] !== whole[n] || !(n in byName)),
        openSession: typeof byName.openSession }));
    `, { args: ['--input-type=module'] });
    assert.equal(result.status, 0, result.stderr);
    assert.deepEqual(JSON.parse(result.stdout), { names: [], openSession: 'function' });
  });

  it('names the 127 keys by their HID usage ids, each id once', () => {
    const entries = Object.entries(pkg.Key);
    assert.equal(entries.length, 127);
    assert.equal(new Set(entries.map(([, v]) => v)).size, 127);
    const ranges = [[0, 0], [4, 115], [117, 118], [135, 135], [137, 137], [144, 145], [224, 231]];
    const expectedIds = ranges.flatMap(([lo, hi]) => Array.from({ length: hi - lo + 1 }, (_, i) => lo + i));
    assert.deepEqual(entries.map(([, v]) => v).sort((a, b) => a - b), expectedIds);
    const letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'.split('');
    letters.forEach((letter, i) => assert.equal(pkg.Key[letter], 4 + i, letter));
    for (let n = 1; n <= 24; n += 1) assert.equal(pkg.Key[`F${n}`], n <= 12 ? 57 + n : 91 + n, `F${n}`);
    const irregular = {
      Unknown: 0, Digit1: 30, Digit9: 38, Digit0: 39, Enter: 40, Backspace: 42, Delete: 76, Keypad1: 89,
      Keypad0: 98, KeypadDecimal: 99, NonUsBackslash: 100, KeypadEqual: 103, Help: 117, Menu: 118, IntlRo: 135,
      IntlYen: 137, Lang1: 144, Lang2: 145, LeftControl: 224, LeftMeta: 227, RightMeta: 231,
    };
    for (const [name, id] of Object.entries(irregular)) assert.equal(pkg.Key[name], id, name);
  });

  it('throws a coded Error from createSession when the platform has no backend to offer', () => {
    // Without a display the X11 backend cannot be used.
    const result = runScript(`
      const { createSession } = require(${JSON.stringify(loaded.indexPath)});
      try { createSession(); console.log('created'); } catch (e) {
        console.log(JSON.stringify({ proto: Object.getPrototypeOf(e) === Error.prototype, code: e.code, message: e.message }));
      }
    `, { env: { DISPLAY: '', WAYLAND_DISPLAY: '' } });
    assert.equal(result.status, 0, result.stderr);
    if (process.platform === 'linux') {
      const error = JSON.parse(result.stdout);
      assert.equal(error.proto, true);
      assert.equal(error.code, 'BackendUnavailable');
      assert.ok(error.message.length > 0);
    } else {
      assert.equal(result.stdout.trim(), 'created'); // no display needed there
    }
  });

  // On every platform: the package over the fake flavour, whose backend is
  // told to refuse.
  it('throws the refusal of the backend as a coded Error, on every platform; its button actions mean what they say', { skip: fakeFlavour.skip }, () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrow-fake-package-'));
    try {
      fs.copyFileSync(path.join(root, 'index.js'), path.join(dir, 'index.js'));
      fs.symlinkSync(path.join(root, 'lib'), path.join(dir, 'lib'));
      fs.symlinkSync(path.dirname(fakeFlavour.modulePath), path.join(dir, 'build'));
      const result = runScript(`
        const control = require(${JSON.stringify(fakeFlavour.controlPath)});
        control.reset();
        const { createSession, ButtonAction, MouseButton } = require(${JSON.stringify(path.join(dir, 'index.js'))});
        const session = createSession();
        session.button(MouseButton.Left, ButtonAction.Press);
        session.button(MouseButton.Left, ButtonAction.Release);
        console.log(JSON.stringify(control.calls().slice(-2)));
        control.failCreate(2, 'no display here');
        try { createSession(); console.log('created'); } catch (e) {
          console.log(JSON.stringify({ proto: Object.getPrototypeOf(e) === Error.prototype, code: e.code, message: e.message }));
        }
      `);
      assert.equal(result.status, 0, result.stderr);
      const [buttons, refusal] = result.stdout.trim().split('\n').map((line) => JSON.parse(line));
      // The exported actions press and release as they say (Press was 0, which released).
      assert.deepEqual(buttons, ['button 0 press 0', 'button 0 release 0']);
      assert.deepEqual(refusal, { proto: true, code: 'BackendUnavailable', message: 'no display here' });
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

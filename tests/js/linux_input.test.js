'use strict';
// The product module on a private Xvfb: what a separate X client (the
// observer) receives from typeText, keys, the pointer and scrolling, the
// errors of backend selection, and the release of held input at the end.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { productModulePath } = require('./helpers/flavours');
const { runScript } = require('./helpers/child');
const { startXvfb, startObserver, typedCodePoints, canRun } = require('./helpers/x11');

const modulePath = productModulePath();
const skip = canRun() || (!fs.existsSync(modulePath) && `${modulePath} is not built`);
const Key = { LeftShift: 225, A: 4 };
const Button = { Left: 0, Right: 1, Middle: 2 };

describe('X11 input through the product module', { skip }, () => {
  let server;
  let observer;
  let native;
  let session;

  before(async () => {
    server = await startXvfb();
    process.env.DISPLAY = server.display;
    native = require(modulePath);
    observer = await startObserver(server.display);
    session = native.createSession();
  });

  after(async () => {
    if (session) session.dispose();
    if (observer) await observer.close();
    if (server) await server.stop();
  });

  // A round trip on the session's connection, then everything the observer got.
  const received = () => {
    session.cursorPosition();
    return observer.sync();
  };

  it('describes itself as the X11 backend', () => {
    const caps = session.capabilities();
    assert.equal(caps.backendName, 'Linux X11');
    assert.equal(caps.canInjectKeyboard, true);
    assert.equal(caps.canTypeUnicode, true);
    assert.equal(caps.requiresAccessibilityPermission, false);
    assert.equal(caps.requiresScreenRecordingPermission, false);
  });

  it('types every text exactly, also while Shift is held', async () => {
    const texts = ['The quick brown fox! (1+1=2) ~`|{}', 'é ß €', 'Привет', '漢字', 'a😀z', '€ü€😀'];
    for (const shiftHeld of [false, true]) {
      for (const text of texts) {
        if (shiftHeld) session.keyDown(Key.LeftShift);
        session.typeText(text);
        if (shiftHeld) session.keyUp(Key.LeftShift);
        const got = typedCodePoints(await received());
        assert.deepEqual(got, [...text].map((c) => c.codePointAt(0)), `${text} shift=${shiftHeld}`);
      }
    }
  });

  it('moves, clicks and scrolls with the macOS sign convention', async () => {
    session.warpCursor(321, 234);
    assert.deepEqual(session.cursorPosition(), { x: 321, y: 234 });
    session.button(Button.Right, true);
    session.button(Button.Right, false);
    session.scroll(0, 2);   // up: button 4
    session.scroll(-1, 0);  // left: button 6
    const downs = (await received()).filter((l) => l.startsWith('button down'));
    assert.deepEqual(downs, ['button down 3 321 234', 'button down 4 321 234', 'button down 4 321 234',
      'button down 6 321 234']);
  });

  it('refuses an unknown linuxBackend and an unreachable display with BackendUnavailable', () => {
    assert.throws(() => native.createSession({ linuxBackend: 7 }), (error) => {
      assert.equal(error.code, 'BackendUnavailable');
      assert.equal(error.message, 'linuxBackend 7 is not available; accepted values: 0 (automatic), 1 (X11), 2 (Wayland, wlroots), '
        + '3 (GNOME remote desktop), 4 (desktop portal), 5 (GNOME remote desktop with Unicode entry)');
      return true;
    });
    const saved = process.env.DISPLAY;
    process.env.DISPLAY = ':4713';
    try {
      assert.throws(() => native.createSession(), { code: 'BackendUnavailable', message: 'cannot open X display ":4713"' });
    } finally {
      process.env.DISPLAY = saved;
    }
  });

  it('releases held keys and buttons on dispose', async () => {
    const other = native.createSession();
    other.keyDown(Key.LeftShift);
    other.button(Button.Middle, true);
    other.cursorPosition();
    await observer.sync();
    other.dispose();
    const ups = (await received()).filter((l) => l.startsWith('key up') || l.startsWith('button up'));
    assert.deepEqual(ups.map((l) => l.split(' ').slice(0, 3).join(' ')), ['button up 2', 'key up 50']);
  });

  it('releases held keys when a script exits without disposing', async () => {
    const result = runScript(`
      const s = require(${JSON.stringify(modulePath)}).createSession();
      s.keyDown(${Key.A});
      s.cursorPosition();
    `, { env: { DISPLAY: server.display } });
    assert.equal(result.status, 0, result.stderr);
    const ups = (await received()).filter((l) => l.startsWith('key up'));
    assert.deepEqual(ups.map((l) => l.split(' ').slice(0, 3).join(' ')), ['key up 38']);
  });
});

describe('X11 server lost mid-session', { skip }, () => {
  it('keeps Node running and turns every later call into a coded error', async () => {
    const server = await startXvfb();
    const saved = process.env.DISPLAY;
    process.env.DISPLAY = server.display;
    let session;
    try {
      session = require(modulePath).createSession();
      session.typeText('a');
    } finally {
      process.env.DISPLAY = saved;
    }
    await server.stop();
    for (const call of [() => session.cursorPosition(), () => session.typeText('b'),
      () => session.keyDown(Key.A), () => session.warpCursor(1, 1)]) {
      assert.throws(call, (error) => {
        assert.equal(error.code, 'BackendUnavailable');
        assert.match(error.message, new RegExp(`connection to X display "${server.display}" was lost`));
        return true;
      });
    }
    session.dispose();
  });
});

'use strict';
// openSession over the macOS backend and the stand-in, the session on its
// worker thread: what the stand-in saw posted, in call order; the pauses of
// human-like typing and smooth motion as real time; an abort that releases
// the button it held; captures and recording with timestamps.
const { describe, it, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { standin } = require('./helpers/flavours');

const flavour = standin();
const asyncPath = flavour.skip ? '' : flavour.modulePath;
const skip = flavour.skip || (!fs.existsSync(asyncPath) && `${asyncPath} is not built`);
const { control } = flavour;
const { bind, Modifier, MouseButton } = require('../../lib/session.js');
const { openSession } = skip ? {} : bind(require('../../lib/native.js').loadPromiseSurface(asyncPath));
const T = skip ? {} : control.EventType;
const KEY_A = 0x00; // the macOS virtual key of A
const SHIFT = 56;

describe('[standin] openSession', { skip }, () => {
  let session;
  beforeEach(async () => {
    control.reset();
    session = await openSession();
    control.clearPosted();
  });
  afterEach(async () => {
    await session.close();
  });

  it('posts the calls of every group in the order they were made', async () => {
    await Promise.all([
      session.keyboard.tap(4, { modifiers: Modifier.Shift }),
      session.keyboard.type('é'),
      session.pointer.move({ x: 10.5, y: 20 }),
      session.pointer.click(MouseButton.Right),
      session.pointer.scroll({ vertical: -2 }),
    ]);
    const posted = control.posted();
    assert.deepEqual(posted.map((e) => e.type), [T.KeyDown, T.KeyDown, T.KeyUp, T.KeyUp, T.KeyDown, T.KeyUp,
      T.MouseMoved, T.RightMouseDown, T.RightMouseUp, T.ScrollWheel]);
    assert.deepEqual(posted.slice(0, 4).map((e) => e.keyCode), [SHIFT, KEY_A, KEY_A, SHIFT]);
    assert.deepEqual(posted.slice(4, 6).map((e) => e.text), ['é', 'é']);
    assert.deepEqual([posted[6].x, posted[6].y], [10.5, 20]);
    assert.deepEqual(posted[9].wheels, [-2, 0]);
  });

  it('types human-like text exactly, taking the pauses on the worker', async () => {
    const text = 'a1!';
    const started = Date.now();
    await session.keyboard.type(text, { humanLike: { seed: 5, meanDelayMs: 30, delayStdDevMs: 0, minDelayMs: 30, maxDelayMs: 30 } });
    assert.ok(Date.now() - started >= 3 * 30 - 5, `${Date.now() - started} ms`);
    const downs = control.posted().filter((e) => e.type === T.KeyDown);
    assert.deepEqual(downs.map((e) => e.text).join(''), text);
  });

  it('ends a smooth move where asked, and an abort of a smooth drag releases its button', async () => {
    await session.pointer.move({ x: 0, y: 0 });
    await session.pointer.moveSmooth({ x: 80, y: 40 }, { durationMs: 40, steps: 4 });
    assert.deepEqual(await session.pointer.position(), { x: 80, y: 40 });
    control.clearPosted();
    const controller = new AbortController();
    const drag = session.pointer.dragSmooth({ x: 400, y: 400 }, { durationMs: 5000, steps: 50, signal: controller.signal });
    setTimeout(() => controller.abort(), 150);
    await assert.rejects(drag, { name: 'AbortError' });
    const types = control.posted().map((e) => e.type);
    assert.equal(types[0], T.LeftMouseDown);
    assert.equal(types.at(-1), T.LeftMouseUp);
    assert.ok(types.length < 40, `${types.length} events: the drag stopped early`);
  });

  it('captures into a Buffer of the pixels and encodes it', async () => {
    control.setDisplays([{ id: 1, x: 0, y: 0, width: 200, height: 100, scale: 1, isMain: true }]);
    control.fillDesktop(1, 0x10, 0x20, 0x30);
    const image = await session.screen.capture({ x: 0, y: 0, width: 4, height: 3 });
    assert.deepEqual([image.width, image.height, image.channels, image.data.length], [4, 3, 4, 48]);
    assert.deepEqual(image.pixel(3, 2), { r: 0x10, g: 0x20, b: 0x30, a: 255 });
    assert.equal((await image.toPng()).subarray(1, 4).toString(), 'PNG');
    control.setScreenCaptureAccess(false);
    const refused = await openSession();
    await assert.rejects(refused.screen.capture({ x: 0, y: 0, width: 1, height: 1 }), { code: 'PermissionDenied' });
    await refused.close();
  });

  it('records injected input with timestamps', async () => {
    const events = [];
    const recording = session.record({ onEvent: (event) => events.push(event) });
    control.inject({ type: T.KeyDown, keyCode: KEY_A });
    control.inject({ type: T.MouseMoved, x: 5, y: 6 });
    assert.ok(control.waitUntilTapEventsHandled(5000));
    await recording.stop();
    assert.deepEqual(events.map(({ timestamp, ...rest }) => rest),
      [{ type: 'key', key: 4, down: true }, { type: 'mouseMove', position: { x: 5, y: 6 } }]);
    assert.ok(events.every((e) => typeof e.timestamp === 'number'));
  });
});

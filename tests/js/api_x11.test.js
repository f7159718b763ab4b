'use strict';
// openSession through the product modules on a private Xvfb with openbox,
// read back by the observer (a separate X client): human-like typing arrives
// exactly, smooth motion ends where asked, an abort releases the button it
// held, the observer's window is listed, activated and streamed, and the
// event loop keeps its timers on time while a long typing and a PNG save run.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { buildDir } = require('./helpers/flavours');
const { until } = require('./helpers/child');
const { startObserver, typedCodePoints, canRun } = require('./helpers/x11');
const { startOpenboxDesktop } = require('./helpers/openbox_desktop');

const asyncPath = path.join(buildDir, 'kestrow_ts_native.node');
const hasOpenbox = require('node:child_process').spawnSync('sh', ['-c', 'command -v openbox']).status === 0;
const skip = canRun() || (!fs.existsSync(asyncPath) && `${asyncPath} is not built`) ||
  (!hasOpenbox && 'openbox is not installed');
const { MouseButton } = require('../../lib/session.js');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe('openSession on X11 under openbox', { skip }, () => {
  let desktop;
  let server;
  let observer;
  let session;

  before(async () => {
    desktop = await startOpenboxDesktop(asyncPath);
    ({ server, session, observer } = desktop);
  });

  after(async () => {
    if (desktop) await desktop.close();
  });

  const received = () => desktop.received();
  const observerWindow = () => desktop.observerWindow();

  it('lists the observer window with its frame and activates it', async () => {
    const window = await observerWindow();
    assert.equal(window.onScreen, true);
    assert.deepEqual(window.frame.size, { width: 600, height: 400 });
    await session.windows.activate(window.id);
    let topmost = null;
    const deadline = Date.now() + 5000;
    while (topmost !== window.id && Date.now() < deadline) {
      topmost = await session.windows.topmost();
      if (topmost !== window.id) await sleep(50);
    }
    assert.equal(topmost, window.id);
    assert.deepEqual(await session.windows.frame(window.id), window.frame);
  });

  it('types human-like text exactly, and keeps timers on time while typing and saving a PNG', async () => {
    const text = 'Human-like typing, on time: é€!';
    let last = Date.now();
    let longestGap = 0;
    const timer = setInterval(() => {
      const now = Date.now();
      longestGap = Math.max(longestGap, now - last);
      last = now;
    }, 5);
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrow-x11-'));
    try {
      const started = Date.now();
      const typing = session.keyboard.type(text, { humanLike: { seed: 11, meanDelayMs: 20, delayStdDevMs: 4, minDelayMs: 15, maxDelayMs: 30 } });
      const shot = await (async () => {
        const monitor = await session.screen.primaryMonitor();
        const image = await session.screen.captureMonitor(monitor.id);
        await image.savePng(path.join(dir, 'screen.png'));
        return image;
      })();
      await typing;
      const typingMs = Date.now() - started;
      clearInterval(timer);
      assert.deepEqual([shot.width, shot.height], [1280, 800]);
      assert.ok(fs.statSync(path.join(dir, 'screen.png')).size > 0);
      assert.ok(typingMs >= text.length * 15, `typing took ${typingMs} ms`);
      // The JavaScript thread never slept through the work: a thread that
      // typed or encoded itself would hold the timer for all of it.
      assert.ok(longestGap < typingMs / 2, `a timer waited ${longestGap} ms of ${typingMs}`);
      assert.deepEqual(typedCodePoints(await received()), [...text].map((c) => c.codePointAt(0)));
    } finally {
      clearInterval(timer);
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('ends a smooth move where asked, through the steps in between', async () => {
    await session.pointer.move({ x: 150, y: 120 });
    await received();
    await session.pointer.moveSmooth({ x: 450, y: 320 }, { durationMs: 60, steps: 6 });
    assert.deepEqual(await session.pointer.position(), { x: 450, y: 320 });
    const motions = (await received()).filter((l) => l.startsWith('motion')).map((l) => l.split(' ').slice(1).map(Number));
    assert.ok(motions.length >= 3, `${motions.length} motions`);
    assert.deepEqual(motions.at(-1), [450, 320]);
  });

  it('releases the button of an aborted smooth drag on the server', async () => {
    await session.pointer.move({ x: 200, y: 200 });
    await received();
    const controller = new AbortController();
    const drag = session.pointer.dragSmooth({ x: 500, y: 300 },
      { button: MouseButton.Left, durationMs: 3000, steps: 30, signal: controller.signal });
    // Aborted once the button is down on the server, however long the drag
    // takes to get there (an emulated run can take longer than a fixed wait).
    const seen = [];
    const deadline = Date.now() + 10000;
    while (!seen.some((l) => l.startsWith('button down')) && Date.now() < deadline) {
      seen.push(...await observer.sync());
      await sleep(20);
    }
    controller.abort();
    await assert.rejects(drag, { name: 'AbortError' });
    const lines = [...seen, ...await received()];
    const buttons = lines.filter((l) => l.startsWith('button'));
    assert.deepEqual(buttons.map((l) => l.split(' ').slice(0, 3).join(' ')), ['button down 1', 'button up 1']);
    const position = await session.pointer.position();
    assert.ok(position.x < 500, `the drag stopped early at ${position.x}`);
  });

  it('streams the observer window, then gives one end notice when it goes', async () => {
    const window = await observerWindow();
    await observer.fill(0, 0, 600, 400, 0x20a040);
    const ends = [];
    const frames = [];
    const stream = await session.windows.stream(window.id, {
      frameRate: 20,
      onFrame: (frame) => frames.push(frame),
      onEnd: (error) => ends.push(error && `${error.code}: ${error.message}`),
    });
    await until(() => frames.length >= 2, { timeoutMs: 10000, what: 'two frames' });
    const frame = frames.at(-1);
    assert.deepEqual([frame.width, frame.height, frame.format, frame.windowId], [600, 400, 'bgra', window.id]);
    assert.ok(frame.bytesPerRow >= 600 * 4);
    const middle = frame.bytesPerRow * 200 + 300 * 4;
    assert.deepEqual([...frame.data.subarray(middle, middle + 3)], [0x40, 0xa0, 0x20]); // B G R
    await observer.close();
    observer = desktop.observer = null;
    await until(() => ends.length > 0, { timeoutMs: 10000, what: 'the end notice' });
    await stream.stop();
    await sleep(100);
    // One notice, with the backend's error (the X11 backend names the lost
    // window's capture).
    assert.equal(ends.length, 1);
    assert.match(ends[0], /^(WindowNotFound|CaptureFailed): /);
    observer = desktop.observer = await startObserver(server.display, '600x400+100+80');
  });
});

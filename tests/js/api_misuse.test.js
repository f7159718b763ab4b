'use strict';
// openSession under misuse, slow consumers and worker threads, on a private
// Xvfb with openbox, read back by the observer and by xdotool and xrandr:
// refused arguments reach nothing, streams keep one frame and the event loop
// turning, stop means stop, a finished recording's handle stays its own,
// close() cancels what waits, and a terminated worker takes only its session.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { getEventListeners } = require('node:events');
const fs = require('node:fs');
const path = require('node:path');
const { buildDir } = require('./helpers/flavours');
const { until, runScript } = require('./helpers/child');
const { typedCodePoints, canRun } = require('./helpers/x11');
const { startOpenboxDesktop } = require('./helpers/openbox_desktop');

const modulePath = path.join(buildDir, 'kestrow_ts_native.node');
const has = (tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;
const skip = canRun() || (!fs.existsSync(modulePath) && `${modulePath} is not built`) ||
  (!['openbox', 'xdotool', 'xrandr'].every(has) && 'openbox, xdotool or xrandr is not installed');
const libDir = path.resolve(__dirname, '..', '..', 'lib');
const { MouseButton } = require('../../lib/session.js');
const Key = { A: 4 }; // index.js's Key.A

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const failure = (promise) => promise.then(() => null, (error) => error);

// The longest wait of a 5 ms interval timer while `body` runs.
async function longestTimerGap(body) {
  let last = Date.now();
  let longest = 0;
  const timer = setInterval(() => {
    const now = Date.now();
    longest = Math.max(longest, now - last);
    last = now;
  }, 5);
  try {
    await body();
  } finally {
    clearInterval(timer);
  }
  return Math.max(longest, Date.now() - last);
}

describe('openSession under misuse on X11', { skip }, () => {
  let desktop;
  let server;
  let observer;
  let session;
  let openSession;
  const x = (args) => spawnSync(args[0], args.slice(1), { env: { ...process.env, DISPLAY: server.display }, encoding: 'utf8' });

  before(async () => {
    desktop = await startOpenboxDesktop(modulePath);
    ({ server, session, observer, openSession } = desktop);
  });

  after(async () => {
    if (desktop) await desktop.close();
  });

  const received = () => desktop.received();
  const inputLines = (lines) => lines.filter((l) => /^(key|button|motion|scroll)/.test(l));
  const observerWindow = () => desktop.observerWindow();

  it('refuses numbers out of range and malformed arguments with a coded error, and nothing reaches the server', async () => {
    await session.pointer.move({ x: 400, y: 300 });
    const window = await observerWindow();
    await session.windows.activate(window.id);
    await received();
    const image = await session.screen.capture({ x: 0, y: 0, width: 2, height: 2 });
    const { pointer, keyboard, screen, windows } = session;
    const cases = [
      // Wrapped before: a 10x10 image, key A, the left button, pixel (0,0),
      // the unknown bit ignored, unit 7 read as Line.
      ['capture width 2^32 + 10', () => screen.capture({ x: 0, y: 0, width: 2 ** 32 + 10, height: 10 }), RangeError],
      ['tap(65540)', () => keyboard.tap(65540), RangeError],
      ['click(256)', () => pointer.click(256), RangeError],
      ['pixel(2^32, 0)', () => screen.pixel(2 ** 32, 0), RangeError],
      ['modifier bit 32', () => keyboard.tap(Key.A, { modifiers: 32 }), RangeError],
      ['scroll unit 7', () => pointer.scroll({ vertical: 1, unit: 7 }), RangeError],
      ['typeChar(2^32 + 65)', () => keyboard.typeChar(2 ** 32 + 65), RangeError],
      // Accepted before: NaN gave no pause, 1e6 ran at 342 fps.
      ['durationMs NaN', () => pointer.moveSmooth({ x: 10, y: 10 }, { durationMs: NaN }), RangeError],
      ['durationMs 1e20', () => pointer.dragSmooth({ x: 10, y: 10 }, { durationMs: 1e20 }), RangeError],
      ['meanDelayMs NaN', () => keyboard.type('a', { humanLike: { meanDelayMs: NaN } }), RangeError],
      ['seed "x"', () => keyboard.type('a', { humanLike: { seed: 'x' } }), TypeError],
      ['click count -1', () => pointer.click(MouseButton.Left, { count: -1 }), RangeError],
      ['openSession("x")', () => openSession('x'), TypeError],
      ['frameRate 1e6', () => windows.streamMonitor(0, { frameRate: 1e6 }), RangeError],
      ['frameRate 0.5', () => screen.stream(0, { frameRate: 0.5 }), RangeError],
      // Internal messages before ("Cannot read properties of null").
      ['toPng(null)', () => image.toPng(null), TypeError],
      ['position(null)', () => pointer.position(null), TypeError],
      ['capture(null)', () => screen.capture(null), TypeError],
    ];
    for (const [name, call, type] of cases) {
      const error = await failure(call());
      assert.ok(error instanceof type, `${name}: ${error}`);
      assert.equal(error.code, type === RangeError ? 'ERR_OUT_OF_RANGE' : 'ERR_INVALID_ARG_TYPE', name);
    }
    assert.deepEqual(inputLines(await received()), []);
    assert.deepEqual(await pointer.position(), { x: 400, y: 300 });
  });

  it('refuses a lone surrogate by one rule, in text as in a code point, before anything is typed', async () => {
    const window = await observerWindow();
    await session.windows.activate(window.id);
    await received();
    for (const call of [() => session.keyboard.type('a\uD800b'), () => session.keyboard.type('\uDC00'),
      () => session.keyboard.typeChar(0xd800)]) {
      const error = await failure(call());
      assert.equal(error && error.code, 'InvalidArgument', String(error));
    }
    await session.keyboard.type('a😀b');
    assert.deepEqual(typedCodePoints(await received()), [0x61, 0x1f600, 0x62]);
  });

  it('refuses a malformed replay before the first event plays', async () => {
    await session.pointer.move({ x: 300, y: 250 });
    await received();
    const error = await failure(session.replay([
      { type: 'key', key: Key.A, down: true, timestamp: 0 },
      { type: 'mouseMove', timestamp: 1 }, // no position: was a jump to (0,0)
    ]));
    assert.ok(error instanceof TypeError && /events\[1\]\.position/.test(error.message), String(error));
    assert.deepEqual(inputLines(await received()), []);
    assert.deepEqual(await session.pointer.position(), { x: 300, y: 250 });
  });

  it('prepares a replay of 10^6 events off the JavaScript thread, in call order', async () => {
    const events = new Array(1e6);
    events[0] = { type: 'mouseMove', position: { x: 210, y: 220 }, timestamp: 0 };
    const far = { type: 'mouseMove', position: { x: 5, y: 5 }, timestamp: 1e9 };
    events.fill(far, 1);
    const controller = new AbortController();
    let replay;
    let moved;
    const motions = [];
    const gap = await longestTimerGap(async () => {
      replay = session.replay(events, { signal: controller.signal });
      moved = session.pointer.move({ x: 230, y: 240 }); // made after it, so it runs after it
      // The first event plays, then the replay waits for the second.
      const deadline = Date.now() + 20000;
      while (!motions.includes('210,220') && Date.now() < deadline) {
        motions.push(...(await observer.sync()).filter((l) => l.startsWith('motion')).map((l) => l.split(' ').slice(1, 3).join(',')));
      }
    });
    controller.abort();
    assert.equal((await failure(replay)).name, 'AbortError');
    await moved;
    // 1.1 s of one synchronous conversion before.
    assert.ok(gap < 250, `a timer waited ${gap} ms`);
    motions.push(...(await received()).filter((l) => l.startsWith('motion')).map((l) => l.split(' ').slice(1, 3).join(',')));
    assert.deepEqual(motions.slice(-2), ['210,220', '230,240']);
  });

  it('refuses a pixel off every monitor with a coded error, reads one on it, and captures a window by its frame', async () => {
    for (const [px, py] of [[-1, -1], [99999, 0], [1280, 0]]) {
      assert.equal((await failure(session.screen.pixel(px, py))).code, 'InvalidArgument', `(${px}, ${py})`);
    }
    const window = await observerWindow();
    await observer.fill(0, 0, 600, 400, 0x3060c0);
    const at = await session.windows.frame(window.id);
    assert.deepEqual(await session.screen.pixel(at.origin.x + 10, at.origin.y + 10), { r: 0x30, g: 0x60, b: 0xc0, a: 255 });
    // A window's frame (points) to the region (pixels) that captures it.
    const shot = await session.screen.capture(await session.screen.regionOf(at));
    assert.deepEqual([shot.width, shot.height, shot.pixel(0, 0), shot.pixel(599, 399)],
      [600, 400, { r: 0x30, g: 0x60, b: 0xc0, a: 255 }, { r: 0x30, g: 0x60, b: 0xc0, a: 255 }]);
  });

  it('names an unknown monitor MonitorNotFound for captures and streams alike', async () => {
    for (const call of [() => session.screen.captureMonitor(77), () => session.windows.streamMonitor(77),
      () => session.screen.stream(77)]) {
      assert.equal((await failure(call())).code, 'MonitorNotFound');
    }
  });

  it('ends the stream of a removed monitor with one coded notice', async () => {
    assert.equal(x(['xrandr', '--setmonitor', 'kestrow-side', '200/50x100/25+0+0', 'none']).status, 0);
    const monitor = (await session.screen.monitors()).find((m) => m.name === 'kestrow-side');
    assert.ok(monitor, 'the added monitor is listed');
    const ends = [];
    let frames = 0;
    const stream = await session.screen.stream(monitor.id, { frameRate: 30, onFrame: () => { frames += 1; }, onEnd: (e) => ends.push(e) });
    await until(() => frames > 0, { timeoutMs: 5000, what: 'a frame' });
    assert.equal(x(['xrandr', '--delmonitor', 'kestrow-side']).status, 0);
    await until(() => ends.length > 0, { timeoutMs: 5000, what: 'the end notice' });
    const seen = frames;
    await sleep(200);
    assert.equal(ends.length, 1);
    assert.equal(ends[0].code, 'MonitorNotFound');
    assert.deepEqual([stream.running, frames], [false, seen]);
  });

  it('lists a minimized window with its state, and activating it restores it', async () => {
    const window = await observerWindow();
    assert.equal(window.minimized, false);
    assert.equal(x(['xdotool', 'windowminimize', '--sync', String(window.id)]).status, 0);
    await sleep(300);
    let listed = await session.windows.find((w) => w.id === window.id);
    assert.ok(listed, 'still listed when minimized');
    assert.deepEqual([listed.minimized, listed.onScreen], [true, false]);
    assert.notEqual(await session.windows.topmost(), window.id);
    await session.windows.activate(window.id);
    const deadline = Date.now() + 5000;
    do {
      listed = await session.windows.find((w) => w.id === window.id);
      if (!listed.minimized && listed.onScreen) break;
      await sleep(50);
    } while (Date.now() < deadline);
    assert.deepEqual([listed.minimized, listed.onScreen], [false, true], JSON.stringify(listed));
  });

  describe('frame streams', () => {
    it('keep one frame waiting for a blocking handler or loop body: timers on time, memory bounded', async () => {
      const monitor = await session.screen.primaryMonitor();
      const block = (ms) => { const end = Date.now() + ms; while (Date.now() < end); };
      const consumers = {
        handler: async () => {
          let frames = 0;
          const stream = await session.screen.stream(monitor.id, { frameRate: 60, onFrame: () => { frames += 1; block(80); } });
          await sleep(1500);
          await stream.stop();
          return { frames, dropped: stream.dropped };
        },
        'for await': async () => {
          let frames = 0;
          const stream = await session.screen.stream(monitor.id, { frameRate: 60 });
          const stopAt = Date.now() + 1500;
          for await (const frame of stream) {
            frames += frame.width > 0 ? 1 : 0;
            block(80);
            if (Date.now() > stopAt) await stream.stop();
          }
          return { frames, dropped: stream.dropped };
        },
      };
      for (const [name, consume] of Object.entries(consumers)) {
        global.gc();
        const rssBefore = process.memoryUsage().rss;
        let result;
        // A 1 s timer fired 29 s late, and RSS grew about 8 MB a frame.
        const gap = await longestTimerGap(async () => { result = await consume(); });
        global.gc();
        await sleep(50);
        const grown = (process.memoryUsage().rss - rssBefore) / 2 ** 20;
        assert.ok(gap < 400, `${name}: a timer waited ${gap} ms`);
        assert.ok(result.frames >= 3 && result.frames <= 25, `${name}: ${result.frames} frames`);
        assert.ok(result.dropped > 0, `${name}: nothing dropped`);
        assert.ok(grown < 120, `${name}: RSS grew ${grown.toFixed(0)} MB`);
      }
    });

    it('deliver no frame once stop() was called, awaited or not', async () => {
      const window = await observerWindow();
      // The documented loop: one more frame came after `await stop()`.
      const loopStream = await session.windows.stream(window.id, { frameRate: 60 });
      let afterStop = 0;
      let stopped = false;
      for await (const frame of loopStream) {
        assert.ok(frame);
        if (stopped) afterStop += 1;
        await sleep(50);
        await loopStream.stop();
        stopped = true;
      }
      // An async handler that stops without awaiting: one more frame came.
      let handled = 0;
      const handlerStream = await session.windows.stream(window.id, {
        frameRate: 60,
        onFrame: async () => { handled += 1; handlerStream.stop(); await sleep(30); },
      });
      await handlerStream.ended;
      await sleep(150);
      assert.deepEqual([afterStop, handled, loopStream.running, handlerStream.running], [0, 1, false, false]);
    });

    it('make an exception of onFrame and of onEnd an uncaught exception alike, and the stream goes on', () => {
      const result = runScript(`
        const { openSession } = require(${JSON.stringify(path.join(libDir, 'session.js'))})
          .bind(require(${JSON.stringify(path.join(libDir, 'native.js'))}).loadPromiseSurface(${JSON.stringify(modulePath)}));
        const seen = [];
        process.on('uncaughtException', (error) => seen.push(error.message));
        process.on('unhandledRejection', (error) => seen.push('unhandled ' + error.message));
        (async () => {
          const session = await openSession();
          const monitor = await session.screen.primaryMonitor();
          let frames = 0;
          const stream = await session.screen.stream(monitor.id, { frameRate: 30,
            onFrame: () => { frames += 1; if (frames === 1) throw new Error('frame'); },
            onEnd: () => { throw new Error('end'); } });
          while (frames < 3) await new Promise((r) => setTimeout(r, 10));
          await stream.stop();
          await new Promise((r) => setTimeout(r, 50));
          await session.close();
          console.log(JSON.stringify(seen));
        })();
      `, { env: { DISPLAY: server.display } });
      assert.equal(result.status, 0, result.stderr);
      assert.deepEqual(JSON.parse(result.stdout), ['frame', 'end']);
    });
  });

  it('keeps a finished recording\'s handle off the newer one', async () => {
    const a = session.record();
    await a.stop();
    const events = [];
    const b = session.record({ onEvent: (event) => events.push(event) });
    assert.deepEqual([a.running, b.running], [false, true]);
    await a.stop(); // stopped b before
    assert.equal(b.running, true);
    await session.pointer.move({ x: 333, y: 222 });
    await until(() => events.some((e) => e.type === 'mouseMove' && e.position.x === 333), { what: 'b to record the move' });
    await b.stop();
    assert.equal(b.running, false);
  });

  it('resolves a call that took effect before a late abort', async () => {
    const controller = new AbortController();
    // Unsettled ahead of it, the move settles through the event loop.
    session.pointer.moveSmooth({ x: 100, y: 100 }, { durationMs: 20, steps: 2 });
    const move = session.pointer.move({ x: 321, y: 123 }, { signal: controller.signal });
    const busyUntil = Date.now() + 100;
    while (Date.now() < busyUntil); // the worker moves the pointer meanwhile
    controller.abort();
    assert.equal(await failure(move), null); // was an AbortError though the pointer moved
    assert.deepEqual(await session.pointer.position(), { x: 321, y: 123 });
  });

  it('keeps one listener on a signal however many calls share it', async () => {
    const warnings = [];
    const onWarning = (warning) => warnings.push(warning.name);
    process.on('warning', onWarning);
    try {
      const controller = new AbortController();
      const calls = Array.from({ length: 11 }, () => session.pointer.position({ signal: controller.signal }));
      assert.equal(getEventListeners(controller.signal, 'abort').length, 1);
      await Promise.all(calls);
      assert.equal(getEventListeners(controller.signal, 'abort').length, 0);
      await sleep(10);
    } finally {
      process.off('warning', onWarning);
    }
    assert.deepEqual(warnings, []); // MaxListenersExceededWarning before
  });

  it('gives every refusal of a closed or busy session a code, cancels at close what waits, and closes once', async () => {
    const own = await openSession();
    const recording = own.record();
    assert.equal((await failure(Promise.resolve().then(() => own.record()))).code, 'AlreadyRecording');
    await recording.stop();
    const window = await observerWindow();
    await own.windows.activate(window.id);
    await received();
    const typed = [];
    const typing = failure(own.keyboard.type('abcdefghij', { humanLike: { seed: 5, meanDelayMs: 300, delayStdDevMs: 1, minDelayMs: 300, maxDelayMs: 300 } }));
    const queuedMove = failure(own.pointer.move({ x: 555, y: 444 }));
    await sleep(450);
    const started = Date.now();
    const closing = own.close();
    assert.equal(own.close(), closing); // closing twice: the same promise, which resolves
    await closing;
    const closeMs = Date.now() - started;
    const [typingError, moveError] = [await typing, await queuedMove];
    typed.push(...typedCodePoints(await received()));
    // close() waited 5.9 s for every queued call before.
    assert.ok(closeMs < 1000, `close took ${closeMs} ms`);
    assert.equal(typingError && typingError.code, 'SessionClosed');
    assert.equal(moveError && moveError.code, 'SessionClosed');
    assert.ok(typed.length >= 1 && typed.length < 10, `${typed.length} characters typed`);
    assert.notDeepEqual(await session.pointer.position(), { x: 555, y: 444 });
    for (const call of [() => own.pointer.position(), () => own.screen.stream(0), async () => own.record()]) {
      const error = await failure(call());
      assert.deepEqual([error && error.code, error && error.message], ['SessionClosed', 'Session has been closed']);
    }
    await own.close();
  });

  it('survives worker.terminate() with calls in flight, again and again', () => {
    // Aborted the whole process in about 16 of 21 runs.
    const result = runScript(`
      const { Worker } = require('node:worker_threads');
      const body = (kind) => \`
        const { parentPort } = require('node:worker_threads');
        const { openSession } = require(${JSON.stringify(path.join(libDir, 'session.js'))})
          .bind(require(${JSON.stringify(path.join(libDir, 'native.js'))}).loadPromiseSurface(${JSON.stringify(modulePath)}));
        openSession().then((session) => {
          for (let i = 0; i < \${kind === 'capture' ? 100 : 10000}; i += 1) {
            (\${kind === 'capture'} ? session.screen.capture({ x: 0, y: 0, width: 640, height: 480 })
              : session.pointer.position()).catch(() => {});
          }
          parentPort.postMessage('queued');
        });
      \`;
      (async () => {
        for (let i = 0; i < 16; i += 1) {
          const worker = new Worker(body(i % 2 ? 'capture' : 'position'), { eval: true });
          await new Promise((resolve) => worker.once('message', resolve));
          await new Promise((resolve) => setTimeout(resolve, i % 4));
          await worker.terminate();
        }
        const { openSession } = require(${JSON.stringify(path.join(libDir, 'session.js'))})
          .bind(require(${JSON.stringify(path.join(libDir, 'native.js'))}).loadPromiseSurface(${JSON.stringify(modulePath)}));
        const session = await openSession();
        console.log(JSON.stringify(await session.pointer.position()));
        await session.close();
      })();
    `, { env: { DISPLAY: server.display }, timeoutMs: 60000 });
    assert.equal(result.signal, null, result.stderr);
    assert.equal(result.status, 0, result.stderr);
    assert.ok('x' in JSON.parse(result.stdout));
  });
});

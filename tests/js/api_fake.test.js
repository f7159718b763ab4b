'use strict';
// The promise-based surface (openSession) over the fake backend, whose log
// shows every backend call and every pause of the core in order: call order
// across groups, pauses, aborts that release what they held, coded
// rejections, images, windows, frame streams and recording.
const { describe, it, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { buildDir } = require('./helpers/flavours');
const { Worker } = require('node:worker_threads');
const { once } = require('node:events');
const { settle, until, runScript } = require('./helpers/child');

const asyncPath = path.join(buildDir, 'fake', 'kestrow_ts_native.node');
const { loadPromiseSurface } = require('../../lib/native.js');
const controlPath = path.join(buildDir, 'fake', 'kestrow_fake_control.node');
const skip = (!fs.existsSync(asyncPath) || !fs.existsSync(controlPath)) && 'the fake flavour is not built';
const control = skip ? null : require(controlPath);
const api = require('../../lib/session.js');
const { openSession } = skip ? {} : api.bind(loadPromiseSurface(asyncPath));
const { Modifier, MouseButton, ButtonAction, ScrollUnit } = api;

// Backend calls after creation, pauses included.
const calls = () => control.calls().filter((c) => c !== 'create');

// Starts `run` with its `n`-th pause held, waits until it is there, aborts,
// lets the pause go, and hands back the rejection.
async function abortInPause(run, n = 1) {
  const controller = new AbortController();
  control.holdPauses(true, n - 1);
  const pending = run(controller.signal);
  await until(() => control.waitForHeldPause(1), { what: 'the held pause' });
  controller.abort();
  control.holdPauses(false);
  return pending.then(() => null, (error) => error);
}

describe('openSession over the fake backend', { skip }, () => {
  let session;
  beforeEach(async () => {
    control.reset();
    control.recordPauses(true);
    session = await openSession();
  });
  afterEach(async () => {
    control.holdPauses(false);
    await session.close();
    control.reset();
  });

  describe('order and pauses', () => {
    it('runs calls of every group in the order they were made, each settling with its result', async () => {
      control.setCursor(3, 4);
      const results = await Promise.all([
        session.keyboard.tap(4, { modifiers: Modifier.Shift | Modifier.Control }),
        session.pointer.position(),
        session.keyboard.type('hé'),
        session.pointer.move({ x: 10, y: -2.5 }),
        session.pointer.button(MouseButton.Right, ButtonAction.Press),
        session.pointer.button(MouseButton.Right, 'release'),
        session.pointer.scroll({ vertical: -3, unit: ScrollUnit.Pixel }),
        session.pointer.click(MouseButton.Left, { count: 2 }),
        session.pointer.position(),
        session.screen.monitors(),
      ]);
      assert.deepEqual(calls(), [
        'keyDown 224', 'keyDown 225', 'keyDown 4', 'keyUp 4', 'keyUp 225', 'keyUp 224',
        'position', 'typeUnicode 104', 'typeUnicode 233', 'warp 10,-2.5',
        'button 1 press 1', 'button 1 release 1', 'scroll 0,-3 unit 1',
        'button 0 press 1', 'button 0 release 1', 'button 0 press 2', 'button 0 release 2',
        'position', 'monitors',
      ]);
      assert.deepEqual(results[1], { x: 3, y: 4 });
      assert.deepEqual(results[8], { x: 10, y: -2.5 });
      assert.equal(results[9][0].name, 'Fake Display');
    });

    it('pauses human-like typing through the core, the same pauses for the same seed', async () => {
      const typed = async () => {
        control.reset();
        control.recordPauses(true);
        await session.keyboard.type('abc', { humanLike: { seed: 7, meanDelayMs: 50, delayStdDevMs: 10, minDelayMs: 20, maxDelayMs: 90 } });
        return calls();
      };
      const first = await typed();
      assert.deepEqual(first.filter((c) => !c.startsWith('pause')), ['typeUnicode 97', 'typeUnicode 98', 'typeUnicode 99']);
      const pauses = first.filter((c) => c.startsWith('pause')).map((c) => Number(c.slice(6, -2)));
      assert.equal(pauses.length, 3);
      for (const ms of pauses) assert.ok(ms >= 20 && ms <= 90, `${ms}`);
      assert.deepEqual(await typed(), first);
    });

    it('moves smoothly in equal steps ending where asked, and drags with the button released last', async () => {
      control.setCursor(0, 0);
      await session.pointer.moveSmooth({ x: 100, y: 50 }, { durationMs: 40, steps: 4 });
      await session.pointer.dragSmooth({ x: 0, y: 0 }, { button: MouseButton.Middle, durationMs: 20, steps: 2 });
      assert.deepEqual(calls(), [
        'position', 'warp 25,12.5', 'pause 10ms', 'warp 50,25', 'pause 10ms', 'warp 75,37.5', 'pause 10ms',
        'warp 100,50', 'pause 10ms',
        'button 2 press 1', 'pause 10ms', 'position', 'warp 50,25', 'pause 10ms', 'warp 0,0', 'pause 10ms',
        'pause 10ms', 'button 2 release 1',
      ]);
    });

    it('keeps the event loop turning while the worker pauses', async () => {
      control.holdPauses(true);
      const typing = session.keyboard.type('xy', { humanLike: { seed: 1 } });
      await until(() => control.waitForHeldPause(1), { what: 'a held pause' });
      let turns = 0;
      await new Promise((resolve) => {
        const tick = () => { turns += 1; if (turns < 5) setTimeout(tick, 1); else resolve(); };
        setTimeout(tick, 1);
      });
      assert.equal(turns, 5);
      control.holdPauses(false);
      await typing;
    });
  });

  describe('aborts', () => {
    const cases = [
      ['human-like typing stops after the character it typed',
        (signal) => session.keyboard.type('abcd', { humanLike: { seed: 3 }, signal }), 2,
        (log) => assert.deepEqual(log.filter((c) => !c.startsWith('pause')), ['typeUnicode 97', 'typeUnicode 98'])],
      ['a smooth drag releases its button without moving on',
        (signal) => session.pointer.dragSmooth({ x: 90, y: 0 }, { steps: 9, durationMs: 90, signal }), 2,
        (log) => {
          assert.equal(log.at(-1), 'button 0 release 1');
          assert.equal(log.filter((c) => c.startsWith('warp')).length, 1);
        }],
      ['a drag releases its button where it is',
        (signal) => session.pointer.drag({ x: 5, y: 5 }, { button: MouseButton.Right, signal }), 1,
        (log) => assert.deepEqual(log.filter((c) => !c.startsWith('pause')), ['button 1 press 1', 'button 1 release 1'])],
      ['a replay releases the keys and buttons it holds',
        (signal) => session.replay([
          { type: 'key', key: 225, down: true, timestamp: 0 },
          { type: 'mouseButton', button: 0, down: true, position: { x: 1, y: 2 }, timestamp: 5 },
          { type: 'key', key: 4, down: true, timestamp: 10 },
          { type: 'key', key: 4, down: false, timestamp: 20 },
        ], { signal }), 2,
        (log) => assert.deepEqual(log.filter((c) => !c.startsWith('pause')),
          ['keyDown 225', 'warp 1,2', 'button 0 press 1', 'button 0 release 1', 'keyUp 225'])],
    ];
    for (const [name, run, pauseIndex, check] of cases) {
      it(name, async () => {
        const error = await abortInPause(run, pauseIndex);
        assert.equal(error && error.name, 'AbortError');
        assert.equal(error.code, 'ABORT_ERR');
        check(calls());
      });
    }

    it('never runs a job aborted while it waits, and refuses an aborted signal at once', async () => {
      const controller = new AbortController();
      control.holdPauses(true);
      const first = session.keyboard.type('a', { humanLike: { seed: 1 } });
      const second = session.keyboard.press(5, { signal: controller.signal });
      await until(() => control.waitForHeldPause(1), { what: 'a held pause' });
      controller.abort(new Error('changed my mind'));
      control.holdPauses(false);
      await first;
      await assert.rejects(second, (e) => e.name === 'AbortError' && e.cause.message === 'changed my mind');
      await assert.rejects(session.keyboard.press(6, { signal: controller.signal }), { name: 'AbortError' });
      assert.deepEqual(calls().filter((c) => !c.startsWith('pause')), ['typeUnicode 97']);
    });
  });

  describe('rejections', () => {
    it('carry the code of the core error, and the session goes on', async () => {
      control.failNext('keyDown', 6, 'Cannot map input: key 4');
      await assert.rejects(session.keyboard.press(4), (e) => e.constructor === Error && e.code === 'UnmappableInput' &&
        e.message === 'Cannot map input: key 4');
      await assert.rejects(session.screen.captureMonitor(99), { code: 'MonitorNotFound' });
      await assert.rejects(session.pointer.move({ x: NaN, y: 0 }), { code: 'InvalidArgument' });
      await assert.rejects(session.keyboard.typeChar(0xd800), { code: 'InvalidArgument' });
      control.throwNext('keyUp', 'bad_alloc');
      await assert.rejects(session.keyboard.release(4), { code: 'PlatformError', message: 'out of memory' });
      await session.keyboard.release(4);
      assert.equal(calls().at(-1), 'keyUp 4');
    });

    it('refuse wrong argument types with a TypeError and no backend call', async () => {
      await assert.rejects(session.keyboard.type(42), TypeError);
      await assert.rejects(session.pointer.button(MouseButton.Left, 0), TypeError); // 0 was the old Press
      await assert.rejects(session.pointer.move(5, 5), TypeError);
      await assert.rejects(session.keyboard.press(4, { signal: {} }), TypeError);
      assert.deepEqual(calls(), []);
    });

    it('of openSession carry the refusal of the backend, and calls after close reject', async () => {
      control.failCreate(2, 'no display');
      await assert.rejects(openSession(), { code: 'BackendUnavailable', message: 'no display' });
      const other = await openSession();
      await other.close();
      await assert.rejects(other.keyboard.press(4), { message: 'Session has been closed' });
    });
  });

  describe('images', () => {
    it('expose the pixels without a copy and encode PNG off the thread', async () => {
      const image = await session.screen.capture({ x: 10, y: 20, width: 3, height: 2 });
      assert.deepEqual([image.width, image.height, image.channels], [3, 2, 4]);
      assert.deepEqual(image.raw, { width: 3, height: 2, channels: 4 });
      assert.equal(image.data.length, 24);
      assert.deepEqual([...image.data.subarray(4, 8)], [11, 20, 31, 255]);
      assert.deepEqual(image.pixel(2, 1), { r: 12, g: 21, b: 33, a: 255 });
      image.data[0] = 99; // the Buffer is the image's memory: the PNG sees the write
      const png = await image.toPng();
      assert.equal(png.readUInt32BE(16), 3);
      assert.equal(png.readUInt32BE(20), 2);
      const idat = png.indexOf('IDAT');
      const raw = zlib.inflateSync(png.subarray(idat + 4, idat + 4 + png.readUInt32BE(idat - 4)));
      assert.equal(raw[1], 99);
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrow-api-'));
      try {
        await image.savePng(path.join(dir, 'shot.png'));
        assert.deepEqual(fs.readFileSync(path.join(dir, 'shot.png')), png);
        await assert.rejects(image.savePng(path.join(dir, 'missing', 'shot.png')), { code: 'IoError' });
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    });

    it('of a whole monitor, and stay usable after the session closed', async () => {
      control.setMonitors([{ id: 5, name: 'Side', isPrimary: false, logical: [0, 0, 4, 3], physical: [100, 0, 4, 3], scale: 1 }]);
      const image = await session.screen.captureMonitor(5);
      await session.close();
      session = await openSession();
      assert.deepEqual([image.width, image.height], [4, 3]);
      assert.deepEqual(image.pixel(0, 0), { r: 100, g: 0, b: 100, a: 255 });
      assert.equal((await image.toPng()).subarray(1, 4).toString(), 'PNG');
    });
  });

  describe('windows', () => {
    it('lists, frames, finds the topmost and activates', async () => {
      control.setWindows([
        { id: 7, processId: 42, application: 'Editor', title: 'notes.txt', frame: [10, 20, 300, 200] },
        { id: 9, processId: 0, application: '', title: 'far away', frame: [5000, 5000, 10, 10] },
      ], 7);
      const listed = await session.windows.list();
      assert.deepEqual(listed.map((w) => [w.id, w.title, w.application, w.processId, w.onScreen]),
        [[7, 'notes.txt', 'Editor', 42, true], [9, 'far away', '', 0, false]]);
      assert.deepEqual(listed[0].frame, { origin: { x: 10, y: 20 }, size: { width: 300, height: 200 } });
      assert.equal((await session.windows.find((w) => w.title.endsWith('.txt'))).id, 7);
      assert.deepEqual(await session.windows.frame(9), { origin: { x: 5000, y: 5000 }, size: { width: 10, height: 10 } });
      assert.equal(await session.windows.topmost(), 7);
      await session.windows.activate(7);
      await assert.rejects(session.windows.frame(8), { code: 'WindowNotFound' });
      assert.deepEqual(calls(), ['windows', 'monitors', 'windows', 'monitors', 'frame 9', 'topmost', 'activate 7', 'frame 8']);
    });
  });

  describe('frame streams', () => {
    beforeEach(() => control.setWindows([{ id: 7, processId: 1, application: 'a', title: 't', frame: [0, 0, 4, 2] }], 7));

    it('deliver to a handler; a busy handler keeps only the newest frame and counts the rest', async () => {
      const seen = [];
      let release;
      const stream = await session.windows.stream(7, {
        frameRate: 60,
        onFrame: (frame) => {
          seen.push({ first: frame.data[0], dropped: frame.dropped, length: frame.data.length, bytesPerRow: frame.bytesPerRow });
          return new Promise((resolve) => { release = resolve; });
        },
      });
      assert.equal(calls()[0], 'streamStart window 7 rate 60');
      control.emitFrames(1);
      await until(() => seen.length === 1, { what: 'the first frame' });
      for (let i = 0; i < 6; i += 1) { control.emitFrames(1); await settle(5); }
      release();
      await until(() => seen.length === 2, { what: 'the newest frame' });
      assert.deepEqual(seen, [
        { first: 0, dropped: 0, length: 32, bytesPerRow: 16 },
        { first: 6, dropped: 5, length: 32, bytesPerRow: 16 },
      ]);
      assert.equal(stream.dropped, 5);
      release();
      await stream.stop();
      assert.equal(control.liveStreams(), 0);
    });

    it('give exactly one end notice: the error when the window goes, null when stopped', async () => {
      const ends = [];
      const gone = await session.windows.stream(7, { onEnd: (e) => ends.push(e && e.code) });
      control.endStream(5, 'Window 7 no longer exists on screen');
      assert.equal((await gone.ended).code, 'WindowNotFound');
      await gone.stop();
      await gone.stop();
      const stopped = await session.windows.streamMonitor(1, { onEnd: (e) => ends.push(e) });
      await stopped.stop();
      await settle();
      assert.deepEqual(ends, ['WindowNotFound', null]);
      await until(() => control.liveStreams() === 0, { what: 'the streams to go' });
    });

    it('stop from inside a frame handler: no frame after it, one end notice', async () => {
      let frames = 0;
      let ends = 0;
      const stream = await session.windows.stream(7, {
        onFrame: () => { frames += 1; stream.stop(); },
        onEnd: () => { ends += 1; },
      });
      control.emitFrames(1);
      await until(() => frames === 1, { what: 'the frame' });
      control.emitFrames(3);
      await stream.ended;
      await settle();
      assert.deepEqual([frames, ends, stream.running], [1, 1, false]);
    });

    it('iterate frames, end with the window as a rejection, and end when the session closes', async () => {
      const stream = await session.windows.stream(7);
      const iterator = stream[Symbol.asyncIterator]();
      control.emitFrames(1);
      const { value } = await iterator.next();
      assert.deepEqual([value.width, value.height, value.format, value.windowId], [4, 2, 'bgra', 7]);
      control.endStream(5, 'Window 7 no longer exists on screen');
      await assert.rejects(iterator.next(), { code: 'WindowNotFound' });
      assert.deepEqual(await iterator.next(), { value: undefined, done: true });
      await until(() => control.liveStreams() === 0, { what: 'the ended stream to be stopped' });

      const open = await session.windows.streamMonitor(1);
      const received = [];
      const reading = (async () => { for await (const frame of open) received.push(frame.data[0]); })();
      control.emitFrames(1);
      await until(() => received.length === 1, { what: 'a monitor frame' });
      await session.close();
      await reading;
      assert.equal(await open.ended, null);
      assert.equal(control.liveStreams(), 0);
      session = await openSession();
    });

    it('refuse to start with the coded error of the backend', async () => {
      control.failNext('streamStart', 5, 'Window 3 no longer exists on screen');
      await assert.rejects(session.windows.stream(3), { code: 'WindowNotFound' });
      assert.equal(control.liveStreams(), 0);
    });
  });

  describe('recording', () => {
    it('delivers events with timestamps to a handler, and stop resolves after the last', async () => {
      const seen = [];
      const recording = session.record({ onEvent: (event) => seen.push(event) });
      control.emit([{ type: 'key', key: 4, down: true }, { type: 'mouseMove', position: { x: 1, y: 2 } }]);
      control.drainTap();
      await recording.stop();
      assert.deepEqual(seen.map(({ timestamp, ...rest }) => rest),
        [{ type: 'key', key: 4, down: true }, { type: 'mouseMove', position: { x: 1, y: 2 } }]);
      assert.ok(seen[0].timestamp > 0 && seen[1].timestamp >= seen[0].timestamp);
      assert.equal(recording.running, false);
    });

    it('iterates events until stopped, and replays them with their timing over the speed', async () => {
      const recording = session.record();
      control.emit([{ type: 'key', key: 4, down: true }, { type: 'key', key: 4, down: false }]);
      const events = [];
      for await (const event of recording) {
        events.push(event);
        if (events.length === 2) await recording.stop();
      }
      assert.equal(events.length, 2);
      control.reset();
      control.recordPauses(true);
      const timed = [{ ...events[0], timestamp: 1000 }, { ...events[1], timestamp: 1100 }];
      await session.replay(timed, { speed: 4 });
      assert.deepEqual(calls(), ['keyDown 4', 'pause 25ms', 'keyUp 4']);
      await assert.rejects(session.replay(timed, { speed: 0 }), RangeError);
      await assert.rejects(session.replay([{ type: 'jump', timestamp: 0 }]), TypeError);
    });
  });
});

describe('openSession in worker threads and at exit', { skip }, () => {
  const apiPath = path.resolve(__dirname, '..', '..', 'lib', 'session.js');
  const prelude = `
    const control = require(${JSON.stringify(controlPath)});
    const { openSession } = require(${JSON.stringify(apiPath)}).bind(
      require(${JSON.stringify(path.resolve(__dirname, '..', '..', 'lib', 'native.js'))}).loadPromiseSurface(${JSON.stringify(asyncPath)}));
  `;

  it('runs sessions in a worker beside the main thread, and a worker ended mid-typing takes its session along', async () => {
    control.reset();
    const main = await openSession();
    const worker = new Worker(`${prelude}
      const { parentPort } = require('node:worker_threads');
      (async () => {
        const session = await openSession();
        await session.keyboard.type('w');
        parentPort.postMessage('typed');
        // Still typing (pauses held) when the worker is terminated.
        control.recordPauses(true);
        control.holdPauses(true, 0);
        session.keyboard.type('slow', { humanLike: { seed: 1 } });
      })();
    `, { eval: true });
    const [message] = await once(worker, 'message');
    assert.equal(message, 'typed');
    await until(() => control.waitForHeldPause(1), { what: 'the worker inside a pause' });
    const exited = once(worker, 'exit');
    const terminated = worker.terminate();
    await settle(5);
    control.holdPauses(false); // lets the worker's job end so its thread can be joined
    await terminated;
    await exited;
    control.recordPauses(false);
    await main.keyboard.press(5);
    await main.close();
    assert.ok(control.calls().includes('typeUnicode 119'));
    assert.equal(control.calls().at(-1), 'keyDown 5');
    await until(() => control.liveBackends() === 0, { what: 'every backend to go' });
  });

  it('lets the process exit with a session open and with one closed, and settles nothing after exit', () => {
    for (const tail of ['', 'await session.close();', 'session.keyboard.type("later");']) {
      const result = runScript(`${prelude}
        (async () => {
          control.reset();
          const session = await openSession();
          await session.pointer.position();
          ${tail}
          console.log('done');
        })();
      `);
      assert.equal(result.status, 0, result.stderr);
      assert.equal(result.stdout.trim(), 'done', tail);
    }
  });
});

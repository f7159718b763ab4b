'use strict';
// The event-tap bridge, on the fake backend and on the macOS backend over
// the stand-in.
const { describe, it, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tapFlavours, SAMPLE_EVENTS } = require('./helpers/taps');
const { runScript, until, settle } = require('./helpers/child');

const xs = (count, from = 0) => Array.from({ length: count }, (_, i) => from + i);

for (const tap of tapFlavours()) {
  const { native, control } = tap;

  describe(`[${tap.name}] startEventTap argument and state checks`, { skip: tap.skip }, () => {
    beforeEach(() => control.reset());

    it('refuses a non-function when idle with a TypeError, and a second start while recording first of all', () => {
      const session = native.createSession();
      for (const args of [[], ['x'], [42], [{}]]) {
        assert.throws(() => session.startEventTap(...args),
          { name: 'TypeError', message: 'startEventTap(onEvent: function) expected' });
      }
      assert.equal(tap.backendRecording(), false);
      session.startEventTap(() => {});
      for (const args of [[() => {}], [42]]) {
        assert.throws(() => session.startEventTap(...args), (e) => e.constructor === Error &&
          e.message === 'Event tap already running');
      }
      assert.equal(session.isEventTapRunning(), true);
      session.dispose();
    });

    it('does nothing on stopEventTap when idle', () => {
      const session = native.createSession();
      assert.equal(session.isEventTapSupported(), true);
      assert.equal(session.stopEventTap(), undefined);
      assert.equal(session.isEventTapRunning(), false);
      assert.equal(tap.backendRecording(), false);
    });
  });

  describe(`[${tap.name}] starting a recording`, { skip: tap.skip }, () => {
    beforeEach(() => control.reset());

    it('returns only once the recording loop runs, and stopEventTap returns after it ended', () => {
      const session = native.createSession();
      session.startEventTap(() => {});
      assert.equal(tap.backendRecording(), true);
      assert.equal(session.isEventTapRunning(), true);
      session.stopEventTap();
      assert.equal(tap.backendRecording(), false);
      assert.equal(session.isEventTapRunning(), false);
    });

    it('throws the error of a recording that cannot begin, and a later start works', async () => {
      const session = native.createSession();
      tap.refuseNextRecording();
      assert.throws(() => session.startEventTap(() => assert.fail('no event expected')),
        { code: 'PermissionDenied', message: 'Permission denied: Accessibility (event recording)' });
      assert.equal(session.isEventTapRunning(), false);

      control.reset();
      const seen = [];
      session.startEventTap((e) => seen.push(e.position.x));
      tap.moves(3);
      await until(() => seen.length === 3, { what: 'events of the second recording' });
      session.stopEventTap();
      assert.deepEqual(seen, [0, 1, 2]);
    });
  });

  describe(`[${tap.name}] delivery`, { skip: tap.skip }, () => {
    beforeEach(() => control.reset());

    it('delivers the four shapes in recorded order with their keys in order, as plain objects, this undefined', async () => {
      const session = native.createSession();
      const seen = [];
      const calls = [];
      session.startEventTap(function onEvent(event, ...rest) {
        seen.push(event);
        calls.push([this, rest.length]);
      });
      tap.sample();
      await until(() => seen.length === SAMPLE_EVENTS.length, { what: 'four events' });
      session.stopEventTap();
      assert.deepEqual(seen, SAMPLE_EVENTS);
      const keysOf = (v) => (v && typeof v === 'object' ? Object.keys(v).map((k) => [k, keysOf(v[k])]) : null);
      assert.deepEqual(seen.map(keysOf), SAMPLE_EVENTS.map(keysOf));
      assert.deepEqual(seen.map((e) => Object.keys(e)), [
        ['type', 'key', 'down'], ['type', 'position'], ['type', 'button', 'down', 'position'], ['type', 'delta', 'position'],
      ]);
      assert.ok(seen.every((e) => Object.getPrototypeOf(e) === Object.prototype));
      assert.deepEqual(calls[0], [undefined, 0]);
    });

    it('still delivers every event queued before stopEventTap returned, and none after', async () => {
      const session = native.createSession();
      const seen = [];
      session.startEventTap((e) => seen.push(e.position.x));
      tap.moves(500);
      tap.drain();
      session.stopEventTap();
      assert.equal(seen.length, 0, 'delivery happens on later turns of the event loop');
      await until(() => seen.length === 500, { what: 'the queued events' });
      assert.deepEqual(seen, xs(500));
      tap.moves(5, 1000);
      await settle();
      assert.equal(seen.length, 500);
    });

    it('dispose while recording ends the tap thread before it returns; queued events arrive whole', async () => {
      const session = native.createSession();
      const seen = [];
      session.startEventTap((e) => seen.push(e));
      tap.sample();
      tap.drain();
      session.dispose();
      assert.equal(tap.backendRecording(), false);
      assert.equal(session.isEventTapRunning(), false);
      await until(() => seen.length === SAMPLE_EVENTS.length, { what: 'events queued before dispose' });
      assert.deepEqual(seen, SAMPLE_EVENTS);
    });

    it('lets onEvent stop the recording or dispose the session without a deadlock', async () => {
      for (const action of ['stopEventTap', 'dispose']) {
        control.reset();
        const session = native.createSession();
        const seen = [];
        session.startEventTap((e) => {
          seen.push(e.position.x);
          if (seen.length === 2) session[action]();
        });
        tap.moves(10);
        await until(() => !tap.backendRecording() && seen.length >= 2, { what: `${action} from inside onEvent` });
        assert.equal(session.isEventTapRunning(), false, action);
        await settle();
        const delivered = seen.length;
        tap.moves(3, 100);
        await settle();
        assert.equal(seen.length, delivered, `${action}: nothing after the stop`);
        assert.deepEqual(seen, xs(delivered), action);
      }
    });

    it('starts again after a stop with the new callback', async () => {
      const session = native.createSession();
      const first = [];
      const second = [];
      session.startEventTap((e) => first.push(e.position.x));
      tap.moves(2);
      await until(() => first.length === 2);
      session.stopEventTap();
      session.startEventTap((e) => second.push(e.position.x));
      tap.moves(2, 7);
      await until(() => second.length === 2);
      session.stopEventTap();
      assert.deepEqual([first, second], [[0, 1], [7, 8]]);
    });
  });

  // What cannot be watched from inside the test process: uncaught
  // exceptions, garbage collection of a recording session, exiting by itself.
  describe(`[${tap.name}] recording in a process of its own`, { skip: tap.skip }, () => {
    const preamble = tap.skip ? '' : `
      const native = require(${JSON.stringify(tap.modulePath)});
      const control = require(${JSON.stringify(tap.controlPath)});
      control.reset();
      const until = (p) => new Promise((resolve) => { const t = () => (p() ? resolve() : setImmediate(t)); t(); });
    `;

    it('reports a throwing onEvent as an uncaught exception and goes on recording', () => {
      const result = runScript(`${preamble}
        const thrown = [];
        process.on('uncaughtException', (e) => thrown.push(e.message));
        const session = native.createSession();
        const seen = [];
        session.startEventTap((e) => { seen.push(e.position.x); if (e.position.x === 1) throw new Error('onEvent failed'); });
        ${tap.moveSource(1)};
        ${tap.moveSource(2)};
        until(() => seen.length === 2).then(() => {
          const running = session.isEventTapRunning();
          session.stopEventTap();
          console.log(JSON.stringify({ thrown, seen, running }));
        });
      `);
      assert.equal(result.status, 0, result.stderr);
      assert.deepEqual(JSON.parse(result.stdout), { thrown: ['onEvent failed'], seen: [1, 2], running: true });

      const unhandled = runScript(`${preamble}
        native.createSession().startEventTap(() => { throw new Error('nobody catches this'); });
        ${tap.moveSource(1)};
      `);
      assert.notEqual(unhandled.status, 0, 'an uncaught exception ends the process');
      assert.match(unhandled.stderr, /nobody catches this/);
    });

    it('stops a recording session that the garbage collector takes, and lets the process exit', () => {
      const result = runScript(`${preamble}
        let delivered = 0;
        (() => { native.createSession().startEventTap(() => { delivered += 1; }); })();
        ${tap.moveSource(4)};
        const started = ${tap.recordingSource};
        until(() => delivered === 1).then(async () => {
          for (let i = 0; i < 20 && ${tap.recordingSource}; i += 1) {
            global.gc();
            await new Promise((resolve) => setTimeout(resolve, 10));
          }
          console.log(JSON.stringify({ started, recording: ${tap.recordingSource} }));
        });
      `, { args: ['--expose-gc'] });
      assert.equal(result.timedOut, false, 'the process did not exit by itself');
      assert.equal(result.status, 0, result.stderr);
      assert.deepEqual(JSON.parse(result.stdout), { started: true, recording: false });
    });

    it('keeps the event loop alive while recording', () => {
      const result = runScript(`${preamble}
        const session = native.createSession();
        session.startEventTap(() => {});
        setTimeout(() => { console.log('still alive'); session.stopEventTap(); }, 100).unref();
      `);
      assert.equal(result.status, 0, result.stderr);
      assert.equal(result.stdout.trim(), 'still alive');
    });
  });
}

// Only the fake backend can lack recording altogether, and only there can
// the test process be made to refuse the tap thread.
const [fakeTap] = tapFlavours();
describe('[fake] recording that cannot be provided', { skip: fakeTap.skip }, () => {
  it('is reported as unsupported for a backend without recording, and stopEventTap reaches no backend', () => {
    const { native, control } = fakeTap;
    control.reset();
    control.setEventTapAvailable(false);
    const session = native.createSession();
    assert.equal(session.isEventTapSupported(), false);
    assert.throws(() => session.startEventTap(() => {}),
      { code: 'Unsupported', message: 'Unsupported operation: event tap' });
    assert.equal(session.isEventTapRunning(), false);
    session.stopEventTap();
    session.dispose();
    assert.deepEqual(control.calls(), ['create']);
  });

  const refuser = fakeTap.skip ? '' : path.join(path.dirname(fakeTap.modulePath), 'libkestrow_refuse_threads.so');
  it('undoes the start and throws when the operating system refuses the tap thread', {
    skip: fakeTap.skip || (!fs.existsSync(refuser) && 'libkestrow_refuse_threads.so is not built'),
  }, () => {
    // The process exits by itself only if the refused start closed its
    // thread-safe function again.
    const result = runScript(`
      const native = require(${JSON.stringify(fakeTap.modulePath)});
      const control = require(${JSON.stringify(fakeTap.controlPath)});
      const session = native.createSession();
      if (!control.refuseThreads(1)) throw new Error('the thread refuser is not preloaded');
      let refused = null;
      try { session.startEventTap(() => {}); } catch (e) {
        refused = { plain: Object.getPrototypeOf(e) === Error.prototype, code: e.code, message: e.message };
      }
      const runningAfterRefusal = session.isEventTapRunning();
      const seen = [];
      session.startEventTap((e) => seen.push(e.position.x));
      control.emit([{ type: 'mouseMove', position: { x: 3, y: 0 } }]);
      const wait = () => (seen.length ? finish() : setImmediate(wait));
      const finish = () => { session.stopEventTap(); console.log(JSON.stringify({ refused, runningAfterRefusal, seen })); };
      wait();
    `, { env: { LD_PRELOAD: refuser } });
    assert.equal(result.timedOut, false, 'the refused start kept the event loop alive');
    assert.equal(result.status, 0, result.stderr);
    const { refused, runningAfterRefusal, seen } = JSON.parse(result.stdout);
    assert.match(refused?.message ?? '', /^could not start the event tap thread: /);
    assert.equal(refused.plain, true);
    assert.equal('code' in refused, false);
    assert.equal(runningAfterRefusal, false);
    assert.deepEqual(seen, [3], 'a later start records normally');
  });
});

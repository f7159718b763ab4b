'use strict';
// The event-tap bridge on the fake flavour. The fake's recording loop runs
// inside the binding's tap thread and delivers what control.emit() queued.
const { describe, it, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { fake } = require('./helpers/flavours');
const { runScript, until, settle } = require('./helpers/child');

const flavour = fake();
const { native, control } = flavour;

const SAMPLE = [
  { type: 'key', key: 4, down: false },
  { type: 'mouseMove', position: { x: -12.5, y: 3 } },
  { type: 'mouseButton', button: 4, down: true, position: { x: 1, y: 2.25 } },
  { type: 'scroll', delta: { horizontal: -1, vertical: 3, unit: 0 }, position: { x: 5, y: -6 } },
];

function keyEvents(count, from = 0) {
  return Array.from({ length: count }, (_, i) => ({ type: 'key', key: (from + i) % 65536, down: i % 2 === 0 }));
}

function keyOrder(value) {
  if (value === null || typeof value !== 'object') return null;
  return Object.fromEntries(Object.keys(value).map((k) => [k, keyOrder(value[k])]));
}

describe('startEventTap argument and state checks', { skip: flavour.skip }, () => {
  beforeEach(() => control.reset());

  it('refuses a non-function when idle with a TypeError, and a second start while recording first of all', () => {
    const session = native.createSession();
    for (const args of [[], ['x'], [42], [{}]]) {
      assert.throws(() => session.startEventTap(...args),
        { name: 'TypeError', message: 'startEventTap(onEvent: function) expected' });
    }
    session.startEventTap(() => {});
    for (const args of [[() => {}], [42]]) {
      assert.throws(() => session.startEventTap(...args), (e) => e.constructor === Error &&
        e.message === 'Event tap already running');
    }
    assert.equal(session.isEventTapRunning(), true);
    session.stopEventTap();
    assert.equal(control.calls().filter((c) => c === 'tapStart').length, 1);
  });

  it('reports a backend without recording as unsupported', () => {
    control.setEventTapAvailable(false);
    const session = native.createSession();
    assert.equal(session.isEventTapSupported(), false);
    assert.throws(() => session.startEventTap(() => {}),
      { code: 'Unsupported', message: 'Unsupported operation: event tap' });
    assert.equal(session.isEventTapRunning(), false);
  });

  it('does nothing on stopEventTap when idle', () => {
    const session = native.createSession();
    assert.equal(session.isEventTapSupported(), true);
    assert.equal(session.stopEventTap(), undefined);
    assert.deepEqual(control.calls(), ['create']);
  });
});

describe('starting a recording', { skip: flavour.skip }, () => {
  beforeEach(() => control.reset());

  it('returns only once the recording loop runs', () => {
    const session = native.createSession();
    session.startEventTap(() => {});
    assert.equal(control.tapRunning(), true);
    assert.equal(session.isEventTapRunning(), true);
    session.stopEventTap();
    assert.equal(control.tapRunning(), false);
    assert.equal(session.isEventTapRunning(), false);
  });

  it('throws the error of a recording that cannot begin, and a later start works', async () => {
    const session = native.createSession();
    control.failTapStart(1, 'Permission denied: Accessibility (event recording)');
    assert.throws(() => session.startEventTap(() => assert.fail('no event expected')),
      { code: 'PermissionDenied', message: 'Permission denied: Accessibility (event recording)' });
    assert.equal(session.isEventTapRunning(), false);

    const seen = [];
    session.startEventTap((e) => seen.push(e));
    control.emit(keyEvents(3));
    await until(() => seen.length === 3, { what: 'events of the second recording' });
    session.stopEventTap();
  });
});

describe('delivery', { skip: flavour.skip }, () => {
  beforeEach(() => control.reset());

  it('delivers the four shapes in recorded order, keys in their fixed order, this undefined', async () => {
    const session = native.createSession();
    const seen = [];
    const receivers = [];
    session.startEventTap(function onEvent(event, ...rest) {
      seen.push(event);
      receivers.push([this, rest.length]);
    });
    control.emit(SAMPLE);
    await until(() => seen.length === SAMPLE.length, { what: 'four events' });
    session.stopEventTap();
    assert.deepEqual(seen, SAMPLE);
    assert.deepEqual(seen.map(keyOrder), SAMPLE.map(keyOrder));
    assert.deepEqual(seen.map((e) => Object.keys(e)), [
      ['type', 'key', 'down'], ['type', 'position'], ['type', 'button', 'down', 'position'], ['type', 'delta', 'position'],
    ]);
    assert.ok(seen.every((e) => Object.getPrototypeOf(e) === Object.prototype));
    assert.deepEqual(receivers[0], [undefined, 0]);
  });

  it('still delivers every event queued before stopEventTap returned, and none after', async () => {
    const session = native.createSession();
    const seen = [];
    session.startEventTap((e) => seen.push(e.key));
    control.emit(keyEvents(500));
    control.drainTap();
    session.stopEventTap();
    assert.equal(seen.length, 0, 'delivery happens on later turns of the event loop');
    await until(() => seen.length === 500, { what: 'the queued events' });
    assert.deepEqual(seen, keyEvents(500).map((e) => e.key));
    control.emit(keyEvents(5));
    await settle();
    assert.equal(seen.length, 500);
  });

  it('dispose while recording ends the tap thread before it returns; queued events arrive whole', async () => {
    const live = control.liveBackends();
    const session = native.createSession();
    const seen = [];
    session.startEventTap((e) => seen.push(e));
    control.emit(SAMPLE);
    control.drainTap();
    session.dispose();
    assert.equal(control.tapRunning(), false);
    assert.equal(control.liveBackends(), live);
    assert.equal(session.isEventTapRunning(), false);
    await until(() => seen.length === SAMPLE.length, { what: 'events queued before dispose' });
    assert.deepEqual(seen, SAMPLE);
  });

  it('lets onEvent stop the recording or dispose the session without a deadlock', async () => {
    for (const action of ['stopEventTap', 'dispose']) {
      control.reset();
      const session = native.createSession();
      const seen = [];
      session.startEventTap((e) => {
        seen.push(e.key);
        if (seen.length === 2) session[action]();
      });
      control.emit(keyEvents(10));
      await until(() => !control.tapRunning() && seen.length >= 2, { what: `${action} from inside onEvent` });
      assert.equal(session.isEventTapRunning(), false, action);
      await settle();
      const delivered = seen.length;
      control.emit(keyEvents(3, 100));
      await settle();
      assert.equal(seen.length, delivered, `${action}: nothing after the stop`);
      assert.deepEqual(seen, keyEvents(delivered).map((e) => e.key), action);
    }
  });

  it('starts again after a stop with a new callback', async () => {
    const session = native.createSession();
    const first = [];
    const second = [];
    session.startEventTap((e) => first.push(e.key));
    control.emit(keyEvents(2));
    await until(() => first.length === 2);
    session.stopEventTap();
    session.startEventTap((e) => second.push(e.key));
    control.emit(keyEvents(2, 7));
    await until(() => second.length === 2);
    session.stopEventTap();
    assert.deepEqual([first, second], [[0, 1], [7, 8]]);
  });
});

// What cannot be watched from inside the test process: uncaught exceptions,
// garbage collection of a recording session, and exiting by itself.
describe('recording in a process of its own', { skip: flavour.skip }, () => {
  const preamble = `
    const native = require(${JSON.stringify(flavour.modulePath)});
    const control = require(${JSON.stringify(flavour.controlPath)});
    const until = (p) => new Promise((resolve) => { const t = () => (p() ? resolve() : setImmediate(t)); t(); });
  `;

  it('reports a throwing onEvent as uncaught and goes on recording', () => {
    const result = runScript(`${preamble}
      const thrown = [];
      process.on('uncaughtException', (e) => thrown.push(e.message));
      const session = native.createSession();
      const seen = [];
      session.startEventTap((e) => { seen.push(e.key); if (e.key === 1) throw new Error('onEvent failed'); });
      control.emit([{ type: 'key', key: 1, down: true }, { type: 'key', key: 2, down: true }]);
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
      control.emit([{ type: 'key', key: 1, down: true }]);
    `);
    assert.notEqual(unhandled.status, 0, 'an uncaught exception ends the process');
    assert.match(unhandled.stderr, /nobody catches this/);
  });

  it('stops and frees a recording session that the garbage collector takes, and lets the process exit', () => {
    const result = runScript(`${preamble}
      let delivered = 0;
      (() => { native.createSession().startEventTap(() => { delivered += 1; }); })();
      control.emit([{ type: 'key', key: 4, down: true }]);
      const started = control.tapRunning();
      until(() => delivered === 1).then(async () => {
        for (let i = 0; i < 20 && control.liveBackends() > 0; i += 1) {
          global.gc();
          await new Promise((resolve) => setTimeout(resolve, 10));
        }
        console.log(JSON.stringify({ started, running: control.tapRunning(), live: control.liveBackends() }));
      });
    `, { args: ['--expose-gc'] });
    assert.equal(result.timedOut, false, 'the process did not exit by itself');
    assert.equal(result.status, 0, result.stderr);
    assert.deepEqual(JSON.parse(result.stdout), { started: true, running: false, live: 0 });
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

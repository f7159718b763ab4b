'use strict';
// The module in worker threads: each environment keeps its own classes, and
// a worker that ends while recording stops its tap thread on the way out.
const { describe, it, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');
const { once } = require('node:events');
const { fake } = require('./helpers/flavours');
const { until } = require('./helpers/child');

const flavour = fake();
const { native, control } = flavour;

function startWorker(body) {
  const source = `
    const { parentPort } = require('node:worker_threads');
    const native = require(${JSON.stringify(flavour.modulePath)});
    const control = require(${JSON.stringify(flavour.controlPath)});
    const until = (p) => new Promise((resolve) => { const t = () => (p() ? resolve() : setImmediate(t)); t(); });
    ${body}
  `;
  return new Worker(source, { eval: true });
}

describe('worker threads', { skip: flavour.skip }, () => {
  beforeEach(() => control.reset());

  it('records in a worker while the main thread has a session, and both keep working afterwards', async () => {
    const mainSession = native.createSession();
    const worker = startWorker(`
      const session = native.createSession();
      const seen = [];
      session.startEventTap((e) => seen.push(e));
      control.emit([{ type: 'key', key: 9, down: true }, { type: 'mouseMove', position: { x: 1, y: 2 } }]);
      until(() => seen.length === 2).then(() => {
        session.stopEventTap();
        const image = session.captureRegion(1, 1, 1, 1);
        session.dispose();
        parentPort.postMessage({ seen, bytes: [...image.toBuffer()], width: image.width() });
      });
    `);
    const [message] = await once(worker, 'message');
    await once(worker, 'exit');
    assert.deepEqual(message, {
      seen: [{ type: 'key', key: 9, down: true }, { type: 'mouseMove', position: { x: 1, y: 2 } }],
      bytes: [1, 1, 2, 255],
      width: 1,
    });

    // The worker's environment is gone; the main thread's classes must not
    // have been replaced by (or gone with) the worker's.
    mainSession.keyDown(5);
    const fresh = native.createSession();
    const image = fresh.captureRegion(0, 0, 2, 1);
    assert.equal(image.width(), 2);
    assert.equal(Object.getPrototypeOf(fresh), Object.getPrototypeOf(mainSession));
    fresh.dispose();
    mainSession.dispose();
  });

  it('stops the tap thread of a worker terminated while recording', async () => {
    const worker = startWorker(`
      const session = native.createSession();
      session.startEventTap(() => {});
      parentPort.postMessage('recording');
    `);
    const [message] = await once(worker, 'message');
    assert.equal(message, 'recording');
    assert.equal(control.tapRunning(), true);
    await worker.terminate();
    await until(() => !control.tapRunning(), { what: 'the worker tap to stop' });

    const session = native.createSession();
    const seen = [];
    session.startEventTap((e) => seen.push(e.key));
    control.emit([{ type: 'key', key: 30, down: true }]);
    await until(() => seen.length === 1, { what: 'an event in the main thread' });
    session.dispose();
    assert.deepEqual(seen, [30]);
  });
});

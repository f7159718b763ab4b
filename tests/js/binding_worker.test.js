'use strict';
// The module in worker threads: each environment keeps its own classes, and
// a worker that ends while recording stops its tap thread on the way out.
const { describe, it, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');
const { once } = require('node:events');
const { tapFlavours } = require('./helpers/taps');
const { until, runScript } = require('./helpers/child');

for (const tap of tapFlavours()) {
  const { native, control } = tap;

  const startWorker = (body) => new Worker(`
    const { parentPort } = require('node:worker_threads');
    const native = require(${JSON.stringify(tap.modulePath)});
    const control = require(${JSON.stringify(tap.controlPath)});
    const until = (p) => new Promise((resolve) => { const t = () => (p() ? resolve() : setImmediate(t)); t(); });
    ${body}
  `, { eval: true });

  describe(`[${tap.name}] worker threads`, { skip: tap.skip }, () => {
    beforeEach(() => control.reset());

    it('records in a worker while the main thread has a session, and both keep working afterwards', async () => {
      const mainSession = native.createSession();
      const worker = startWorker(`
        const session = native.createSession();
        const seen = [];
        session.startEventTap((e) => seen.push(e));
        ${tap.moveSource(9)};
        until(() => seen.length === 1).then(() => {
          session.stopEventTap();
          const image = session.captureRegion(1, 1, 1, 1);
          session.dispose();
          parentPort.postMessage({ seen, bytes: image.toBuffer().length, width: image.width() });
        });
      `);
      const [message] = await once(worker, 'message');
      await once(worker, 'exit');
      assert.deepEqual(message, { seen: [{ type: 'mouseMove', position: { x: 9, y: 0.5 } }], bytes: 4, width: 1 });

      // The worker's environment is gone; the main thread's classes must not
      // have been replaced by (or gone with) the worker's.
      mainSession.keyDown(5);
      const fresh = native.createSession();
      assert.equal(fresh.captureRegion(0, 0, 2, 1).width(), 2);
      assert.equal(Object.getPrototypeOf(fresh), Object.getPrototypeOf(mainSession));
      fresh.dispose();
      mainSession.dispose();
    });

    it('stops the tap thread of a worker terminated while recording', async () => {
      const worker = startWorker(`
        globalThis.session = native.createSession(); // held, so only the termination can stop it
        globalThis.session.startEventTap(() => {});
        parentPort.postMessage('recording');
      `);
      const [message] = await once(worker, 'message');
      assert.equal(message, 'recording');
      assert.equal(tap.backendRecording(), true);
      await worker.terminate();
      await until(() => !tap.backendRecording(), { what: 'the worker tap to stop' });

      const session = native.createSession();
      const seen = [];
      session.startEventTap((e) => seen.push(e.position.x));
      tap.moves(1, 30);
      await until(() => seen.length === 1, { what: 'an event in the main thread' });
      session.dispose();
      assert.deepEqual(seen, [30]);
    });

    it('survives workers terminated while events stream into onEvent, also a throwing one', () => {
      // In a process of its own, so that a crash fails this test alone.
      const result = runScript(`
        const { Worker } = require('node:worker_threads');
        const control = require(${JSON.stringify(tap.controlPath)});
        (async () => {
          for (let i = 0; i < 12; i += 1) {
            const worker = new Worker(\`
              const { parentPort } = require('node:worker_threads');
              const native = require(${JSON.stringify(tap.modulePath)});
              const control = require(${JSON.stringify(tap.controlPath)});
              process.on('uncaughtException', () => {});
              let count = 0;
              globalThis.session = native.createSession();
              globalThis.session.startEventTap(() => { count += 1; if (\${i % 2} && count % 100 === 0) throw new Error('x'); });
              ${tap.burstSource(100000)};
              parentPort.postMessage('streaming');
            \`, { eval: true });
            await new Promise((resolve) => worker.once('message', resolve));
            await new Promise((resolve) => setTimeout(resolve, i % 4));
            await worker.terminate();
            ${tap.endBurstSource};
          }
          console.log(JSON.stringify({ recording: ${tap.recordingSource} }));
        })();
      `, { timeoutMs: 60000 });
      assert.equal(result.signal, null, result.stderr);
      assert.equal(result.status, 0, result.stderr);
      assert.deepEqual(JSON.parse(result.stdout), { recording: false });
    });
  });
}

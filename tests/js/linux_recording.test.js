'use strict';
// A recording that ends by itself, because the X server went away, leaves a
// finished recording thread behind. Starting again, disposing, collecting
// the session or exiting must each join it (a thread left unjoined ends the
// process at the next start or at teardown) and go on with coded errors.
// Each case runs in a process of its own, over a server of its own that the
// script kills while recording.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { productModulePath } = require('./helpers/flavours');
const { startXvfb, canRun } = require('./helpers/x11');
const { runScript } = require('./helpers/child');

const modulePath = productModulePath();
const skip = canRun() || (!fs.existsSync(modulePath) && `${modulePath} is not built`);

const prelude = `
const native = require(${JSON.stringify(modulePath)});
let session = native.createSession();
session.startEventTap(() => {});
if (!session.isEventTapRunning()) { console.log('not recording'); process.exit(3); }
process.kill(Number(process.env.KESTROW_XVFB_PID), 'SIGKILL');
const ended = async () => {
  const deadline = Date.now() + 5000;
  while (session.isEventTapRunning()) {
    if (Date.now() > deadline) { console.log('still recording'); process.exit(4); }
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  console.log('ended by itself');
};
`;

const cases = [
  {
    name: 'started again, then disposed',
    body: `
      try { session.startEventTap(() => {}); console.log('started'); } catch (e) { console.log('start: ' + e.code); }
      console.log('running ' + session.isEventTapRunning());
      session.stopEventTap();
      session.dispose();
      console.log('disposed');`,
    expected: ['ended by itself', 'start: BackendUnavailable', 'running false', 'disposed'],
  },
  {
    name: 'disposed',
    body: `session.dispose(); console.log('disposed');`,
    expected: ['ended by itself', 'disposed'],
  },
  {
    name: 'collected without dispose',
    body: `session = null; global.gc(); await new Promise((r) => setTimeout(r, 50)); global.gc(); console.log('collected');`,
    expected: ['ended by itself', 'collected'],
  },
  {
    name: 'left for the process exit',
    body: `console.log('exiting'); process.exit(0);`,
    expected: ['ended by itself', 'exiting'],
  },
];

// A stop while nothing records, or a second one after a recording ended,
// must leave the next recording running until its own stop.
describe('stray stops through the product module', { skip }, () => {
  it('leave the next recording running, recording what is typed', async () => {
    const server = await startXvfb({ screen: '320x240x24' });
    const saved = process.env.DISPLAY;
    try {
      process.env.DISPLAY = server.display;
      const native = require(modulePath);
      const session = native.createSession();
      const A = 4;
      const keysOf = (events) => events.filter((e) => e.type === 'key').map((e) => `${e.key} ${e.down}`);
      try {
        session.stopEventTap();
        session.stopEventTap();
        for (const round of ['after stray stops', 'after a recording and a second stop']) {
          const events = [];
          session.startEventTap((event) => events.push(event));
          session.keyDown(A);
          session.keyUp(A);
          const deadline = Date.now() + 5000;
          while (events.length < 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 5));
          assert.equal(session.isEventTapRunning(), true, round);
          session.stopEventTap();
          session.stopEventTap();
          assert.deepEqual(keysOf(events), [`${A} true`, `${A} false`], round);
        }
      } finally {
        session.dispose();
      }
    } finally {
      if (saved === undefined) delete process.env.DISPLAY; else process.env.DISPLAY = saved;
      await server.stop();
    }
  });
});

describe('a recording that ends because the X server went away', { skip }, () => {
  for (const { name, body, expected } of cases) {
    it(name, async () => {
      const server = await startXvfb({ screen: '320x240x24' });
      try {
        const run = runScript(`${prelude}\n(async () => { await ended(); ${body} })();`, {
          args: ['--expose-gc'],
          env: { DISPLAY: server.display, KESTROW_XVFB_PID: String(server.pid) },
        });
        assert.equal(run.timedOut, false, 'the script hung');
        assert.deepEqual(run.stdout.trim().split('\n'), expected, run.stderr);
        assert.equal(run.signal, null, `ended by ${run.signal}: ${run.stderr}`);
        assert.equal(run.status, 0, run.stderr);
      } finally {
        await server.stop();
      }
    });
  }
});

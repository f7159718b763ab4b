'use strict';
// What a program that never returns to the event loop gets back: the pixels
// of images it dropped, and the X connections of sessions it dropped without
// disposing them, as soon as the collector has found them dead (Node runs
// their finalizers only from the event loop).
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { spawnSync } = require('node:child_process');
const { productModulePath } = require('./helpers/flavours');
const { startXvfb, canRun } = require('./helpers/x11');

const modulePath = productModulePath();
const skip = canRun() || (!fs.existsSync(modulePath) && `${modulePath} is not built`) ||
  (typeof global.gc !== 'function' && 'needs node --expose-gc');

// Runs `source` in a fresh Node with --expose-gc; its last line is JSON.
function inFreshProcess(display, source) {
  const result = spawnSync(process.execPath, ['--expose-gc', '-e', source],
    { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', timeout: 120000 });
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout.trim().split('\n').pop());
}

const sockets = `() => require('node:fs').readdirSync('/proc/self/fd').filter((fd) => {
  try { return require('node:fs').readlinkSync('/proc/self/fd/' + fd).startsWith('socket:'); } catch { return false; }
}).length`;

describe('resources of collected objects, without an event-loop turn', { skip }, () => {
  let server;
  before(async () => { server = await startXvfb(); });
  after(async () => { if (server) await server.stop(); });

  it('a synchronous loop of full-screen captures reuses the pixels of the images it dropped', () => {
    const { grownMiB } = inFreshProcess(server.display, `
      const s = require(${JSON.stringify(modulePath)}).createSession();
      s.captureRegion(0, 0, 1920, 1080).width();
      const before = process.memoryUsage().rss;
      for (let i = 0; i < 80; i++) {
        s.captureRegion(0, 0, 1920, 1080).width();
        if (i % 4 === 3) gc();
      }
      console.log(JSON.stringify({ grownMiB: (process.memoryUsage().rss - before) / 1048576 }));
    `);
    // 80 captures of 7.9 MiB each: 632 MiB if none went back.
    assert.ok(grownMiB < 120, `RSS grew by ${grownMiB.toFixed(0)} MiB`);
  });

  it('sessions of both kinds dropped without disposing never use up the server\'s client slots', () => {
    const result = inFreshProcess(server.display, `
      const sockets = ${sockets};
      const { loadPromiseSurface } = require(${JSON.stringify(require.resolve('../../lib/native.js'))});
      const { bind } = require(${JSON.stringify(require.resolve('../../lib/session.js'))});
      const { openSession } = bind(loadPromiseSurface(${JSON.stringify(modulePath)}));
      const native = require(${JSON.stringify(modulePath)});
      (async () => {
        const before = sockets();
        let most = 0;
        // More than the 256 clients an X server takes, with no event-loop
        // turn between the synchronous ones.
        for (let i = 0; i < 300; i++) {
          native.createSession().capabilities();
          if (i % 3 === 0) await openSession();
          if (i % 20 === 19) gc();
          most = Math.max(most, sockets() - before);
        }
        console.log(JSON.stringify({ most }));
      })().catch((error) => { console.error(error); process.exit(1); });
    `);
    assert.ok(result.most < 100, `${result.most} connections open at once`);
  });
});

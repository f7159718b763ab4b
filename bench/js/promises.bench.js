'use strict';
// The promise-based surface (openSession), three figures:
//   1. the overhead of an awaited call over the same synchronous module call
//      (cursor position: the cheapest call that reaches the backend), on the
//      fake flavour (the binding alone) and, with DISPLAY, on the product
//      modules over X11;
//   2. with DISPLAY: a full-screen capture into a JavaScript-visible Buffer
//      against the plain MIT-SHM read of the same region (kestrow_floor), in
//      the same run, turn about;
//   3. with DISPLAY: a monitor stream at 30 frames per second into JavaScript
//      for 10 s: frames delivered, dropped, RSS at the start and the end.
//
//   sh scripts/with-xvfb.sh node --expose-gc bench/js/promises.bench.js
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const flavours = require('../../tests/js/helpers/flavours');
const { bind } = require('../../lib/session.js');
const { loadPromiseSurface } = require('../../lib/native.js');
const { median, rssMiB, tick } = require('./common');

const { buildDir } = flavours;
const now = () => process.hrtime.bigint();

// ns per call: the median of `rounds` runs of `calls` calls each.
async function perCall(call, { calls = 20000, rounds = 5 } = {}) {
  for (let i = 0; i < 2000; i += 1) await call(); // warm up
  const runs = [];
  for (let r = 0; r < rounds; r += 1) {
    const start = now();
    for (let i = 0; i < calls; i += 1) await call();
    runs.push(Number(now() - start) / calls);
  }
  return median(runs);
}

async function overhead(label, syncNative, asyncNative) {
  const sync = syncNative.createSession();
  const session = await bind(asyncNative).openSession();
  const syncNs = await perCall(() => sync.cursorPosition());
  const awaitedNs = await perCall(() => session.pointer.position());
  // Calls queued together: the worker takes them one after the other.
  const batch = 1000;
  const batchRuns = [];
  for (let r = 0; r < 5; r += 1) {
    const start = now();
    const pending = [];
    for (let i = 0; i < batch; i += 1) pending.push(session.pointer.position());
    await Promise.all(pending);
    batchRuns.push(Number(now() - start) / batch);
  }
  console.log(`${label}: sync cursorPosition ${(syncNs / 1000).toFixed(2)} µs, awaited pointer.position() `
    + `${(awaitedNs / 1000).toFixed(2)} µs: overhead ${((awaitedNs - syncNs) / 1000).toFixed(2)} µs per awaited call `
    + `(target < 10 µs); ${(median(batchRuns) / 1000).toFixed(2)} µs per call when ${batch} are in flight`);
  sync.dispose();
  await session.close();
}

async function captureVersusShm(session, syncNative) {
  const floorBin = path.join(buildDir, 'bench', 'linux', 'kestrow_floor');
  if (!fs.existsSync(floorBin)) {
    console.log(`capture: ${floorBin} is not built; skipped`);
    return;
  }
  const sync = syncNative.createSession();
  const floorTimes = [];
  const moduleTimes = [];
  const syncTimes = [];
  for (let round = 0; round < 5; round += 1) {
    const out = execFileSync(floorBin, ['shm', '1920', '1080', '20'], { encoding: 'utf8' });
    floorTimes.push(Number(/ns (\d+)/.exec(out)[1]));
    const times = [];
    for (let i = 0; i < 20; i += 1) {
      await tick(); // dropped images are freed from the event loop
      const start = now();
      const image = await session.screen.capture({ x: 0, y: 0, width: 1920, height: 1080 });
      times.push(Number(now() - start));
      if (image.data.length !== 1920 * 1080 * 4) throw new Error('wrong size');
    }
    moduleTimes.push(median(times));
    const syncRound = [];
    for (let i = 0; i < 20; i += 1) {
      await tick();
      const start = now();
      sync.captureRegion(0, 0, 1920, 1080);
      syncRound.push(Number(now() - start));
    }
    syncTimes.push(median(syncRound));
  }
  sync.dispose();
  const floor = median(floorTimes);
  const product = median(moduleTimes);
  console.log(`full-screen 1920x1080 capture into a Buffer: ${(product / 1e6).toFixed(2)} ms awaited, raw MIT-SHM read `
    + `${(floor / 1e6).toFixed(2)} ms: ${(product / floor).toFixed(2)}x (target <= 1.5x); the synchronous `
    + `captureRegion of the same region ${(median(syncTimes) / 1e6).toFixed(2)} ms`);
}

async function monitorStream(session) {
  const primary = await session.screen.primaryMonitor();
  const rssStart = rssMiB();
  let delivered = 0;
  let bytes = 0;
  const stream = await session.windows.streamMonitor(primary.id, {
    frameRate: 30,
    onFrame: (frame) => {
      delivered += 1;
      bytes += frame.data.length;
    },
  });
  const rssSamples = [];
  const started = Date.now();
  while (Date.now() - started < 10000) {
    await new Promise((resolve) => setTimeout(resolve, 1000));
    rssSamples.push(rssMiB());
  }
  await stream.stop();
  const rssEnd = rssMiB();
  console.log(`monitor stream 1920x1080 at 30 fps for 10 s: ${delivered} frames delivered `
    + `(${(bytes / delivered / 1e6).toFixed(1)} MB each), ${stream.dropped} dropped; RSS ${rssStart.toFixed(0)} MiB `
    + `at the start, ${rssEnd.toFixed(0)} MiB at the end (${Math.min(...rssSamples).toFixed(0)} to `
    + `${Math.max(...rssSamples).toFixed(0)} MiB while streaming)`);
}

async function main() {
  const fake = flavours.fake();
  const fakeModule = path.join(buildDir, 'fake', 'kestrow_ts_native.node');
  if (!fake.skip && fs.existsSync(fakeModule)) {
    fake.control.reset();
    await overhead('fake backend', fake.native, loadPromiseSurface(fakeModule));
  }
  if (!process.env.DISPLAY) {
    console.log('no DISPLAY: the X11 rows are skipped (run under scripts/with-xvfb.sh)');
    return;
  }
  const product = require(flavours.productModulePath());
  const productAsync = loadPromiseSurface(flavours.productModulePath());
  await overhead('X11', product, productAsync);
  const session = await bind(productAsync).openSession();
  try {
    await captureVersusShm(session, product);
    await monitorStream(session);
  } finally {
    await session.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});

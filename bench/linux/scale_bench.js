'use strict';
// How the Linux costs grow: typing time against the number of distinct
// characters that are on no key, capture time against region size (beside
// the raw MIT-SHM read of kestrow_floor in the same run), and the memory of
// recording while JavaScript is blocked under 20,000 events per second.
// Every typing run is checked character by character by the observer and
// every recording run for lost events; a run that loses or mistypes anything
// is reported as such, whatever its speed.
//
//   sh bench/linux/scale.sh          (starts a private Xvfb 1920x1080)
//   KESTROW_BUILD_DIR=build-x node --expose-gc bench/linux/scale_bench.js   (DISPLAY set)
//   ... scale_bench.js typing capture recording   (only the parts named; all by default)
//   node --expose-gc bench/linux/scale_bench.js --recording-run   (one recording run, prints JSON)
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { spawn, execFileSync } = require('node:child_process');
const { performance } = require('node:perf_hooks');

const {
  root, buildDir, native, floorBin, RUNS, now, ms, median, tick, sleep, floor, floorNs, Observer, typedText,
} = require('./common');

const asyncModulePath = path.join(buildDir, 'kestrow_ts_native.node');
const mib = (bytes) => (bytes / (1024 * 1024)).toFixed(1);

// How far the decoded text is from the expected one: null when equal.
function checkTyped(lines, expected) {
  const got = [...typedText(lines)];
  const want = [...expected];
  let first = -1;
  let wrong = Math.abs(got.length - want.length);
  for (let i = 0; i < Math.min(got.length, want.length); i++) {
    if (got[i] === want[i]) continue;
    wrong++;
    if (first < 0) first = i;
  }
  if (first < 0 && got.length !== want.length) first = Math.min(got.length, want.length);
  return wrong === 0 ? null : { first, wrong };
}

// ---------------------------------------------------------------- typing

const TEXT_LENGTH = 300; // characters per run, whatever the number of distinct ones
const DISTINCT_COUNTS = [1, 10, 19, 38, 100, 300];
// kestrow_floor binds every character to an empty keycode before the first
// keystroke, two per keycode (plain and shifted) when it must; Xvfb's keymap
// has 19, so it covers the rows up to 38.
const FLOOR_MAX_DISTINCT = 38;
// kestrow_rebind_floor rebinds the least recently typed empty keycode once
// its last keystroke is this old (the library's own wait, by default).
const REUSE_MS = Number(process.env.KESTROW_FLOOR_REUSE_MS || 100);
const rebindFloorBin = path.join(buildDir, 'bench', 'linux', 'kestrow_rebind_floor');
// Spare keys are given back after a second idle; this wait lets every run
// start from the plain keymap (a "cold" call, as one typeText after a pause).
const IDLE_RETURN_MS = 1500;
const TYPING_KINDS = ['floor', 'rebind', 'cold', 'warm'];

// Characters on no key of the US keymap: Latin-1 letters, Greek, Cyrillic,
// Latin Extended-A and one emoji, taken in turn from each block so that
// every set mixes them.
function offKeymapPool() {
  const range = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
  const blocks = [
    range(0xc0, 0xff),
    range(0x391, 0x3a1).concat(range(0x3a3, 0x3a9), range(0x3b1, 0x3c9)),
    range(0x410, 0x44f),
    range(0x100, 0x17f),
  ];
  const pool = [];
  for (let i = 0; blocks.some((b) => i < b.length); i++) {
    for (const block of blocks) if (i < block.length) pool.push(block[i]);
    if (i === 1) pool.push(0x1f600);
  }
  return pool.map((cp) => String.fromCodePoint(cp));
}

function textWith(distinct) {
  const set = offKeymapPool().slice(0, distinct);
  if (set.length !== distinct) throw new Error(`only ${set.length} off-keymap characters in the pool`);
  let text = '';
  for (let i = 0; i < TEXT_LENGTH; i++) text += set[i % distinct];
  return text;
}

// Runs one floor program; its spare keycodes stay bound until the observer
// has decoded every character, then go back.
async function floorTyping(observer, program, args) {
  const out = execFileSync(program, args.map(String), { encoding: 'utf8' });
  await observer.sync();
  const lines = observer.take();
  const bound = (/bound([\d ]*)/.exec(out)[1] || '').trim().split(/\s+/).filter(Boolean);
  if (bound.length) floor('restore', ...bound);
  return { ns: Number(/ns (\d+)/.exec(out)[1]), lines };
}

async function typingRows(session) {
  const observer = await Observer.start();
  const rows = [];
  try {
    for (const distinct of DISTINCT_COUNTS) {
      const text = textWith(distinct);
      const times = Object.fromEntries(TYPING_KINDS.map((kind) => [kind, []]));
      const faults = Object.fromEntries(TYPING_KINDS.map((kind) => [kind, []]));
      const record = (kind, ns, lines) => {
        times[kind].push(ns);
        const fault = checkTyped(lines, text);
        if (fault) faults[kind].push(fault);
      };
      for (let run = 0; run < RUNS; run++) {
        await sleep(IDLE_RETURN_MS);
        await observer.focus();
        observer.take();
        if (distinct <= FLOOR_MAX_DISTINCT) {
          const r = await floorTyping(observer, floorBin, ['type', text]);
          record('floor', r.ns, r.lines);
        }
        const r = await floorTyping(observer, rebindFloorBin, [text, REUSE_MS]);
        record('rebind', r.ns, r.lines);
        for (const kind of ['cold', 'warm']) {
          const start = now();
          session.typeText(text);
          const ns = Number(now() - start);
          await observer.sync();
          record(kind, ns, observer.take());
        }
      }
      const row = { distinct, faults };
      for (const kind of TYPING_KINDS) row[kind] = times[kind].length ? median(times[kind]) : null;
      row.runs = Object.fromEntries(TYPING_KINDS.map((kind) => [kind, times[kind].length]));
      rows.push(row);
    }
  } finally {
    observer.stop();
  }
  return rows;
}

function verdict(row) {
  const names = { floor: 'floor', rebind: 'rebind floor', cold: 'kestrow cold', warm: 'kestrow warm' };
  const parts = [];
  for (const kind of TYPING_KINDS) {
    const runs = row.runs[kind];
    if (runs === 0) continue;
    const faults = row.faults[kind];
    if (faults.length === 0) continue;
    const first = Math.min(...faults.map((f) => f.first));
    const wrong = faults.map((f) => f.wrong);
    parts.push(`${names[kind]} ${runs - faults.length}/${runs} right (wrong from character ${first}, ` +
      `${Math.min(...wrong)}–${Math.max(...wrong)} wrong)`);
  }
  return parts.length ? `WRONG: ${parts.join('; ')}` : 'every run right';
}

function printTyping(rows) {
  const lines = [
    `Typing ${TEXT_LENGTH} characters cycling through N distinct off-keymap characters (US keymap, ` +
      `19 empty keycodes); medians of ${RUNS} runs, each checked by the observer character by character.`,
    `kestrow "cold": typeText after ${IDLE_RETURN_MS} ms idle (every spare key given back); "warm": the same ` +
      'text again at once. Floor: kestrow_floor type, every character bound before the first keystroke ' +
      `(possible up to ${FLOOR_MAX_DISTINCT}). Rebind floor: kestrow_rebind_floor, the least recently typed ` +
      `spare rebound once its last keystroke is ${REUSE_MS} ms old.`,
    '',
    '| distinct N | floor ms | rebind floor ms | cold ms/run | cold µs/char | cold vs rebind floor | warm ms/run | ' +
      'warm µs/char | result |',
    '|---|---|---|---|---|---|---|---|---|',
  ];
  const msText = (ns) => (ns == null ? '—' : ms(ns).toFixed(2));
  const perChar = (ns) => (ns / 1e3 / TEXT_LENGTH).toFixed(1);
  for (const r of rows) {
    lines.push(`| ${r.distinct} | ${msText(r.floor)} | ${msText(r.rebind)} | ${msText(r.cold)} | ${perChar(r.cold)} | ` +
      `${(r.cold / r.rebind).toFixed(2)}x | ${msText(r.warm)} | ${perChar(r.warm)} | ${verdict(r)} |`);
  }
  console.log(lines.join('\n'));
}

// ---------------------------------------------------------------- capture

const CAPTURE_SIZES = [[1, 1, 1000], [10, 10, 1000], [100, 100, 300], [500, 500, 60], [1000, 1000, 30],
  [1920, 1080, 20]];
const CAPTURE_ROUNDS = 5;

// The floor and the module take turns, CAPTURE_ROUNDS rounds each, and each
// side's figure is the median of its rounds' medians: on a shared machine
// the server's wake-up time drifts within seconds, which would otherwise
// decide the small rows. Large images are timed with the event loop turning
// between calls, as in any program that keeps running, so that Node can free
// the pixels of dropped images (it does so from the event loop only).
async function alternate(width, height, count, capture) {
  const floorTimes = [];
  const productTimes = [];
  const turnLoop = width * height >= 500 * 500;
  for (let round = 0; round < CAPTURE_ROUNDS; round++) {
    floorTimes.push(floorNs('shm', width, height, count));
    const times = [];
    for (let i = 0; i < count; i++) {
      if (turnLoop) await tick();
      const start = now();
      await capture();
      times.push(Number(now() - start));
    }
    productTimes.push(median(times));
  }
  return { floor: median(floorTimes), product: median(productTimes) };
}

async function captureRows(session, asyncSession) {
  const rows = [];
  for (const [width, height, count] of CAPTURE_SIZES) {
    const expectedBytes = width * height * 4;
    const image = session.captureRegion(0, 0, width, height);
    if (image.width() !== width || image.height() !== height) {
      throw new Error(`captureRegion gave ${image.width()}x${image.height()}`);
    }
    const sync = await alternate(width, height, count, () => session.captureRegion(0, 0, width, height));
    const row = { width, height, count, floor: sync.floor, sync: sync.product, async: null, asyncFloor: null };
    if (asyncSession) {
      const region = { x: 0, y: 0, width, height };
      const first = await asyncSession.screen.capture(region);
      if (!Buffer.isBuffer(first.data) || first.data.length !== expectedBytes) {
        throw new Error(`screen.capture data is not a Buffer of ${expectedBytes} bytes`);
      }
      const asyncRun = await alternate(width, height, count, () => asyncSession.screen.capture(region));
      row.async = asyncRun.product;
      row.asyncFloor = asyncRun.floor;
    }
    rows.push(row);
  }
  return rows;
}

function printCapture(rows, asyncNote) {
  const lines = [
    `Capture of the top-left W x H to RGBA, per call; medians of ${CAPTURE_ROUNDS} rounds alternating with ` +
      'the floor (kestrow_floor shm: one MIT-SHM read into an attached segment, no conversion, no allocation).',
    'captureRegion: the synchronous module; screen.capture: openSession (promise per call, awaited one by one, ' +
      `pixels as a Buffer without copy). ${asyncNote}`,
    '',
    '| region | calls/round | floor ms | captureRegion ms | ratio | floor ms (async run) | screen.capture ms | ratio | ' +
      'captureRegion MB/s |',
    '|---|---|---|---|---|---|---|---|---|',
  ];
  for (const r of rows) {
    const bytes = r.width * r.height * 4;
    const rate = bytes / (r.sync / 1e9) / 1e6;
    const asyncCells = r.async == null ? '— | — | —' :
      `${ms(r.asyncFloor).toFixed(3)} | ${ms(r.async).toFixed(3)} | ${(r.async / r.asyncFloor).toFixed(2)}x`;
    lines.push(`| ${r.width}x${r.height} | ${r.count} | ${ms(r.floor).toFixed(3)} | ${ms(r.sync).toFixed(3)} | ` +
      `${(r.sync / r.floor).toFixed(2)}x | ${asyncCells} | ${rate.toFixed(rate < 10 ? 2 : 0)} |`);
  }
  console.log(lines.join('\n'));
}

// ---------------------------------------------------------------- recording

const EVENTS_PER_SECOND = 20000;
const BLOCK_SECONDS = 5;
const INJECTED = EVENTS_PER_SECOND * BLOCK_SECONDS;
const PACE_US = 1e6 / EVENTS_PER_SECOND;
const RSS_SAMPLE_MS = 5;

const collect = () => {
  if (global.gc) {
    global.gc();
    global.gc();
  }
};

// One run, in a process of its own so that nothing earlier in the process
// shapes its memory: the tap records while a separate process injects
// INJECTED motion events PACE_US apart, and this thread is held by a busy
// loop for BLOCK_SECONDS, then lets the queue drain.
async function recordingRun() {
  const session = native.createSession();
  let delivered = 0;
  let moves = 0;
  let last = null;
  let peakDrain = 0;
  session.startEventTap((event) => {
    delivered++;
    if (event.type === 'mouseMove') {
      moves++;
      last = event.position;
    }
    if ((delivered & 1023) === 0) peakDrain = Math.max(peakDrain, process.memoryUsage.rss());
  });
  const deadline = Date.now() + 5000;
  while (!session.isEventTapRunning() && Date.now() < deadline) await tick();
  await sleep(200);
  collect();
  await sleep(200);
  const rssBefore = process.memoryUsage.rss();

  const sentFile = path.join(os.tmpdir(), `kestrow-scale-sent-${process.pid}.txt`);
  const sentFd = fs.openSync(sentFile, 'w');
  const injector = spawn(floorBin, ['inject', String(INJECTED), String(PACE_US)], { stdio: ['ignore', sentFd, 'inherit'] });
  fs.closeSync(sentFd);
  const injectorDone = new Promise((resolve) => injector.on('exit', resolve));

  // The block: nothing but the clock and the resident size.
  const blockStart = performance.now();
  const blockEnd = blockStart + BLOCK_SECONDS * 1000;
  let nextSample = blockStart;
  let peakBlocked = rssBefore;
  let t = blockStart;
  while (t < blockEnd) {
    if (t >= nextSample) {
      const rss = process.memoryUsage.rss();
      if (rss > peakBlocked) peakBlocked = rss;
      nextSample += RSS_SAMPLE_MS;
    }
    t = performance.now();
  }
  const blockEndNs = now();
  const rssAtBlockEnd = process.memoryUsage.rss();
  const deliveredDuringBlock = delivered;

  const drainStart = performance.now();
  const sampler = setInterval(() => { peakDrain = Math.max(peakDrain, process.memoryUsage.rss()); }, RSS_SAMPLE_MS);
  const exitCode = await injectorDone;
  const sent = fs.readFileSync(sentFile, 'utf8').split('\n').filter(Boolean).map(BigInt);
  fs.rmSync(sentFile, { force: true });
  const drainDeadline = Date.now() + 60000;
  while (delivered < sent.length && Date.now() < drainDeadline) await sleep(1);
  const drainMs = performance.now() - drainStart;
  await sleep(200); // nothing extra may follow
  clearInterval(sampler);
  session.stopEventTap();
  const deliveredTotal = delivered;
  collect();
  await sleep(500);
  collect();
  const rssAfter = process.memoryUsage.rss();
  session.dispose();

  const queuedAtBlockEnd = sent.filter((s) => s <= blockEndNs).length - deliveredDuringBlock;
  const i = sent.length - 1;
  const expectedLast = { x: 1 + (i * 7) % 1900, y: 1 + Math.floor(i / 7) % 1000 };
  return {
    injectorExit: exitCode,
    injected: sent.length,
    injectSeconds: sent.length > 1 ? Number(sent[sent.length - 1] - sent[0]) / 1e9 : 0,
    delivered: deliveredTotal,
    moves,
    lastRight: last != null && last.x === expectedLast.x && last.y === expectedLast.y,
    deliveredDuringBlock,
    queuedAtBlockEnd,
    rssBefore,
    rssAtBlockEnd,
    peakBlocked,
    peak: Math.max(peakBlocked, peakDrain, rssAtBlockEnd),
    rssAfter,
    drainMs,
  };
}

function recordingRows() {
  const runs = Math.max(1, Math.min(RUNS, 3));
  const rows = [];
  for (let run = 0; run < runs; run++) {
    const out = execFileSync(process.execPath, ['--expose-gc', __filename, '--recording-run'],
      { encoding: 'utf8', env: process.env, maxBuffer: 1 << 20 });
    rows.push(JSON.parse(out.trim().split('\n').pop()));
  }
  return rows;
}

function printRecording(rows) {
  const lines = [
    `Recording (startEventTap) while JavaScript is held by a busy loop for ${BLOCK_SECONDS} s: kestrow_floor inject ` +
      `sends ${INJECTED} XTest motions ${PACE_US} µs apart (${EVENTS_PER_SECOND}/s) from a process of its own; ` +
      'then the queue drains. One fresh Node process per run. Bytes per queued event: (RSS at the end of the ' +
      'block − RSS before) / events queued then.',
    '',
    '| run | injected (s) | delivered | queued at block end | RSS before MiB | RSS at block end MiB | peak MiB | ' +
      'after drain MiB | bytes/queued event | drain ms | result |',
    '|---|---|---|---|---|---|---|---|---|---|---|',
  ];
  rows.forEach((r, index) => {
    const perEvent = r.queuedAtBlockEnd > 0 ? ((r.rssAtBlockEnd - r.rssBefore) / r.queuedAtBlockEnd).toFixed(0) : '—';
    const problems = [];
    if (r.injectorExit !== 0) problems.push(`injector exited ${r.injectorExit}`);
    if (r.injected !== INJECTED) problems.push(`injected ${r.injected}`);
    if (r.delivered !== r.injected || r.moves !== r.injected) problems.push(`LOST: ${r.moves} moves of ${r.injected}`);
    if (!r.lastRight) problems.push('last position wrong');
    if (r.deliveredDuringBlock !== 0) problems.push(`${r.deliveredDuringBlock} delivered while blocked`);
    lines.push(`| ${index + 1} | ${r.injected} (${r.injectSeconds.toFixed(2)}) | ${r.delivered} | ${r.queuedAtBlockEnd} | ` +
      `${mib(r.rssBefore)} | ${mib(r.rssAtBlockEnd)} | ${mib(r.peak)} | ${mib(r.rssAfter)} | ${perEvent} | ` +
      `${r.drainMs.toFixed(0)} | ${problems.length ? problems.join('; ') : 'nothing lost'} |`);
  });
  console.log(lines.join('\n'));
}

// ---------------------------------------------------------------- main

async function openAsyncSession() {
  if (!fs.existsSync(asyncModulePath)) return { session: null, note: `(${asyncModulePath} is not built)` };
  const { bind } = require(path.join(root, 'lib', 'session.js'));
  const { openSession } = bind(require('../../lib/native.js').loadPromiseSurface(asyncModulePath));
  return { session: await openSession(), note: '' };
}

async function main() {
  if (process.argv[2] === '--recording-run') {
    console.log(JSON.stringify(await recordingRun()));
    return;
  }
  const named = process.argv.slice(2);
  const parts = new Set(named.length ? named : ['typing', 'capture', 'recording']);
  const session = native.createSession();
  const monitors = session.enumerateMonitors();
  console.log(`display ${process.env.DISPLAY}, ${monitors.length} monitor(s), first ` +
    `${monitors[0].physicalBounds.size.width}x${monitors[0].physicalBounds.size.height}; ` +
    `${os.cpus().length} CPUs, load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}\n`);
  if (parts.has('typing')) {
    printTyping(await typingRows(session));
    console.log('');
  }
  if (parts.has('capture')) {
    const asyncApi = await openAsyncSession();
    printCapture(await captureRows(session, asyncApi.session), asyncApi.note);
    if (asyncApi.session) await asyncApi.session.close();
    console.log('');
  }
  session.dispose();
  if (parts.has('recording')) printRecording(recordingRows());
  console.log(`\nload average at the end ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});

'use strict';
// The Linux benchmark: each workload of the table, from JavaScript through
// the product module and by the plain-C floor (kestrow_floor) in the same
// run, on the same X server; prints the table with cost ratios (lower is
// better). An observer client counts what arrived: a run that loses or
// mistypes anything is reported as such, whatever its speed.
//
//   sh bench/linux/run.sh [part...]   (starts a private Xvfb 1920x1080)
//   KESTROW_BUILD_DIR=build-x node bench/linux/linux_bench.js [part...]   (DISPLAY set)
//
// Parts: events (key taps, moves and the bare JavaScript call, synchronous
// and awaited, floor and module taking turns over KESTROW_EVENT_ROUNDS
// rounds), typing, capture, recording, memory; all of them by default.
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { spawn } = require('node:child_process');

const {
  native, modulePath, floorBin, RUNS, now, ms, median, tick, floor, floorNs, Observer, typedText,
} = require('./common');
const { loadPromiseSurface } = require('../../lib/native.js');
const { bind } = require('../../lib/session.js');

// Per-event rows cost a few milliseconds a round, so many rounds are cheap,
// and they are what makes a 5 % target readable on a shared machine.
const EVENT_ROUNDS = Number(process.env.KESTROW_EVENT_ROUNDS || 21);
const KEY_A = 4; // HID usage of A

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
};

// Typing by the floor: spare keycodes stay bound until the observer has
// decoded every character, then go back.
let boundByFloor = [];
function floorType(text) {
  const out = floor('type', text);
  boundByFloor = (/bound([\d ]*)/.exec(out)[1] || '').trim().split(/\s+/).filter(Boolean);
  return Number(/ns (\d+)/.exec(out)[1]);
}
function floorRestore() {
  if (boundByFloor.length) floor('restore', ...boundByFloor);
  boundByFloor = [];
}

const countKeys = (lines, kind) => lines.filter((l) => l.startsWith(`key ${kind} `)).length;

const rows = [];
function row(workload, floorValue, productValue, unit, target, best, note) {
  rows.push({ workload, floorValue, productValue, unit, ratio: productValue / floorValue, target, best, note });
}

// Long enough for the session to give back the keycodes it borrowed (after
// 3 s of not using them), so that the floor finds every free keycode.
const idleRestore = () => new Promise((resolve) => setTimeout(resolve, 3400));

// settle: a round trip on the session's own connection, after the timing:
// the observer's own round trip does not wait for the server to have
// processed what another client wrote.
async function timedInput(observer, runFloor, runProduct, check, { borrows = false, settle = () => {} } = {}) {
  const floorTimes = [];
  const productTimes = [];
  const problems = new Set();
  for (let run = 0; run < RUNS; run++) {
    if (borrows) await idleRestore();
    await observer.focus();
    observer.take();
    floorTimes.push(runFloor());
    await observer.sync();
    const floorProblem = check(observer.take());
    if (floorProblem) problems.add(`floor: ${floorProblem}`);
    floorRestore();
    const start = now();
    runProduct();
    productTimes.push(Number(now() - start));
    settle();
    await observer.sync();
    const productProblem = check(observer.take());
    if (productProblem) problems.add(`kestrow run ${run + 1}: ${productProblem}`);
  }
  return { floor: median(floorTimes), product: median(productTimes), problems: [...problems] };
}

// Per-event cost. Each round runs every floor and module loop once, one
// after the other, so that a slow stretch of the shared machine falls on
// both sides alike; each row gives the medians over the rounds, and the
// spread table the minimum and maximum of each side and of the per-round
// ratio. The first round only warms up (the JIT, the server's buffers).
async function eventRows(session, promised) {
  const count = 2000;
  const observer = await Observer.start();
  const series = {};
  const add = (name, ns) => (series[name] ||= []).push(ns);
  const problems = { taps: new Set(), moves: new Set(), dispatch: new Set(), awaitedTaps: new Set(),
    awaitedMoves: new Set() };
  const tapAll = () => {
    for (let i = 0; i < count; i++) {
      session.keyDown(KEY_A);
      session.keyUp(KEY_A);
    }
  };
  const allTapsReceived = (lines) => {
    const down = countKeys(lines, 'down');
    const up = countKeys(lines, 'up');
    return down === count && up === count ? null : `received ${down} downs, ${up} ups`;
  };
  try {
    for (let round = 0; round <= EVENT_ROUNDS; round++) {
      const keep = round > 0;
      const record = (name, ns) => keep && add(name, ns);
      for (const mode of ['', 'flush', 'xcb']) {
        await observer.focus();
        observer.take();
        record(`floorTaps${mode}`, floorNs('keytaps', count, ...(mode ? [mode] : [])));
        await observer.sync();
        const floorProblem = allTapsReceived(observer.take());
        if (floorProblem) problems.taps.add(`floor${mode ? ` (${mode})` : ''}: ${floorProblem}`);
      }
      let start = now();
      tapAll();
      record('taps', Number(now() - start));
      await observer.sync();
      const tapProblem = allTapsReceived(observer.take());
      if (tapProblem) problems.taps.add(`kestrow round ${round}: ${tapProblem}`);

      for (const mode of ['', 'flush', 'xcb']) {
        const out = floor('moves', count, ...(mode ? [mode] : []));
        record(`floorMoves${mode}`, Number(/ns (\d+)/.exec(out)[1]));
        if (!/final ok/.test(out)) problems.moves.add(`floor${mode ? ` (${mode})` : ''}: final position wrong`);
      }
      let lastX = 0;
      let lastY = 0;
      start = now();
      for (let i = 0; i < count; i++) {
        lastX = (i * 37) % 1900;
        lastY = (i * 17) % 1060;
        session.warpCursor(lastX, lastY);
      }
      record('moves', Number(now() - start));
      const p = session.cursorPosition();
      if (p.x !== lastX || p.y !== lastY) problems.moves.add(`kestrow round ${round}: ended at ${p.x},${p.y}`);

      // The same number of calls into the module that do no X work: what a
      // call from JavaScript costs by itself (Node-API dispatch, the
      // session guard, the result).
      let running = false;
      start = now();
      for (let i = 0; i < count; i++) running = session.isEventTapRunning() || running;
      record('dispatch', Number(now() - start));
      if (running) problems.dispatch.add('an event tap was running');

      // The same through the promise-based surface, each call awaited.
      await observer.focus();
      observer.take();
      start = now();
      for (let i = 0; i < count; i++) await promised.keyboard.tap(KEY_A);
      record('awaitedTaps', Number(now() - start));
      await observer.sync();
      const awaitedProblem = allTapsReceived(observer.take());
      if (awaitedProblem) problems.awaitedTaps.add(`kestrow round ${round}: ${awaitedProblem}`);
      start = now();
      for (let i = 0; i < count; i++) {
        lastX = (i * 41) % 1900;
        lastY = (i * 13) % 1060;
        await promised.pointer.move({ x: lastX, y: lastY });
      }
      record('awaitedMoves', Number(now() - start));
      const q = await promised.pointer.position();
      if (q.x !== lastX || q.y !== lastY) problems.awaitedMoves.add(`kestrow round ${round}: ended at ${q.x},${q.y}`);
    }
  } finally {
    observer.stop();
  }
  const spreadRow = (workload, floorName, productName, target, best, rowProblems) => {
    const floorTimes = series[floorName];
    const productTimes = series[productName];
    const ratios = productTimes.map((t, i) => t / floorTimes[i]);
    row(workload, median(floorTimes), median(productTimes), 'ms', target, best, [...rowProblems]);
    rows[rows.length - 1].spread = { floor: floorTimes, product: productTimes, ratios };
  };
  // The first floor of each kind leaves its events in Xlib's buffer, which
  // sends them a few kilobytes at a time: no call that must deliver its event
  // before it returns can do that, so those rows are reported beside the
  // floors that send each event at once, which carry the targets.
  spreadRow('2,000 key taps vs a floor that buffers its events, all received', 'floorTaps', 'taps', null, '1.07x',
    problems.taps);
  spreadRow('2,000 key taps vs a floor that flushes every event', 'floorTapsflush', 'taps', 1.05, '—', []);
  // The cheapest a program can send an event at once: what is left above
  // this floor is the module's own cost and the call from JavaScript.
  spreadRow('2,000 key taps vs a floor that writes every event through XCB', 'floorTapsxcb', 'taps', null, '—', []);
  spreadRow('2,000 absolute moves vs a floor that buffers its moves, final position right', 'floorMoves', 'moves', null,
    '1.01x', problems.moves);
  spreadRow('2,000 absolute moves vs a floor that flushes every move', 'floorMovesflush', 'moves', 1.05, '—', []);
  spreadRow('2,000 absolute moves vs a floor that writes every move through XCB', 'floorMovesxcb', 'moves', null, '—',
    []);
  // Against the XCB move floor as well, so that the ratio reads as the share
  // of a move's cost that a bare call from JavaScript takes.
  spreadRow('2,000 calls into the module that do no X work (isEventTapRunning) vs the XCB move floor',
    'floorMovesxcb', 'dispatch', null, '—', problems.dispatch);
  spreadRow('2,000 awaited keyboard.tap vs a floor that flushes every event', 'floorTapsflush', 'awaitedTaps', 1.5,
    '3.4x', problems.awaitedTaps);
  spreadRow('2,000 awaited pointer.move vs a floor that flushes every move', 'floorMovesflush', 'awaitedMoves', 1.5,
    '3.8x', problems.awaitedMoves);
}

async function typingRows(session) {
  const observer = await Observer.start();
  try {
    let r;
    const ascii = ('The quick brown fox jumps over the lazy dog! 0123456789 ~!@#$%^&*()_+{}|:"<>? ' +
      "[]\\;',./`-= THE FIVE BOXING WIZARDS jump quickly. ").repeat(5).slice(0, 500);
    const check = (expected) => (lines) => {
      const got = typedText(lines);
      if (got === expected) return null;
      let i = 0;
      while (i < got.length && got[i] === expected[i]) i++;
      return `${[...got].length}/${[...expected].length} characters, first difference at ${i}`;
    };
    const settle = () => session.cursorPosition();
    r = await timedInput(observer, () => floorType(ascii), () => session.typeText(ascii), check(ascii), { settle });
    row('type 500 ASCII characters, every one right', r.floor, r.product, 'ms', 1.5, '1.24x', r.problems);

    const unicode = 'éü€ßЖщЯюЁ😀'.repeat(10);
    r = await timedInput(observer, () => floorType(unicode), () => session.typeText(unicode), check(unicode),
      { borrows: true, settle });
    row('type 100 of é ü € ß Cyrillic emoji, every one right', r.floor, r.product, 'ms', 3, '11.5x', r.problems);

    // 26 different characters the keymap lacks, more than its free keycodes:
    // the floor binds them all (two per keycode) before the first keystroke.
    const distinct26 = [...'éüöß€абвгдежзийклмнопрст😀'];
    let mixed = '';
    for (let i = 0; i < 100; i++) mixed += distinct26[(i * 7) % distinct26.length];
    r = await timedInput(observer, () => floorType(mixed), () => session.typeText(mixed), check(mixed),
      { borrows: true, settle });
    row('type 100 characters with 26 different off-keymap ones, every one right', r.floor, r.product, 'ms', 3, '—',
      r.problems);

    // 57 different Cyrillic letters in 87 characters on a US keymap: more
    // than two per free keycode, so no floor binds them all up front.
    const lower = 'абвгдеёжзийклмнопрстуфхцчшщъыьэюя';
    const upper = 'АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШ';
    let cyrillic = '';
    const letters = [...lower + upper];
    for (let i = 0; i < 87; i++) cyrillic += i % 6 === 5 ? ' ' : letters[i % letters.length];
    const cyrillicTimes = [];
    const cyrillicProblems = new Set();
    for (let run = 0; run < Math.max(RUNS, 20); run++) {
      // From cold: the session has given its keycodes back, so every run
      // binds all its letters.
      await idleRestore();
      await observer.focus();
      observer.take();
      const start = now();
      session.typeText(cyrillic);
      cyrillicTimes.push(Number(now() - start));
      settle();
      await observer.sync();
      const problem = check(cyrillic)(observer.take());
      if (problem) cyrillicProblems.add(`kestrow run ${run + 1}: ${problem}`);
    }
    rows.push({ workload: `type an 87-character Cyrillic sentence with ${new Set(cyrillic.replace(/ /g, '')).size} ` +
      `different letters, ${Math.max(RUNS, 20)} runs from cold, every one right`, floorValue: null,
    productValue: median(cyrillicTimes), targetMs: 50, best: '—', note: [...cyrillicProblems] });

  } finally {
    observer.stop();
  }
}

async function captureRows(session, promised) {
  // The floor and the module take turns, five rounds each, and each side's
  // figure is the median of its rounds: on a shared machine the server's
  // wake-up time drifts by a factor of two within seconds, which would
  // otherwise decide the small rows.
  const rounds = 5;
  const alternate = async (floorArgs, count, call, betweenCalls) => {
    const floorTimes = [];
    const productTimes = [];
    for (let round = 0; round < rounds; round++) {
      floorTimes.push(floorNs(...floorArgs, count));
      const times = [];
      for (let i = 0; i < count; i++) {
        if (betweenCalls) await betweenCalls();
        const start = now();
        await call();
        times.push(Number(now() - start));
      }
      productTimes.push(median(times));
    }
    return { floor: median(floorTimes), product: median(productTimes) };
  };
  // Full-screen calls are timed alone with the event loop turning between
  // them, as it does in any program that keeps running: Node frees the
  // pixels of a dropped NativeImage from the event loop, never in the middle
  // of synchronous code, so back-to-back calls would measure how fast the
  // process can take 8 MB of fresh memory from the system per call (every
  // earlier image is still held) rather than the capture. That case is
  // reported on its own row below.
  let r = await alternate(['shm', 1920, 1080], 30, () => session.captureRegion(0, 0, 1920, 1080), tick);
  row('full-screen 1920x1080 capture to RGBA', r.floor, r.product, 'ms', 2.5, '4.0x', []);
  r = await alternate(['shm', 100, 100], 300, () => session.captureRegion(0, 0, 100, 100));
  row('100x100 region capture', r.floor, r.product, 'ms', 1.5, '2.3x', []);
  r = await alternate(['shm', 1, 1], 1000, () => session.pixel(5, 5));
  row('one pixel read', r.floor, r.product, 'ms', 1.5, '1.1x', []);
  r = await alternate(['shm', 100, 100], 300, () => promised.screen.capture({ x: 0, y: 0, width: 100, height: 100 }));
  row('awaited 100x100 screen.capture', r.floor, r.product, 'ms', 1.5, '2.1x', []);
  r = await alternate(['shm', 1, 1], 1000, () => promised.screen.pixel(5, 5));
  row('awaited screen.pixel', r.floor, r.product, 'ms', 1.2, '1.6x', []);
  await tick();

  const kept = [];
  const keptTimes = [];
  for (let i = 0; i < 30; i++) {
    const start = now();
    kept.push(session.captureRegion(0, 0, 1920, 1080));
    keptTimes.push(Number(now() - start));
  }
  kept.length = 0;
  row('full-screen capture, 30 back to back with every image kept (fresh memory each)', floorNs('shm', 1920, 1080, 30),
    median(keptTimes), 'ms', null, '—', []);
  await tick();

  const image = session.captureRegion(0, 0, 1920, 1080);
  const file = path.join(os.tmpdir(), `kestrow-bench-${process.pid}.png`);
  const pngTimes = [];
  for (let i = 0; i < 5; i++) {
    const start = now();
    image.savePng(file);
    pngTimes.push(Number(now() - start));
  }
  const png = median(pngTimes);
  fs.rmSync(file, { force: true });
  row('savePng of a 1920x1080 capture (vs raw LodePNG encode)', floorNs('png', 5), png, 'ms', null, '—', []);
}

// Memory a program that never awaits gets back: a loop of full-screen
// captures with every image dropped, and sessions dropped without closing.
// Each in a fresh process, so that its RSS and its sockets are its own.
function inFreshProcess(source) {
  const out = require('node:child_process').execFileSync(process.execPath, ['--expose-gc', '-e', source],
    { encoding: 'utf8', maxBuffer: 1 << 20 });
  return JSON.parse(out.trim().split('\n').pop());
}

async function memoryRows() {
  const loop = inFreshProcess(`
    const s = require(${JSON.stringify(modulePath)}).createSession();
    for (let i = 0; i < 300; i++) s.captureRegion(0, 0, 1920, 1080).width();
    console.log(JSON.stringify({ rss: process.memoryUsage().rss }));
  `);
  rows.push({ workload: 'RSS after 300 synchronous full-screen captures, images dropped, no await',
    floorValue: null, productValue: loop.rss / 1048576, unit: 'MB', targetValue: 300, best: '2.45 GB', note: [] });
  const sessions = inFreshProcess(`
    const fs = require('node:fs');
    const sockets = () => fs.readdirSync('/proc/self/fd').filter((fd) => {
      try { return fs.readlinkSync('/proc/self/fd/' + fd).startsWith('socket:'); } catch { return false; }
    }).length;
    const { loadPromiseSurface } = require(${JSON.stringify(path.resolve(__dirname, '..', '..', 'lib', 'native.js'))});
    const { bind } = require(${JSON.stringify(path.resolve(__dirname, '..', '..', 'lib', 'session.js'))});
    const { openSession } = bind(loadPromiseSurface(${JSON.stringify(modulePath)}));
    const native = require(${JSON.stringify(modulePath)});
    // In a function of its own, so that no suspended frame of the caller
    // still holds the last sessions.
    async function dropSessions(before) {
      let most = 0;
      try {
        for (let i = 0; i < 500; i++) {
          native.createSession().capabilities();
          await openSession();
          most = Math.max(most, sockets() - before);
        }
      } catch (error) { return { most, failed: error.message }; }
      return { most, failed: null };
    }
    (async () => {
      const before = sockets();
      const { most, failed } = await dropSessions(before);
      gc();
      // The last sessions (fewer than a sweep looks at) go with their
      // finalizers, which Node runs from the event loop: what is left after
      // up to a second of it turning.
      const since = Date.now();
      while (sockets() > before && Date.now() - since < 1000) await new Promise((resolve) => setTimeout(resolve, 10));
      console.log(JSON.stringify({ left: sockets() - before, most, failed, ms: Date.now() - since }));
    })();
  `);
  rows.push({ workload: '500 sessions of each kind dropped without closing, then gc(): connections left (most open at once)',
    floorValue: null, productValue: sessions.left, unit: 'connections', targetValue: 0,
    best: 'server out of client slots', note: sessions.failed ? [sessions.failed] : [],
    extra: `most ${sessions.most} at once; back after ${sessions.ms} ms of event loop` });
}

// Latencies of one recording run: receipt minus send time, event by event.
async function recordRun(session, count, paceUs, useFloorRecorder) {
  const received = [];
  let recorder = null;
  if (useFloorRecorder) {
    recorder = spawn(floorBin, ['record', String(count)], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    recorder.stdout.setEncoding('utf8');
    await new Promise((resolve) => recorder.stdout.on('data', function ready(chunk) {
      out += chunk;
      if (out.startsWith('ready\n')) {
        recorder.stdout.off('data', ready);
        resolve();
      }
    }));
    recorder.finished = new Promise((resolve) => {
      recorder.stdout.on('data', (chunk) => { out += chunk; });
      recorder.on('exit', () => resolve(out.split('\n').slice(1).filter(Boolean).map(BigInt)));
    });
  } else {
    session.startEventTap((event) => {
      if (event.type === 'mouseMove') received.push(now());
    });
    const deadline = Date.now() + 5000;
    while (!session.isEventTapRunning() && Date.now() < deadline) await tick();
  }
  // The injector is a process of its own, so that this thread is free to
  // receive while events are sent.
  const injector = spawn(floorBin, ['inject', String(count), String(paceUs)], { stdio: ['ignore', 'pipe', 'inherit'] });
  let sentText = '';
  injector.stdout.setEncoding('utf8');
  injector.stdout.on('data', (chunk) => { sentText += chunk; });
  await new Promise((resolve) => injector.on('exit', resolve));
  const sent = sentText.split('\n').filter(Boolean).map(BigInt);
  let got;
  if (recorder) {
    const timer = setTimeout(() => recorder.kill('SIGKILL'), 10000);
    got = await recorder.finished;
    clearTimeout(timer);
  } else {
    const deadline = Date.now() + 10000;
    while (received.length < count && Date.now() < deadline) await tick();
    await new Promise((resolve) => setTimeout(resolve, 100)); // nothing extra may follow
    session.stopEventTap();
    got = received;
  }
  const latencies = [];
  for (let i = 0; i < Math.min(sent.length, got.length); i++) latencies.push(Number(got[i] - sent[i]));
  return { delivered: got.length, p50: percentile(latencies, 50), p99: percentile(latencies, 99) };
}

async function recordingRows(session) {
  const count = 10000;
  const results = { paced: { floor: [], product: [] }, burst: { floor: [], product: [] } };
  const runs = Math.max(1, Math.min(RUNS, 3));
  for (let run = 0; run < runs; run++) {
    for (const [kind, pace] of [['paced', 200], ['burst', 0]]) {
      results[kind].floor.push(await recordRun(session, count, pace, true));
      results[kind].product.push(await recordRun(session, count, pace, false));
    }
  }
  const summary = (list, key) => median(list.map((r) => r[key]));
  const delivered = (list) => list.map((r) => r.delivered);
  for (const [kind, key, target, best] of [['paced', 'p50', 2, '2.1x'], ['burst', 'p99', 3, '76x']]) {
    const product = results[kind].product;
    const floorRuns = results[kind].floor;
    const lost = delivered(product).filter((d) => d !== count);
    row(`10,000 recorded, ${kind} ${key} latency to onEvent (delivered ${delivered(product).join(', ')} of ${count})`,
      summary(floorRuns, key), summary(product, key), 'ms', target, best,
      lost.length ? [`kestrow delivered ${delivered(product).join(', ')}`] : []);
  }
}

function printTable() {
  const lines = [];
  lines.push('| workload | floor | kestrow | ratio | target | best existing tool | result |');
  lines.push('|---|---|---|---|---|---|---|');
  for (const r of rows) {
    const ratio = r.ratio == null ? "—" : `${r.ratio.toFixed(2)}x`;
    const lost = r.note.length > 0;
    if (r.targetValue != null) {
      // A count or an amount with a ceiling of its own.
      const verdict = lost ? `FAILED: ${r.note.join('; ')}` : r.productValue <= r.targetValue ? 'meets target'
        : 'over target';
      lines.push(`| ${r.workload} | — | ${Number(r.productValue.toFixed(1))} ${r.unit}${r.extra ? ` (${r.extra})` : ''} | — | ` +
        `≤ ${r.targetValue} ${r.unit} | ${r.best} | ${verdict} |`);
      continue;
    }
    if (r.targetMs != null) {
      // A workload with an absolute target and no floor to compare with.
      const verdict = lost ? `LOST/WRONG: ${r.note.join('; ')}` : ms(r.productValue) <= r.targetMs ? 'meets target'
        : 'over target';
      lines.push(`| ${r.workload} | — | ${ms(r.productValue).toFixed(3)} ms | — | < ${r.targetMs} ms | ${r.best} | ` +
        `${verdict} |`);
      continue;
    }
    const verdict = lost ? `LOST/WRONG: ${r.note.join('; ')}` : r.target == null ? 'reported' :
      r.ratio <= r.target ? 'meets target' : 'over target';
    lines.push(`| ${r.workload} | ${ms(r.floorValue).toFixed(3)} ms | ${ms(r.productValue).toFixed(3)} ms | ${ratio} | ` +
      `${r.target == null ? '—' : `≤ ${r.target}x`} | ${r.best} | ${verdict} |`);
  }
  const spread = rows.filter((r) => r.spread);
  if (spread.length) {
    const range = (values, f) => `${f(median(values))} (${f(Math.min(...values))}–${f(Math.max(...values))})`;
    const msText = (ns) => ms(ns).toFixed(3);
    const ratioText = (x) => `${x.toFixed(2)}x`;
    lines.push('', `Per-event rows over ${spread[0].spread.ratios.length} rounds: median (min–max)`, '');
    lines.push('| workload | floor ms | kestrow ms | per-round ratio |');
    lines.push('|---|---|---|---|');
    for (const r of spread) {
      lines.push(`| ${r.workload} | ${range(r.spread.floor, msText)} | ${range(r.spread.product, msText)} | ` +
        `${range(r.spread.ratios, ratioText)} |`);
    }
  }
  console.log(lines.join('\n'));
}

async function main() {
  const session = native.createSession();
  const promised = await bind(loadPromiseSurface(modulePath)).openSession();
  const monitors = session.enumerateMonitors();
  console.log(`display ${process.env.DISPLAY}, ${monitors.length} monitor(s), first ` +
    `${monitors[0].physicalBounds.size.width}x${monitors[0].physicalBounds.size.height}; ${RUNS} runs per workload, medians`);
  const parts = process.argv.slice(2);
  const wanted = (part) => parts.length === 0 || parts.includes(part);
  if (wanted('events')) await eventRows(session, promised);
  if (wanted('typing')) await typingRows(session);
  if (wanted('capture')) await captureRows(session, promised);
  if (wanted('recording')) await recordingRows(session);
  if (wanted('memory')) await memoryRows();
  await promised.close();
  session.dispose();
  printTable();
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});

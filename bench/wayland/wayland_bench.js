'use strict';
// The Wayland benchmark: each workload from JavaScript through the product
// module and by the plain-C floor (kestrow_wayland_floor, the same protocols)
// in the same run, under the same compositor; prints the table with cost
// ratios (lower is better). A real Wayland client (the tests' observer)
// checks what arrived: a run that loses or mistypes anything is reported.
//
//   sh bench/wayland/run.sh      (starts a private headless sway)
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { spawn, execFileSync } = require('node:child_process');

const root = path.resolve(__dirname, '..', '..');
const buildDir = path.resolve(root, process.env.KESTROW_BUILD_DIR || 'build');
const native = require(path.join(buildDir, 'kestrow_ts_native.node'));
const floorBin = path.join(buildDir, 'bench', 'wayland', 'kestrow_wayland_floor');
const observerBin = path.join(buildDir, 'tests', 'wayland', 'wayland_observer');
const TYPING_RUNS = Number(process.env.KESTROW_TYPING_RUNS || 20);
const RUNS = Number(process.env.KESTROW_BENCH_RUNS || 5);
const EVENTS = 2000;
const KEY_A = 4;

const now = () => process.hrtime.bigint(); // CLOCK_MONOTONIC, as the floor's and the observer's
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const floor = (...args) => execFileSync(floorBin, args.map(String), { encoding: 'utf8' });

// 100 characters, 26 distinct non-ASCII ones among them.
const nonAscii = ['é', 'ü', 'ö', 'ß', '€', ...'абвгдежзийклмнопрсту', '😀'];
const ascii = 'the quick brown fox jumps over a lazy dog ';
let text = '';
for (let i = 0; [...text].length < 100; i++) text += i % 3 === 2 ? nonAscii[(i / 3) % nonAscii.length | 0] : ascii[i % ascii.length];
text = [...text].slice(0, 100).join('');
for (const c of nonAscii) if (!text.includes(c)) text = text.replace(/[a-z]/, c);

class Observer {
  constructor() {
    this.file = path.join(os.tmpdir(), `kestrow-wl-bench-${process.pid}.txt`);
    this.fd = fs.openSync(this.file, 'w+');
    this.child = spawn(observerBin, ['Bench observer', 'kestrow.bench', '202020'], {
      stdio: ['ignore', this.fd, 'inherit'], env: { ...process.env, KESTROW_OBSERVER_TIMES: '1' },
    });
    this.offset = 0;
    this.rest = '';
    this.lines = [];
  }
  poll() {
    const chunk = Buffer.alloc(1 << 16);
    for (;;) {
      const count = fs.readSync(this.fd, chunk, 0, chunk.length, this.offset);
      if (count === 0) return;
      this.offset += count;
      const parts = (this.rest + chunk.toString('utf8', 0, count)).split('\n');
      this.rest = parts.pop();
      this.lines.push(...parts);
    }
  }
  async until(test, ms = 20000) {
    const deadline = Date.now() + ms;
    for (;;) {
      this.poll();
      if (test(this.lines)) return;
      if (Date.now() > deadline) return;
      await sleep(1);
    }
  }
  take() {
    const lines = this.lines;
    this.lines = [];
    return lines;
  }
  stop() {
    this.child.kill();
    fs.closeSync(this.fd);
    fs.rmSync(this.file, { force: true });
  }
}

const typedOf = (lines) => lines.filter((l) => l.startsWith('text ')).map((l) => l.slice(5)).join('');
const lastAt = (lines) => BigInt(lines.filter((l) => l.startsWith('at ')).pop().slice(3));

async function typing(observer, session) {
  const times = { floor: [], product: [] };
  let exact = { floor: 0, product: 0 };
  const arrived = (lines) => typedOf(lines).length >= text.length && lines.filter((l) => l.startsWith('key ')).length >= 200;
  for (let run = 0; run < TYPING_RUNS; run++) {
    observer.take();
    const out = floor('type', text);
    const start = BigInt(/start (\d+)/.exec(out)[1]);
    await observer.until(arrived, 3000);
    let lines = observer.take();
    if (process.env.KESTROW_BENCH_DEBUG) console.error(out, lines.length, typedOf(lines));
    if (typedOf(lines) === text) exact.floor++;
    times.floor.push(Number(lastAt(lines) - start));

    const begin = now();
    session.typeText(text);
    await observer.until(arrived);
    lines = observer.take();
    if (typedOf(lines) === text) exact.product++;
    times.product.push(Number(lastAt(lines) - begin));
  }
  return { floor: median(times.floor), product: median(times.product), exact };
}

function timed(fn) {
  const start = now();
  fn();
  return Number(now() - start);
}

async function main() {
  const observer = new Observer();
  await observer.until((lines) => lines.some((l) => l.startsWith('ready')));
  const session = native.createSession({ linuxBackend: 2 });
  session.warpCursor(500, 500); // settles the pointer
  session.keyDown(KEY_A);
  session.keyUp(KEY_A); // and the keyboard
  await sleep(200);
  const rows = [];

  const t = await typing(observer, session);
  rows.push(['type 100 characters, 26 distinct non-ASCII (end to end)', t.floor, t.product, 2.0,
    `exact: floor ${t.exact.floor}/${TYPING_RUNS}, kestrow ${t.exact.product}/${TYPING_RUNS}`]);

  const debug = (...a) => { if (process.env.KESTROW_BENCH_DEBUG) console.error(...a); };
  debug('typing done');
  const taps = { floor: [], product: [] };
  const moves = { floor: [], product: [] };
  for (let run = 0; run < RUNS; run++) {
    taps.floor.push(Number(/ns (\d+)/.exec(floor('taps', EVENTS))[1]));
    debug('floor taps done');
    taps.product.push(timed(() => {
      for (let i = 0; i < EVENTS; i++) {
        session.keyDown(KEY_A);
        session.keyUp(KEY_A);
      }
    }));
    debug('taps done');
    moves.floor.push(Number(/ns (\d+)/.exec(floor('moves', EVENTS))[1]));
    moves.product.push(timed(() => {
      for (let i = 0; i < EVENTS; i++) session.warpCursor(100 + (i % 1000), 100 + (i % 700));
    }));
    await sleep(50);
    observer.take();
  }
  rows.push([`${EVENTS} key taps`, median(taps.floor), median(taps.product), 1.3, '']);
  rows.push([`${EVENTS} absolute moves`, median(moves.floor), median(moves.product), 1.3, '']);

  const captureFloor = Number(/ns (\d+)/.exec(floor('capture', 15))[1]);
  const captures = [];
  for (let i = 0; i < 15; i++) captures.push(timed(() => session.captureRegion(0, 0, 1920, 1080)));
  rows.push(['full-output 1920x1080 capture (one, median)', captureFloor, median(captures), 1.3, '']);

  observer.stop();
  session.dispose();
  console.log('| workload | floor ms | kestrow ms | ratio | target | |');
  console.log('|---|---|---|---|---|---|');
  for (const [name, f, p, target, note] of rows) {
    const ratio = p / f;
    console.log(`| ${name} | ${(f / 1e6).toFixed(2)} | ${(p / 1e6).toFixed(2)} | ${ratio.toFixed(2)} | ${target} ${ratio <= target ? 'met' : 'MISSED'} | ${note} |`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});

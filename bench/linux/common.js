'use strict';
// What the Linux benchmarks share: where the build is, the clock and
// medians, the plain-C floor, and the observer client that reports what
// arrived on the X server.
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { spawn, execFileSync } = require('node:child_process');

const root = path.resolve(__dirname, '..', '..');
const buildDir = path.resolve(root, process.env.KESTROW_BUILD_DIR || 'build');
const modulePath = path.join(buildDir, 'kestrow_ts_native.node');
const native = require(modulePath);
const floorBin = path.join(buildDir, 'bench', 'linux', 'kestrow_floor');
const observerBin = path.join(buildDir, 'kestrow_observer');
const RUNS = Number(process.env.KESTROW_BENCH_RUNS || 5);

const now = () => process.hrtime.bigint(); // CLOCK_MONOTONIC, as the floor's clock
const ms = (ns) => Number(ns) / 1e6;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const tick = () => new Promise((resolve) => setImmediate(resolve));
const sleep = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));

function floor(...args) {
  return execFileSync(floorBin, args.map(String), { encoding: 'utf8', maxBuffer: 64 << 20 });
}
const floorNs = (...args) => Number(/ns (\d+)/.exec(floor(...args))[1]);

// The observer prints one line per event; sync makes sure all are in. Its
// output goes to a file, not a pipe: typeText and the floors hold this
// thread, and a pipe nobody reads stops the observer after a few hundred
// lines, so that it would decode the queued key presses later, with the
// keymap of that later moment (wrong for every spare keycode rebound since).
class Observer {
  static async start() {
    const file = path.join(os.tmpdir(), `kestrow-bench-observer-${process.pid}.txt`);
    const fd = fs.openSync(file, 'w+');
    const child = spawn(observerBin, ['--geometry', '1900x1060+10+10'], { stdio: ['pipe', fd, 'inherit'] });
    const observer = new Observer(child, fd, file);
    await observer.waitFor((line) => line.startsWith('ready'));
    return observer;
  }
  constructor(child, fd, file) {
    this.child = child;
    this.fd = fd;
    this.file = file;
    this.offset = 0;
    this.rest = '';
    this.lines = [];
  }
  // Reads what the observer has written since the last read.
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
  async waitFor(test) {
    const deadline = Date.now() + 20000;
    for (;;) {
      this.poll();
      const at = this.lines.findIndex(test);
      if (at >= 0) return this.lines.splice(at, 1)[0];
      if (Date.now() > deadline) throw new Error('observer did not answer');
      await sleep(1);
    }
  }
  async sync() {
    this.child.stdin.write('sync\n');
    await this.waitFor((line) => line === 'synced');
  }
  take() {
    const lines = this.lines;
    this.lines = [];
    return lines;
  }
  async focus() {
    this.child.stdin.write('focus\n');
    await this.waitFor((line) => line === 'focused');
  }
  stop() {
    this.child.stdin.write('quit\n');
    fs.closeSync(this.fd);
    fs.rmSync(this.file, { force: true });
  }
}

// The characters the observer decoded from key presses.
function typedText(lines) {
  let text = '';
  for (const line of lines) {
    const m = /^key down \d+ \S+ (\S+)/.exec(line);
    if (!m || m[1] === '-') continue;
    for (const cp of m[1].split(',')) text += String.fromCodePoint(parseInt(cp.slice(2), 16));
  }
  return text;
}

module.exports = {
  root, buildDir, modulePath, native, floorBin, observerBin, RUNS, now, ms, median, tick, sleep, floor, floorNs, Observer, typedText,
};
